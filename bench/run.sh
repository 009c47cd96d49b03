#!/usr/bin/env bash
# Builds and runs the benchmarks under a private display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup"
build=${KOLVA_BUILD_DIR:-$root/build}
"$root/tests/with-display.sh" "$build/bench/bench-roundtrip"
"$build/bench/bench-files"
"$root/tests/with-display.sh" "$build/bench/bench-terminal"
"$root/tests/with-display.sh" "$build/bench/bench-sysmon"
# Start-up needs the platform's address, so root (status 77 says it was skipped).
"$root/tests/with-display.sh" "$root/tests/e2e/in-platform-namespace.sh" "$build/bench/bench-startup" || [ $? -eq 77 ]
