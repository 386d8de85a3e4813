#!/usr/bin/env bash
# Benchmarks the release binary against the floors (wc -l, zcat | wc -l,
# igzip -dc | wc -l, dd) measured in the same run, on generated logs of
# 1,000,000 and 5,000,000 lines, a realistic 1,000,000 (gen_log.py
# --realistic) and a directory of 20 rotated files, most gzip; a generated
# 20,000,000 (made and deleted in its section); then directories of 10,000
# one-line files and of 2,000 files of about 0.9 MB against the same directory
# at one thread, and the generated 1,000,000 in two other log formats
# (bench/reformat_log.py). Each command runs with ORVANTIL_THREADS=1, 2, the
# number of cores and unset (the tool's own count); the summaries also pinned
# to one and two cores. Then the console's walks (bench/walk_bench.cpp) on the
# generated and a realistic 5,000,000, and a table of the performance targets
# against what this run measured. Not part of `make test`: timings are noisy.
#
# Usage: bench/run.sh [--targets] [RUNS] (default 3; the median is shown)
#   --targets  only what the targets table needs: the generated and the
#              realistic 1M, the 20M, and the walks at the tool's own thread
#              count; no 5M table, directories or log formats.
# SCRATCH (default bench/out) holds the logs; the 20M needs about 4.2 GB there
# while its section runs. PIN_CPUS (default 0,1) lists the cores the pinned
# rows use, so that they can be kept off cores that others keep busy.
set -euo pipefail
cd "$(dirname "$0")/.."
TARGETS_ONLY=0
if [ "${1:-}" = --targets ]; then
  TARGETS_ONLY=1
  shift
fi
RUNS=${1:-3}
SCRATCH=${SCRATCH:-bench/out}
mkdir -p "$SCRATCH"
CORES=$(nproc)
# Thread configurations: a number is ORVANTIL_THREADS; "def" leaves it unset
# (the count the tool picks itself, which is what a user gets); "Nc" runs N
# threads pinned to the first N cores of PIN_CPUS, which stands for a machine
# of N cores.
PIN_CPUS=${PIN_CPUS:-0,1}
THREADS=(1 2 "$CORES" def)
# shellcheck disable=SC2034  # tool reads it by name (CONFIGS)
SUMMARY_THREADS=("${THREADS[@]}" 1c 2c)

# Peak RSS and CPU time come from GNU time (Debian package time), the gzip
# floor from igzip (package isal); the benchmark installs nothing itself.
if [ ! -x /usr/bin/time ]; then
  echo "bench needs /usr/bin/time: sudo apt-get install time"
  exit 1
fi
IGZIP=$(command -v igzip || true)
[ -n "$IGZIP" ] || echo "no igzip -dc | wc -l floor: sudo apt-get install isal"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DORVANTIL_TESTS=OFF >/dev/null
cmake --build build -j "$CORES" --target orvantil walk_bench >/dev/null
BIN=$PWD/build/orvantil

# Logs are made once and kept in $SCRATCH (git-ignored). They are written
# under a temporary name, so that a generation cut short is not taken for a
# log by the next run.
generate() {  # LINES FILE [gen_log flags]
  [ -f "$2" ] && return
  python3 bench/gen_log.py "$1" "$2.tmp" "${@:3}"
  mv "$2.tmp" "$2"
}
make_log() {  # LINES NAME [gen_log flags]: the log and its gzip copy
  local log=$SCRATCH/$2.log
  generate "$1" "$log" "${@:3}"
  [ -f "$log.gz" ] || { gzip -6 -c "$log" > "$log.tmp.gz" && mv "$log.tmp.gz" "$log.gz"; }
}
make_log 1000000 bench-1000000
make_log 1000000 realistic-1000000 --realistic
# For the console's walks (the 5M table also loads the gzip copy).
if ((TARGETS_ONLY)); then
  generate 5000000 "$SCRATCH/bench-5000000.log"
else
  make_log 5000000 bench-5000000
fi
generate 5000000 "$SCRATCH/realistic-5000000.log" --realistic

DIR=$SCRATCH/rotated
SMALL=$SCRATCH/small-files
MANY=$SCRATCH/many-files
make_directories() {
  # A rotated directory: the generated 1M in 20 parts, the newest two plain.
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
  if [ ! -d "$SMALL" ]; then
    mkdir -p "$SMALL"
    head -n 10000 "$SCRATCH/bench-1000000.log" | split -l 1 -d -a 5 - "$SMALL/access.log."
  fi
  if [ ! -d "$MANY" ]; then
    mkdir -p "$MANY"
    python3 bench/gen_log.py 9000000 "$SCRATCH/many.tmp" --seed 9
    split -n l/2000 -d -a 4 "$SCRATCH/many.tmp" "$MANY/access.log."
    rm "$SCRATCH/many.tmp"
  fi
}
((TARGETS_ONLY)) || make_directories

