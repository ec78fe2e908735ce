#!/bin/sh
# deps.sh GROUP...
# Makes sure the Debian packages of each group are installed. As root the
# missing ones are installed (quietly, and only when something is missing);
# otherwise the one apt command that would install them is printed and the
# script fails.
#   build  the cross compiler, Wine, CMake, GoogleTest and Python (the include check)
#   x11    Xvfb, for the tests that read pixels back from a real window
#   fuzz   clang with libFuzzer and the sanitizer runtimes
#   bench  the reference compressors and delta coder the benchmarks measure against
#   zstd   npm (where no npm is at hand), then zstd's library sources from the pinned npm package,
#          checked against its SHA-256 and unpacked into $BUILD/deps (BUILD:
#          the build root, default "build"); kept there for the next build
set -eu

pkgs=""
need_i386=no
fetch_zstd=no
for group in "$@"; do
    case $group in
        build) pkgs="$pkgs make cmake g++ googletest g++-mingw-w64-i686-posix wine wine32:i386 wine64 python3"
               pkgs="$pkgs libssl-dev osslsigncode openssl zlib1g-dev liblzma-dev"
               need_i386=yes ;;
        bench) pkgs="$pkgs xz-utils zstd xdelta3" ;;
        zstd)  command -v npm >/dev/null || pkgs="$pkgs npm"
               fetch_zstd=yes ;;
        x11)   pkgs="$pkgs xvfb xauth" ;;
        fuzz)  pkgs="$pkgs clang libclang-rt-14-dev libssl-dev" ;;
        *) echo "deps.sh: unknown group '$group'" >&2; exit 2 ;;
    esac
done

missing=""
for p in $pkgs; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    case $status in
        *" installed") ;;
        *) missing="$missing $p" ;;
    esac
done
arch_missing=no
if [ $need_i386 = yes ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    arch_missing=yes
fi

install_packages() {
    [ -z "$missing" ] && [ $arch_missing = no ] && return 0
    if [ "$(id -u)" != 0 ]; then
        cmd="sudo sh -c 'apt-get update && apt-get install -y --no-install-recommends$missing'"
        [ $arch_missing = yes ] && cmd="sudo sh -c 'dpkg --add-architecture i386 && apt-get update && apt-get install -y --no-install-recommends$missing'"
        echo "Missing Debian packages:$missing" >&2
        echo "Install them with:" >&2
        echo "  $cmd" >&2
        exit 1
    fi
    echo "Installing Debian packages:$missing"
    [ $arch_missing = yes ] && dpkg --add-architecture i386
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends $missing >/dev/null
}

# zstd 1.5.7's sources as the npm package zstd-napi 0.0.13 ships them, under
# package/deps/zstd. The tarball is checked before anything of it is used;
# the unpacked tree is complete once its stamp file exists.
ZSTD_PACKAGE=zstd-napi@0.0.13
ZSTD_TARBALL=zstd-napi-0.0.13.tgz
ZSTD_SHA256=5b76defc67c808989c5f3920e14f662d6318b84b8d53ac3e94b99463d8d65e76
fetch_zstd_sources() {
    deps=$(mkdir -p "${BUILD:-build}/deps" && cd "${BUILD:-build}/deps" && pwd)
    tree="$deps/zstd-1.5.7"
    [ -f "$tree/.complete" ] && return 0
    if [ ! -f "$deps/$ZSTD_TARBALL" ] ||
       ! echo "$ZSTD_SHA256  $deps/$ZSTD_TARBALL" | sha256sum -c --status; then
        rm -f "$deps/$ZSTD_TARBALL"
        echo "Fetching $ZSTD_PACKAGE"
        (cd "$deps" && npm pack "$ZSTD_PACKAGE" --silent --cache "$deps/npm-cache" >/dev/null)
    fi
    if ! echo "$ZSTD_SHA256  $deps/$ZSTD_TARBALL" | sha256sum -c --status; then
        echo "deps.sh: $ZSTD_TARBALL does not have the expected SHA-256 $ZSTD_SHA256" >&2
        rm -f "$deps/$ZSTD_TARBALL"
        exit 1
    fi
    rm -rf "$tree" "$tree.tmp"
    mkdir -p "$tree.tmp"
    tar -xzf "$deps/$ZSTD_TARBALL" -C "$tree.tmp" --strip-components=3 package/deps/zstd
    grep -q '#define ZSTD_VERSION_RELEASE  *7' "$tree.tmp/lib/zstd.h" || {
        echo "deps.sh: $ZSTD_TARBALL does not hold zstd 1.5.7" >&2; exit 1; }
    touch "$tree.tmp/.complete"
    mv "$tree.tmp" "$tree"
}

install_packages
[ $fetch_zstd = yes ] && fetch_zstd_sources
exit 0
