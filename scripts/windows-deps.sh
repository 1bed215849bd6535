#!/usr/bin/env bash
# The MinGW-w64 prefix of the Windows build: OpenSSL 3 (static libcrypto),
# libsecp256k1 (static), GoogleTest and GoogleMock (static) and qtbase 6.4.2
# (shared Core, Gui, Widgets, Test, the qwindows platform and windowsvista
# style plugins) for x86_64-w64-mingw32, posix thread model.
#
#   scripts/windows-deps.sh [--print-prefix] [--from-source]
#
# A prebuilt copy of the prefix (qiv-mingw-deps-*.tar.zst with its SHA256SUMS,
# in QIV_WINDOWS_BUNDLE_DIR, default: the folder windows/ beside the
# checkout's parent's shared/ folder) is used only when it is one of the
# bundles pinned in packaging/windows/deps-bundles.txt: its name a plain file
# name, its SHA-256 a pinned one, and its unpacked tree the pinned tree
# digest. It is unpacked into
#   ${XDG_CACHE_HOME:-$HOME/.cache}/qiv/windows-deps/<sha256 of the archive>
# and that tree is checked against the pinned digest again before each use (a
# changed one is removed). Any other bundle is refused with a message, and
# (unless --bundle-only, which then fails) the prefix is built from Debian's source
# packages of the pinned versions below, with their Debian patches, into
#   ${XDG_CACHE_HOME:-$HOME/.cache}/qiv/windows-deps/src-<digest of the recipe>
# (sources and logs in .../work-<digest>; about 62 CPU-minutes, 24 minutes
# with 15 jobs on a busy machine).
# Either prefix appears only complete: it is made in a temporary folder and
# renamed into place. The from-source prefix holds MANIFEST (source package
# versions, compilers, configure lines) and share/licenses/<package>/copyright.
#
# The last line printed is the prefix's path; --print-prefix prints only that
# (and fails if the prefix is not made yet) without making anything.
#
# Needs the packages of scripts/install-deps.sh, and root for `apt-get update` of the private source list (it lives in the
# work folder; /etc/apt is only read).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
self=$root/scripts/windows-deps.sh

OPENSSL_VERSION=3.0.20-1~deb12u2   # the security archive lists a newer .dsc it cannot serve
SECP_VERSION=0.2.0-2
QT_VERSION=6.4.2+dfsg-10
GTEST_VERSION=1.12.1-0.2

MINGW_HOST=x86_64-w64-mingw32
MINGW_CC=$MINGW_HOST-gcc-posix
MINGW_CXX=$MINGW_HOST-g++-posix

print_only=0
from_source=0
bundle_only=0
for arg in "$@"; do
    case "$arg" in
        --print-prefix) print_only=1 ;;
        --from-source) from_source=1 ;;
        --bundle-only) bundle_only=1 ;;
        *) echo "usage: scripts/windows-deps.sh [--print-prefix] [--from-source | --bundle-only]" >&2; exit 2 ;;
    esac
done

cache=${XDG_CACHE_HOME:-$HOME/.cache}/qiv/windows-deps
bundle_dir=${QIV_WINDOWS_BUNDLE_DIR:-$root/../shared/windows}
pins=$root/packaging/windows/deps-bundles.txt
fallback="building from source"
[ $bundle_only = 0 ] || fallback="refused (--bundle-only)"
jobs=${JOBS:-$(nproc)}

