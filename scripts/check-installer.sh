#!/usr/bin/env bash
# The per-user setup of a release, under Wine in a fresh prefix, as a user
# meets it:
#   1. silent install (/S), exit code 0; the program folder in
#      %LOCALAPPDATA%\Programs\QIV Signer <Role>, without files an earlier
#      release shipped (a planted styles\qwindowsvistastyle.dll is removed);
#   2. the installed vellum-cli.exe build-info (role, version and source commit);
#   3. the Start-menu shortcut and the uninstall entry, with their values;
#   4. while the installed vellum.exe runs, a silent install over it fails
#      (exit code 2) and leaves the installed files as they were;
#   5. a second install over the same folder keeps a planted user data folder;
#   6. both programs import SetDefaultDllDirectories (their first call), and
#      a DLL planted in the current folder and on PATH under the names of
#      every DLL the programs and their libraries import is loaded by neither
#      (a control run shows the same DLL is loaded by a program that searches
#      the current folder);
#   7. silent uninstall (the entry's QuietUninstallString) removes the
#      folder, the shortcut and the entry, and keeps the data folder.
#
#   scripts/check-installer.sh SETUP.exe ROLE
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
setup=$(cd "$(dirname "${1:?the setup to check}")" && pwd)/$(basename "$1")
role=${2:?seller or buyer}
title=${role^}
product="QIV Signer $title"

find_wine_tool() {
    command -v "$1" 2>/dev/null || { [ -x "/usr/lib/wine/$1" ] && echo "/usr/lib/wine/$1"; } || true
}
wine=$(find_wine_tool wine64)
wineserver=$(find_wine_tool wineserver)
[ -n "$wine" ] && [ -n "$wineserver" ] || { echo "FAILED: wine64 and wineserver are needed" >&2; exit 1; }