# A console session: a URL filter of about a thousand records, the status
# screen, both rankings, the guarded full listing, then quit.
printf '1\n1\n6\n/.git/HEAD\n1\nb\nb\n2\n3\n4\n1\n1\nq\n' > "$SCRATCH/console.txt"

# Per measured key ("command@threads", or a floor's name): the median wall
# and CPU seconds and the peak RSS in KB over the runs. Each table starts
# them empty, so that no ratio takes a floor from another log; keep_table
# copies a table's into KEPT for the targets at the end.
declare -A WALL CPU PEAK KEPT
row() { printf '%-24s %4s %8s %7s %7s %6s %9s %7s %7s  %s\n' "$@"; }
median_of() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
min_of() { sort -n | head -n 1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2fx", (b > 0 ? a / b : 0)}'; }
mb_per_s() { awk -v mb="$1" -v t="$2" 'BEGIN {printf "%.0f", (t > 0 ? mb / t : 0)}'; }
load_now() { uptime | sed 's/.*load average: //'; }

# thread_env CONFIG: the command prefix that runs under a thread configuration.
thread_env() {
  case $1 in
    def) echo "env -u ORVANTIL_THREADS" ;;
    *c) echo "env ORVANTIL_THREADS=${1%c} taskset -c $(cut -d, -f "1-${1%c}" <<< "$PIN_CPUS")" ;;
    *) echo "env ORVANTIL_THREADS=$1" ;;
  esac
}

# measure KEY CONFIG CMD...: RUNS runs of CMD into WALL, CPU and PEAK[KEY].
# Wall time to the millisecond: time's own figure has 10 ms steps, a quarter
# of what wc -l takes. CPU time (user + system) covers every process of CMD,
# so a pipeline's floor counts both ends.
measure() {
  local key=$1 config=$2; shift 2
  local walls=() cpus=() rss=0 prefix m u s t0 t1
  read -ra prefix <<< "$(thread_env "$config")"
  for ((i = 0; i < RUNS; i++)); do
    t0=$(date +%s%N)
    "${prefix[@]}" /usr/bin/time -f '%M %U %S' -o "$SCRATCH/time.txt" \
      bash -c "$*" >/dev/null 2>&1 || true
    t1=$(date +%s%N)
    read -r m u s < <(tail -n 1 "$SCRATCH/time.txt")
    walls+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f", (b - a) / 1e9}')")
    cpus+=("$(awk -v u="$u" -v s="$s" 'BEGIN {printf "%.2f", u + s}')")
    (( m > rss )) && rss=$m
  done
  WALL[$key]=$(printf '%s\n' "${walls[@]}" | "${PICK:-median_of}")
  CPU[$key]=$(printf '%s\n' "${cpus[@]}" | median_of)
  PEAK[$key]=$rss
}

# floor NAME MB CMD...: one row for a floor command, at its fastest run: a
# floor slowed by a moment's load (wc -l once took 35 ms for its usual 22)
# would flatter every ratio of its table.
floor() {
  local name=$1 mb=$2; shift 2
  PICK=min_of measure "$name" 1 "$@"
  row "$name" "-" "${WALL[$name]}s" "${CPU[$name]}s" "-" "$(mb_per_s "$mb" "${WALL[$name]}")" \
      "$((PEAK[$name] / 1024))MB" "-" "-" ""
}

# tool NAME MB LOG_BYTES FLOOR_KEY FLOOR_NAME CMD...: a row per thread
# configuration; the ratio is to WALL[FLOOR_KEY@config] if there is one, else
# WALL[FLOOR_KEY]; cpu/1t is the CPU time to the one-thread row's.
# CONFIGS names the array of configurations (default THREADS); SECOND_FLOOR
# names a floor whose ratio the row adds to its last column.
tool() {
  local name=$1 mb=$2 bytes=$3 floor_key=$4 floor_name=$5; shift 5
  local -n configs=${CONFIGS:-THREADS}
  local t key w floor_s note
  for t in "${configs[@]}"; do
    key=$name@$t
    measure "$key" "$t" "$@"
    w=${WALL[$key]}
    floor_s=${WALL[$floor_key@$t]:-${WALL[$floor_key]}}
    note=$floor_name
    if [ -n "${SECOND_FLOOR:-}" ] && [ -n "${WALL[$SECOND_FLOOR]:-}" ]; then
      note+="; $(ratio "$w" "${WALL[$SECOND_FLOOR]}") $SECOND_FLOOR"
    fi
    row "$name" "$t" "${w}s" "${CPU[$key]}s" "$(ratio "${CPU[$key]}" "${CPU[$name@1]}")" \
        "$(mb_per_s "$mb" "$w")" "$((PEAK[$key] / 1024))MB" \
        "$(ratio "$((PEAK[$key] * 1024))" "$bytes")" "$(ratio "$w" "$floor_s")" "$note"
  done
}

