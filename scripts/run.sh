#!/usr/bin/env bash
# Starts the program (build/src/tavolix); an optional board path is passed
# through to it. When the packages were checked since the package database
# last changed and no source is newer than the built program, it starts at
# once: only a few file times are looked at. Otherwise it installs what is
# missing and builds first.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
program="$root/build/src/tavolix"

current() {
    [ -x "$program" ] || return 1
    "$root/scripts/deps.sh" --stamp-ok || return 1
    local newer
    newer="$(find "$root/src" "$root/resources" "$root/cmake" "$root/CMakeLists.txt" \
        "$root/build/CMakeCache.txt" -newer "$program" -print -quit 2>/dev/null || echo changed)"
    [ -z "$newer" ]
}

if ! current; then
    "$root/scripts/build.sh" --target tavolix
    # A build that had nothing to relink leaves the program older than the
    # change that started it; the next start would build again for nothing.
    touch "$program"
fi
exec "$program" "$@"
