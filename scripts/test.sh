#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. CTest's summary line
# ends the output; the exit status is non-zero when any test fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh"
jobs="$(nproc)"
cd "$root/build"
exec ctest --output-on-failure --timeout 900 -j "$jobs" "$@"