# Points every text file of a prefix made at $1 at its final place $2.
relocate() {
    local from=$1 to=$2
    grep -rlIF --null -e "$from" "$from" | xargs -0 -r sed -i "s|$from|$to|g"
    # Unpacked from elsewhere: the pkg-config files name their old prefix.
    if compgen -G "$from/lib/pkgconfig/*.pc" >/dev/null; then
        sed -i "s|^prefix=.*|prefix=$to|" "$from"/lib/pkgconfig/*.pc
    fi
}

# Renames a finished temporary prefix into place; a prefix another run put
# there first wins (both are the same).
install_prefix() {
    local tmp=$1 final=$2
    touch "$tmp/.complete"
    if ! mv -T "$tmp" "$final" 2>/dev/null; then
        [ -e "$final/.complete" ] || { echo "cannot move $tmp to $final" >&2; exit 1; }
        rm -rf "$tmp"
    fi
}

# The digest of an unpacked prefix: every file's path, kind and contents, with
# the pkg-config prefix lines left out (they name the folder it was unpacked
# into). The pinned tree digests are of this form.
tree_digest() {
    python3 - "$1" <<'EOF'
import hashlib, os, stat, sys
top = sys.argv[1]
total = hashlib.sha256()
for folder, dirs, files in os.walk(top):
    dirs.sort()
    for name in sorted(files):
        path = os.path.join(folder, name)
        rel = os.path.relpath(path, top)
        if rel == ".complete":
            continue
        st = os.lstat(path)
        if stat.S_ISLNK(st.st_mode):
            kind, data = b"l", os.readlink(path).encode()
        else:
            with open(path, "rb") as f:
                data = f.read()
            kind = b"x" if st.st_mode & 0o111 else b"f"
            if rel.startswith("lib/pkgconfig/") and rel.endswith(".pc"):
                data = b"".join(l for l in data.splitlines(True) if not l.startswith(b"prefix="))
        total.update(b"%s %s %s\n" % (kind, hashlib.sha256(data).hexdigest().encode(), rel.encode()))
print(total.hexdigest())
EOF
}

# The pinned line of an archive digest ("<archive sha> <tree digest> <name>"), if any.
pinned() { awk -v s="$1" '!/^#/ && $1 == s { print $1, $2, $3; found = 1; exit } END { exit !found }' "$pins"; }

# The archive the bundle folder's SHA256SUMS names, and its listed digest:
# "<sha> <name>". A name that is not a plain file name is refused.
bundle_archive() {
    local sums=$bundle_dir/SHA256SUMS line sha archive
    [ -f "$sums" ] || return 1
    line=$(awk '{ f = $2; sub(/^\*/, "", f) } f ~ /qiv-mingw-deps-.*\.tar\.zst$/ { print $1, f; exit }' "$sums")
    [ -n "$line" ] || return 1
    read -r sha archive <<<"$line"
    case "$archive" in
        */* | *..*) echo "windows-deps: refused the bundle name '$archive' (not a plain file name)" >&2; return 1 ;;
    esac
    [ -f "$bundle_dir/$archive" ] || return 1
    echo "$sha $archive"
}

# A cached unpacked prefix is used only while its tree has the pinned digest;
# a changed one is removed (and unpacked again when the archive is here).
checked_cache() {  # SHA TREE
    local final=$cache/$1 bad
    [ -e "$final/.complete" ] || return 1
    [ "$(tree_digest "$final")" = "$2" ] && return 0
    echo "windows-deps: the unpacked bundle in $final differs from the pinned one; removing it" >&2
    bad=$(mktemp -d "$cache/.changed.XXXXXX")
    mv -T "$final" "$bad/prefix" 2>/dev/null || true
    rm -rf "$bad"
    return 1
}

use_bundle() {
    local listed archive sha pin tree final tmp
    listed=$(bundle_archive) || return 1
    read -r sha archive <<<"$listed"
    if ! pin=$(pinned "$sha") || [ "${pin##* }" != "$archive" ]; then
        echo "windows-deps: $bundle_dir/$archive ($sha) is not a bundle this checkout accepts" \
             "(packaging/windows/deps-bundles.txt); $fallback" >&2
        return 1
    fi
    tree=$(cut -d' ' -f2 <<<"$pin")
    final=$cache/$sha
    if checked_cache "$sha" "$tree"; then echo "$final"; return 0; fi
    if [ "$(sha256sum "$bundle_dir/$archive" | cut -d' ' -f1)" != "$sha" ]; then
        echo "windows-deps: $bundle_dir/$archive does not match its pinned digest; $fallback" >&2
        return 1
    fi
    mkdir -p "$cache"
    tmp=$(mktemp -d "$cache/.unpack.XXXXXX")
    trap 'rm -rf "$tmp"' EXIT
    zstd -dc -q "$bundle_dir/$archive" | tar -x --no-same-owner -C "$tmp"
    if [ "$(tree_digest "$tmp")" != "$tree" ]; then
        echo "windows-deps: $archive unpacks to a tree other than the pinned one; $fallback" >&2
        rm -rf "$tmp"; trap - EXIT
        return 1
    fi
    relocate "$tmp" "$final"
    install_prefix "$tmp" "$final"
    trap - EXIT
    echo "$final"
}

# ---------------------------------------------------------------- from source
# The recipe is this script and the toolchain file: a change to either makes a new prefix.
source_key=$(cat "$self" "$root/cmake/mingw-w64.cmake" | sha256sum | cut -c1-16)
src_final=$cache/src-$source_key
work=$cache/work-$source_key

# A deb-src list of the machine's own Debian entries, used through apt options
# only (private lists and cache folders; the system's apt state is untouched).
apt_opts=()
private_apt() {
    local a=$work/apt f
    mkdir -p "$a/sources.list.d" "$a/lists/partial" "$a/cache/archives/partial"
    : > "$a/sources.list.d/debian-src.sources"
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -e "$f" ] || continue
        grep -q 'debian-archive-keyring' "$f" || continue
        sed 's/^Types:.*/Types: deb-src/' "$f" >> "$a/sources.list.d/debian-src.sources"
        echo >> "$a/sources.list.d/debian-src.sources"
    done
    : > "$a/sources.list.d/debian-src.list"
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -e "$f" ] || continue
        { grep -E '^deb[[:space:]].*debian' "$f" || true; } | sed 's/^deb[[:space:]]/deb-src /' \
            >> "$a/sources.list.d/debian-src.list"
    done
    apt_opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$a/sources.list.d"
              -o "Dir::State::Lists=$a/lists" -o "Dir::Cache=$a/cache"
              -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache=" -o "APT::Sandbox::User=root")
    apt-get "${apt_opts[@]}" -qq update
}

