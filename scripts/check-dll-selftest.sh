#!/usr/bin/env bash
# Shows that scripts/check-dll.sh can fail: builds small fixture DLLs with the cross compilers,
# one sound one per machine (which must pass, or the failures below would prove nothing) and
# one for each kind of fault the check looks for, each made from the module's real export list
# and version resource with exactly one thing broken, and requires the check to reject each
# broken one for the right reason. Exits 1 when the check lets a fault through or rejects a
# sound fixture.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Exports with the real signatures, so that on i386 their stdcall names carry the real byte
# counts; an extra function for the fifth-export fault; a use of the C++ runtime for the
# runtime-not-linked-in fault; a main for the not-a-DLL fault.
cat >"$work/fixture.cpp" <<'EOF'
#include <new>

#include "platform/result_codes.h"
#include "platform/types.h"

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID, REFIID, LPVOID*) noexcept {
  return E_NOTIMPL;
}
extern "C" HRESULT WINAPI DllCanUnloadNow() noexcept { return S_OK; }
extern "C" HRESULT WINAPI DllRegisterServer() noexcept { return E_NOTIMPL; }
extern "C" HRESULT WINAPI DllUnregisterServer() noexcept { return E_NOTIMPL; }
extern "C" HRESULT WINAPI DllInternalHelper() noexcept {
  void* block = ::operator new(1, std::nothrow);
  ::operator delete(block);
  return S_OK;
}
#if defined(FIXTURE_PROGRAM)
int main() { return 0; }
#endif
EOF

def=server/windows/velmora_pcm_wrapper.def
rc=server/windows/version.rc
static_runtime=(-static -static-libgcc -static-libstdc++)

# fixture NAME TRIPLE [def=FILE] [rc=FILE] [runtime=shared] [kind=program]
# Builds $work/NAME.dll the way server/windows/CMakeLists.txt builds the module, with the given
# parts replaced.
fixture() {
  local name=$1 triple=$2
  shift 2
  local fixture_def=$def fixture_rc=$rc runtime=("${static_runtime[@]}") kind=(-shared)
  local defines=()
  for part in "$@"; do
    case $part in
      def=*) fixture_def=${part#def=} ;;
      rc=*) fixture_rc=${part#rc=} ;;
      runtime=shared) runtime=() ;;
      kind=program) kind=() defines=(-DFIXTURE_PROGRAM) ;;
    esac
  done
  local objects=("$work/$name.o")
  "$triple-g++-win32" -std=c++20 -O2 -I "$root" "${defines[@]}" -c "$work/fixture.cpp" \
    -o "$work/$name.o"
  if [ -n "$fixture_rc" ]; then
    "$triple-windres" -I "$root" -O coff "$fixture_rc" "$work/$name.res.o"
    objects+=("$work/$name.res.o")
  fi
  local link=("${kind[@]}" "${runtime[@]}")
  [ -n "$fixture_def" ] && link+=("$fixture_def")
  [ "$triple" = i686-w64-mingw32 ] && link+=(-Wl,--enable-stdcall-fixup)
  "$triple-g++-win32" "${link[@]}" "${objects[@]}" -o "$work/$name.dll" \
    -lkernel32 -lole32 -ladvapi32 -luser32
}

# The export list and the version resource with one thing broken each.
grep -v DllUnregisterServer "$def" >"$work/missing_export.def"
{ cat "$def"; echo "  DllInternalHelper PRIVATE"; } >"$work/fifth_export.def"
grep -v VELMORA_FILTER_MODULE_KEY "$rc" >"$work/missing_key.rc"
sed 's/VELMORA_SELF_REGISTER_VALUE/"AM10"/' "$rc" >"$work/wrong_value.rc"
for file in missing_key.rc wrong_value.rc; do
  cmp -s "$rc" "$work/$file" && { echo "check-dll-selftest: $file is not broken" >&2; exit 1; }
done

fixture sound32 i686-w64-mingw32
fixture sound64 x86_64-w64-mingw32
fixture fifth_export i686-w64-mingw32 def="$work/fifth_export.def"
fixture missing_export i686-w64-mingw32 def="$work/missing_export.def"
fixture no_export_list i686-w64-mingw32 def=
fixture shared_runtime i686-w64-mingw32 runtime=shared
fixture missing_key i686-w64-mingw32 rc="$work/missing_key.rc"
fixture wrong_value x86_64-w64-mingw32 rc="$work/wrong_value.rc"
fixture no_resource x86_64-w64-mingw32 rc=
fixture program i686-w64-mingw32 kind=program

status=0
# expect MACHINE NAME pass|"what the check must say"
expect() {
  local machine=$1 name=$2 expected=$3 output
  if output=$(bash scripts/check-dll.sh "$machine" "$work/$name.dll" 2>&1); then
    if [ "$expected" = pass ]; then
      echo "check-dll-selftest: $name ($machine): passes, as it should"
      return
    fi
    echo "check-dll-selftest: $name ($machine): passed, but it is broken ($expected)" >&2
  elif [ "$expected" != pass ] && grep -qF -- "$expected" <<<"$output"; then
    echo "check-dll-selftest: $name ($machine): rejected: $expected"
    return
  else
    echo "check-dll-selftest: $name ($machine): rejected, expected ${expected}:" >&2
    echo "$output" >&2
  fi
  status=1
}

expect i386 sound32 pass
expect x86-64 sound64 pass
expect x86-64 sound32 "file format is 'pei-i386', expected 'pei-x86-64'"
expect i386 sound64 "file format is 'pei-x86-64', expected 'pei-i386'"
expect i386 fifth_export "exports are 'DllCanUnloadNow DllGetClassObject DllInternalHelper"
expect i386 missing_export "exports are 'DllCanUnloadNow DllGetClassObject DllRegisterServer',"
expect i386 no_export_list "export address table has"
expect i386 shared_runtime "imports from 'libstdc++-6.dll'"
expect i386 missing_key "ActiveMovie is 'missing', expected 'Filter dll'"
expect x86-64 wrong_value "OLESelfRegister is 'AM10', expected 'AM20'"
expect x86-64 no_resource "has no version resource"
expect i386 program "not a DLL"
exit $status
