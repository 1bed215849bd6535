#!/usr/bin/env bash
# CI of the Windows program, under Wine:
#   1. builds the Windows tree (scripts/build-windows.sh) and the Linux tree
#      (scripts/build.sh; the Linux vellum-cli, the X11 window tool and the
#      comparison program come from it);
#   2. runs every Windows test program (protocol, identity with DPAPI,
#      transfer, CLI, the Win32 host check, and the Qt screen tests on the
#      `windows` platform over Xvfb), each under a timeout, the screen tests
#      one after another and the others beside them;
#   3. compares vellum-cli.exe with the Linux vellum-cli byte for byte,
#      types a passphrase at the hidden prompt of both, and reads
#      vellum-cli.exe's non-ASCII text off a console;
#   4. starts vellum.exe on the Xvfb display, checks its window's title and
#      size, saves build-windows/screenshots/vellum_wine.png and closes the
#      window as a window manager would, expecting exit code 0.
# A fresh Wine prefix per run; Wine missing is a failure, never a skip.
# Ends with "N passed, N failed" over the steps above.
#
#   WIN_BUILD_DIR     Windows build folder (default build-windows/)
#   BUILD_DIR         Linux build folder (default build/)
#   QIV_WINE_JOBS     test programs run at once (default: nproc)
#   QIV_WINE_TIMEOUT  seconds for one test program (default 900)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
win=${WIN_BUILD_DIR:-$root/build-windows}
export BUILD_DIR=${BUILD_DIR:-$root/build}
linux=$BUILD_DIR
jobs=${QIV_WINE_JOBS:-$(nproc)}
limit=${QIV_WINE_TIMEOUT:-900}

find_wine_tool() {
    command -v "$1" 2>/dev/null || { [ -x "/usr/lib/wine/$1" ] && echo "/usr/lib/wine/$1"; } || true
}
wine=$(find_wine_tool wine64)
wineserver=$(find_wine_tool wineserver)
if [ -z "$wine" ] || [ -z "$wineserver" ]; then
    echo "FAILED: wine64 and wineserver are needed (looked on PATH and in /usr/lib/wine/)" >&2
    exit 1
fi

started=$SECONDS
build_log=$(mktemp)
build_step() {  # COMMAND...: its output shown only when it fails
    "$@" >"$build_log" 2>&1 || { tail -n 40 "$build_log"; echo "FAILED: $*" >&2; rm -f "$build_log"; exit 1; }
}
build_step env WIN_BUILD_DIR="$win" "$root/scripts/build-windows.sh"
build_step "$root/scripts/build.sh"
rm -f "$build_log"
echo "built the Windows and Linux trees in $((SECONDS - started)) s"

