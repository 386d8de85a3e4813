#!/usr/bin/env bash
# The Debian packages the build uses, in one place for the Makefile and CI.
#   scripts/deps.sh install build|test|ci
# Installs what the set lacks with apt-get, as root or where `sudo -n`
# works, and says so in one line. Otherwise one line names the command and
# the build goes on without the optional parts. Silent when nothing lacks.
set -euo pipefail

build=(g++ cmake make pkg-config zlib1g-dev libisal-dev libedit-dev)
# The suite; man-db, dpkg-dev and file serve only the install and package checks.
test=("${build[@]}" libgtest-dev python3 man-db dpkg-dev file)
# Everything .ci/run runs: clang builds, clang-tidy, the format check, the
# fuzz targets, lintian on the package and the locale sources from which the
# terminal tests build a Latin-1 locale (skipped without them).
ci=("${test[@]}" clang clang-tidy clang-format libclang-rt-dev lintian locales git)

[[ ${1:-} == install && $# -eq 2 ]] || { echo "usage: $0 install build|test|ci" >&2; exit 2; }
case $2 in
  build) wanted=("${build[@]}") ;;
  test) wanted=("${test[@]}") ;;
  ci) wanted=("${ci[@]}") ;;
  *) echo "$0: unknown set $2" >&2; exit 2 ;;
esac

# Not Debian: nothing to ask, CMake reports what it cannot find.
command -v dpkg-query > /dev/null || exit 0

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2> /dev/null || true)
  [[ $status == installed ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

command=(apt-get install -y -q --no-install-recommends "${missing[@]}")
if [[ $(id -u) -eq 0 ]]; then
  run=(env DEBIAN_FRONTEND=noninteractive)
elif command -v sudo > /dev/null && sudo -n true 2> /dev/null; then
  run=(sudo -n env DEBIAN_FRONTEND=noninteractive)
else
  echo "Missing Debian packages, building without them: sudo apt-get install ${missing[*]}"
  exit 0
fi

echo "Installing missing Debian packages: ${missing[*]}"
log=$(mktemp "${TMPDIR:-/tmp}/orvantil-apt.XXXXXX")
if "${run[@]}" apt-get update -q > "$log" 2>&1 && "${run[@]}" "${command[@]}" >> "$log" 2>&1; then
  rm -f "$log"
else
  echo "Could not install them (apt-get's output is in $log); building without them."
fi
