#!/usr/bin/env bash
# Shows that the stream checks of the Windows DLL tests catch a DLL whose byte order is wrong:
# copies the sources into a temporary folder, changes the one line that picks the converter for
# 16-bit samples so that it takes the 32-bit one, cross-builds the 64-bit DLL there (the module
# target only) and runs the 16-bit stream tests of TESTS (the x86-64 windows_dll_tests) on it.
# They must fail, on the output bytes. A ctest test (label windows-dll) of the default build.
#
# Exits 0 when the broken DLL failed as it should; 1 when it passed, or failed for another
# reason; 2 when it cannot run (the line is not found: the sources changed and this script with
# them must); 77 (a skip) without the cross compiler, unless VELMORA_REQUIRE_WINDOWS_DLL is set.
#
# Usage: scripts/check-broken-dll.sh TESTS
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 TESTS" >&2; exit 2; }
tests=$1
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}

if ! command -v x86_64-w64-mingw32-g++-win32 >/dev/null; then
  echo "check-broken-dll: no mingw-w64 cross compiler (bash scripts/install-deps.sh)" >&2
  [ -n "${VELMORA_REQUIRE_WINDOWS_DLL:-}" ] && exit 2
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-broken-dll-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -C "$work/src" -xf -

# The converter for 16-bit samples is the chosen variant's reverse2; reverse4 reverses 4-byte
# groups instead, so a 16-bit stream comes out in the wrong order (and pairs of 1 to 3 bytes
# unchanged).
source=filter/sample_conversion.cpp
pattern='return[^;]*\breverse2\b'
matches=$(grep -cE "$pattern" "$work/src/$source" || true)
if [ "$matches" != 1 ]; then
  echo "check-broken-dll: expected one line matching '$pattern' in $source, found $matches;" \
       "change this script to break the byte order elsewhere" >&2
  exit 2
fi
sed -i -E "/$pattern/ s/\breverse2\b/reverse4/" "$work/src/$source"

echo "check-broken-dll: building the 64-bit DLL with $source changed:"
grep -nE 'return[^;]*\breverse4\b' "$work/src/$source" | head -n 1
if ! (cd "$work/src" && cmake --preset win64 >"$work/build.log" 2>&1 &&
      cmake --build --preset win64 --target velmora_module_dll -j "$jobs" >>"$work/build.log" 2>&1); then
  cat "$work/build.log" >&2
  echo "check-broken-dll: the broken DLL did not build" >&2
  exit 2
fi
dll=$work/src/build/win64/module/velmora_pcm_wrapper.dll

status=0
VELMORA_WINDOWS_DLL=$dll VELMORA_REQUIRE_WINDOWS_DLL=1 \
  "$tests" --gtest_filter='EachDepth/DllStream.*16Bits' >"$work/run.log" 2>&1 || status=$?
if [ "$status" -eq 0 ]; then
  cat "$work/run.log"
  echo "check-broken-dll: the DLL with the wrong byte order passed the stream checks" >&2
  exit 1
fi
if ! grep -q "output byte .* where .* was expected" "$work/run.log"; then
  cat "$work/run.log"
  echo "check-broken-dll: the stream checks failed (status $status), but not on the bytes" >&2
  exit 1
fi
grep -m 3 "output byte" "$work/run.log"
echo "check-broken-dll: ok: the DLL with the wrong byte order failed the stream checks"