# Unpacks (and patches: dpkg-source applies the Debian series) a source
# package of one version into $work/src/<package>/ and prints its tree.
fetch() {
    local pkg=$1 ver=$2 dir=$work/src/$1
    if [ ! -e "$dir/.done" ]; then
        rm -rf "$dir"; mkdir -p "$dir"
        (cd "$dir" && apt-get "${apt_opts[@]}" -qq source "$pkg=$ver" >"$work/logs/fetch-$pkg.log" 2>&1) ||
            { tail -20 "$work/logs/fetch-$pkg.log" >&2; exit 1; }
        touch "$dir/.done"
    fi
    find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n1
}

manifest_line() { printf '%s\n' "$*" >> "$prefix/MANIFEST"; }
# Runs a configure step and writes its command line into the MANIFEST.
configure_step() {
    local name=$1; shift
    manifest_line "configure $name: $*"
    "$@" >"$work/logs/$name-configure.log" 2>&1 || { tail -40 "$work/logs/$name-configure.log" >&2; exit 1; }
}
logged() {
    local log=$work/logs/$1; shift
    "$@" >"$log" 2>&1 || {
        grep -B5 -A20 -E 'FAILED:|Error|error:' "$log" | head -60 >&2 || tail -20 "$log" >&2
        echo "windows-deps: $* failed; log: $log" >&2
        exit 1
    }
}
licence() { mkdir -p "$prefix/share/licenses/$1"; cp "$2/debian/copyright" "$prefix/share/licenses/$1/copyright"; }

