#!/usr/bin/env bash
# Builds and runs the benchmarks under a private display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup"
build=${KOLVA_BUILD_DIR:-$root/build}
"$root/tests/with-display.sh" "$build/bench/bench-roundtrip"
