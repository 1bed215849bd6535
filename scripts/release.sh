#!/usr/bin/env bash
# The release of the committed source (HEAD, exported with `git archive`, so
# nothing uncommitted of the working tree gets in), for one role:
#   <out>/<role>/qiv-signer-<version>-<role>-win64.zip         the portable Windows folder, zipped
#   <out>/<role>/qiv-signer-<version>-<role>-win64-setup.exe   the per-user Windows installer
#   <out>/<role>/qiv-signer-<role>_<version>_amd64.deb         the Debian package
#   <out>/<role>/SHA256SUMS                                    over those three
#   <out>/<role>/SHA256SUMS.minisig                            with QIV_MINISIGN_KEY
#   <out>/<role>/signatures/<file>.sig                         with a certificate: the
#       detached Authenticode signatures of vellum.exe, vellum-cli.exe,
#       uninstall.exe and the setup
# and, for checks, <out>/work-<role>/unsigned/: the same files before signing,
# and <out>/work-<role>/nsis/uninstall-check.exe: the uninstaller as the setup holds it.
#
#   scripts/release.sh [--role seller|buyer] [--out DIR] [--no-deb] [--cli-only]
#                      [--signatures DIR] [--verify]
#
#   --out DIR         output folder (default: RELEASE_DIR or build-release/ of the checkout)
#   --no-deb          the Windows files only
#   --cli-only        vellum-cli.exe only (no Qt build, no zip, setup or .deb):
#                     the quick reproducibility check
#   --signatures DIR  no certificate: attach the published detached signatures
#                     of DIR (a release's signatures/ folder) where the release
#                     would sign, which gives the published signed files byte
#                     for byte when this build is the same (osslsigncode checks
#                     each against QIV_SIGN_CAFILE, default: the system's CAs)
#   --verify          builds twice, in <out>/verify-1 and <out>/verify-2
#                     (different source and build folders), and fails unless
#                     both SHA256SUMS are the same
#
# Signing (Authenticode, with osslsigncode), when a certificate is given:
#   QIV_SIGN_PKCS12         the code-signing certificate and key (PKCS#12)
#   QIV_SIGN_PASSWORD_FILE  the file holding its password
#   QIV_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamp server (optional; a
#                           time stamp makes every signing run differ)
# The signing time is the commit's, so that a signing run gives the same
# bytes every time. Without a certificate the release is unsigned.
#   QIV_MINISIGN_KEY        a minisign secret key: SHA256SUMS is signed into
#                           SHA256SUMS.minisig (its password, if any, on
#                           standard input or QIV_MINISIGN_PASSWORD_FILE)
#   JOBS                    build parallelism (default: all cores)
#
# Reproducible: SOURCE_DATE_EPOCH is the commit's time, every path of the
# machine is mapped out of the binaries (-ffile-prefix-map), the PE files carry
# no link time stamp, the zip has sorted entries with one time and fixed
# modes, the setup a fixed compressor and no file dates. Every binary passes
# scripts/check-hardening.py, the .deb lintian, its AppStream file
# appstreamcli validate and its desktop entry desktop-file-validate.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

role=seller
out=${RELEASE_DIR:-$root/build-release}
deb=1
cli_only=0
verify=0
signatures=
while [ $# -gt 0 ]; do
    case "$1" in
        --role) role=${2:?--role needs seller or buyer}; shift ;;
        --out) out=${2:?--out needs a folder}; shift ;;
        --no-deb) deb=0 ;;
        --cli-only) cli_only=1; deb=0 ;;
        --signatures) signatures=$(cd "${2:?--signatures needs a folder}" && pwd); shift ;;
        --verify) verify=1 ;;
        *) sed -n '2,/^set -e/p' "$0" | sed '$d' >&2; exit 2 ;;
    esac
    shift
done
case "$role" in seller | buyer) ;; *) echo "release: --role is seller or buyer" >&2; exit 2 ;; esac
mkdir -p "$out"
out=$(cd "$out" && pwd)
jobs=${JOBS:-$(nproc)}
export JOBS=$jobs

