#!/bin/sh
# deps.sh GROUP...
# Makes sure the Debian packages of each group are installed. As root the
# missing ones are installed (quietly, and only when something is missing);
# otherwise the one apt command that would install them is printed and the
# script fails.
#   build  the cross compiler, Wine, CMake, GoogleTest and Python (the include check)
#   x11    Xvfb, for the tests that read pixels back from a real window
#   fuzz   clang with libFuzzer and the sanitizer runtimes
set -eu

pkgs=""
need_i386=no
for group in "$@"; do
    case $group in
        build) pkgs="$pkgs make cmake g++ googletest g++-mingw-w64-i686-posix wine wine32:i386 wine64 python3"
               need_i386=yes ;;
        x11)   pkgs="$pkgs xvfb xauth" ;;
        fuzz)  pkgs="$pkgs clang libclang-rt-14-dev" ;;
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

[ -z "$missing" ] && [ $arch_missing = no ] && exit 0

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
