#!/usr/bin/env bash
# Checks a built module DLL by reading the file itself, with the cross binutils (objdump for the
# PE headers, export and import tables; windres for the version resource), never the sources:
#   - the machine: i386 (PE32) or x86-64 (PE32+), as asked;
#   - a DLL, with an entry point;
#   - exactly the four exports of an in-process server, by name, and nothing else;
#   - imports only from the allowed system libraries (below), none delay-loaded;
#   - a version resource of a DLL with the usual file and product fields and the two keys
#     "OLESelfRegister" = "AM20" and "ActiveMovie" = "Filter dll".
# Prints every failure found and exits 1 if there was one, 2 when it cannot run.
#
# Usage: scripts/check-dll.sh i386|x86-64 FILE.dll
set -euo pipefail

usage() {
  echo "usage: $0 i386|x86-64 FILE.dll" >&2
  exit 2
}
[ $# -eq 2 ] || usage
machine=$1
file=$2
case $machine in
  i386) format=pei-i386 magic=010b architecture=i386 ;;
  x86-64) format=pei-x86-64 magic=020b architecture=i386:x86-64 ;;
  *) usage ;;
esac
[ -f "$file" ] || { echo "check-dll: $file: no such file" >&2; exit 2; }

# The 64-bit binutils read PE files of both machines, so a DLL of the wrong machine is still
# read and reported as such.
objdump=x86_64-w64-mingw32-objdump
windres=x86_64-w64-mingw32-windres
for tool in "$objdump" "$windres"; do
  command -v "$tool" >/dev/null ||
    { echo "check-dll: $tool is missing (bash scripts/install-deps.sh)" >&2; exit 2; }
done

# What the module exports, sorted as the export name table is.
expected_exports="DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer"
# The system libraries the module may import from: the platform's kernel, COM, registry and
# user libraries, and the C runtime the compiler's runtime is built on. Compared without regard
# to case, as the loader does.
allowed_imports="kernel32.dll ole32.dll advapi32.dll user32.dll msvcrt.dll"
# Version resource strings that must be present and not empty.
usual_fields="CompanyName FileDescription FileVersion InternalName LegalCopyright
              OriginalFilename ProductName ProductVersion"

failures=()
fail() { failures+=("$1"); }

report() {
  if [ ${#failures[@]} -eq 0 ]; then
    echo "check-dll: $file: ok ($machine DLL, 4 exports, system imports only, version keys)"
    exit 0
  fi
  for failure in "${failures[@]}"; do echo "check-dll: $file: $failure" >&2; done
  exit 1
}

if ! headers=$("$objdump" -p -f "$file" 2>/dev/null); then
  fail "not a PE file that objdump can read"
  report
fi

actual_format=$(sed -n 's/^.*file format \(.*\)$/\1/p' <<<"$headers" | head -n 1)
case $actual_format in
  pei-*) ;;
  *) fail "not a PE image (file format '$actual_format')"
     report ;;
esac

# A field of the headers: the first word after its name at the start of a line.
field() { awk -v name="$1" '$1 == name { print $2; exit }' <<<"$headers"; }

# Machine and word size.
actual_architecture=$(sed -n 's/^architecture: \([^,]*\),.*$/\1/p' <<<"$headers" | head -n 1)
[ "$actual_format" = "$format" ] || fail "file format is '$actual_format', expected '$format'"
[ "$actual_architecture" = "$architecture" ] ||
  fail "architecture is '$actual_architecture', expected '$architecture'"
[ "$(field Magic)" = "$magic" ] || fail "optional header magic is '$(field Magic)', expected $magic"

# A DLL (IMAGE_FILE_DLL in the file header's characteristics) with an entry point.
characteristics=$(field Characteristics)
if [ -z "$characteristics" ] || (( (characteristics & 0x2000) == 0 )); then
  fail "not a DLL (characteristics '${characteristics:-none}' lack 0x2000)"
fi
entry=$(field AddressOfEntryPoint)
if [ -z "$entry" ] || (( 16#$entry == 0 )); then fail "no entry point"; fi

# Exports: every exported address has a name, and the names are exactly the expected four.
address_count=$(awk '/^Number in:/ { n = 1; next }
                     n && /Export Address Table/ { print $NF; exit }' <<<"$headers")
name_count=$(awk '/Name Pointer\/Ordinal\] Table/ { print $NF; exit }' <<<"$headers")
exports=$(awk '/^\[Ordinal\/Name Pointer\] Table/ { n = 1; next }
               n && /^[[:space:]]*$/ { exit }
               n { print $NF }' <<<"$headers" | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$exports" != "$expected_exports" ]; then
  fail "exports are '${exports:-none}', expected exactly '$expected_exports'"
fi
if [ -n "$address_count" ] && (( 16#$address_count != 4 )); then
  fail "export address table has $((16#$address_count)) entries, expected 4"
fi
if [ -n "$name_count" ] && (( 16#$name_count != 4 )); then
  fail "export name table has $((16#$name_count)) entries, expected 4"
fi

# Imports: only from the allowed libraries, and nothing delay-loaded (objdump does not list
# delay-loaded libraries, so their directory must be empty).
while read -r library; do
  [ -n "$library" ] || continue
  lower=$(tr '[:upper:]' '[:lower:]' <<<"$library")
  case " $allowed_imports " in
    *" $lower "*) ;;
    *) fail "imports from '$library', which is not a system library ($allowed_imports)" ;;
  esac
done < <(sed -n 's/^[[:space:]]*DLL Name: \(.*\)$/\1/p' <<<"$headers")
delay_size=$(awk '$1 == "Entry" && $2 == "d" { print $4; exit }' <<<"$headers")
if [ -n "$delay_size" ] && (( 16#$delay_size != 0 )); then
  fail "has a delay-load import directory"
fi

# The version resource, decompiled from the file's resources.
if ! resources=$("$windres" -i "$file" -O rc 2>/dev/null) ||
    ! grep -q '^[^ ]* VERSIONINFO' <<<"$resources"; then
  fail "has no version resource"
else
  # The value of a string of the version resource, with its quotes removed.
  version_string() {
    sed -n "s/^[[:space:]]*VALUE \"$1\", \"\(.*\)\"[[:space:]]*\$/\1/p" <<<"$resources" | head -n 1
  }
  filetype=$(awk '$1 == "FILETYPE" { print $2; exit }' <<<"$resources")
  [ "$filetype" = "0x2" ] ||
    fail "version resource's file type is '${filetype:-none}', not a DLL (0x2)"
  for name in $usual_fields; do
    [ -n "$(version_string "$name")" ] || fail "version resource lacks '$name'"
  done
  self_register=$(version_string OLESelfRegister)
  [ "$self_register" = "AM20" ] ||
    fail "version resource's OLESelfRegister is '${self_register:-missing}', expected 'AM20'"
  filter_module=$(version_string ActiveMovie)
  [ "$filter_module" = "Filter dll" ] ||
    fail "version resource's ActiveMovie is '${filter_module:-missing}', expected 'Filter dll'"
fi

report
