#!/usr/bin/env bash
# Installs the Debian 12 packages that are missing for one use:
#
#   bash scripts/install-deps.sh run    building the optimised configuration without its tests
#                                       and running the programs (scripts/run.sh)
#   bash scripts/install-deps.sh test   that, and what the tests, the other configurations, the
#                                       Windows DLLs and the fuzz targets need (scripts/test.sh)
#
# Without an argument it installs everything, as with "test". The README says how much each
# set adds to a fresh Debian 12 machine.
set -euo pipefail

use=${1:-test}
case $use in
  run | test) ;;
  *)
    echo "usage: bash scripts/install-deps.sh [run|test]" >&2
    exit 2
    ;;
esac

# Building the module, the stand-in and the programs.
run_packages=(cmake ninja-build g++
              # The stand-in's registry.
              libsqlite3-dev
              # The host filters' file formats.
              libsndfile1-dev
              # The registration tool: a module file's version section (libelf); the programs'
              # command lines (CLI11).
              libelf-dev libcli11-dev)
test_packages=(libgtest-dev libgmock-dev googletest libbenchmark-dev
               # The i386 configuration: -m32, and the registry's 32-bit library.
               g++-multilib libsqlite3-dev:i386
               # The converter's tests read its AIFF and AU outputs back with sox; xxd shows the
               # raw output.
               sox xxd
               # clang: the lock annotations' check, ThreadSanitizer and libFuzzer (their
               # runtimes are packaged apart, in libclang-rt-14-dev).
               clang-14 libclang-rt-14-dev
               # The stress tests' watchdog prints every thread's stack with gdb.
               gdb
               # The Windows DLLs: cross compilers, linkers, objdump and windres for both
               # targets.
               g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686
               binutils-mingw-w64-x86-64)
packages=("${run_packages[@]}")
[ "$use" = test ] && packages+=("${test_packages[@]}")

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
# The i386 configuration links 32-bit builds of the libraries marked :i386.
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' &&
   ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi
"${sudo[@]}" apt-get update
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
  "${missing[@]}"