header() {
  WALL=() CPU=() PEAK=()
  echo
  echo "$1, median of $RUNS runs, $CORES cores"
  echo "load average at the start (1, 5, 15 min): $(load_now)"
  row "command" "thr" "wall" "cpu" "cpu/1t" "MB/s" "peak RSS" "RSS/log" "ratio" "ratio to"
}

# keep_table NAME: the figures of the table just printed, as KEPT[NAME|kind|key].
keep_table() {
  local k
  for k in "${!WALL[@]}"; do
    KEPT[$1|wall|$k]=${WALL[$k]}
    KEPT[$1|cpu|$k]=${CPU[$k]:-}
    KEPT[$1|rss|$k]=${PEAK[$k]:-}
  done
}

echo "thr: ORVANTIL_THREADS; def: unset, the tool's own count; 1c, 2c: 1 or 2 threads"
echo "pinned to as many cores of $PIN_CPUS (taskset). cpu: user + system seconds;"
echo "cpu/1t: to the row at one thread. RSS/log: peak RSS to the log's size."
echo "Floors (thr -) show their fastest run, every other row its median."

# load_table NAME: the table of one log: floors, summary, gzip, and for the
# generated logs the filter, the export and a console session.
load_table() {
  local name=$1 log=$SCRATCH/$1.log bytes mb csv_mb t
  bytes=$(stat -L -c %s "$log")
  mb=$((bytes / 1000000))
  header "$name.log: $mb MB ($(stat -L -c %s "$log.gz" | awk '{printf "%.0f", $1/1e6}') MB gzip)"
  floor "wc -l" "$mb" wc -l "$log"
  floor "zcat | wc -l" "$mb" "zcat $log.gz | wc -l"
  # The fastest decoder's floor: what a gzip load could reach at best.
  [ -n "$IGZIP" ] && floor "igzip -dc | wc -l" "$mb" "$IGZIP -dc $log.gz | wc -l"
  CONFIGS=SUMMARY_THREADS tool "summary" "$mb" "$bytes" "wc -l" "wc -l" "$BIN" "$log"
  CONFIGS=SUMMARY_THREADS SECOND_FLOOR="igzip -dc | wc -l" \
    tool "summary (gzip)" "$mb" "$bytes" "zcat | wc -l" "zcat | wc -l" "$BIN" "$log.gz"
  if [ "$name" = realistic-1000000 ]; then
    # The console keeps every record: its memory on a log of real variety.
    tool "-i scripted session" "$mb" "$bytes" "summary" "summary" \
        "$BIN" "$log" -i "<" "$SCRATCH/console.txt"
    keep_table "$name"
    return
  fi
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
  keep_table "$name"
}

# 20,000,000 generated lines (about 4.2 GB), made for this section and
# deleted after it: the summary, -f and the exports let their records go as
# they load, so their peak RSS must not grow with the log.
table_20m() {
  local log=$SCRATCH/bench-20000000.log bytes mb
  generate 20000000 "$log"
  bytes=$(stat -L -c %s "$log")
  mb=$((bytes / 1000000))
  header "bench-20000000.log: $mb MB, generated for this section and deleted after it"
  floor "wc -l" "$mb" wc -l "$log"
  CONFIGS=SUMMARY_THREADS tool "summary" "$mb" "$bytes" "wc -l" "wc -l" "$BIN" "$log"
  tool "-f with three filters" "$mb" "$bytes" "summary" "summary" \
      "$BIN" "$log" -f --status=404 --useragent=!bot --annotated=true
  tool "-f --export=NAME" "$mb" "$bytes" "summary" "summary" \
      "$BIN" "$log" -f --url=.php "--export=$SCRATCH/export"
  tool "-e export" "$mb" "$bytes" "summary" "summary" "$BIN" "$log" -e "$SCRATCH/export"
  rm -f "$log" "$SCRATCH/export.csv"
  keep_table bench-20000000
}