scratch=$(mktemp -d)
logs=$win/wine-logs
rm -rf "$logs"
mkdir -p "$logs" "$win/screenshots"
export WINEPREFIX=$scratch/prefix WINEDEBUG=-all
# No Mono or Gecko installer on first start; no debugger that waits for a
# user when a program crashes (the crash ends the program and fails its run).
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
# The bundle's Qt has no offscreen plugin; the screen tests draw real windows
# on the Xvfb display (WINEQT_X reaches Windows programs as QT_X).
export WINEQT_QPA_PLATFORM=windows
xvfb_pid=
cleanup() {
    "$wineserver" -k >/dev/null 2>&1 || true
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1440x900x24 -nolisten tcp 3>"$scratch/display" >"$logs/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
[ -s "$scratch/display" ] || { echo "FAILED: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(cat "$scratch/display")

started=$SECONDS
timeout 300 "$wine" wineboot -i >"$logs/wineboot.log" 2>&1
echo "fresh Wine prefix in $((SECONDS - started)) s"

passed=0
failed=0
failures=()
count() {  # NAME OK
    if [ "$2" = 1 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); failures+=("$1"); fi
}

# --- 2. the test programs ---------------------------------------------------
run_program() {  # PROGRAM.exe
    local name start
    name=$(basename "$1" .exe)
    start=$SECONDS
    set +e
    timeout -k 10 "$limit" "$wine" "$1" </dev/null >"$logs/$name.log" 2>&1
    echo $? >"$logs/$name.rc"
    set -e
    echo $((SECONDS - start)) >"$logs/$name.seconds"
}
screen_programs=()
other_programs=()
for program in "$win"/tests/*_test.exe "$win"/tests/win32_host_check.exe; do
    [ -e "$program" ] || { echo "FAILED: no Windows test programs in $win/tests" >&2; exit 1; }
    case $(basename "$program") in
        app_*) screen_programs+=("$program") ;;
        *) other_programs+=("$program") ;;
    esac
done
started=$SECONDS
# The screen tests share the display and its focus: one at a time, in one
# lane beside the others.
( for program in "${screen_programs[@]}"; do run_program "$program"; done ) &
lanes=("$!")
for program in "${other_programs[@]}"; do
    while [ "$(jobs -rp | wc -l)" -gt "$jobs" ]; do wait -n || true; done  # Xvfb is a job too
    run_program "$program" &
    lanes+=("$!")
done
wait "${lanes[@]}" 2>/dev/null || true  # not Xvfb, which runs to the end
tests_passed=0
for program in "${other_programs[@]}" "${screen_programs[@]}"; do
    name=$(basename "$program" .exe)
    rc=$(cat "$logs/$name.rc")
    text=$(tr -d '\r' <"$logs/$name.log")
    summary=$(grep -E '^\[  PASSED  \]|^\[  FAILED  \] [0-9]+ tests?, listed|^[0-9]+ passed, [0-9]+ failed$' <<<"$text" |
        tr '\n' ' ' || true)
    n=$(grep -oE '^\[  PASSED  \] [0-9]+' <<<"$text" | grep -oE '[0-9]+$' ||
        grep -oE '^[0-9]+ passed' <<<"$text" | grep -oE '^[0-9]+' || echo 0)
    tests_passed=$((tests_passed + n))
    if [ "$rc" = 0 ]; then verdict=ok; else verdict="FAILED (exit $rc)"; fi
    printf '%-46s %4s s  %s %s\n' "$name" "$(cat "$logs/$name.seconds")" "$verdict" "$summary"
    count "$name" "$([ "$rc" = 0 ] && echo 1 || echo 0)"
    [ "$rc" = 0 ] || tail -n 30 <<<"$text" | sed 's/^/    /'
done
echo "Windows test programs: $((${#other_programs[@]} + ${#screen_programs[@]})) run, $tests_passed tests passed, in $((SECONDS - started)) s"

# --- 3. vellum-cli.exe against the Linux vellum-cli --------------------------
# The Linux store needs a Secret Service: a private D-Bus session with an
# unlocked keyring, as in scripts/test.sh. The Windows store is the fresh
# prefix's own LOCALAPPDATA.
started=$SECONDS
mkdir -p "$scratch/linux/data" "$scratch/linux/config" "$scratch/linux/cache" "$scratch/linux/runtime"
chmod 700 "$scratch/linux/runtime"
store=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Local)
set +e
XDG_DATA_HOME=$scratch/linux/data XDG_CONFIG_HOME=$scratch/linux/config XDG_CACHE_HOME=$scratch/linux/cache \
    XDG_RUNTIME_DIR=$scratch/linux/runtime QIV_WINE=$wine QIV_WINDOWS_CLI=$win/bin/vellum-cli.exe \
    LINUX_CLI=$linux/bin/vellum-cli WINDOWS_CLI=$win/bin/vellum-cli.exe PROMPT_CHECK=$root/tests/cli/hidden_prompt_check.py \
    WINDOWS_STORE=$store PARITY=$linux/tests/cli_windows_parity \
    dbus-run-session -- bash -c '
    set -e
    printf "qiv-ci-keyring\n" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    pass="typed at the hidden prompt"
    # The hidden prompt, on a terminal of its own: Windows, then Linux.
    printf "%s\n%s\n" "$pass" "$pass" | "$QIV_WINE" "$WINDOWS_CLI" identity create --passphrase-fd 0 >/dev/null
    python3 "$PROMPT_CHECK" "$pass" "{\"verified\":false}" -- "$QIV_WINE" "$WINDOWS_CLI" identity unlock
    echo "hidden prompt of vellum-cli.exe: ok"
    printf "%s\n%s\n" "$pass" "$pass" | "$LINUX_CLI" identity create --passphrase-fd 0 >/dev/null
    python3 "$PROMPT_CHECK" "$pass" "{\"verified\":false}" -- "$LINUX_CLI" identity unlock
    echo "hidden prompt of vellum-cli: ok"
    rm -rf "$WINDOWS_STORE/QivMarket"   # the comparison starts from empty stores
    "$PARITY" --gtest_brief=1
' >"$logs/parity.log" 2>&1
rc=$?
set -e
grep -E '^hidden prompt|^FAILED|^\[  (PASSED|FAILED)  \]' "$logs/parity.log" || true
[ "$rc" = 0 ] || tail -n 40 "$logs/parity.log" | sed 's/^/    /'
count "vellum-cli byte comparison and hidden prompt" "$([ "$rc" = 0 ] && echo 1 || echo 0)"
echo "byte comparison in $((SECONDS - started)) s"

# A console shows vellum-cli.exe's text as written, whatever its code page:
# the name of an unknown command comes back on the console as typed. (Wine's
# console shows characters above U+FFFF as U+FFFD, so the word keeps below.)
word="Carnet é 中 ≡"
set +e
LC_ALL=C.UTF-8 python3 "$root/tests/cli/console_text_check.py" "Unknown command '$word'" -- \
    "$wine" "$win/bin/vellum-cli.exe" "$word" >"$logs/console.log" 2>&1
rc=$?
set -e
[ "$rc" = 0 ] && echo "console text of vellum-cli.exe: ok" || sed 's/^/    /' "$logs/console.log"
count "vellum-cli.exe console text" "$([ "$rc" = 0 ] && echo 1 || echo 0)"

# --- 4. vellum.exe on the display --------------------------------------------
rm -rf "$store/QivMarket"   # the window of a first start, with no identity saved
role=$("$wine" "$win/bin/vellum-cli.exe" build-info | sed -n 's/.*"role":"\([a-z]*\)".*/\1/p')
title="QIV Signer ${role^^}"
shot=$win/screenshots/vellum_wine.png
rm -f "$shot"
import=$(command -v import-im6.q16 || command -v import)
set +e
"$linux/tests/x11_window_tool" --title "$title" --idle-ms 2000 --then "'$import' -window root '$shot'" \
    -- "$wine" "$win/bin/vellum.exe" >"$logs/vellum.out" 2>"$logs/vellum.err"
rc=$?
set -e
cat "$logs/vellum.out"
gui_ok=1
gui_fail() { echo "FAILED: vellum.exe: $1"; gui_ok=0; }
[ "$rc" = 0 ] || gui_fail "the program or the window tool ended with $rc"
grep -q '^exit_code=0$' "$logs/vellum.out" || gui_fail "exit code after the close is not 0"
# The window's frame is 1280x720 at (10, 10), as on Linux. With no window
# manager Wine maps only the client area (the title bar would be the window
# manager's): the mapped window is 1280 wide at x 10 and ends at y 730.
read -r width height x y _ <<<"$(sed -n 's/^geometry=\([0-9]*\)x\([0-9]*\)+\([0-9]*\)+\([0-9]*\)$/\1 \2 \3 \4/p' \
    "$logs/vellum.out") 0 0 0 0"
[ "$width" = 1280 ] && [ "$x" = 10 ] && [ $((y + height)) = 730 ] && [ "$height" -ge 680 ] ||
    gui_fail "window ${width}x${height}+${x}+${y}, not a 1280x720 frame at (10, 10)"
if [ -s "$shot" ]; then
    convert=$(command -v convert-im6.q16 || command -v convert)
    deviation=$("$convert" "$shot" -crop "${width}x${height}+${x}+${y}" -colorspace Gray \
        -format "%[fx:standard_deviation]" info:)
    awk -v d="$deviation" 'BEGIN { exit !(d > 0.02) }' || gui_fail "the screenshot is flat ($deviation)"
else
    gui_fail "no screenshot"
fi
[ "$gui_ok" = 1 ] || sed 's/^/    /' "$logs/vellum.err" | tail -n 20
count "vellum.exe window \"$title\"" "$gui_ok"
[ "$gui_ok" = 0 ] || echo "vellum.exe: window \"$title\" ${width}x${height}+${x}+${y}, closed with exit code 0; screenshot: $shot"

[ "$failed" = 0 ] || echo "failed: ${failures[*]}"
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
