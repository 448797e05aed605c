#!/usr/bin/env bash
# Counts the instructions of one push through the wrapper (bench/push_path_bench.cpp) with
# valgrind's callgrind: two runs that differ only in their number of samples, whose difference
# divided by the difference in samples is the cost of one sample, start-up and tear-down
# cancelled. Instruction counts do not depend on the machine's load, unlike times.
#
#   scripts/count-instructions.sh [BYTES...]     (default: 256 4096 65536)
#
# Settings (environment): SAMPLES (the shorter run, default 10000; the longer one has twice as
# many), TOP (functions listed, default 15), BUILD (the build folder, default build/default,
# built when the benchmark is missing).
#
# For each size it prints the instructions per sample and the functions with the highest
# inclusive cost per sample (the same difference, function by function).
set -euo pipefail
cd "$(dirname "$0")/.."

samples=${SAMPLES:-10000}
top=${TOP:-15}
build=${BUILD:-build/default}
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(256 4096 65536)

command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
bench=$build/bench/push_path_bench
if [ ! -x "$bench" ]; then
  cmake --preset default >/dev/null
  cmake --build "$build" --target push_path_bench
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs N pushes of B bytes under callgrind; writes the profile to $work/N-B.out.
profile() {
  valgrind --tool=callgrind --callgrind-out-file="$work/$1-$2.out" \
    "$bench" --samples="$1" --bytes="$2" >/dev/null 2>"$work/$1-$2.log" ||
    { cat "$work/$1-$2.log" >&2; exit 1; }
}

# Inclusive cost by function: "cost<TAB>function" lines, the file and object names dropped.
# callgrind_annotate may list a function twice (under two spellings of its file): the larger
# count stands.
inclusive() {
  callgrind_annotate --inclusive=yes --auto=no --threshold=100 "$1" 2>/dev/null |
    awk '/file:function$/ { listing = 1; next }
         listing && match($0, /^ *[0-9][0-9,]* \( *[0-9.]+%\)  /) {
           cost = substr($0, 1, RLENGTH); sub(/ \(.*/, "", cost); gsub(/[ ,]/, "", cost)
           name = substr($0, RLENGTH + 1); sub(/ \[[^]]*\]$/, "", name); sub(/^[^:]*:/, "", name)
           if (name ~ /^0x[0-9a-f]+$/ || name ~ /^\(below main\)$|^__libc_start/) next
           if (!(name in best) || cost + 0 > best[name] + 0) best[name] = cost
         }
         END { for (name in best) print best[name] "\t" name }'
}

# The total instruction count of a profile.
total() { awk '/^summary:/ { print $2 }' "$1"; }

longer=$((2 * samples))
echo "Instructions per sample on the push path (callgrind, runs of $samples and $longer samples)"
for bytes in "${sizes[@]}"; do
  profile "$samples" "$bytes"
  profile "$longer" "$bytes"
  short_total=$(total "$work/$samples-$bytes.out")
  long_total=$(total "$work/$longer-$bytes.out")
  echo
  awk -v a="$short_total" -v b="$long_total" -v n="$samples" -v bytes="$bytes" \
    'BEGIN { printf "%7d bytes: %.0f instructions per sample\n", bytes, (b - a) / n }'
  inclusive "$work/$samples-$bytes.out" >"$work/short"
  inclusive "$work/$longer-$bytes.out" >"$work/long"
  echo "  top $top functions by inclusive instructions per sample:"
  awk -F'\t' -v n="$samples" -v top="$top" '
    NR == FNR { short[$2] = $1; next }
    { per = ($1 - short[$2]) / n; if (per >= 0.5) printf "%12.1f\t%s\n", per, $2 }' \
    "$work/short" "$work/long" | sort -t$'\t' -k1,1nr | head -n "$top" |
    awk -F'\t' '{ printf "  %10s  %s\n", $1, $2 }'
done
