#!/usr/bin/env bash
# Benchmarks the release binary against the floors (wc -l, zcat | wc -l, dd)
# measured in the same run, on generated logs of 1,000,000 and 5,000,000
# lines, a realistic 1,000,000 (gen_log.py --realistic) and a directory of 20
# rotated files, most gzip; a generated 20,000,000 (made and deleted in its
# section); then directories of 10,000 one-line files and of
# 2,000 files of about 0.9 MB against the same directory at one thread, and the
# generated 1,000,000 in two other log formats (bench/reformat_log.py). Each
# command runs with ORVANTIL_THREADS=1, 2 and the number of cores. Then the
# console's walks (bench/walk_bench.cpp) on the generated and a realistic
# 5,000,000. Not part of `make test`: timings are noisy.
# Usage: bench/run.sh [RUNS] (default 3; the median is shown)
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${1:-3}
SCRATCH=${SCRATCH:-bench/out}
mkdir -p "$SCRATCH"
CORES=$(nproc)
THREADS=(1 2 "$CORES")

# Peak RSS comes from GNU time (Debian package time); the benchmark installs nothing itself.
if [ ! -x /usr/bin/time ]; then
  echo "bench needs /usr/bin/time: sudo apt-get install time"
  exit 1
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DORVANTIL_TESTS=OFF >/dev/null
cmake --build build -j "$CORES" --target orvantil walk_bench >/dev/null
BIN=$PWD/build/orvantil

# Logs are made once and kept in $SCRATCH (git-ignored).
make_log() {  # LINES NAME [gen_log flags]
  local log=$SCRATCH/$2.log
  [ -f "$log" ] || python3 bench/gen_log.py "$1" "$log" "${@:3}"
  [ -f "$log.gz" ] || gzip -6 -c "$log" > "$log.gz"
}
make_log 1000000 bench-1000000
make_log 5000000 bench-5000000
make_log 1000000 realistic-1000000 --realistic
# For the console's walks only: no gzip copy.
REAL5M=$SCRATCH/realistic-5000000.log
[ -f "$REAL5M" ] || python3 bench/gen_log.py 5000000 "$REAL5M" --realistic
# A rotated directory: the generated 1M in 20 parts, the newest two plain.
DIR=$SCRATCH/rotated
if [ ! -d "$DIR" ]; then
  mkdir -p "$DIR"
  split -n l/20 -d -a 2 "$SCRATCH/bench-1000000.log" "$DIR/part."
  for i in $(seq 0 19); do
    part=$DIR/part.$(printf %02d "$i")
    case $i in
      0) mv "$part" "$DIR/access.log" ;;
      1) mv "$part" "$DIR/access.log.1" ;;
      *) gzip -6 -c "$part" > "$DIR/access.log.$i.gz" && rm "$part" ;;
    esac
  done
fi

# 10,000 one-line files, and 2,000 of about 0.9 MB (1.9 GB in all).
SMALL=$SCRATCH/small-files
if [ ! -d "$SMALL" ]; then
  mkdir -p "$SMALL"
  head -n 10000 "$SCRATCH/bench-1000000.log" | split -l 1 -d -a 5 - "$SMALL/access.log."
fi
MANY=$SCRATCH/many-files
if [ ! -d "$MANY" ]; then
  mkdir -p "$MANY"
  python3 bench/gen_log.py 9000000 "$SCRATCH/many.tmp" --seed 9
  split -n l/2000 -d -a 4 "$SCRATCH/many.tmp" "$MANY/access.log."
  rm "$SCRATCH/many.tmp"
fi

# A console session: a URL filter of about a thousand records, the status
# screen, both rankings, the guarded full listing, then quit.
printf '1\n1\n6\n/.git/HEAD\n1\nb\nb\n2\n3\n4\n1\n1\nq\n' > "$SCRATCH/console.txt"

declare -A WALL
row() { printf '%-24s %4s %8s %7s %9s %7s %7s  %s\n' "$@"; }
median_of() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2fx", (b > 0 ? a / b : 0)}'; }

