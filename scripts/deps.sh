#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, and only those
# that are missing, so a second run costs a second.
set -euo pipefail

packages=(
    cmake ninja-build pkg-config g++ lld
    qt6-base-dev qt6-base-private-dev qt6-base-dev-tools libqt6opengl6-dev qt6-svg-dev
    libqt6sql6-sqlite qt6-shadertools-dev qt6-image-formats-plugins qt6-qpa-plugins
    libavif-dev libstb-dev libtinyexr-dev zlib1g-dev
    xvfb xauth mesa-vulkan-drivers libvulkan-dev libgl1-mesa-dri
    curl xdotool
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
