#!/usr/bin/env bash
# The main job: on a fresh Debian 12 machine, sets up only what building and running the
# converter needs (scripts/install-deps.sh run), builds the default configuration without its
# tests and benchmarks, registers the module with velmora-register in a registry of its own
# under build/ (never the user's), converts a WAV file to big-endian PCM (raw, AIFF and AU)
# through the PCM wrapper, and says where the outputs are and how to look at them.
#
#   bash scripts/run.sh [IN.wav]
#
# Without IN.wav it converts a three-second 16-bit stereo tone that velmora-tone writes.
# JOBS sets the build's parallelism (default: the number of processors). The commands it
# prints are quoted for the shell, so they paste as they stand whatever the file names hold.
set -euo pipefail

if [ $# -gt 1 ]; then
  echo "usage: bash scripts/run.sh [IN.wav]" >&2
  exit 2
fi
input=""
if [ $# -eq 1 ]; then
  if [ ! -f "$1" ]; then
    echo "run.sh: $1: no such file" >&2
    exit 2
  fi
  input="$(realpath "$1")"
fi
cd "$(dirname "$0")/.."
root="$(pwd)"

bash scripts/install-deps.sh run
# The tests and benchmarks need packages of their own (scripts/test.sh turns them on again).
cmake --preset default -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_BENCH=OFF
cmake --build --preset default -j "${JOBS:-$(nproc)}"

bin="$root/build/default/bin"
module="$root/build/default/module/velmora_pcm_wrapper.so"
out="$root/build/default/run"
mkdir -p "$out"
# The stand-in's registry for this run: a file of its own, so nothing of the user's changes.
export VELMORA_REGISTRY="$out/registry.db"

echo
"$bin/velmora-register" "$module"

generated=""
if [ -z "$input" ]; then
  input="$out/tone.wav"
  generated=yes
  "$bin/velmora-tone" --seconds 3 --rate 44100 --channels 2 --bits 16 "$input"
  echo "Wrote a 3-second 16-bit stereo tone (440 Hz left, 550 Hz right) to $input"
fi
name="$(basename "${input%.*}")"

echo
for extension in raw aiff au; do
  "$bin/velmora-convert" --verbose "$input" "$out/$name.$extension"
done

# A word as the shell reads it back: quoted where it holds spaces, quotes or the like.
q() { printf '%q' "$1"; }
raw=$(q "$out/$name.raw")
aiff=$(q "$out/$name.aiff")
au=$(q "$out/$name.au")
registry="VELMORA_REGISTRY=$(q "$VELMORA_REGISTRY")"

cat <<EOF

Converted $input to big-endian PCM:
  $out/$name.raw    the samples alone, each one's bytes reversed
  $out/$name.aiff   AIFF
  $out/$name.au     AU
The module is registered in $VELMORA_REGISTRY; to convert more files with it:
  $registry $(q "$bin/velmora-convert") IN.wav OUT.aiff
  $registry $(q "$bin/velmora-register") --list

Look at the outputs (sox and xxd: apt-get install sox xxd):
  soxi $aiff
  sox $aiff -n stat
  sox $au -n stat
  xxd $raw | head
EOF

if command -v soxi > /dev/null; then
  echo
  echo "\$ soxi $aiff"
  soxi "$out/$name.aiff"
fi
if command -v xxd > /dev/null; then
  if [ -n "$generated" ]; then
    # The generated WAV file's samples start after its 44-byte header.
    echo "\$ xxd -s 44 -l 64 $(q "$input")    # the WAV's samples, little-endian"
    xxd -s 44 -l 64 "$input"
  fi
  echo "\$ xxd -l 64 $raw    # the same samples, big-endian"
  xxd -l 64 "$out/$name.raw"
fi
