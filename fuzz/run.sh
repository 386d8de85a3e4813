#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs one for a bounded time.
#   fuzz/run.sh TARGET SECONDS [extra libFuzzer flags]
# TARGET is one of: line_parser log_format loader filter_args console. New inputs go to
# a scratch corpus; the committed seeds in fuzz/corpus/TARGET stay as they are.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?target: line_parser, log_format, loader, filter_args or console}
seconds=${2:?seconds}
shift 2
build=${FUZZ_BUILD:-build-fuzz}
CXX=${FUZZ_CXX:-clang++} cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVANTIL_FUZZ=ON -DORVANTIL_TESTS=OFF -DORVANTIL_WERROR=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${target}_fuzz" >/dev/null
scratch=${FUZZ_SCRATCH:-$build/corpus-$target}
mkdir -p "$scratch" "$build/artifacts"
# Absolute paths throughout: the targets work in a scratch directory of their own.
root=$PWD
scratch=$(cd "$scratch" && pwd)
"$root/$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -dict="$root/fuzz/format.dict" \
  -max_len=65536 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$root/$build/artifacts/$target-" "$@" "$scratch" "$root/fuzz/corpus/$target"
