#!/usr/bin/env bash
# Starts vellum on a private Xvfb display as a user would, with an empty
# data folder: the window must appear with its title at (10, 10) with outer
# size 1280x720, paint, leave the data folder uncreated (opening the storage
# reads only), show up in a real screenshot, and end with exit code 0 when it
# is closed the way a window manager's close button closes it. A second vellum
# for the same data folder, started while the first is up, ends at once with
# exit code 0. At 200 % on a 1600x1000 screen the window stays on the screen.
# With no platform chosen on a desktop that announces Wayland, it runs on X11.
#   vellum_xvfb_test.sh VELLUM X11_WINDOW_TOOL ROLE SCREENSHOT_FOLDER
set -euo pipefail
vellum=$1
tool=$2
role=$3
shots=$4
title="QIV Signer ${role^^}"

for needed in xvfb-run xwininfo; do
    command -v "$needed" >/dev/null || { echo "missing $needed (scripts/install-deps.sh installs it)"; exit 1; }
done
# Debian's ImageMagick binary, in case a wrapper named import comes first.
import=$(command -v import-im6.q16 || command -v import)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$shots" "$work/data"
shot="$shots/vellum_xvfb.png"
rm -f "$shot"

# The screenshot and the window tree are taken while the window is up.
cat >"$work/while-up.sh" <<SH
set -e
xwininfo -root -tree >"$work/tree.txt"
"$import" -window root "$shot"
# One program per store: the second one hands over and ends.
status=0
XDG_DATA_HOME="$work/data" QT_QPA_PLATFORM=xcb timeout 20 "$vellum" >"$work/second.txt" 2>&1 || status=\$?
echo "\$status" >"$work/second-exit.txt"
SH
# ...and the core-size limit of the running vellum (a child of the tool,
# which runs while-up.sh through sh), which its start-up sets to 0.
cat >>"$work/while-up.sh" <<'SH'
tool=$PPID
[ "$(cat /proc/$tool/comm)" = x11_window_tool ] || tool=$(awk '/^PPid:/ {print $2}' /proc/$tool/status)
for p in /proc/[0-9]*; do
    if [ "$(cat $p/comm 2>/dev/null)" = vellum ] && grep -q "^PPid:[[:space:]]*$tool\$" $p/status 2>/dev/null; then
        grep "^Max core file size" $p/limits
    fi
done >"$(dirname "$0")/core-limit.txt"
SH

set +e
XDG_DATA_HOME="$work/data" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1440x900x24" \
    "$tool" --title "$title" --idle-ms 500 --then "bash $work/while-up.sh" -- "$vellum" --an-ignored-argument \
    >"$work/out.txt" 2>"$work/err.txt"
status=$?
set -e
cat "$work/out.txt"

fail() {
    echo "FAILED: $1"
    echo "--- stderr"; cat "$work/err.txt"
    exit 1
}
[ "$status" -eq 0 ] || fail "vellum or the tool ended with $status"
grep -q "^exit_code=0$" "$work/out.txt" || fail "exit code after close is not 0"
grep -q "^geometry=1280x720+10+10$" "$work/out.txt" || fail "window not at (10,10) with 1280x720"
grep -q "\"$title\"" "$work/tree.txt" || fail "no window titled $title in the window tree"
[ -s "$shot" ] || fail "no screenshot"
grep -Eq "^Max core file size +0 +0 " "$work/core-limit.txt" ||
    fail "vellum runs with core files allowed: $(cat "$work/core-limit.txt")"
convert=$(command -v convert-im6.q16 || command -v convert)
# The screenshot shows more than one flat colour.
deviation=$("$convert" "$shot" -crop 1280x720+10+10 -colorspace Gray -format "%[fx:standard_deviation]" info:)
awk -v d="$deviation" 'BEGIN { exit !(d > 0.02) }' || fail "screenshot is flat ($deviation)"
[ -z "$(ls -A "$work/data")" ] || fail "start-up and opening created files: $(ls -A "$work/data")"
[ "$(cat "$work/second-exit.txt")" = 0 ] || fail "a second vellum for the same store ended with $(cat "$work/second-exit.txt")"

# 200 % on a 1600x1000 screen: the window opens inside the screen.
set +e
XDG_DATA_HOME="$work/data" QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=2 \
    xvfb-run -a -s "-screen 0 1600x1000x24" \
    "$tool" --title "$title" --idle-ms 200 -- "$vellum" >"$work/scaled.txt" 2>"$work/err.txt"
status=$?
set -e
[ "$status" -eq 0 ] || fail "vellum at 200 % ended with $status"
geometry=$(sed -n 's/^geometry=//p' "$work/scaled.txt")
echo "geometry at 200 % on 1600x1000: $geometry"
awk -v g="$geometry" 'BEGIN { split(g, a, /[x+]/); exit !(a[1] + a[3] <= 1600 && a[2] + a[4] <= 1000 && a[1] > 1000) }' ||
    fail "window at 200 % does not fit 1600x1000: $geometry"

# No platform chosen, on a desktop that announces a Wayland session: the
# program asks for X11 first and its window opens on the X server.
set +e
env -u QT_QPA_PLATFORM XDG_SESSION_TYPE=wayland WAYLAND_DISPLAY=qiv-no-such-display XDG_DATA_HOME="$work/data" \
    xvfb-run -a -s "-screen 0 1440x900x24" \
    "$tool" --title "$title" --idle-ms 200 -- "$vellum" >"$work/wayland.txt" 2>"$work/err.txt"
status=$?
set -e
[ "$status" -eq 0 ] || fail "vellum with no platform chosen ended with $status"
grep -q "^geometry=1280x720+10+10$" "$work/wayland.txt" || fail "no X11 window with no platform chosen"
if grep -q 'platform plugin "wayland"' "$work/err.txt"; then fail "Wayland was tried before X11"; fi
echo "no platform chosen, Wayland announced: the window opened on X11"
echo "screenshot: $shot"
