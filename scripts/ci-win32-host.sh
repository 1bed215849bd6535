#!/usr/bin/env bash
# CI: the Windows-only host code of vellum (console, COM, command line, title
# bar theme, icon) and its resources (icon group, version, manifest) compiled
# with MinGW-w64, then a check program linked from them run under Wine. The
# Qt part of the host is built on Windows itself; everything here is Qt-free.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

cxx=x86_64-w64-mingw32-g++
flags=(-std=c++20 -Wall -Wextra -Wpedantic -Werror -I"$root/src")
for source in "$root/src/host/arguments.cpp" "$root/src/host/win32_host_win32.cpp" \
              "$root/tests/app/win32_host_check_win32.cpp"; do
    "$cxx" "${flags[@]}" -c "$source" -o "$out/$(basename "$source" .cpp).o"
done
x86_64-w64-mingw32-windres -I "$root/src/host" "$root/src/host/vellum.rc" -O coff -o "$out/vellum_rc.o"
"$cxx" -static -o "$out/win32_host_check.exe" "$out"/*.o -ldwmapi -lole32 -lshell32 -lversion -luser32 -ladvapi32
echo "compiled: arguments, win32_host_win32, vellum.rc (icon, version, manifest)"

if ! command -v wine64 >/dev/null && ! command -v wine >/dev/null; then
    echo "wine not installed: the compile checks above passed, the run was skipped"
    exit 0
fi
wine=$(command -v wine64 || command -v wine)
export WINEPREFIX="$out/prefix" WINEDEBUG=-all
"$wine" "$out/win32_host_check.exe" </dev/null | tr -d '\r'
