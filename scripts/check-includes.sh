#!/usr/bin/env bash
# Refuses any #include in the project's sources that climbs out of its folder ("../", also in
# the middle of a path) or names an absolute path. Every project header is reached through the
# include root of its layer ("platform/...", "framework/...", "tests/..."), which the build gives
# only to the targets that link that layer: an include that climbs out would reach a header past
# those roots, and the one-way dependencies between the layers with it.
#
#   scripts/check-includes.sh     lists each offending line and exits 1; silent and 0 otherwise
#
# Run by scripts/test.sh before anything is built. The sources are the files git knows or would
# add (ignored ones, such as build folders, aside).
set -euo pipefail
cd "$(dirname "$0")/.."

patterns=('*.h' '*.hpp' '*.c' '*.cc' '*.cpp' '*.inc' '*.rc')
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t sources < <(git ls-files --cached --others --exclude-standard -- "${patterns[@]}")
else
  mapfile -t sources < <(find . -path ./build -prune -o -type f \( -name '*.h' -o -name '*.hpp' \
    -o -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.inc' -o -name '*.rc' \) -print)
fi
[ ${#sources[@]} -gt 0 ] || { echo "check-includes: no sources found" >&2; exit 1; }

# An include's path, between its quotes or angle brackets: ".." as a path step, or a path that
# starts at a root ("/x", "\x", "C:").
climbs='^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]*[/\\])?\.\.([/\\"]|>)'
absolute='^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([/\\]|[A-Za-z]:)'
found=$(grep -nHE -e "$climbs" -e "$absolute" -- "${sources[@]}" 2>/dev/null || true)
if [ -n "$found" ]; then
  echo "check-includes: these includes climb out of their folder or name an absolute path;" >&2
  echo "include through the layer's root instead (\"framework/...\", \"tests/...\"):" >&2
  echo "$found" >&2
  exit 1
fi
