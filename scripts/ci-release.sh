#!/usr/bin/env bash
# CI: the release is reproducible. scripts/release.sh --verify builds the
# committed tree twice, in two different folders, and fails unless both give
# the same SHA256SUMS.
#   QIV_RELEASE_CHECK=zip  the whole Windows zip (default)
#   QIV_RELEASE_CHECK=cli  vellum-cli.exe only (quicker: no Qt programs)
#   QIV_RELEASE_CHECK=all  the zip and the .deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
trap 'exit 1' INT TERM   # the EXIT trap removes the folder then too

case "${QIV_RELEASE_CHECK:-zip}" in
    cli) scope=(--cli-only) ;;
    zip) scope=(--no-deb) ;;
    all) scope=() ;;
    *) echo "QIV_RELEASE_CHECK is cli, zip or all" >&2; exit 2 ;;
esac
"$root/scripts/release.sh" --verify --out "$out" "${scope[@]}"
