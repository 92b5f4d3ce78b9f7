#!/bin/sh
# The board tool's exports: the flash as a ROM image with the firmware's variables in the NVRAM
# store, the CMOS as its 256 bytes, and nothing left behind when a file cannot be written.
# usage: export_test.sh BOARD ROM_DIR WORKDIR
set -u
board=$1 roms=$2 work=$3
rm -rf "$work" && mkdir -p "$work/state"
fail() { echo "FAIL: $*"; exit 1; }
export BOARD_STATE_DIR="$work/state" BOARD_SET="flash.rom_image=$roms/board.rom"

"$board" flash export "$work/flash.rom" || fail "flash export failed"
[ "$(wc -c <"$work/flash.rom")" -eq 16777216 ] || fail "the image is not 16 MB"
# Outside the NVRAM region (0x500000-0x52FFFF) the image is the flash as it stands.
cmp -s -n 5242880 "$work/flash.rom" "$roms/board.rom" || fail "the image differs below NVRAM"
cmp -s -i 5439488 "$work/flash.rom" "$roms/board.rom" || fail "the image differs above NVRAM"
# The store holds the firmware's variables, the first one "Setup" right behind the store header.
od -An -tx1 -j $((0x500000 + 0x48 + 28)) -N 48 "$work/flash.rom" | tr -d ' \n' |
  grep -q '^aa553f00.\{56\}530065007400750070000000' || fail "no variable record for Setup behind the store header"

"$board" cmos export "$work/cmos.bin" || fail "cmos export failed"
[ "$(wc -c <"$work/cmos.bin")" -eq 256 ] || fail "the CMOS export is not 256 bytes"

# A flash whose NVRAM region is erased keeps it erased, and the tool says why.
head -c 5242880 "$roms/board.rom" >"$work/erased.rom"
head -c 196608 /dev/zero | tr '\0' '\377' >>"$work/erased.rom"
tail -c +5439489 "$roms/board.rom" >>"$work/erased.rom"
mkdir "$work/erased"
note=$(BOARD_STATE_DIR="$work/erased" BOARD_SET="flash.rom_image=$work/erased.rom" \
  "$board" flash export "$work/erased-out.rom" 2>&1) || fail "export of an erased NVRAM failed"
echo "$note" | grep -q 'NVRAM holds no volume; variables not placed' || fail "no note for the erased NVRAM: $note"
cmp -s "$work/erased-out.rom" "$work/erased.rom" || fail "the erased NVRAM region was written"

"$board" flash export "$work/no/such/dir/flash.rom" 2>"$work/err.txt"
[ $? -eq 1 ] || fail "an unwritable file did not exit 1"
grep -q 'cannot write' "$work/err.txt" || fail "no message for an unwritable file"
[ ! -e "$work/no/such/dir/flash.rom.part" ] || fail "a partial file was left"
# A state directory that is not there is reported, not a crash.
BOARD_STATE_DIR="$work/missing" "$board" flash export "$work/x.rom" 2>"$work/err.txt"
[ $? -eq 1 ] && grep -q 'cannot write board state' "$work/err.txt" || fail "a missing state directory: $(cat "$work/err.txt")"
echo "exports ok"
