#!/bin/sh
# The updater as a person runs it: a board whose state directory starts from the current
# firmware's image takes the newer capsule; the read-back then equals the newer image except
# for the carried BSA_ data and the merged NVRAM record block, which hold the old flash's.
#   update_flow_test.sh STATE_DIR ROM_DIR UPDATER [RUNNER...]
set -u
state=$1 roms=$2; shift 2
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$state" && mkdir -p "$state" || exit 1
export BOARD_STATE_DIR="$state" BOARD_SET="flash.rom_image=$roms/board.rom"

# The board data the library exports, as the host reads them.
out=$("$@" info) || fail "info: $out"
echo "$out" | grep -q 'model: KESTREL K7 PRO (KESTREL-K7-PRO)' || fail "info said: $out"
echo "$out" | grep -q 'interface level: 4' || fail "info said: $out"

out=$("$@" check "$roms/board-newer.cap") || fail "check: $out"
echo "$out" | grep -q 'Image validation sucessfully completed. ' || fail "check said: $out"

out=$("$@" update "$roms/board-newer.cap" 2>"$state/bar.txt") || fail "update: $out"
echo "$out" | grep -q 'BIOS update successfully completed. ' || fail "update said: $out"
grep -q '100%' "$state/bar.txt" || fail "the progress bar did not reach the end"

"$@" read-back "$state/read-back.rom" >/dev/null || fail "read-back"
[ "$(wc -c <"$state/read-back.rom")" -eq 16777216 ] || fail "read-back is not 16 MB"

# Where the newer image keeps its BSA_ data: the first "BSA_" in FV_US_MAIN (0x690000).
bsa=$(grep -obUa 'BSA_' "$roms/board-newer.rom" | awk -F: '$1 >= 6881280 && $1 < 7143424 {print $1; exit}')
[ -n "$bsa" ] || fail "no BSA_ in the newer image"
length=$(od -An -tu4 -j $((bsa + 4)) -N4 "$roms/board-newer.rom" | tr -d ' ')
data=$((bsa + 8))
# Above the ME region (not read back) every differing byte lies in the carried or merged data.
cmp -l "$state/read-back.rom" "$roms/board-newer.rom" | awk -v d=$data -v l=$length '
  { o = $1 - 1 }
  o < 5242880 { next }
  o >= d && o < d + l { next }
  o >= 5652480 && o < 5652480 + 16384 { next }
  { printf "byte 0x%X differs from the newer image\n", o; bad = 1; exit }
  END { exit bad }' || fail "read-back differs from the newer image"
# The carried data is the old flash's.
cmp -s -i "$data:$data" -n "$length" "$state/read-back.rom" "$roms/board.rom" || fail "BSA_ data was not carried"

# Bad input is refused before the library is called, with exit status 2.
"$@" check "$state/missing.cap" 2>"$state/err.txt"; [ $? -eq 2 ] || fail "a missing capsule"
grep -q 'cannot open' "$state/err.txt" || fail "no message for a missing capsule"
"$@" check "$state/read-back.rom" 2>"$state/err.txt"; [ $? -eq 2 ] || fail "a file of the wrong size"
grep -q 'exactly' "$state/err.txt" || fail "no message for a wrong size"
"$@" frobnicate >/dev/null 2>&1; [ $? -eq 2 ] || fail "an unknown command"
# A refused caller is a refusal, exit status 1, with the library's code shown.
out=$("$@" --caller-id 0x0400 check "$roms/board-newer.cap"); [ $? -eq 1 ] || fail "caller 0x0400 accepted"
echo "$out" | grep -q '0x80000022' || fail "caller refusal said: $out"
echo "1 passed, 0 failed"
