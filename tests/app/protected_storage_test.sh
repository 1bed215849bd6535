#!/usr/bin/env bash
# Runs protected_storage_check on three session buses: one where a Secret
# Service runs (gnome-keyring), one whose only services are its own (no
# Secret Service to own or to start), and none at all.
#   protected_storage_test.sh CHECK_PROGRAM
set -euo pipefail
check=$1
for needed in dbus-run-session gnome-keyring-daemon; do
    command -v "$needed" >/dev/null || { echo "missing $needed (scripts/install-deps.sh installs it)"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A session bus without the standard service folders: nothing can be
# activated on it.
cat >"$work/bare.conf" <<CONF
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
mkdir -p "$work/runtime" && chmod 700 "$work/runtime"
echo "== with a Secret Service"
XDG_RUNTIME_DIR="$work/runtime" dbus-run-session --config-file="$work/bare.conf" -- bash -c '
    printf "qiv-test-keyring\n" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    QIV_EXPECT_PROTECTED_STORAGE=1 "$1"' check "$check"
echo "== bus without a Secret Service"
dbus-run-session --config-file="$work/bare.conf" -- env QIV_EXPECT_PROTECTED_STORAGE=0 "$check"
echo "== no session bus"
DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" QIV_EXPECT_PROTECTED_STORAGE=0 "$check"
