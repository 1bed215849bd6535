#!/usr/bin/env bash
# CI: scripts/windows-deps.sh uses only a pinned dependency bundle. With
# --bundle-only (a refusal fails instead of building from source) and a
# private cache, it must refuse
#   - another archive under a self-consistent SHA256SUMS,
#   - the pinned archive's name and digest over changed bytes,
#   - an archive name with / or ..,
# and take the pinned bundle, then notice a file changed in its unpacked
# cache and unpack it again.
#   QIV_WINDOWS_BUNDLE_DIR  the real bundle (default: ../shared/windows of the checkout)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
real=${QIV_WINDOWS_BUNDLE_DIR:-$root/../shared/windows}
pins=$root/packaging/windows/deps-bundles.txt
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 1' INT TERM

failed=0
deps() {  # BUNDLE_DIR: runs windows-deps.sh --bundle-only on a private cache; output in $scratch/out
    local rc=0
    QIV_WINDOWS_BUNDLE_DIR=$1 XDG_CACHE_HOME=$scratch/cache \
        "$root/scripts/windows-deps.sh" --bundle-only >"$scratch/out" 2>&1 || rc=$?
    return $rc
}
expect_refusal() {  # CASE BUNDLE_DIR MESSAGE
    if deps "$2"; then
        echo "FAILED: $1: accepted"; failed=1
    elif ! grep -qF -- "$3" "$scratch/out"; then
        echo "FAILED: $1: no \"$3\" in:"; sed 's/^/    /' "$scratch/out"; failed=1
    elif [ -n "$(ls -A "$scratch/cache/qiv/windows-deps" 2>/dev/null)" ]; then
        echo "FAILED: $1: something was unpacked"; failed=1
    else
        echo "ok: $1: $(grep -F -- "$3" "$scratch/out" | head -n1)"
    fi
}

name=$(awk '!/^#/ { print $3; exit }' "$pins")
sha=$(awk '!/^#/ { print $1; exit }' "$pins")

# Another archive, listed with its own (true) digest.
mkdir -p "$scratch/other/payload/bin"
echo planted > "$scratch/other/payload/bin/Qt6Core.dll"
tar -C "$scratch/other/payload" -c . | zstd -q -o "$scratch/other/$name"
(cd "$scratch/other" && sha256sum "$name" > SHA256SUMS)
expect_refusal "another archive, self-consistent SHA256SUMS" "$scratch/other" "is not a bundle this checkout accepts"

# The pinned name and digest over other bytes.
mkdir -p "$scratch/changed"
cp "$scratch/other/$name" "$scratch/changed/$name"
echo "$sha  $name" > "$scratch/changed/SHA256SUMS"
expect_refusal "changed bytes under the pinned digest" "$scratch/changed" "does not match its pinned digest"

# Names that leave the bundle folder.
for bad in "../other/$name" "sub/$name" "..$name"; do
    mkdir -p "$scratch/named/sub"
    cp "$scratch/other/$name" "$scratch/named/sub/$name"
    echo "$sha  $bad" > "$scratch/named/SHA256SUMS"
    expect_refusal "archive name $bad" "$scratch/named" "refused the bundle name"
done

# The pinned bundle is taken; a file changed in its unpacked tree is noticed
# at the next use and the tree unpacked again.
if ! deps "$real"; then
    echo "FAILED: the pinned bundle in $real was refused:"; sed 's/^/    /' "$scratch/out"; exit 1
fi
prefix=$(tail -n1 "$scratch/out")
echo "ok: the pinned bundle unpacked into $prefix"
printf 'x' >> "$prefix/bin/Qt6Core.dll"
if ! deps "$real" || ! grep -qF "differs from the pinned one" "$scratch/out"; then
    echo "FAILED: a changed cache was not noticed:"; sed 's/^/    /' "$scratch/out"; failed=1
elif ! cmp -s "$prefix/bin/Qt6Core.dll" <(zstd -dc "$real/$name" | tar -xO ./bin/Qt6Core.dll); then
    echo "FAILED: the changed cache was used again"; failed=1
else
    echo "ok: a changed unpacked cache was removed and unpacked again"
fi
[ $failed = 0 ] || exit 1
echo "the pinned-bundle checks passed"
