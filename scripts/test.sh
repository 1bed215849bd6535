#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. The Linux data
# protection tests need a Secret Service: they run inside a private D-Bus
# session with an unlocked gnome-keyring.
#   scripts/test.sh                 the normal build in build/
#   scripts/test.sh --sanitize      AddressSanitizer + UBSan build in build-asan/
#                                   (or the folder given as ASAN_BUILD_DIR)
#   scripts/test.sh --stress        the same sanitizer build; the CLI, identity
#                                   session and key store test programs run
#                                   up to three times each, twice as many at
#                                   once as there are cores, until one fails
#                                   (races and exit-time leaks show under load)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

mode=${1:-}
args=()
ctest_args=(--parallel "${JOBS:-$(nproc)}")
export BUILD_DIR=${BUILD_DIR:-$root/build}
case "$mode" in
    "") ;;
    --sanitize | --stress)
        export BUILD_DIR=${ASAN_BUILD_DIR:-$root/build-asan}
        args+=(-DQIV_SANITIZE=ON -DQIV_BUILD_BENCH=OFF)
        export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
        export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
        if [ "$mode" = --stress ]; then
            ctest_args=(--tests-regex 'cli_|session|key_store' --repeat until-fail:3
                --parallel "$((${JOBS:-$(nproc)} * 2))")
        fi
        ;;
    *)
        echo "usage: scripts/test.sh [--sanitize | --stress]" >&2
        exit 2
        ;;
esac
"$root/scripts/build.sh" "${args[@]}"

export QT_QPA_PLATFORM=offscreen
# Tests never see the user's own data or keyrings: the keyring daemon and
# every store a test opens live in a fresh folder, removed afterwards.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export XDG_DATA_HOME=$scratch/data XDG_CONFIG_HOME=$scratch/config XDG_CACHE_HOME=$scratch/cache
export XDG_RUNTIME_DIR=$scratch/runtime
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
dbus-run-session -- bash -c '
    printf "qiv-test-keyring\n" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
    ctest --test-dir "$BUILD_DIR" --output-on-failure --timeout 600 "$@"
' ctest-in-session "${ctest_args[@]}"