# measure KEY THREADS CMD... -> median wall in WALL[KEY], peak RSS in KB in RSS.
# Wall time to the millisecond: time's own figure has 10 ms steps, a quarter
# of what wc -l takes.
RSS=0
measure() {
  local key=$1 threads=$2; shift 2
  local times=() m t0 t1
  RSS=0
  for ((i = 0; i < RUNS; i++)); do
    t0=$(date +%s%N)
    ORVANTIL_THREADS=$threads /usr/bin/time -f '%M' -o "$SCRATCH/time.txt" \
      bash -c "$*" >/dev/null 2>&1 || true
    t1=$(date +%s%N)
    m=$(tail -n 1 "$SCRATCH/time.txt")
    times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f", (b - a) / 1e9}')")
    (( m > RSS )) && RSS=$m
  done
  WALL[$key]=$(printf '%s\n' "${times[@]}" | median_of)
}

# floor NAME MB CMD...: one row for a floor command
floor() {
  local name=$1 mb=$2; shift 2
  measure "$name" 1 "$@"
  row "$name" "-" "${WALL[$name]}s" "$(awk -v mb="$mb" -v t="${WALL[$name]}" 'BEGIN {printf "%.0f", (t > 0 ? mb / t : 0)}')" \
      "$((RSS / 1024))MB" "-" "-" ""
}

# tool NAME MB LOG_BYTES FLOOR_KEY FLOOR_NAME CMD...: a row per thread count;
# the ratio is to WALL[FLOOR_KEY@threads] if there is one, else WALL[FLOOR_KEY].
tool() {
  local name=$1 mb=$2 bytes=$3 floor_key=$4 floor_name=$5; shift 5
  for t in "${THREADS[@]}"; do
    measure "$name@$t" "$t" "$@"
    local w=${WALL[$name@$t]} floor_s=${WALL[$floor_key@$t]:-${WALL[$floor_key]}}
    row "$name" "$t" "${w}s" "$(awk -v mb="$mb" -v t="$w" 'BEGIN {printf "%.0f", (t > 0 ? mb / t : 0)}')" \
        "$((RSS / 1024))MB" "$(ratio "$((RSS * 1024))" "$bytes")" "$(ratio "$w" "$floor_s")" "$floor_name"
  done
}

header() {
  echo
  echo "$1, median of $RUNS runs, $CORES cores"
  row "command" "thr" "wall" "MB/s" "peak RSS" "RSS/log" "ratio" "ratio to"
}

for name in bench-1000000 bench-5000000 realistic-1000000; do
  log=$SCRATCH/$name.log
  bytes=$(stat -L -c %s "$log")
  mb=$((bytes / 1000000))
  header "$name.log: $mb MB ($(stat -L -c %s "$log.gz" | awk '{printf "%.0f", $1/1e6}') MB gzip)"
  floor "wc -l" "$mb" wc -l "$log"
  floor "zcat | wc -l" "$mb" "zcat $log.gz | wc -l"
  tool "summary" "$mb" "$bytes" "wc -l" "wc -l" "$BIN" "$log"
  tool "summary (gzip)" "$mb" "$bytes" "zcat | wc -l" "zcat | wc -l" "$BIN" "$log.gz"
  [ "$name" = realistic-1000000 ] && continue
  tool "-f with three filters" "$mb" "$bytes" "summary" "summary" \
      "$BIN" "$log" -f --status=404 --useragent=!bot --annotated=true
  # The export's floor is the summary plus 1.5 times what the page cache
  # takes to write a file of the CSV's size.
  "$BIN" "$log" -e "$SCRATCH/export" >/dev/null
  csv_mb=$(( $(stat -L -c %s "$SCRATCH/export.csv") / 1048576 + 1 ))
  floor "dd bs=1M, CSV size" "$csv_mb" dd if=/dev/zero of="$SCRATCH/dd.out" bs=1M count="$csv_mb"
  for t in "${THREADS[@]}"; do
    WALL[export floor@$t]=$(awk -v s="${WALL[summary@$t]}" -v d="${WALL[dd bs=1M, CSV size]}" \
      'BEGIN {print s + 1.5 * d}')
  done
  tool "-e export" "$mb" "$bytes" "export floor" "summary + 1.5 x dd" \
      "$BIN" "$log" -e "$SCRATCH/export"
  tool "-i scripted session" "$mb" "$bytes" "summary" "summary" \
      "$BIN" "$log" -i "<" "$SCRATCH/console.txt"
done

