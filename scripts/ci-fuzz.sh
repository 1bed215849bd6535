#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ (or FUZZ_BUILD_DIR)
# and runs each one for a bounded time, starting from its seeds in
# fuzz/corpus/<target>/ and the inputs that once broke it in
# fuzz/regressions/<target>/. Both are copied first, so the run changes
# nothing in the tree. Any crash, sanitizer report or violated property fails
# the script; keep the input it prints in fuzz/regressions/<target>/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-20}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
    -DQIV_FUZZ=ON -DQIV_BUILD_UI=OFF -DQIV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "${JOBS:-$(nproc)}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
shopt -s nullglob
targets=("$root"/fuzz/*_fuzz.cpp)
if [ ${#targets[@]} -eq 0 ]; then
    echo "no fuzz targets"
    exit 0
fi
for source in "${targets[@]}"; do
    name=$(basename "$source" .cpp)
    corpus=$work/$name
    mkdir -p "$corpus" "$work/artifacts-$name"
    for saved in "$root/fuzz/corpus/$name" "$root/fuzz/regressions/$name"; do
        if [ -d "$saved" ]; then
            cp -R "$saved/." "$corpus/"
        fi
    done
    echo "-- $name (${seconds}s)"
    if ! "$build/fuzz/$name" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$work/artifacts-$name/" "$corpus" >"$work/$name.log" 2>&1; then
        tail -n 60 "$work/$name.log"
        for artifact in "$work/artifacts-$name"/*; do
            echo "crashing input ($artifact):"
            od -c "$artifact" | head -n 20
        done
        echo "fuzz target $name failed"
        exit 1
    fi
    grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$work/$name.log" || true
done