signing=0
if [ -n "${QIV_SIGN_PKCS12:-}" ]; then
    [ -f "$QIV_SIGN_PKCS12" ] && [ -f "${QIV_SIGN_PASSWORD_FILE:-}" ] ||
        { echo "release: QIV_SIGN_PKCS12 and QIV_SIGN_PASSWORD_FILE must name files" >&2; exit 2; }
    [ -z "$signatures" ] || { echo "release: a certificate or --signatures, not both" >&2; exit 2; }
    signing=1
elif [ -n "$signatures" ]; then
    [ $verify = 0 ] || { echo "release: --signatures with --verify is not supported" >&2; exit 2; }
    signing=1
fi

"$root/scripts/install-deps.sh"
commit=$(git -C "$root" rev-parse HEAD)
version=$(git -C "$root" show "$commit:CMakeLists.txt" |
    sed -n 's/^project(qiv_signer VERSION \([0-9.]*\).*/\1/p')
[ -n "$version" ] || { echo "release: no project version in CMakeLists.txt" >&2; exit 1; }
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct "$commit")
# C.UTF-8, not C: the same bytes, and file names outside ASCII still work.
export QT_RCC_SOURCE_DATE_OVERRIDE=$SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C.UTF-8
# The exported tree has no checkout beside it: the bundle is looked for beside this one.
export QIV_WINDOWS_BUNDLE_DIR=${QIV_WINDOWS_BUNDLE_DIR:-$root/../shared/windows}
prefix=$("$root/scripts/windows-deps.sh" | tail -n1)
mingw=x86_64-w64-mingw32
name=qiv-signer-$version-$role-win64
role_title=${role^}

if [ $signing = 0 ] && [ $cli_only = 0 ]; then
    echo "release: no code-signing certificate (QIV_SIGN_PKCS12): the Windows programs and the setup are unsigned" >&2
fi

# LF to CRLF, for text a Windows user opens.
crlf() { sed 's/\r$//; s/$/\r/' "$1" > "$2"; }

