#!/usr/bin/env bash
# First refuses any #include that climbs out of its folder (scripts/check-includes.sh). Then
# builds and runs every test in each configuration: default (optimised), asan
# (AddressSanitizer, UndefinedBehaviorSanitizer and leak checks), i386 (-m32) and tsan (clang,
# with the lock annotations checked by -Wthread-safety, and ThreadSanitizer); then builds the
# Windows DLLs (win32, win64) and checks the files (scripts/build-windows.sh), and runs the tests
# that load both DLLs and drive them (label windows-dll, in the default and i386 builds, which
# leave them out until the DLLs exist); last, builds the fuzz targets (preset fuzz) and runs each
# for a bounded time (scripts/fuzz.sh, FUZZ_SECONDS).
# Installs what is missing first (scripts/install-deps.sh test: what the run needs and all that
# the tests and the other configurations need besides). Fails when any configuration fails to
# build or to pass.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== includes"
bash scripts/check-includes.sh
bash scripts/install-deps.sh test
jobs=$(nproc)
for preset in default asan i386 tsan; do
  echo "== $preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  # The tests of the Windows DLLs wait for the cross build below.
  ctest --preset "$preset" -j "$jobs" -LE windows-dll
done

echo "== windows"
JOBS=$jobs bash scripts/build-windows.sh
# Both DLLs, loaded by the tests' own PE loader and driven through their exports: the 32-bit one
# by the i386 build's tests, the 64-bit one by the default build's.
for preset in default i386; do
  echo "== windows DLL tests ($preset)"
  VELMORA_REQUIRE_WINDOWS_DLL=1 JOBS=$jobs ctest --preset "$preset" -j "$jobs" -L windows-dll
done

echo "== fuzz"
JOBS=$jobs bash scripts/fuzz.sh