# 20,000,000 generated lines (about 4.2 GB), made for this section and
# deleted after it: the summary, -f and the exports let their records go as
# they load, so their peak RSS must not grow with the log.
log=$SCRATCH/bench-20000000.log
[ -f "$log" ] || python3 bench/gen_log.py 20000000 "$log"
bytes=$(stat -L -c %s "$log")
mb=$((bytes / 1000000))
header "bench-20000000.log: $mb MB, generated for this section and deleted after it"
floor "wc -l" "$mb" wc -l "$log"
tool "summary" "$mb" "$bytes" "wc -l" "wc -l" "$BIN" "$log"
tool "-f with three filters" "$mb" "$bytes" "summary" "summary" \
    "$BIN" "$log" -f --status=404 --useragent=!bot --annotated=true
tool "-f --export=NAME" "$mb" "$bytes" "summary" "summary" \
    "$BIN" "$log" -f --url=.php "--export=$SCRATCH/export"
tool "-e export" "$mb" "$bytes" "summary" "summary" "$BIN" "$log" -e "$SCRATCH/export"
rm -f "$log" "$SCRATCH/export.csv"

# The same million requests in the formats of other servers: --log-format
# against the default parser on the main log, each figure per thread count.
log=$SCRATCH/bench-1000000.log
for kind in timed json; do
  [ -f "$SCRATCH/$kind-1000000.log" ] || python3 bench/reformat_log.py "$kind" "$log" "$SCRATCH/$kind-1000000.log"
done
cat > "$SCRATCH/formats.conf" <<'CONF'
log_format timed '$host $remote_addr - $remote_user [$time_local] "$request" '
                 '$status $body_bytes_sent "$http_referer" "$http_user_agent" '
                 '"$http_x_forwarded_for" rt=$request_time urt="$upstream_response_time"';
log_format j escape=json '{"time":"$time_iso8601","addr":"$remote_addr",'
                         '"request":"$request","status":$status,"bytes":$body_bytes_sent,'
                         '"referer":"$http_referer","agent":"$http_user_agent"}';
CONF
bytes=$(stat -L -c %s "$log")
mb=$((bytes / 1000000))
header "log formats: the generated 1M as main ($mb MB), timed and json"
floor "wc -l" "$mb" wc -l "$log"
tool "summary (default parser)" "$mb" "$bytes" "wc -l" "wc -l" "$BIN" "$log"
for t in "${THREADS[@]}"; do WALL[default@$t]=${WALL[summary (default parser)@$t]}; done
tool "--log-format=main" "$mb" "$bytes" "default" "default parser" "$BIN" "$log" --log-format=main
for kind in timed json; do
  log=$SCRATCH/$kind-1000000.log
  bytes=$(stat -L -c %s "$log")
  tool "--log-format $kind" "$((bytes / 1000000))" "$bytes" "default" \
      "default parser" "$BIN" "$log" "--log-format-file=$SCRATCH/formats.conf:${kind/json/j}"
done

bytes=$(du -sbL "$DIR" | cut -f1)
plain=$(zcat -f "$DIR"/* | wc -c)
mb=$((plain / 1000000))
header "directory of 20 rotated files (18 gzip): $mb MB decoded, $((bytes / 1000000)) MB on disk"
floor "zcat -f all | wc -l" "$mb" "zcat -f $DIR/* | wc -l"
tool "summary (directory)" "$mb" "$plain" "zcat -f all | wc -l" "zcat -f all | wc -l" "$BIN" "$DIR"
for dir in "$SMALL" "$MANY"; do
  plain=$(find "$dir" -type f -printf "%s\n" | awk '{s += $1} END {print s}')
  mb=$((plain / 1000000))
  name="summary ($(ls "$dir" | wc -l) files)"
  header "directory of $(ls "$dir" | wc -l) files: $mb MB; the ratio is to one thread's"
  tool "$name" "$mb" "$plain" "$name@1" "one thread" "$BIN" "$dir"
done
# The console's walks, each timed inside one process after the load: the
# first walk after the filters changed (cold, it decides the filters'
# verdicts) and a repeat (warm).
for name in bench-5000000 realistic-5000000; do
  for t in "${THREADS[@]}"; do
    echo
    echo "console walks on $name.log, $CORES cores:"
    ORVANTIL_THREADS=$t "$PWD/build/walk_bench" "$SCRATCH/$name.log" "$RUNS" 2>&1 >/dev/null
  done
done
rm -f "$SCRATCH/export.csv" "$SCRATCH/dd.out" "$SCRATCH/time.txt" "$SCRATCH/console.txt" \
  "$SCRATCH/formats.conf"
