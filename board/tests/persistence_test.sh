#!/bin/sh
# Two processes share a state directory: a CMOS byte written by the first is read by the second,
# and a board without the directory starts fresh.
set -eu
tool=$1
dir=$2
rm -rf "$dir" && mkdir -p "$dir"
BOARD_STATE_DIR=$dir "$tool" outb 0x70 0x40
BOARD_STATE_DIR=$dir "$tool" outb 0x71 0x5A
got=$(BOARD_STATE_DIR=$dir sh -c "\"$tool\" outb 0x70 0x40 && \"$tool\" inb 0x71")
# The index register does not persist: the second process sets it again, then reads the byte.
[ "$got" = "0x5A" ] || { echo "expected 0x5A from the second process, got '$got'"; exit 1; }
fresh=$("$tool" inb 0x71)
[ "$fresh" != "0x5A" ] || { echo "a board without a state directory kept the byte"; exit 1; }
echo "state persisted: $got"