# The licence of each component in the Windows folder, as .txt with CRLF:
# from the prefix when it was built from source (the source packages'
# debian/copyright), else from the installed Debian packages of the same
# source; the licence texts they name in /usr/share/common-licenses beside
# them; the README that maps the two and gives the Qt source.
copy_licences() {
    local to=$1/licenses entry component from text qt_upstream
    mkdir -p "$to/common-licenses"
    for entry in openssl:libssl3 libsecp256k1:libsecp256k1-1 qt6-base:libqt6core6 \
                 gcc-mingw-w64:gcc-mingw-w64-base mingw-w64:mingw-w64-x86-64-dev; do
        component=${entry%%:*}
        from=$prefix/share/licenses/$component/copyright
        [ -f "$from" ] || from=/usr/share/doc/${entry#*:}/copyright
        [ -f "$from" ] || { echo "release: no licence file for $component" >&2; exit 1; }
        mkdir -p "$to/$component"
        crlf "$from" "$to/$component/copyright.txt"
        for text in $(grep -oE '/usr/share/common-licenses/[A-Za-z0-9.+_-]*[A-Za-z0-9]' "$from" | sort -u); do
            [ -f "$text" ] || { echo "release: $from names $text, which is missing" >&2; exit 1; }
            crlf "$(readlink -f "$text")" "$to/common-licenses/$(basename "$text").txt"
        done
    done
    qt_upstream=$(grep -oE '^QT_VERSION=[^ ]*' "$root/scripts/windows-deps.sh" | cut -d= -f2)
    sed -e "s|@QIV_VERSION@|$version|g" -e "s|@QIV_COMMIT@|$commit|g" \
        -e "s|@QIV_QT_DEBIAN_VERSION@|$qt_upstream|g" \
        -e "s|@QIV_QT_DEBIAN_VERSION_URL@|${qt_upstream//+/%2B}|g" \
        -e "s|@QIV_QT_UPSTREAM@|${qt_upstream%%+*}|g" \
        -e "s|@QIV_QT_SERIES@|$(cut -d. -f1,2 <<<"$qt_upstream")|g" \
        "$root/packaging/windows/licenses-README.txt.in" > "$to/README.txt.lf"
    crlf "$to/README.txt.lf" "$to/README.txt"
    rm "$to/README.txt.lf"
}

# Zips a folder under its own name: entries sorted, one time stamp (the
# commit's), fixed modes, the same compression level.
reproducible_zip() {
    python3 - "$1" "$2" "$SOURCE_DATE_EPOCH" <<'EOF'
import os, sys, time, zipfile
folder, target, epoch = sys.argv[1], sys.argv[2], int(sys.argv[3])
base = os.path.basename(folder.rstrip("/"))
stamp = time.gmtime(max(epoch, 315532800))[:6]  # zip times start in 1980
paths = sorted(os.path.relpath(os.path.join(d, f), folder).replace(os.sep, "/")
               for d, _, files in os.walk(folder) for f in files)
with zipfile.ZipFile(target + ".part", "w") as archive:
    for path in paths:
        info = zipfile.ZipInfo(base + "/" + path, date_time=stamp)
        info.create_system = 3
        info.external_attr = (0o100755 if path.endswith((".exe", ".dll")) else 0o100644) << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        with open(os.path.join(folder, path), "rb") as source:
            archive.writestr(info, source.read(), compresslevel=9)
os.replace(target + ".part", target)
EOF
}

# Signs a PE file in place (or attaches its published signature), keeps the
# unsigned bytes in $unsigned and the detached signature in $dest/signatures.
#   sign_pe FILE NAME   (NAME: the file's name in the release)
sign_pe() {
    local file=$1 base=$2 signed=$1.signed
    [ $signing = 1 ] || return 0
    cp "$file" "$unsigned/$base"
    if [ -n "$signatures" ]; then
        [ -f "$signatures/$base.sig" ] || { echo "release: no $signatures/$base.sig" >&2; exit 1; }
        osslsigncode attach-signature -CAfile "${QIV_SIGN_CAFILE:-/etc/ssl/certs/ca-certificates.crt}" \
            -sigin "$signatures/$base.sig" -in "$file" -out "$signed" >/dev/null
    else
        local ts=()
        [ -z "${QIV_SIGN_TIMESTAMP_URL:-}" ] || ts=(-ts "$QIV_SIGN_TIMESTAMP_URL")
        osslsigncode sign -pkcs12 "$QIV_SIGN_PKCS12" -readpass "$QIV_SIGN_PASSWORD_FILE" \
            -h sha256 -n "QIV Signer $role_title" -i https://qiv.example -time "$SOURCE_DATE_EPOCH" \
            "${ts[@]}" -in "$file" -out "$signed" >/dev/null
        mkdir -p "$dest/signatures"
        rm -f "$dest/signatures/$base.sig"
        osslsigncode extract-signature -in "$signed" -out "$dest/signatures/$base.sig" >/dev/null
    fi
    mv "$signed" "$file"
}

# The installer from the program folder $1, into $dest.
make_setup() {
    local folder=$1 nsis=$work/nsis setup=$name-setup.exe size_kb numeric
    rm -rf "$nsis"
    mkdir -p "$nsis"
    cp -r "$folder" "$nsis/payload"
    cp "$work/src/packaging/windows/installer.nsi" "$nsis/"
    cp "$work/src/src/host/icons/vellum.ico" "$nsis/"
    # The payload's files, installed and removed one by one (the uninstaller
    # removes only what the setup put there), sorted for the same bytes.
    python3 - "$nsis" <<'EOF'
import os, sys
top = sys.argv[1]
payload = os.path.join(top, "payload")
files = sorted(os.path.relpath(os.path.join(d, f), payload)
               for d, _, names in os.walk(payload) for f in names)
folders = sorted({os.path.dirname(f) for f in files} - {""}, key=lambda d: (-d.count("/"), d))
win = lambda p: p.replace("/", "\\")
with open(os.path.join(top, "files.nsh"), "w", newline="\r\n") as nsh:
    nsh.write("!macro QIV_INSTALL_FILES\n")
    current = ""
    for f in files:
        d = os.path.dirname(f)
        if d != current:
            nsh.write('    SetOutPath "$INSTDIR%s"\n' % ("\\" + win(d) if d else ""))
            current = d
        nsh.write('    File "/oname=%s" "payload\\%s"\n' % (win(os.path.basename(f)), win(f)))
    nsh.write("!macroend\n!macro QIV_UNINSTALL_FILES\n")
    for f in files:
        nsh.write('    Delete "$INSTDIR\\%s"\n' % win(f))
    for d in folders:
        nsh.write('    RMDir "$INSTDIR\\%s"\n' % win(d))
    nsh.write("!macroend\n")
EOF
    size_kb=$(du -s --apparent-size --block-size=1024 "$nsis/payload" | cut -f1)
    numeric=$version.1
    local defines=(-DVERSION="$version+1" -DNUMERIC="$numeric" -DROLE="$role" -DROLE_TITLE="$role_title"
                   -DSIZE_KB="$size_kb" -DOUTFILE="$setup")
    # Called by makensis with the uninstaller's temporary file: signs it
    # (when signing) and keeps a copy for the hardening check.
    {
        declare -f sign_pe
        printf 'set -euo pipefail\n'
        declare -p signing signatures unsigned dest role_title SOURCE_DATE_EPOCH
        printf 'QIV_SIGN_PKCS12=%q QIV_SIGN_PASSWORD_FILE=%q QIV_SIGN_TIMESTAMP_URL=%q\n' \
            "${QIV_SIGN_PKCS12:-}" "${QIV_SIGN_PASSWORD_FILE:-}" "${QIV_SIGN_TIMESTAMP_URL:-}"
        printf 'sign_pe "$1" uninstall.exe\ncp "$1" uninstall-check.exe\n'
    } > "$nsis/uninstaller.sh"
    (cd "$nsis" && makensis -V2 -INPUTCHARSET UTF8 "${defines[@]}" installer.nsi) >"$work/setup.log" 2>&1 ||
        { tail -30 "$work/setup.log" >&2; exit 1; }
    sign_pe "$nsis/$setup" "$setup"
    cp "$nsis/$setup" "$dest/$setup"
}

# The Debian package of the Linux build $1, checked with Debian's tools.
make_deb() {
    local linux=$1 package=qiv-signer-${role}_${version}_amd64.deb unpacked=$work/deb-contents
    (cd "$linux" && cpack -G DEB >>"$work/linux-build.log" 2>&1) ||
        { tail -30 "$work/linux-build.log" >&2; exit 1; }
    cp "$linux/$package" "$dest/"
    rm -rf "$unpacked"
    dpkg-deb -x "$dest/$package" "$unpacked"
    "$work/src/scripts/check-hardening.py" --elf "$unpacked/usr/bin/vellum" "$unpacked/usr/bin/vellum-cli"
    lintian --fail-on error,warning --tag-display-limit 0 "$dest/$package" >"$work/lintian.log" 2>&1 ||
        { cat "$work/lintian.log" >&2; echo "release: lintian reports errors or warnings" >&2; exit 1; }
    appstreamcli validate --no-net --explain "$unpacked"/usr/share/metainfo/*.metainfo.xml >"$work/appstream.log" 2>&1 ||
        { cat "$work/appstream.log" >&2; echo "release: appstreamcli validate failed" >&2; exit 1; }
    desktop-file-validate "$unpacked"/usr/share/applications/*.desktop >"$work/desktop.log" 2>&1 &&
        [ ! -s "$work/desktop.log" ] ||
        { cat "$work/desktop.log" >&2; echo "release: desktop-file-validate failed" >&2; exit 1; }
    sums+=("$package")
}

# One release into $1/<role>, built in $1/work-<role>. Sets the folders the
# helpers above use (work, dest, unsigned) and the files of SHA256SUMS (sums).
release_into() {
    work=$1/work-$role dest=$1/$role unsigned=$1/work-$role/unsigned
    rm -rf "$work" "$dest"
    mkdir -p "$work/src" "$dest" "$unsigned"
    git -C "$root" archive --format=tar "$commit" | tar -x -C "$work/src"
    local maps="$work/src=/qiv/src;$prefix=/qiv/deps"
    local common=(-DQIV_BUILD_ROLE="$role" -DQIV_SOURCE_COMMIT="$commit" -DQIV_BUILD_TESTS=OFF -DQIV_BUILD_BENCH=OFF
                  -DCMAKE_BUILD_TYPE=RelWithDebInfo)
    [ $cli_only = 1 ] && common+=(-DQIV_BUILD_UI=OFF)

    WIN_BUILD_DIR=$work/win "$work/src/scripts/build-windows.sh" "${common[@]}" \
        -DQIV_FILE_PREFIX_MAPS="$maps;$work/win=/qiv/build" >"$work/windows-build.log" 2>&1 ||
        { tail -30 "$work/windows-build.log" >&2; exit 1; }
    if [ $cli_only = 1 ]; then
        cp "$work/win/bin/vellum-cli.exe" "$dest/"
        $mingw-strip --strip-unneeded "$dest/vellum-cli.exe"
        (cd "$dest" && sha256sum vellum-cli.exe > SHA256SUMS)
        return
    fi
    local folder=$work/stage/$name
    cmake --install "$work/win" --prefix "$folder" --strip >/dev/null
    find "$folder" -name '*.dll' -exec $mingw-strip --strip-unneeded {} +
    crlf "$work/src/LICENSE" "$folder/LICENSE.txt"
    copy_licences "$folder"
    find "$folder" \( -name '*.exe' -o -name '*.dll' \) -print0 | xargs -0 "$work/src/scripts/check-hardening.py" --pe
    sign_pe "$folder/vellum.exe" vellum.exe
    sign_pe "$folder/vellum-cli.exe" vellum-cli.exe
    reproducible_zip "$folder" "$dest/$name.zip"
    make_setup "$folder"
    "$work/src/scripts/check-hardening.py" --installer "$dest/$name-setup.exe" "$work/nsis/uninstall-check.exe"
    sums=("$name.zip" "$name-setup.exe")

    if [ $deb = 1 ]; then
        # Debian's hardening flags (dpkg-buildflags with hardening=+all).
        cmake -S "$work/src" -B "$work/linux" -G Ninja "${common[@]}" \
            -DQIV_FILE_PREFIX_MAPS="$maps;$work/linux=/qiv/build" \
            -DCMAKE_CXX_FLAGS="-fstack-protector-strong -fstack-clash-protection -fcf-protection -D_FORTIFY_SOURCE=2" \
            -DCMAKE_EXE_LINKER_FLAGS="-Wl,-z,relro -Wl,-z,now" >"$work/linux-build.log" 2>&1
        cmake --build "$work/linux" --parallel "$jobs" >>"$work/linux-build.log" 2>&1 ||
            { tail -30 "$work/linux-build.log" >&2; exit 1; }
        make_deb "$work/linux"
    fi
    (cd "$dest" && sha256sum "${sums[@]}" > SHA256SUMS)
    if [ -n "${QIV_MINISIGN_KEY:-}" ]; then
        local pass=/dev/stdin
        [ -z "${QIV_MINISIGN_PASSWORD_FILE:-}" ] || pass=$QIV_MINISIGN_PASSWORD_FILE
        minisign -S -s "$QIV_MINISIGN_KEY" -m "$dest/SHA256SUMS" \
            -t "QIV Signer $version ($role), commit $commit" <"$pass" >/dev/null
    fi
}

if [ $verify = 0 ]; then
    release_into "$out"
    cat "$out/$role/SHA256SUMS"
    echo "release of $commit ($role) in $out/$role"
    exit 0
fi

release_into "$out/verify-1"
release_into "$out/verify-2"
echo "build 1:"; cat "$out/verify-1/$role/SHA256SUMS"
echo "build 2:"; cat "$out/verify-2/$role/SHA256SUMS"
if ! cmp -s "$out/verify-1/$role/SHA256SUMS" "$out/verify-2/$role/SHA256SUMS"; then
    echo "release: the two builds of $commit differ" >&2
    exit 1
fi
echo "reproducible: two builds of $commit ($role) give the same files"
