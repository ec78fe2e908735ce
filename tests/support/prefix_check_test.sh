#!/bin/sh
# prefix_check_test.sh PREFIX_CHECK
# Runs the prefix check on a folder laid out like a Wine prefix: one row per
# thing a test can leave behind, and the rows a clean test leaves. Each row
# records a fresh folder, applies its change, compares, and expects the exit
# code and the line that names the entry.
set -u
check=$1
unset ORVEX_WINEPREFIX
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# row NAME EXPECTED_EXIT EXPECTED_LINE CHANGE [UNWANTED_TEXT]
# CHANGE is shell text run in the prefix folder.
row() {
    name=$1 want=$2 line=$3 change=$4 unwanted=${5:-}
    p="$work/$name"
    mkdir -p "$p/drive_c/windows/system32" "$p/drive_c/users/root/Temp" "$p/drive_c/Program Files"
    printf '[fonts]\n' >"$p/drive_c/windows/win.ini"
    printf 'x' >"$p/drive_c/Program Files/a b.txt"
    sh "$check" record "$p" >/dev/null || { echo "FAIL $name: record failed"; failures=$((failures + 1)); return; }
    (cd "$p" && eval "$change")
    out=$(sh "$check" compare "$p" 2>&1)
    got=$?
    if [ "$got" -ne "$want" ]; then
        echo "FAIL $name: exit $got, expected $want"; echo "$out"; failures=$((failures + 1))
    elif [ -n "$line" ] && ! printf '%s\n' "$out" | grep -qxF "$line"; then
        echo "FAIL $name: no line \"$line\" in:"; echo "$out"; failures=$((failures + 1))
    elif [ -n "$unwanted" ] && printf '%s\n' "$out" | grep -qF "$unwanted"; then
        echo "FAIL $name: \"$unwanted\" in:"; echo "$out"; failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}

row untouched 0 "" ":"
row own-folder-made-and-removed 0 "" \
    "mkdir -p drive_c/users/root/Temp/xfile-12-1/sub && echo x >drive_c/users/root/Temp/xfile-12-1/sub/f && rm -rf drive_c/users/root/Temp/xfile-12-1"
row file-read-only 0 "" "cat drive_c/windows/win.ini >/dev/null"
row file-added 1 "added:   drive_c/windows/Orvex.lnk" "echo x >drive_c/windows/Orvex.lnk"
row folder-left-behind 1 "added:   drive_c/users/root/Temp/xfile-12-1" "mkdir drive_c/users/root/Temp/xfile-12-1"
row file-grown 1 "changed: drive_c/windows/win.ini" "echo more >>drive_c/windows/win.ini"
row file-rewritten-same-size 1 "changed: drive_c/windows/win.ini" \
    "printf '[FONTS]\n' >drive_c/windows/win.ini && touch -d '2001-01-01' drive_c/windows/win.ini"
row file-removed 1 "removed: drive_c/Program Files/a b.txt" "rm 'drive_c/Program Files/a b.txt'"
row file-became-folder 1 "changed: drive_c/windows/win.ini" "rm drive_c/windows/win.ini && mkdir drive_c/windows/win.ini"
row on-the-cd-drive 1 "added:   cd-drive/CD1" "mkdir -p cd-drive/CD1"
row name-with-blanks 1 "added:   drive_c/Program Files/new file.txt" "echo x >'drive_c/Program Files/new file.txt'"

# The programs that ran while the entry was written are named, the others not
# (wine-run logs start, end and command line of each run). The running one
# ends an hour ahead, so a slow machine cannot write the entry after its end.
ran="t=\$(date +%s); echo \"\$((t - 60)) \$((t - 50)) xfile_tests.exe --gtest_filter=Early.Case\" >>.orvex-runs;
     echo \"\$((t - 5)) \$((t + 3600)) paths_tests.exe --gtest_filter=PathsTest.Stray\" >>.orvex-runs"
row names-the-running-test 1 "           while running: paths_tests.exe --gtest_filter=PathsTest.Stray" \
    "$ran; echo x >drive_c/stray.txt" "Early.Case"
row names-it-for-a-folder-too 1 "           while running: paths_tests.exe --gtest_filter=PathsTest.Stray" \
    "$ran; mkdir -p cd-drive/CD1/x && rmdir cd-drive/CD1/x" "Early.Case"

# Comparing without a record is an error of its own, not a pass.
mkdir -p "$work/unrecorded/drive_c"
sh "$check" compare "$work/unrecorded" >/dev/null 2>&1
got=$?
if [ "$got" -ne 2 ]; then echo "FAIL unrecorded: exit $got, expected 2"; failures=$((failures + 1)); else echo "ok   unrecorded"; fi

[ "$failures" -eq 0 ]
