#!/bin/sh
# run_pixel_tests.sh BUILD_ROOT PROGRAM [ARGS...]
# Runs a Windows test program that reads pixels back from real windows: in
# its own prefix with Wine's X11 driver, on a virtual X server (Xvfb).
# Without xvfb-run it prints one line and exits 77, which ctest counts as a
# skipped test.
set -u
root=$1
shift
if ! command -v xvfb-run >/dev/null 2>&1; then
    echo "xvfb-run is not installed: pixel tests skipped (install xvfb and xauth)"
    exit 77
fi
here=$(cd "$(dirname "$0")" && pwd)
prefix="$root/wineprefix-x11"
"$here/../../scripts/wine-prefix" "$prefix" --x11 || exit 1
. "$here/../../scripts/wine-env"
export WINEPREFIX="$prefix"
# The prefix's server and its desktop process end before the X server does.
xvfb-run -a -s "-screen 0 1024x768x24" sh -c '
    wine "$@"
    rc=$?
    wineserver -k >/dev/null 2>&1
    exit $rc' run-pixel-tests "$@"
