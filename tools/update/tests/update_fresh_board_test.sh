#!/bin/sh
# A new board is one in service: on a fresh state directory, with no knobs, its flash holds the
# current firmware and the next one checks against it. Inputs that are not regular files are
# refused as bad input, and a FIFO does not keep the updater waiting.
# usage: fresh_board_test.sh WORKDIR ROM_DIR UPDATE [ARGS...]   (e.g. `wine update.exe`)
set -u
work=$1 roms=$2
shift 2
rm -rf "$work" && mkdir -p "$work/state"
unset BOARD_SET BOARD_FILE
export BOARD_STATE_DIR="$work/state"
fail() { echo "FAIL: $*"; exit 1; }

out=$("$@" check "$roms/board-newer.cap" 2>&1) || fail "check on a new board failed: $out"
cmp -s "$work/state/flash.bin" "$roms/board.rom" || fail "a new board's flash is not board.rom"

mkfifo "$work/capsule.fifo"
timeout 60 "$@" check "$work/capsule.fifo" >"$work/fifo.txt" 2>&1
rc=$?
[ $rc -eq 2 ] || fail "a FIFO capsule ended with $rc: $(cat "$work/fifo.txt")"
timeout 60 "$@" check "$work" >"$work/dir.txt" 2>&1
rc=$?
[ $rc -eq 2 ] && grep -q 'is a directory' "$work/dir.txt" || fail "a directory capsule ended with $rc: $(cat "$work/dir.txt")"
echo "new board checks the next firmware; a FIFO and a directory are refused"
