#!/usr/bin/env bash
# Builds and runs every test in each configuration: default (optimised), asan
# (AddressSanitizer, UndefinedBehaviorSanitizer and leak checks), i386 (-m32) and tsan (clang,
# with the lock annotations checked by -Wthread-safety, and ThreadSanitizer); then builds the
# Windows DLLs (win32, win64) and checks the files (scripts/build-windows.sh); last, builds the
# fuzz targets (preset fuzz) and runs each for a bounded time (scripts/fuzz.sh, FUZZ_SECONDS).
# Installs what is missing first (scripts/install-deps.sh test: what the run needs and all that
# the tests and the other configurations need besides). Fails when any configuration fails to
# build or to pass.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh test
jobs=$(nproc)
for preset in default asan i386 tsan; do
  echo "== $preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

echo "== windows"
JOBS=$jobs bash scripts/build-windows.sh

echo "== fuzz"
JOBS=$jobs bash scripts/fuzz.sh
