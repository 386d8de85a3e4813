#!/usr/bin/env bash
# Benchmarks the release binary against the floors (wc -l, zcat | wc -l) on
# generated logs of 1,000,000 and 5,000,000 lines. Not part of `make test`:
# timings are noisy. Usage: bench/run.sh [RUNS] (default 3; the median is shown)
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${1:-3}
SCRATCH=${SCRATCH:-bench/out}
mkdir -p "$SCRATCH"

if [ ! -x /usr/bin/time ]; then
  if [ "$(id -u)" = 0 ]; then
    apt-get install -y -q time >/dev/null
  else
    echo "bench needs /usr/bin/time: sudo apt-get install time"
    exit 1
  fi
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DORVANTIL_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)" >/dev/null
BIN=$PWD/build/orvantil

for n in 1000000 5000000; do
  log=$SCRATCH/bench-$n.log
  [ -f "$log" ] || python3 bench/gen_log.py "$n" "$log"
  [ -f "$log.gz" ] || gzip -6 -c "$log" > "$log.gz"
done

# A console session: a URL filter of about a thousand records, the status
# screen, both rankings, the guarded full listing, then quit.
printf '1\n1\n6\n/.git/HEAD\n1\nb\nb\n2\n3\n4\n1\n1\nq\n' > "$SCRATCH/console.txt"

# measure NAME MB FLOOR_NAME CMD...  -> one row: median wall time, MB/s, peak RSS
declare -A WALL
row() { printf '%-28s %9s %9s %9s %9s\n' "$@"; }
measure() {
  local name=$1 mb=$2 floor=$3; shift 3
  local times=() rss=0
  for ((i = 0; i < RUNS; i++)); do
    /usr/bin/time -f '%e %M' -o "$SCRATCH/time.txt" bash -c "$*" >/dev/null 2>&1 || true
    read -r t m < "$SCRATCH/time.txt"
    times+=("$t")
    (( m > rss )) && rss=$m
  done
  local median
  median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  WALL[$name]=$median
  local ratio="-"
  [ -n "$floor" ] && ratio=$(awk -v a="$median" -v b="${WALL[$floor]}" 'BEGIN {printf "%.1fx", (b > 0 ? a / b : 0)}')
  row "$name" "${median}s" "$(awk -v mb="$mb" -v t="$median" 'BEGIN {printf "%.0f", (t > 0 ? mb / t : 0)}')" \
      "$((rss / 1024))MB" "$ratio"
}

for n in 1000000 5000000; do
  log=$SCRATCH/bench-$n.log
  mb=$(( $(stat -c %s "$log") / 1000000 ))
  echo
  echo "$n lines, $mb MB ($(stat -c %s "$log.gz" | awk '{printf "%.0f", $1/1e6}') MB gzip), median of $RUNS runs"
  row "command" "wall" "MB/s" "peak RSS" "vs floor"
  measure "wc -l" "$mb" "" wc -l "$log"
  measure "zcat | wc -l" "$mb" "" "zcat $log.gz | wc -l"
  measure "summary (plain)" "$mb" "wc -l" "$BIN" "$log"
  measure "summary (gzip)" "$mb" "zcat | wc -l" "$BIN" "$log.gz"
  measure "-f with three filters" "$mb" "summary (plain)" "$BIN" "$log" -f --status=404 --useragent=!bot --annotated=true
  measure "-e export" "$mb" "summary (plain)" "$BIN" "$log" -e "$SCRATCH/export"
  measure "-i scripted session" "$mb" "summary (plain)" "$BIN" "$log" -i "<" "$SCRATCH/console.txt"
done
rm -f "$SCRATCH/export.csv" "$SCRATCH/time.txt" "$SCRATCH/console.txt"
