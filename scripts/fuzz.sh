#!/usr/bin/env bash
# Builds the fuzz configuration (preset fuzz: clang, libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every fuzz target of tests/fuzz on its corpus for a
# bounded time. Each run first replays the whole committed corpus (seeds and the inputs of past
# findings), then fuzzes. Fails when a target finds a crash, a failed check, a leak, a timeout
# or an allocation beyond the limit; what it found is kept in build/fuzz/findings/<target>/.
#
# Settings, from the environment:
#   FUZZ_SECONDS   fuzzing time of each target, in seconds (default 40: with the build, the
#                  whole step takes about two and a half minutes on two cores)
#   FUZZ_PARALLEL  how many targets run at once (default 2)
#   FUZZ_TARGETS   the targets to run, separated by spaces (default: all of them)
#   JOBS           build jobs (default: the number of processors)
# New inputs that a run adds go to build/fuzz/corpus/<target>/ (kept from run to run, never
# committed); tests/fuzz/corpus/ is only read.
#
#   bash scripts/fuzz.sh --seeds   writes the seeds of tests/fuzz/corpus again and exits
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-40}
parallel=${FUZZ_PARALLEL:-2}
jobs=${JOBS:-$(nproc)}
read -r -a targets <<<"${FUZZ_TARGETS:-media_type_fuzzer sample_stream_fuzzer wav_source_fuzzer registry_fuzzer}"

bash scripts/install-deps.sh
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
bin=build/fuzz/tests/fuzz

if [ "${1:-}" = "--seeds" ]; then
  "$bin/velmora_fuzz_seeds" tests/fuzz/corpus
  echo "seeds written to tests/fuzz/corpus"
  exit 0
fi

# The targets write their files (a database per registry input, a WAV file per input) in a
# folder of this run, removed at the end however the targets ended; in memory where there is a
# memory-backed folder, to spare the disk.
base=${TMPDIR:-/tmp}
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then base=/dev/shm; fi
scratch=$(mktemp -d "$base/velmora-fuzz-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

logs=build/fuzz/logs
rm -rf "$logs"
mkdir -p "$logs"

# Runs one target; its output goes to its log.
run() {
  local target=$1
  local found=build/fuzz/findings/$target
  local grown=build/fuzz/corpus/$target
  rm -rf "$found"
  mkdir -p "$found" "$grown"
  # -timeout: one input running this long is a hang. -malloc_limit_mb: no input of a few
  # kilobytes has a reason to ask for 64 MiB at once. -rss_limit_mb: the whole process.
  "$bin/$target" -max_total_time="$seconds" -timeout=30 -malloc_limit_mb=64 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$found/" \
    "$grown" "tests/fuzz/corpus/$target" >"$logs/$target.log" 2>&1
}

failed=()
pids=()
names=()
finish() {  # waits for the oldest running target
  local pid=${pids[0]} name=${names[0]}
  pids=("${pids[@]:1}")
  names=("${names[@]:1}")
  if wait "$pid"; then
    local runs
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$logs/$name.log")
    echo "$name: clean after ${runs:-?} inputs in ${seconds}s"
  else
    echo "$name: FAILED (log $logs/$name.log, input in build/fuzz/findings/$name/)"
    grep -v -e '^#' -e '^INFO:' "$logs/$name.log" | tail -40 || true
    failed+=("$name")
  fi
}

for target in "${targets[@]}"; do
  if [ ! -x "$bin/$target" ]; then
    echo "$target: not built"
    failed+=("$target")
    continue
  fi
  run "$target" &
  pids+=($!)
  names+=("$target")
  if [ ${#pids[@]} -ge "$parallel" ]; then finish; fi
done
while [ ${#pids[@]} -gt 0 ]; do finish; done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found problems in: ${failed[*]}"
  exit 1
fi
echo "fuzzing: every target clean"