# The same million requests in the formats of other servers: --log-format
# against the default parser on the main log, each figure per thread count.
table_formats() {
  local log=$SCRATCH/bench-1000000.log bytes mb kind t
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
}

table_directories() {
  local bytes plain mb dir name
  bytes=$(du -sbL "$DIR" | cut -f1)
  plain=$(zcat -f "$DIR"/* | wc -c)
  mb=$((plain / 1000000))
  header "directory of 20 rotated files (18 gzip): $mb MB decoded, $((bytes / 1000000)) MB on disk"
  floor "zcat -f all | wc -l" "$mb" "zcat -f $DIR/* | wc -l"
  tool "summary (directory)" "$mb" "$plain" "zcat -f all | wc -l" "zcat -f all | wc -l" "$BIN" "$DIR"
  for dir in "$SMALL" "$MANY"; do
    plain=$(find "$dir" -type f -printf "%s\n" | awk '{s += $1} END {print s}')
    mb=$((plain / 1000000))
    name="summary ($(find "$dir" -type f | wc -l) files)"
    header "directory of $(find "$dir" -type f | wc -l) files: $mb MB; the ratio is to one thread's"
    tool "$name" "$mb" "$plain" "$name@1" "one thread" "$BIN" "$dir"
  done
}

# The console's walks, each timed inside one process after the load: the
# first walk after the filters changed (cold, it decides the filters'
# verdicts) and a repeat (warm). Each table is kept in walks-LOG-CONFIG.txt
# for the targets.
table_walks() {
  local name t prefix
  for name in bench-5000000 realistic-5000000; do
    for t in "$@"; do
      echo
      echo "console walks on $name.log, $CORES cores, thr $t; load average: $(load_now)"
      read -ra prefix <<< "$(thread_env "$t")"
      "${prefix[@]}" "$PWD/build/walk_bench" "$SCRATCH/$name.log" "$RUNS" \
        2>"$SCRATCH/walks-$name-$t.txt" >/dev/null
      cat "$SCRATCH/walks-$name-$t.txt"
    done
  done
}

# --- The targets, from the kept tables ---

kept() { echo "${KEPT[$1|$2|$3]:-}"; }  # TABLE KIND KEY
# quotient A B: A / B to two places, empty when either is missing.
quotient() {
  [ -n "$1" ] && [ -n "$2" ] || return 0
  awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b}'
}
# highest_rss TABLE NAME: "MB at thr CONFIG" for the highest peak RSS of
# NAME's rows in TABLE: memory that grows with the threads shows there.
highest_rss() {
  local k v best='' at=''
  for k in "${!KEPT[@]}"; do
    [[ $k == "$1|rss|$2@"* ]] || continue
    v=${KEPT[$k]}
    [ -n "$v" ] || continue
    if [ -z "$best" ] || ((v > best)); then best=$v at=${k##*@}; fi
  done
  [ -z "$best" ] || echo "highest: $(mb_of "$best") MB at thr $at"
}
mb_of() { [ -z "$1" ] || awk -v kb="$1" 'BEGIN {printf "%.0f", kb / 1024}'; }
# slowest_walk WALK...: "MS|filters, log" of the slowest cold median of those
# walks at the tool's own thread count on both 5M logs.
slowest_walk() {
  local name file
  for name in bench-5000000 realistic-5000000; do
    file=$SCRATCH/walks-$name-def.txt
    [ -f "$file" ] || continue
    awk -v lg="${name%-5000000}" -v walks="$(printf '%s|' "$@")" '
      BEGIN { n = split(walks, w, "|"); for (i = 1; i < n; i++) want[w[i]] = 1 }
      function trim(s) { sub(/ +$/, "", s); return s }
      FNR > 2 {
        f = trim(substr($0, 1, 24)); k = trim(substr($0, 26, 20)); cold = $(NF - 2)
        if ((k in want) && cold ~ /^[0-9.]+$/) printf "%s|%s, %s, %s\n", cold, k, f, lg
      }' "$file"
  done | sort -t'|' -k1,1 -g | tail -n 1
}
# target LABEL VALUE UNIT OP LIMIT [NOTE]: one row of the targets table; OP is
# <= or >=, an empty VALUE is "n/a".
target() {
  local label=$1 value=$2 unit=$3 op=$4 limit=$5 note=${6:-} verdict=n/a shown=n/a
  if [ -n "$value" ]; then
    shown=$value$unit
    verdict=$(awk -v v="$value" -v l="$limit" -v op="$op" \
      'BEGIN {print ((op == "<=" ? v <= l : v >= l) ? "ok" : "MISSED")}')
  fi
  printf '%-46s %9s %10s  %-6s %s\n' "$label" "$shown" "$op $limit$unit" "$verdict" "$note"
}
# figure LABEL SECONDS: a row that only states a figure, to hold against an
# earlier run's.
figure() {
  printf '%-46s %9s %10s  %-6s %s\n' "$1" "${2:+$2s}" "-" "-" "compare with an earlier run"
}

targets_table() {
  local one=bench-1000000 real=realistic-1000000 big=bench-20000000 walk mode
  echo
  echo "targets, median of $RUNS runs, $CORES cores; load average at the end: $(load_now)"
  echo "(ratios within one table of this run; def = ORVANTIL_THREADS unset)"
  printf '%-46s %9s %10s  %-6s %s\n' "target" "measured" "goal" "" ""
  target "summary 1M: 2 cores faster than 1 (2c vs 1c)" \
    "$(quotient "$(kept $one wall summary@1c)" "$(kept $one wall summary@2c)")" x ">=" 1.70
  target "summary 1M: CPU at $CORES threads / at 1" \
    "$(quotient "$(kept $one cpu "summary@$CORES")" "$(kept $one cpu summary@1)")" x "<=" 1.30
  target "summary 1M (def) / wc -l" \
    "$(quotient "$(kept $one wall summary@def)" "$(kept $one wall "wc -l")")" x "<=" 2.50
  target "summary 20M (def) / wc -l" \
    "$(quotient "$(kept $big wall summary@def)" "$(kept $big wall "wc -l")")" x "<=" 1.80
  target "summary 1M gzip (def) / zcat | wc -l" \
    "$(quotient "$(kept $one wall "summary (gzip)@def")" "$(kept $one wall "zcat | wc -l")")" x "<=" 0.25
  target "summary 1M gzip (def) / igzip -dc | wc -l" \
    "$(quotient "$(kept $one wall "summary (gzip)@def")" "$(kept $one wall "igzip -dc | wc -l")")" \
    x "<=" 1.00 "$([ -n "$IGZIP" ] || echo "no igzip")"
  for mode in "summary" "-f with three filters" "-f --export=NAME" "-e export"; do
    target "peak RSS 20M (def): $mode" "$(mb_of "$(kept $big rss "$mode@def")")" " MB" "<=" 100 \
      "$(highest_rss $big "$mode")"
  done
  for mode in "summary" "-f with three filters" "-e export"; do
    target "peak RSS 1M (def): $mode" "$(mb_of "$(kept $one rss "$mode@def")")" " MB" "<=" 100 \
      "$(highest_rss $one "$mode")"
  done
  target "peak RSS realistic 1M (def): -i / log size" \
    "$(quotient "$(kept $real rss "-i scripted session@def")" \
                "$(stat -L -c %s "$SCRATCH/$real.log" | awk '{print $1 / 1024}')")" \
    x "<=" 0.40 "$(highest_rss $real "-i scripted session")"
  walk=$(slowest_walk "top addresses" "top user agents")
  target "console 5M: slowest filtered ranking (cold)" "${walk%%|*}" " ms" "<=" 30 "${walk#*|}"
  walk=$(slowest_walk "preview (10 rows)")
  target "console 5M: slowest first page (cold)" "${walk%%|*}" " ms" "<=" 30 "${walk#*|}"
  figure "ORVANTIL_THREADS=1: summary 1M" "$(kept $one wall summary@1)"
  figure "ORVANTIL_THREADS=1: summary 1M gzip" "$(kept $one wall "summary (gzip)@1")"
  figure "ORVANTIL_THREADS=1: summary realistic 1M" "$(kept $real wall summary@1)"
  figure "ORVANTIL_THREADS=1: summary 20M" "$(kept $big wall summary@1)"
}

load_table bench-1000000
((TARGETS_ONLY)) || load_table bench-5000000
load_table realistic-1000000
table_20m
if ((TARGETS_ONLY)); then
  table_walks def
else
  table_formats
  table_directories
  table_walks "${THREADS[@]}"
fi
targets_table
rm -f "$SCRATCH/export.csv" "$SCRATCH/dd.out" "$SCRATCH/time.txt" "$SCRATCH/console.txt" \
  "$SCRATCH/formats.conf" "$SCRATCH"/walks-*.txt