scratch=$(mktemp -d)
export WINEPREFIX=$scratch/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export WINEQT_QPA_PLATFORM=windows
xvfb_pid=
vellum_pid=
cleanup() {
    [ -z "$vellum_pid" ] || kill "$vellum_pid" 2>/dev/null || true
    "$wineserver" -k >/dev/null 2>&1 || true
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
[ -s "$scratch/display" ] || { echo "FAILED: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(cat "$scratch/display")
timeout 300 "$wine" wineboot -i >/dev/null 2>&1
"$wineserver" -w

failed=0
ok() { echo "ok: $*"; }
fail() { echo "FAILED: $*"; failed=1; }
run() { timeout -k 5 120 "$wine" "$@" </dev/null; }   # a Windows program; its exit code

user=$(ls "$WINEPREFIX/drive_c/users" | grep -vx Public | head -n1)
local_app_data=$WINEPREFIX/drive_c/users/$user/AppData/Local
folder=$local_app_data/Programs/$product
win_folder="C:\\users\\$user\\AppData\\Local\\Programs\\$product"
shortcut="$WINEPREFIX/drive_c/users/$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/$product.lnk"
key="HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$product"
data=$local_app_data/QivMarket/Signer
mkdir -p "$data" "$folder/styles"
echo "user data" > "$data/planted-user-data.txt"
echo "an earlier release's style plugin" > "$folder/styles/qwindowsvistastyle.dll"

# 1. silent install
rc=0; run "$setup" /S || rc=$?
"$wineserver" -w
if [ "$rc" = 0 ] && [ -f "$folder/vellum.exe" ] && [ -f "$folder/vellum-cli.exe" ] && [ -f "$folder/uninstall.exe" ]; then
    ok "silent install into $win_folder ($(find "$folder" -type f | wc -l) files)"
else
    fail "silent install: exit code $rc, folder: $(ls "$folder" 2>&1 | tr '\n' ' ')"
fi
if [ -e "$folder/styles" ]; then fail "the earlier release's styles folder is still there"; else ok "the earlier release's style plugin was removed"; fi

# 2. build-info of the installed program
info=$(run "$folder/vellum-cli.exe" build-info | tr -d '\r') || true
echo "    build-info: $info"
if grep -q "\"role\":\"$role\"" <<<"$info" && grep -q '"version":"' <<<"$info" && grep -q '"commit":"' <<<"$info"; then ok "installed vellum-cli.exe build-info"; else fail "build-info"; fi

# 3. the shortcut and the uninstall entry
if [ -f "$shortcut" ]; then
    # The shell link's target, arguments, working folder and icon (MS-SHLLINK).
    /usr/bin/python3 - "$shortcut" >"$scratch/link" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
flags = struct.unpack_from("<I", data, 0x14)[0]
pos = 0x4C
if flags & 0x1:                       # HasLinkTargetIDList
    pos += 2 + struct.unpack_from("<H", data, pos)[0]
if flags & 0x2:                       # HasLinkInfo
    size, header = struct.unpack_from("<II", data, pos)
    base = struct.unpack_from("<I", data, pos + 16)[0]
    target = data[pos + base:data.index(b"\0", pos + base)].decode("latin-1")
    if header >= 0x24:
        ubase = struct.unpack_from("<I", data, pos + 28)[0]
        end = pos + ubase
        while data[end:end + 2] != b"\0\0":
            end += 2
        target = data[pos + ubase:end].decode("utf-16-le")
    print("target=" + target)
    pos += size
for bit, name in ((0x4, "description"), (0x8, "relative"), (0x10, "workdir"), (0x20, "arguments"), (0x40, "icon")):
    if flags & bit:
        count = struct.unpack_from("<H", data, pos)[0]
        unicode = flags & 0x80
        width = 2 if unicode else 1
        text = data[pos + 2:pos + 2 + count * width]
        print(name + "=" + (text.decode("utf-16-le") if unicode else text.decode("latin-1")))
        pos += 2 + count * width
EOF
    sed 's/^/    shortcut /' "$scratch/link"
    if grep -qixF "target=$win_folder\\vellum.exe" "$scratch/link" &&
       grep -qixF "workdir=$win_folder" "$scratch/link"; then
        ok "Start-menu shortcut $product.lnk"
    else
        fail "the shortcut does not start $win_folder\\vellum.exe"
    fi
else
    fail "no Start-menu shortcut at $shortcut"
fi
run reg query "$key" | tr -d '\r' | grep REG_ >"$scratch/entry" || true
sed 's/^ */    entry /' "$scratch/entry"
awk '{ $1 = $1; print }' "$scratch/entry" >"$scratch/entry-words"
entry_ok=1
for want in "DisplayName REG_SZ $product" "Publisher REG_SZ QIV Market" \
            "DisplayIcon REG_SZ $win_folder\\vellum.exe,0" "InstallLocation REG_SZ $win_folder" \
            "UninstallString REG_SZ \"$win_folder\\uninstall.exe\"" \
            "QuietUninstallString REG_SZ \"$win_folder\\uninstall.exe\" /S"; do
    grep -qixF "$want" "$scratch/entry-words" || { fail "uninstall entry: no \"$want\""; entry_ok=0; }
done
version=$(sed -n 's/.*"version":"\([^"]*\)".*/\1/p' <<<"$info")
grep -qE "DisplayVersion +REG_SZ +${version//+/\\+}\$" "$scratch/entry" || { fail "uninstall entry: DisplayVersion is not $version"; entry_ok=0; }
size=$(awk '$1 == "EstimatedSize" { print $3 }' "$scratch/entry")
installed_kb=$(du -s --apparent-size --block-size=1024 "$folder" | cut -f1)
# Within 10 %: the uninstaller is added after the size is taken.
if [ -n "$size" ] && [ $((size)) -gt $((installed_kb * 9 / 10)) ] && [ $((size)) -le "$installed_kb" ]; then :; else
    fail "uninstall entry: EstimatedSize $size KB, installed $installed_kb KB"; entry_ok=0
fi
[ $entry_ok = 0 ] || ok "uninstall entry $key"

# 4. an install while the program runs
(cd "$folder" && exec "$wine" "$folder/vellum.exe" </dev/null >/dev/null 2>&1) &
vellum_pid=$!
for _ in $(seq 60); do
    tasks=$("$wine" tasklist 2>/dev/null || true)
    grep -qi '^vellum.exe' <<<"$tasks" && break
    sleep 0.5
done
(cd "$folder" && find . -type f -print0 | sort -z | xargs -0 sha256sum) >"$scratch/before"
rc=0; run "$setup" /S || rc=$?
(cd "$folder" && find . -type f -print0 | sort -z | xargs -0 sha256sum) >"$scratch/after"
if [ "$rc" = 2 ] && cmp -s "$scratch/before" "$scratch/after"; then
    ok "a silent install while vellum.exe runs ends with exit code 2 and changes no file"
else
    fail "install while vellum.exe runs: exit code $rc; $(diff "$scratch/before" "$scratch/after" | wc -l) lines differ"
fi
kill "$vellum_pid" 2>/dev/null || true
wait "$vellum_pid" 2>/dev/null || true
vellum_pid=
"$wine" taskkill /f /im vellum.exe >/dev/null 2>&1 || true
"$wineserver" -w

# 5. install over the same folder
rc=0; run "$setup" /S || rc=$?
"$wineserver" -w
if [ "$rc" = 0 ] && [ -f "$folder/vellum.exe" ] && [ -f "$data/planted-user-data.txt" ]; then
    ok "a second install over the same folder keeps the user data folder"
else
    fail "second install: exit code $rc, data: $(ls "$data" 2>&1)"
fi

# 6. the planted DLL
plant=$scratch/plant
mkdir -p "$plant/cwd" "$plant/path"
x86_64-w64-mingw32-gcc -shared -O2 -o "$plant/planted.dll" "$root/packaging/windows/checks/planted_dll.c"
names=$(for program in "$folder"/*.exe "$folder"/*.dll "$folder"/platforms/*.dll; do
            x86_64-w64-mingw32-objdump -p "$program" | sed -n 's/^\s*DLL Name: //p'
        done | tr 'A-Z' 'a-z' | sort -u)
for dll in $names; do cp "$plant/planted.dll" "$plant/cwd/$dll"; cp "$plant/planted.dll" "$plant/path/$dll"; done
for program in vellum.exe vellum-cli.exe; do
    x86_64-w64-mingw32-objdump -p "$folder/$program" >"$scratch/imports"
    grep -qw SetDefaultDllDirectories "$scratch/imports" ||
        fail "$program does not call SetDefaultDllDirectories (it imports no such function)"
done
marker=$WINEPREFIX/drive_c/qiv-planted-dll.txt
rm -f "$marker"
win_path=$("$wine" winepath -w "$plant/path" 2>/dev/null | tr -d '\r')
(cd "$plant/cwd" && WINEPATH="$win_path" timeout -k 5 60 "$wine" "$folder/vellum-cli.exe" build-info \
    >/dev/null 2>&1 </dev/null) || true
(cd "$plant/cwd" && WINEPATH="$win_path" timeout -k 5 20 "$wine" "$folder/vellum.exe" >/dev/null 2>&1 </dev/null) || true
"$wine" taskkill /f /im vellum.exe >/dev/null 2>&1 || true
"$wineserver" -w
if [ -e "$marker" ]; then
    fail "a planted DLL was loaded by: $(iconv -f UTF-16LE -t UTF-8 "$marker" | sort -u | tr '\n' ' ')"
else
    ok "no planted DLL loaded ($(wc -w <<<"$names") names, in the current folder and on PATH)"
fi
cp "$plant/planted.dll" "$plant/cwd/qiv-planted-probe.dll"
(cd "$plant/cwd" && timeout -k 5 60 "$wine" rundll32 qiv-planted-probe.dll,Probe >/dev/null 2>&1 </dev/null) || true
"$wineserver" -w
if [ -e "$marker" ]; then ok "control: the planted DLL is loaded by a program that searches the current folder"
else fail "control: the planted DLL wrote no marker under rundll32 (the check above proves nothing)"; fi

# 7. silent uninstall, as the entry says
quiet=$(awk '$1 == "QuietUninstallString" { sub(/^ *QuietUninstallString +REG_SZ +/, ""); print }' "$scratch/entry")
uninstaller=${quiet#\"}; uninstaller=${uninstaller%%\"*}
rc=0; run "$uninstaller" ${quiet##*\" } || rc=$?
"$wineserver" -w    # the uninstaller runs on from a copy of itself
left=$(run reg query "$key" 2>/dev/null | tr -d '\r' | grep -c REG_ || true)
if [ "$rc" = 0 ] && [ ! -e "$folder" ] && [ ! -e "$shortcut" ] && [ "$left" = 0 ] &&
   [ -f "$data/planted-user-data.txt" ]; then
    ok "silent uninstall removed the folder, the shortcut and the entry, and kept the data folder"
else
    fail "uninstall: exit code $rc; folder $( [ -e "$folder" ] && echo left || echo removed)," \
         "shortcut $( [ -e "$shortcut" ] && echo left || echo removed), entry values left $left," \
         "data $( [ -f "$data/planted-user-data.txt" ] && echo kept || echo LOST)"
fi
[ $failed = 0 ] || exit 1
echo "the setup of $(basename "$setup") passed its checks under Wine"
