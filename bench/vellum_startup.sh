#!/usr/bin/env bash
# Start-up and idle cost of vellum against a minimal Qt Widgets window built
# the same way (bench/minimal_qt_window.cpp), side by side on one private
# Xvfb display, then the frame gaps of the home screen during unlocks
# (bench/unlock_frame_gap.cpp).
#
#   bench/vellum_startup.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR (default build/) must be configured with QIV_BUILD_UI=ON and
# QIV_BUILD_BENCH=ON; the targets are built if needed. Each run starts both
# programs in turn with an empty data folder and measures, with
# tests/app/x11_window_tool, the time from process start to the first
# painted frame of the window and the resident memory after 1.5 s idle.
# Prints the medians and the ratios. Goals: vellum's first frame within 1.2x
# of the minimal window's, its idle memory within 1.5x, and no frame or
# event-loop gap over 50 ms during an unlock. Exits 1 when a goal is missed.
# The machines are shared: run it several times and read the ratios together.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-15}
cmake --build "$build" --target vellum minimal_qt_window unlock_frame_gap x11_window_tool >/dev/null 2>&1

role=$(sed -n 's/^QIV_BUILD_ROLE:STRING=//p' "$build/CMakeCache.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"

cat >"$work/measure.sh" <<SH
set -euo pipefail
tool="$build/tests/x11_window_tool"
for i in \$(seq 1 $runs); do
    rm -rf "$work/data" && mkdir -p "$work/data"
    XDG_DATA_HOME="$work/data" "\$tool" --title "QIV Signer ${role^^}" --idle-ms 1500 -- "$build/bin/vellum" \
        | sed -n 's/^\(first_frame_ms\|idle_rss_kb\)=/vellum \1 /p'
    "\$tool" --title "Minimal Qt Window" --idle-ms 1500 -- "$build/bench/minimal_qt_window" \
        | sed -n 's/^\(first_frame_ms\|idle_rss_kb\)=/minimal \1 /p'
done >"$work/samples.txt"
"$build/bench/unlock_frame_gap" 9 >"$work/frames.txt" 2>/dev/null || true
SH

QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1440x900x24" bash "$work/measure.sh"

summary=$(python3 - "$work/samples.txt" <<'PY'
import statistics, sys
samples = {}
for line in open(sys.argv[1]):
    program, key, value = line.split()
    samples.setdefault((program, key), []).append(float(value))
median = lambda program, key: statistics.median(samples[(program, key)])
vf, mf = median("vellum", "first_frame_ms"), median("minimal", "first_frame_ms")
vr, mr = median("vellum", "idle_rss_kb") / 1024, median("minimal", "idle_rss_kb") / 1024
# The goals are judged on the ratios as printed (two decimals), so that the
# verdict never contradicts the figure beside it.
frame_ratio, memory_ratio = f"{vf / mf:.2f}", f"{vr / mr:.2f}"
print(f"runs: {len(samples[('vellum', 'first_frame_ms')])} of each, alternating")
print(f"first painted frame (median): vellum {vf:.1f} ms, minimal window {mf:.1f} ms, ratio {frame_ratio}")
print(f"idle resident memory (median): vellum {vr:.1f} MiB, minimal window {mr:.1f} MiB, ratio {memory_ratio}")
print(f"GOALS {int(float(frame_ratio) <= 1.2)} {int(float(memory_ratio) <= 1.5)}")
PY
)
echo "$summary" | grep -v '^GOALS'
cat "$work/frames.txt"

read -r _ startup memory <<<"$(echo "$summary" | grep '^GOALS')"
frames=0
grep -q "goal (no gap over 50 ms): met" "$work/frames.txt" && frames=1
echo "goal start-up within 1.2x: $([ "$startup" = 1 ] && echo met || echo MISSED)"
echo "goal idle memory within 1.5x: $([ "$memory" = 1 ] && echo met || echo MISSED)"
[ "$startup" = 1 ] && [ "$memory" = 1 ] && [ "$frames" = 1 ]
