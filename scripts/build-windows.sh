#!/usr/bin/env bash
# The Windows build of the whole project (MinGW-w64 cross build): vellum.exe,
# vellum-cli.exe, the test programs and the Win32 host check.
#
#   scripts/build-windows.sh [extra CMake arguments]
#
#   WIN_BUILD_DIR  build folder (default: build-windows/ of the checkout)
#
# The dependency prefix comes from scripts/windows-deps.sh (the prebuilt bundle
# when present, else built from Debian sources). Outputs:
#   $WIN_BUILD_DIR/bin/    vellum.exe, vellum-cli.exe
#   $WIN_BUILD_DIR/tests/  the test programs (*.exe) and win32_host_check.exe
# Both folders also hold the DLLs the programs load (Qt, the MinGW C++
# runtime) and the Qt plugins (platforms/qwindows.dll, platforms/qminimal.dll,
# styles/qwindowsvistastyle.dll), so the programs run in place without a
# WINEPATH. The prefix path is written to $WIN_BUILD_DIR/qiv-windows-prefix.txt
# and printed as the last line.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${WIN_BUILD_DIR:-$root/build-windows}

"$root/scripts/install-deps.sh"
prefix=$("$root/scripts/windows-deps.sh" | tail -n1)
[ -e "$prefix/lib/cmake/Qt6/qt.toolchain.cmake" ] || { echo "no Qt in $prefix" >&2; exit 1; }

# pkg-config sees only the prefix's .pc files (libsecp256k1), never the host's.
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH= PKG_CONFIG_SYSROOT_DIR=
export QIV_WINDOWS_PREFIX=$prefix
mkdir -p "$build"
cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DQT_CHAINLOAD_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DQIV_WINDOWS_PREFIX="$prefix" -DQT_HOST_PATH=/usr \
    -DOPENSSL_ROOT_DIR="$prefix" "$@" >"$build/configure.log" 2>&1 ||
    { tail -40 "$build/configure.log" >&2; exit 1; }
cmake --build "$build" --parallel "${JOBS:-$(nproc)}"
echo "$prefix" > "$build/qiv-windows-prefix.txt"
echo "$prefix"
