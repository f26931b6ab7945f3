#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, and only those
# that are missing. A stamp in ./build remembers a check that found nothing
# missing; while the package database and this list are older than the stamp,
# the next run trusts it without asking the package manager.
#   deps.sh               check (or trust the stamp) and install what is missing
#   deps.sh --stamp-ok    only tell whether the stamp still holds (exit status)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
stamp="$root/build/.deps-checked"
dpkg_db=/var/lib/dpkg/status

stamp_ok() {
    [ -f "$stamp" ] && [ -f "$dpkg_db" ] && [ "$stamp" -nt "$dpkg_db" ] && [ "$stamp" -nt "${BASH_SOURCE[0]}" ]
}

if [ "${1:-}" = "--stamp-ok" ]; then
    stamp_ok
    exit $?
fi
stamp_ok && exit 0

packages=(
    cmake ninja-build pkg-config g++ lld
    qt6-base-dev qt6-base-private-dev qt6-base-dev-tools libqt6opengl6-dev qt6-svg-dev
    libqt6sql6-sqlite qt6-shadertools-dev qt6-image-formats-plugins qt6-qpa-plugins
    libavif-dev libstb-dev libtinyexr-dev zlib1g-dev libjpeg62-turbo-dev libsqlite3-dev
    xvfb xauth mesa-vulkan-drivers libvulkan-dev libgl1-mesa-dri
    libxcb1-dev curl xdotool openbox x11-utils
)

# One query for the whole list: each query reads the whole package database.
installed="$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)"
missing=()
for p in "${packages[@]}"; do
    grep -qx "$p install ok installed" <<<"$installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    if [ "$(id -u)" -ne 0 ]; then
        sudo_cmd=(sudo)
    fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
mkdir -p "$root/build"
touch "$stamp"
