#!/usr/bin/env bash
# Installs what the benchmarks measure beside the project's own programs: the peer framework's
# command-line pipeline (gst-launch-1.0 with the plugins that read WAV, convert the sample
# format and write a file), which bench/convert_bench runs as a black box, for its time alone.
# It is a peer measured beside the converter, never a dependency: neither scripts/run.sh nor
# scripts/test.sh installs it, and nothing builds or tests against it.
#
#   bash scripts/bench-setup.sh      then: build/default/bench/convert_bench
set -euo pipefail

packages=(gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
gst-launch-1.0 --version | head -1
