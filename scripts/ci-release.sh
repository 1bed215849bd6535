#!/usr/bin/env bash
# CI: the release, as a careful user checks it.
#   1. The committed tree is cloned into a folder whose path holds a space and
#      characters outside ASCII, and its scripts/release.sh --verify builds it
#      twice there (two folders), signed with a throwaway self-signed
#      code-signing certificate and a throwaway minisign key; it fails unless
#      the zip, the setup and the .deb of both builds are the same bytes, and
#      it runs the hardening check, lintian, appstreamcli validate and
#      desktop-file-validate on the way.
#   2. The signing round: osslsigncode verify for every signed file; the
#      detached signatures of build 1 attached to the unsigned files of build
#      2 give build 1's signed files (cmp); minisign -V for SHA256SUMS.
#   3. scripts/check-installer.sh: the setup under Wine in a fresh prefix.
#
#   QIV_RELEASE_CHECK=all  all of the above (default)
#   QIV_RELEASE_CHECK=zip  step 1 for the Windows files only (no .deb), no Wine
#   QIV_RELEASE_CHECK=cli  step 1 for vellum-cli.exe only (quickest)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
trap 'exit 1' INT TERM   # the EXIT trap removes the folder then too

case "${QIV_RELEASE_CHECK:-all}" in
    cli) scope=(--cli-only) ;;
    zip) scope=(--no-deb) ;;
    all) scope=() ;;
    *) echo "QIV_RELEASE_CHECK is cli, zip or all" >&2; exit 2 ;;
esac
role=seller
started=$SECONDS

# Throwaway keys: a self-signed code-signing certificate, a minisign key pair.
keys=$scratch/keys
mkdir -p "$keys"
openssl req -x509 -newkey rsa:3072 -nodes -keyout "$keys/key.pem" -out "$keys/cert.pem" -days 2 \
    -subj "/CN=QIV Signer CI throwaway code signing" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
openssl rand -hex 16 > "$keys/password"
openssl pkcs12 -export -inkey "$keys/key.pem" -in "$keys/cert.pem" -out "$keys/sign.p12" \
    -passout "file:$keys/password"
minisign -G -W -p "$keys/minisign.pub" -s "$keys/minisign.key" >/dev/null

# 1. the release from an awkward path, twice
checkout="$scratch/chèque signé/qiv signer"
mkdir -p "$(dirname "$checkout")"
git clone -q --no-hardlinks "$root" "$checkout"
git -C "$checkout" checkout -q "$(git -C "$root" rev-parse HEAD)"
out="$checkout/../release out"
export QIV_WINDOWS_BUNDLE_DIR=${QIV_WINDOWS_BUNDLE_DIR:-$root/../shared/windows}
QIV_SIGN_PKCS12=$keys/sign.p12 QIV_SIGN_PASSWORD_FILE=$keys/password QIV_MINISIGN_KEY=$keys/minisign.key \
    "$checkout/scripts/release.sh" --verify --role "$role" --out "$out" "${scope[@]}" |
    grep -v '^hardening: .*: ok$'
echo "release step (two builds from \"$checkout\"): $((SECONDS - started)) s"
[ "${QIV_RELEASE_CHECK:-all}" = all ] || exit 0

# 2. the signing round
started=$SECONDS
one=$out/verify-1 two=$out/verify-2
version=$(sed -n 's/^project(qiv_signer VERSION \([0-9.]*\).*/\1/p' "$checkout/CMakeLists.txt")
name=qiv-signer-$version-$role-win64
signed=$scratch/signed
mkdir -p "$signed"
(cd "$signed" && unzip -q "$one/$role/$name.zip" "$name/vellum.exe" "$name/vellum-cli.exe" && mv "$name"/* . && rmdir "$name")
cp "$one/work-$role/nsis/uninstall-check.exe" "$signed/uninstall.exe"
cp "$one/$role/$name-setup.exe" "$signed/"
failed=0
for file in vellum.exe vellum-cli.exe uninstall.exe "$name-setup.exe"; do
    if osslsigncode verify -CAfile "$keys/cert.pem" -in "$signed/$file" >"$scratch/verify.log" 2>&1 &&
       grep -q "Signature verification: ok" "$scratch/verify.log"; then
        echo "ok: osslsigncode verify $file"
    else
        tail -5 "$scratch/verify.log"; echo "FAILED: osslsigncode verify $file"; failed=1
    fi
    attached=$scratch/attached-$file
    if osslsigncode attach-signature -CAfile "$keys/cert.pem" -sigin "$one/$role/signatures/$file.sig" \
           -in "$two/work-$role/unsigned/$file" -out "$attached" >/dev/null 2>&1 &&
       cmp "$attached" "$signed/$file"; then
        echo "ok: build 1's signature attached to build 2's unsigned $file gives the signed file"
    else
        echo "FAILED: attach-signature and cmp for $file"; failed=1
    fi
done
if minisign -Vm "$one/$role/SHA256SUMS" -p "$keys/minisign.pub"; then
    (cd "$one/$role" && sha256sum -c SHA256SUMS)
else
    echo "FAILED: minisign -V SHA256SUMS"; failed=1
fi
[ $failed = 0 ] || exit 1
echo "signing round: $((SECONDS - started)) s"

# 3. the setup under Wine
started=$SECONDS
"$root/scripts/check-installer.sh" "$one/$role/$name-setup.exe" "$role"
echo "installer under Wine: $((SECONDS - started)) s"
