#!/usr/bin/env bash
# Counts the instructions of one push through the wrapper (bench/push_path_bench.cpp) with
# valgrind's callgrind: two runs that differ only in their number of samples, whose difference
# divided by the difference in samples is the cost of one sample, start-up and tear-down
# cancelled. Instruction counts do not depend on the machine's load, unlike times.
#
# It counts the locked instructions per sample the same way: callgrind counts how often each
# instruction ran (--dump-instr=yes), and objdump says which of them are locked (a lock prefix,
# or xchg with a memory operand, which is locked without one): atomic read-modify-writes, each
# of which waits for the processor's stores to drain.
#
#   scripts/count-instructions.sh [BYTES...]     (default: 256 4096 65536)
#
# Settings (environment): SAMPLES (the shorter run, default 10000; the longer one has twice as
# many), TOP (functions listed, default 15), BUILD (the build folder, default build/default,
# built when the benchmark is missing).
#
# For each size it prints the instructions and the locked instructions per sample, the
# functions with the highest inclusive cost per sample (the same difference, function by
# function) and where the locked instructions are.
set -euo pipefail
cd "$(dirname "$0")/.."

samples=${SAMPLES:-10000}
top=${TOP:-15}
build=${BUILD:-build/default}
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(256 4096 65536)

command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
command -v objdump >/dev/null || { echo "objdump (binutils) is not installed" >&2; exit 1; }
bench=$build/bench/push_path_bench
if [ ! -x "$bench" ]; then
  cmake --preset default >/dev/null
  cmake --build "$build" --target push_path_bench
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs N pushes of B bytes under callgrind; writes the profile to $work/N-B.out.
profile() {
  valgrind --tool=callgrind --dump-instr=yes --callgrind-out-file="$work/$1-$2.out" \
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

# Each instruction a profile ran: "object<TAB>address<TAB>count<TAB>function", the address
# relative to its object as objdump shows it. Reads callgrind's format: names given once as
# "(id) name" and then as "(id)"; positions absolute (0x...), relative (+n, -n) or the same
# (*); the cost line after a calls= line is the call's inclusive cost, not the instruction's.
executed() {
  awk '
    function hex(s,   i, v) {
      v = 0; s = tolower(s); sub(/^0x/, "", s)
      for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
      return v
    }
    function named(table, text,   id) {
      id = text; sub(/\).*/, ")", id)
      if (length(text) > length(id)) table[id] = substr(text, length(id) + 2)
      return id
    }
    /^(ob|cob)=/ { id = named(objects, substr($0, index($0, "=") + 1)); if (/^ob=/) ob = id; next }
    /^(fn|cfn)=/ { id = named(functions, substr($0, index($0, "=") + 1)); if (/^fn=/) fn = id; next }
    /^calls=/ { call = 1; next }
    /^(0x|[+*-])/ {
      if ($1 ~ /^0x/) addr = hex($1); else if ($1 != "*") addr += $1
      if (!call) { key = ob SUBSEP addr; count[key] += $3; where[key] = fn }
      call = 0
    }
    END {
      for (key in count) {
        split(key, part, SUBSEP)
        printf "%s\t%x\t%d\t%s\n", objects[part[1]], part[2], count[key], functions[where[key]]
      }
    }' "$1"
}

# The locked instructions of an object: "object<TAB>address<TAB>instruction".
locked_in() {
  objdump -d --no-show-raw-insn "$1" 2>/dev/null |
    awk -v object="$1" -F'\t' '
      /^ *[0-9a-f]+:\t/ && ($2 ~ /^lock / || $2 ~ /^xchg .*\(/) {
        addr = $1; gsub(/[ :]/, "", addr); sub(/^0+/, "", addr)
        text = $2; gsub(/ +/, " ", text); sub(/ *#.*/, "", text)
        print object "\t" addr "\t" text
      }'
}

# The locked instructions a profile ran, by place: "count<TAB>function: instruction".
locked() {
  executed "$1" >"$1.executed"
  cut -f1 "$1.executed" | sort -u | while read -r object; do
    if [ -f "$object" ]; then locked_in "$object"; fi
  done >"$1.locked"
  awk -F'\t' 'NR == FNR { text[$1 SUBSEP $2] = $3; next }
               ($1 SUBSEP $2) in text { count[$4 ": " text[$1 SUBSEP $2]] += $3 }
               END { for (place in count) print count[place] "\t" place }' \
    "$1.locked" "$1.executed"
}

longer=$((2 * samples))
echo "Instructions per sample on the push path (callgrind, runs of $samples and $longer samples)"
for bytes in "${sizes[@]}"; do
  profile "$samples" "$bytes"
  profile "$longer" "$bytes"
  short_total=$(total "$work/$samples-$bytes.out")
  long_total=$(total "$work/$longer-$bytes.out")
  echo
  locked "$work/$samples-$bytes.out" >"$work/short-locked"
  locked "$work/$longer-$bytes.out" >"$work/long-locked"
  short_locked=$(awk -F'\t' '{ n += $1 } END { print n + 0 }' "$work/short-locked")
  long_locked=$(awk -F'\t' '{ n += $1 } END { print n + 0 }' "$work/long-locked")
  awk -v a="$short_total" -v b="$long_total" -v la="$short_locked" -v lb="$long_locked" \
    -v n="$samples" -v bytes="$bytes" \
    'BEGIN { printf "%7d bytes: %.0f instructions per sample, %.1f of them locked\n", bytes,
             (b - a) / n, (lb - la) / n }'
  inclusive "$work/$samples-$bytes.out" >"$work/short"
  inclusive "$work/$longer-$bytes.out" >"$work/long"
  echo "  top $top functions by inclusive instructions per sample:"
  awk -F'\t' -v n="$samples" -v top="$top" '
    NR == FNR { short[$2] = $1; next }
    { per = ($1 - short[$2]) / n; if (per >= 0.5) printf "%12.1f\t%s\n", per, $2 }' \
    "$work/short" "$work/long" | sort -t$'\t' -k1,1nr | head -n "$top" |
    awk -F'\t' '{ printf "  %10s  %s\n", $1, $2 }'
  echo "  locked instructions per sample, by place:"
  awk -F'\t' -v n="$samples" '
    NR == FNR { short[$2] = $1; next }
    { per = ($1 - short[$2]) / n; if (per >= 0.05) printf "%12.1f\t%s\n", per, $2 }' \
    "$work/short-locked" "$work/long-locked" | sort -t$'\t' -k1,1nr |
    awk -F'\t' '{ printf "  %10s  %s\n", $1, $2 }'
done
