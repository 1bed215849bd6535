#!/usr/bin/env bash
# Runs the lock-on-leaving check (lifecycle_x11_check) on a private Xvfb
# display with a real window manager (openbox), as a user's desktop would.
#   lifecycle_xvfb_test.sh CHECK_PROGRAM OTHER_CLIENT
set -euo pipefail
check=$1
other_client=${2:-}
for needed in xvfb-run openbox xdotool xmessage xclip; do
    command -v "$needed" >/dev/null || { echo "missing $needed (scripts/install-deps.sh installs it)"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/runtime" && chmod 700 "$work/runtime"
cat >"$work/session.sh" <<SH
openbox >"$work/wm.log" 2>&1 &
wm=\$!
# The window manager owns the screen before the program maps its window.
for i in \$(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.1; done
status=0
QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime" QIV_X11_OTHER_CLIENT="$other_client" "$check" || status=\$?
kill \$wm 2>/dev/null || true
exit \$status
SH
xvfb-run -a -s "-screen 0 1440x900x24" bash "$work/session.sh"
