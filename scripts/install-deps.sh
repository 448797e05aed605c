#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, if any are missing.
set -euo pipefail

packages=(cmake ninja-build g++ g++-multilib libgtest-dev libgmock-dev googletest
          libbenchmark-dev
          # The stand-in's registry (the i386 build links the 32-bit library too).
          libsqlite3-dev libsqlite3-dev:i386
          # The host filters' file formats.
          libsndfile1-dev
          # The registration tool: a module file's version section (libelf), its command line.
          libelf-dev libcli11-dev
          # The converter's tests read its AIFF and AU outputs back with sox; the run script
          # shows the outputs with sox and xxd.
          sox xxd
          # clang: the lock annotations' check, ThreadSanitizer and libFuzzer (their runtimes are
          # packaged apart, in libclang-rt-14-dev).
          clang-14 libclang-rt-14-dev
          # The stress tests' watchdog prints every thread's stack with gdb.
          gdb
          # The Windows DLLs: cross compilers, linkers, objdump and windres for both targets.
          g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686
          binutils-mingw-w64-x86-64)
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
