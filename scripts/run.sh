#!/usr/bin/env bash
# Installs what is missing, builds, and starts the signer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
if [ -x "$root/build/bin/vellum" ]; then
    exec "$root/build/bin/vellum" "$@"
fi
exec "$root/build/bin/vellum-cli" --help
