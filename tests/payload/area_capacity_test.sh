#!/bin/sh
# area_capacity_test.sh COMPILER OBJCOPY SOURCE_DIR KEY_HEADER_DIR CAPACITY...
# Compiles the payload area at each capacity and checks that the object's
# data holds the whole area as built: "Begin", '.' filler, "End", NUL.
set -eu
compiler=$1 objcopy=$2 source=$3 keys=$4
shift 4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/payload"
cp "$keys/payload_key.h" "$work/payload/"
status=0
for capacity in "$@"; do
    sed "s/@ORVEX_PAYLOAD_CAPACITY@/$capacity/g" "$source/payload/payload_capacity.h.in" \
        > "$work/payload/payload_capacity.h"
    if ! "$compiler" -std=c++17 -Os -fno-exceptions -fno-rtti -I"$source" -I"$work" \
            -c "$source/payload/payload_area.cpp" -o "$work/area.o" 2>"$work/log"; then
        echo "capacity $capacity does not build:"; cat "$work/log"; status=1; continue
    fi
    "$objcopy" -O binary -j .data "$work/area.o" "$work/data.bin"
    size=$(wc -c <"$work/data.bin")
    filler=$((capacity - 9))
    head -c "$capacity" "$work/data.bin" >"$work/area.bin"
    { printf 'Begin'; head -c "$filler" /dev/zero | tr '\0' '.'; printf 'End\000'; } >"$work/expected.bin"
    if [ "$size" -lt "$capacity" ] || ! cmp -s "$work/area.bin" "$work/expected.bin"; then
        echo "capacity $capacity: the object's data ($size bytes) does not start with the area as built"
        status=1
    else
        echo "capacity $capacity: builds, area as built"
    fi
done
exit $status
