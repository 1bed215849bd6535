#!/usr/bin/env bash
# Renders the main states of the home screen offscreen to PNG files in
# build/screenshots/ (or $BUILD_DIR/screenshots/): the light theme at 100 %,
# the dark theme, and the light theme at 200 % (among them the new backup
# copied and saved, the practice order under review and approved, the idle
# lock's countdown and the lock after it, the guided transfer refusing a
# tampered request and a file for the other role with their causes, and the
# window clamped to a 1600x1000 screen at 200 %).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/build.sh" >/dev/null
out="$build/screenshots"
mkdir -p "$out"
export QT_QPA_PLATFORM=offscreen
tool="$build/tests/vellum_screenshots"
"$tool" "$out"
"$tool" "$out" --dark
"$tool" "$out" --scale 2
