#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs, only those missing.
# This is the one way packages arrive: the README's commands and CI call it.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git
    libssl-dev libsecp256k1-dev libsecret-1-dev
    qt6-base-dev libgl-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    dbus dbus-daemon gnome-keyring
    xvfb xauth x11-utils imagemagick librsvg2-bin libx11-dev openbox xdotool xclip
    clang libclang-rt-14-dev
    g++-mingw-w64-x86-64 wine64 python3
    at-spi2-core python3-pyatspi gir1.2-atspi-2.0
    g++-mingw-w64-x86-64-posix autoconf automake libtool make dpkg-dev zstd
    nsis osslsigncode minisign lintian appstream desktop-file-utils python3-pefile checksec
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
