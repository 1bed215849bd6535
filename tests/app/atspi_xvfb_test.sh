#!/usr/bin/env bash
# Runs the screen reader check (atspi_x11_check) as a screen reader user
# runs the program: a private D-Bus session with the accessibility bus
# (at-spi2-core's bus launcher and registry), a listener registered on it
# (atspi_listener.py, writing every event it hears to a file the check
# reads), and the program on the xcb platform of a private Xvfb display with
# a window manager (openbox).
#   atspi_xvfb_test.sh CHECK_PROGRAM LISTENER [CHECK_ARGUMENTS...]
set -euo pipefail
check=$1
listener=$2
shift 2
arguments=$(printf ' %q' "$@")
for needed in xvfb-run openbox xdotool dbus-run-session /usr/libexec/at-spi-bus-launcher; do
    command -v "$needed" >/dev/null || { echo "missing $needed (scripts/install-deps.sh installs it)"; exit 1; }
done
/usr/bin/python3 -c "import pyatspi" || { echo "missing python3-pyatspi (scripts/install-deps.sh installs it)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/runtime" && chmod 700 "$work/runtime"
cat >"$work/session.sh" <<SH
set -e
openbox >"$work/wm.log" 2>&1 &
wm=\$!
for i in \$(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.1; done
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/bus.log" 2>&1 &
bus=\$!
# The listener is registered before the program starts, as a running screen
# reader is.
coproc LISTEN { /usr/bin/python3 "$listener" "$work/events.txt" 2>"$work/listener.log"; }
read -r -t 30 line <&"\${LISTEN[0]}" || { echo "the listener did not start"; cat "$work/listener.log"; exit 1; }
status=0
QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 XDG_RUNTIME_DIR="$work/runtime" \
    QIV_ATSPI_EVENTS="$work/events.txt" "$check"$arguments || status=\$?
kill \$LISTEN_PID \$bus \$wm 2>/dev/null || true
exit \$status
SH
XDG_RUNTIME_DIR="$work/runtime" xvfb-run -a -s "-screen 0 1440x900x24" dbus-run-session -- bash "$work/session.sh"
