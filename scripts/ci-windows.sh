#!/usr/bin/env bash
# The Windows build: cross-compiles the key store with its Windows file
# operations and data protection (MinGW-w64) and runs its tests under Wine,
# in a fresh Wine prefix and with LOCALAPPDATA inside a temporary folder.
#   scripts/ci-windows.sh          builds into build-win/ (or WIN_BUILD_DIR)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${WIN_BUILD_DIR:-$root/build-win}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" >/dev/null
cmake --build "$build" --parallel "$(nproc)"

wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
[ -x "$wine" ] || wine=$(command -v wine)

scratch=$(mktemp -d)
export WINEPREFIX=$scratch/prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono or Gecko installer on first start
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$scratch"
}
trap cleanup EXIT

# Wine maps the Unix root to drive Z:.
mkdir -p "$scratch/local-app-data"
export LOCALAPPDATA="Z:${scratch//\//\\}\\local-app-data"

timeout 240 "$wine" "$build/bin/key_store_win_test.exe"
