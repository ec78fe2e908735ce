#!/bin/sh
# include_check_test.sh CHECK_INCLUDES SOURCE_DIR
# Runs the include check on copies of the installer's folders: one row per
# kind of include it must refuse, and the untouched copy it must pass. Each
# row makes a fresh copy, applies its change, runs the check and expects the
# exit code and the line that names the file and line of the include.
set -u
check=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# row NAME EXPECTED_EXIT EXPECTED_LINE CHANGE (shell text run in the copy)
row() {
    name=$1 want=$2 line=$3 change=$4
    copy="$work/$name"
    mkdir -p "$copy"
    for folder in base xfile paths messages patch shell payload resources; do
        cp -R "$source/$folder" "$copy/$folder"
    done
    (cd "$copy" && eval "$change")
    out=$("$check" "$copy" 2>&1)
    got=$?
    if [ "$got" -ne "$want" ]; then
        echo "FAIL $name: exit $got, expected $want"; echo "$out"; failures=$((failures + 1))
    elif [ -n "$line" ] && ! printf '%s\n' "$out" | grep -qF "$line"; then
        echo "FAIL $name: no line \"$line\" in:"; echo "$out"; failures=$((failures + 1))
    else
        echo "ok   $name"
    fi
}

# The tree as it stands.
row untouched 0 "xfile -> base" ":"
# A lower layer reaching up, from a header and from a source file.
row base-includes-shell 1 'base/text_util.h:6: base may not include shell ("shell/flow.h")' \
    "sed -i '6i #include \"shell/flow.h\"' base/text_util.h"
row xfile-includes-paths 1 'xfile/xmem.cpp:2: xfile may not include paths ("paths/path_config.h")' \
    "sed -i '2i #include \"paths/path_config.h\"' xfile/xmem.cpp"
# A folder beside the layers used from one that may not use it.
row messages-includes-payload 1 'messages/freshness.cpp:2: messages may not include payload ("payload/payload.h")' \
    "sed -i '2i #include \"payload/payload.h\"' messages/freshness.cpp"
# patch reads the change list and the block, and nothing else beside it.
row patch-includes-resources 1 'patch/patch_script.cpp:2: patch may not include resources ("resources/resource.h")' \
    "sed -i '2i #include \"resources/resource.h\"' patch/patch_script.cpp"
# Two headers of one folder that include each other.
row cycle-in-a-folder 1 'paths/a.h:2: includes form a cycle: paths/a.h -> paths/b.h -> paths/a.h' \
    "printf '#pragma once\n#include \"paths/b.h\"\n' >paths/a.h; printf '#pragma once\n#include \"a.h\"\n' >paths/b.h"

[ "$failures" -eq 0 ] || { echo "$failures row(s) failed"; exit 1; }
