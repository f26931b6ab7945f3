#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program; an optional board
# path is passed through to it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh" --target tavolix
exec "$root/build/src/tavolix" "$@"
