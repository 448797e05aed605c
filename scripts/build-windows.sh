#!/usr/bin/env bash
# Builds the module as Windows DLLs with Debian's mingw-w64 cross compilers, 32-bit (preset
# win32, build/win32/module/) and 64-bit (preset win64, build/win64/module/), and checks each
# finished file with scripts/check-dll.sh; first shows that the check rejects broken DLLs
# (scripts/check-dll-selftest.sh). Nothing here runs a DLL. JOBS sets the build's parallelism
# (default: the number of processors). Fails when a build or a check fails.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=${JOBS:-$(nproc)}

bash scripts/check-dll-selftest.sh
for target in win32:i386 win64:x86-64; do
  preset=${target%%:*}
  machine=${target#*:}
  echo "== $preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  dlls=(build/"$preset"/module/*.dll)
  if [ ${#dlls[@]} -ne 1 ] || [ ! -f "${dlls[0]}" ]; then
    echo "build-windows: expected one DLL in build/$preset/module, found: ${dlls[*]}" >&2
    exit 1
  fi
  bash scripts/check-dll.sh "$machine" "${dlls[0]}"
done
