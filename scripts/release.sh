#!/usr/bin/env bash
# The release of the committed source (HEAD, exported with `git archive`, so
# nothing uncommitted of the working tree gets in), for one role:
#   <out>/<role>/qiv-signer-<version>-<role>-win64/      the portable Windows folder
#   <out>/<role>/qiv-signer-<version>-<role>-win64.zip   the same, zipped
#   <out>/<role>/qiv-signer-<role>_<version>_amd64.deb   the Linux package (CPack)
#   <out>/<role>/SHA256SUMS                              over the zip and the .deb
#
#   scripts/release.sh [--role seller|buyer] [--out DIR] [--no-deb] [--cli-only] [--verify]
#
#   --out DIR   output folder (default: RELEASE_DIR or build-release/ of the checkout)
#   --no-deb    the Windows zip only
#   --cli-only  vellum-cli.exe only (no Qt build, no zip, no .deb): the quick
#               reproducibility check
#   --verify    builds twice, in <out>/verify-1 and <out>/verify-2 (different
#               source and build folders), and fails unless both SHA256SUMS are
#               the same
#
# Reproducible: SOURCE_DATE_EPOCH is the commit's time, every path of the
# machine is mapped out of the binaries (-ffile-prefix-map), the PE files carry
# no link time stamp, the zip has sorted entries with one time and fixed modes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

role=seller
out=${RELEASE_DIR:-$root/build-release}
deb=1
cli_only=0
verify=0
while [ $# -gt 0 ]; do
    case "$1" in
        --role) role=${2:?--role needs seller or buyer}; shift ;;
        --out) out=${2:?--out needs a folder}; shift ;;
        --no-deb) deb=0 ;;
        --cli-only) cli_only=1; deb=0 ;;
        --verify) verify=1 ;;
        *) sed -n '2,/^set -e/p' "$0" | sed '$d' >&2; exit 2 ;;
    esac
    shift
done
case "$role" in seller | buyer) ;; *) echo "release: --role is seller or buyer" >&2; exit 2 ;; esac

"$root/scripts/install-deps.sh"
commit=$(git -C "$root" rev-parse HEAD)
version=$(git -C "$root" show "$commit:CMakeLists.txt" |
    sed -n 's/^project(qiv_signer VERSION \([0-9.]*\).*/\1/p')
[ -n "$version" ] || { echo "release: no project version in CMakeLists.txt" >&2; exit 1; }
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct "$commit")
export QT_RCC_SOURCE_DATE_OVERRIDE=$SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C
# The exported tree has no checkout beside it: the bundle is looked for beside this one.
export QIV_WINDOWS_BUNDLE_DIR=${QIV_WINDOWS_BUNDLE_DIR:-$root/../shared/windows}
prefix=$("$root/scripts/windows-deps.sh" | tail -n1)
mingw=x86_64-w64-mingw32
name=qiv-signer-$version-$role-win64

# The licence of each component in the Windows folder: from the prefix when it
# was built from source (the source packages' debian/copyright), else from the
# installed Debian packages of the same source.
copy_licences() {
    local to=$1/licenses entry component from
    for entry in openssl:libssl3 libsecp256k1:libsecp256k1-1 qt6-base:libqt6core6 \
                 gcc-mingw-w64:gcc-mingw-w64-base mingw-w64:mingw-w64-x86-64-dev; do
        component=${entry%%:*}
        from=$prefix/share/licenses/$component/copyright
        [ -f "$from" ] || from=/usr/share/doc/${entry#*:}/copyright
        [ -f "$from" ] || { echo "release: no licence file for $component" >&2; exit 1; }
        mkdir -p "$to/$component"
        cp "$from" "$to/$component/copyright"
    done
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

# One release into $1/<role>, built in $1/work-<role>.
release_into() {
    local base=$1 work=$1/work-$role dest=$1/$role
    rm -rf "$work" "$dest"
    mkdir -p "$work/src" "$dest"
    git -C "$root" archive --format=tar "$commit" | tar -x -C "$work/src"
    local map="-ffile-prefix-map=$work/src=/qiv/src -ffile-prefix-map=$prefix=/qiv/deps"
    local common=(-DQIV_BUILD_ROLE="$role" -DQIV_BUILD_TESTS=OFF -DQIV_BUILD_BENCH=OFF
                  -DCMAKE_BUILD_TYPE=RelWithDebInfo)
    [ $cli_only = 1 ] && common+=(-DQIV_BUILD_UI=OFF)

    WIN_BUILD_DIR=$work/win "$work/src/scripts/build-windows.sh" "${common[@]}" \
        -DCMAKE_CXX_FLAGS="$map -ffile-prefix-map=$work/win=/qiv/build" >"$work/windows-build.log" 2>&1 ||
        { tail -30 "$work/windows-build.log" >&2; exit 1; }
    if [ $cli_only = 1 ]; then
        cp "$work/win/bin/vellum-cli.exe" "$dest/"
        $mingw-strip --strip-unneeded "$dest/vellum-cli.exe"
        (cd "$dest" && sha256sum vellum-cli.exe > SHA256SUMS)
        return
    fi
    cmake --install "$work/win" --prefix "$dest/$name" --strip >/dev/null
    find "$dest/$name" -name '*.dll' -exec $mingw-strip --strip-unneeded {} +
    copy_licences "$dest/$name"
    reproducible_zip "$dest/$name" "$dest/$name.zip"
    local sums=("$name.zip")

    if [ $deb = 1 ]; then
        cmake -S "$work/src" -B "$work/linux" -G Ninja "${common[@]}" \
            -DCMAKE_CXX_FLAGS="$map -ffile-prefix-map=$work/linux=/qiv/build" >"$work/linux-build.log" 2>&1
        cmake --build "$work/linux" --parallel "$(nproc)" >>"$work/linux-build.log" 2>&1 ||
            { tail -30 "$work/linux-build.log" >&2; exit 1; }
        (cd "$work/linux" && cpack -G DEB >>"$work/linux-build.log" 2>&1) ||
            { tail -30 "$work/linux-build.log" >&2; exit 1; }
        local package=qiv-signer-${role}_${version}_amd64.deb
        cp "$work/linux/$package" "$dest/"
        sums+=("$package")
    fi
    (cd "$dest" && sha256sum "${sums[@]}" > SHA256SUMS)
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