build_from_source() {
    mkdir -p "$work/logs" "$cache"
    prefix=$src_final.partial
    rm -rf "$prefix" "$work/build"
    mkdir -p "$prefix" "$work/build"
    local map="-ffile-prefix-map=$work=/qiv-deps"
    export CFLAGS="-O2 $map" CXXFLAGS="-O2 $map"
    local toolchain=$root/cmake/mingw-w64.cmake
    local t0=$SECONDS

    "$root/scripts/install-deps.sh"
    private_apt
    local ossl secp qt gtest
    ossl=$(fetch openssl "$OPENSSL_VERSION")
    secp=$(fetch libsecp256k1 "$SECP_VERSION")
    qt=$(fetch qt6-base "$QT_VERSION")
    gtest=$(fetch googletest "$GTEST_VERSION")

    {
        echo "MinGW-w64 prefix of the QIV Signer Windows build, from Debian source packages"
        echo "source openssl $OPENSSL_VERSION"
        echo "source libsecp256k1 $SECP_VERSION"
        echo "source qt6-base $QT_VERSION"
        echo "source googletest $GTEST_VERSION"
        echo "compiler $($MINGW_CC --version | head -n1)"
        echo "compiler $($MINGW_CXX --version | head -n1)"
        for p in g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 cmake ninja-build qt6-base-dev-tools; do
            echo "package $p $(dpkg-query -W -f='${Version}' "$p" 2>/dev/null || echo missing)"
        done
        echo "CFLAGS=$CFLAGS"
        echo "CXXFLAGS=$CXXFLAGS"
    } > "$prefix/MANIFEST"

    # OpenSSL: static libcrypto/libssl with the providers built in. OpenSSL 3.0
    # has no no-docs option: build_libs and install_dev make and install no
    # programs, tests or manual pages.
    mkdir -p "$work/build/openssl"
    (cd "$work/build/openssl" &&
        configure_step openssl "$ossl/Configure" mingw64 --cross-compile-prefix=$MINGW_HOST- CC=gcc-posix \
            --prefix="$prefix" --libdir=lib no-shared no-module no-tests no-engine no-dso -O2 &&
        logged openssl-build.log make -j"$jobs" build_libs &&
        logged openssl-install.log make install_dev)
    licence openssl "$ossl"

    # libsecp256k1: static, the modules of Debian's own package.
    (cd "$secp" && { [ -x configure ] || logged secp256k1-autogen.log ./autogen.sh; })
    mkdir -p "$work/build/secp256k1"
    (cd "$work/build/secp256k1" &&
        configure_step secp256k1 "$secp/configure" --host=$MINGW_HOST CC=$MINGW_CC --prefix="$prefix" \
            --enable-static --disable-shared --disable-tests --disable-exhaustive-tests \
            --disable-benchmark --disable-examples --enable-experimental --enable-module-recovery \
            --enable-module-ecdh --enable-module-extrakeys --enable-module-schnorrsig &&
        logged secp256k1-build.log make -j"$jobs" &&
        logged secp256k1-install.log make install)
    licence libsecp256k1 "$secp"

    # GoogleTest and GoogleMock, static, with their CMake package.
    configure_step googletest cmake -S "$gtest" -B "$work/build/googletest" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF
    logged googletest-build.log cmake --build "$work/build/googletest" --parallel "$jobs"
    logged googletest-install.log cmake --install "$work/build/googletest"
    licence googletest "$gtest"

    # qtbase: shared; Core, Gui, Widgets, Test and the Windows plugins; host
    # tools (moc, rcc, uic) from Debian's qt6-base-dev-tools.
    configure_step qtbase cmake -S "$qt" -B "$work/build/qtbase" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DQT_QMAKE_TARGET_MKSPEC=win32-g++ \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_BENCHMARKS=OFF \
        -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_concurrent=OFF \
        -DFEATURE_xml=OFF -DFEATURE_printsupport=OFF -DFEATURE_testlib=ON \
        -DFEATURE_gui=ON -DFEATURE_widgets=ON \
        -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF \
        -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF -DFEATURE_tabletevent=OFF \
        -DFEATURE_freetype=OFF -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF \
        -DFEATURE_zstd=OFF -DFEATURE_icu=OFF -DFEATURE_glib=OFF -DFEATURE_pkg_config=OFF \
        -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF \
        -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_doubleconversion=OFF \
        -DFEATURE_androiddeployqt=OFF
    logged qtbase-build.log cmake --build "$work/build/qtbase" --parallel "$jobs"
    logged qtbase-install.log cmake --install "$work/build/qtbase"
    licence qt6-base "$qt"

    manifest_line "built in $((SECONDS - t0)) s with $jobs jobs"
    rm -rf "$work/build"   # the build trees; the sources and logs stay
    relocate "$prefix" "$src_final"
    install_prefix "$prefix" "$src_final"
}

if [ $print_only = 1 ]; then
    if [ $from_source = 0 ] && listed=$(bundle_archive) && pin=$(pinned "${listed%% *}") &&
        checked_cache "${listed%% *}" "$(cut -d' ' -f2 <<<"$pin")"; then
        echo "$cache/${listed%% *}"; exit 0
    fi
    [ -e "$src_final/.complete" ] && { echo "$src_final"; exit 0; }
    echo "windows-deps: no prefix yet (run scripts/windows-deps.sh)" >&2
    exit 1
fi

if [ $from_source = 0 ] && use_bundle; then
    exit 0
fi
if [ $bundle_only = 1 ]; then
    echo "windows-deps: no accepted bundle in $bundle_dir (--bundle-only: not building from source)" >&2
    exit 1
fi
if [ ! -e "$src_final/.complete" ]; then
    build_from_source
fi
echo "$src_final"
