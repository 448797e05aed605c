#!/usr/bin/env bash
# Builds the optimised configuration and runs the conversion benchmark, which reports the
# byte-order conversion's speed against memcpy measured in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default
cmake --build --preset default -j "$(nproc)"
build/default/bench/sample_conversion_bench
