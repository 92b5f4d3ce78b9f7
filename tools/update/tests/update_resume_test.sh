#!/bin/sh
# An update cut by a power loss, then run again: the updater sees the unfinished update, resumes
# it and takes the board's own data (the BSA_ serial block, the NVRAM records) that the cut
# erased from the backup it made first. The flash must end as an update that was never cut
# leaves it. Cut points: the middle of the NVRAM erase, of FV_US_MAIN's write, of FV_MAIN's, and
# of the merged NVRAM record block's, found in the access log of an update that is not cut.
#   update_resume_test.sh STATE_DIR ROM_DIR UPDATER [RUNNER...]
set -u
state=$1 roms=$2; shift 2
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$state" && mkdir -p "$state" || exit 1
export BOARD_STATE_DIR="$state/board"
board() { export BOARD_SET="flash.rom_image=$roms/board.rom;flash.power_cut_at=$1"; }
fresh() {
  rm -rf "${state:?}/board" "${state:?}/home" && mkdir -p "$state/board" "$state/home"
  export KESTREL_UPDATE_STATE="$state/home"
}

# What an update without a cut leaves, above the ME region the read-back leaves out, and the
# flash requests it made: each counted one (the cut knob's numbering) with the POST code of its phase.
fresh; board 0
BOARD_ACCESS_LOG="$state/reference.log" "$@" --no-progress update "$roms/board-newer.cap" >/dev/null ||
  fail "the update without a cut"
"$@" read-back "$state/reference.rom" >/dev/null || fail "read-back"
# The middle request of the phase whose POST code is $1.
middle_of() {
  awk -v phase="$1" '{ sub(/\r$/, "") } $1 == "port.write" && $2 == "0x80" { post = $4 }
    $1 == "smi" && $2 == "0xb2" && $4 ~ /^0x2[0-4]$/ { n++; if (post == phase) at[++k] = n }
    END { if (k) print at[int((k + 1) / 2)] }' "$state/reference.log"
}
nvram_erase=$(middle_of 0xf0) us_main=$(middle_of 0xfe) fv_main=$(middle_of 0xf8) records=$(middle_of 0xe1)
[ -n "$nvram_erase" ] && [ -n "$us_main" ] && [ -n "$fv_main" ] && [ -n "$records" ] ||
  fail "the phases in the access log: '$nvram_erase' '$us_main' '$fv_main' '$records'"

for point in $nvram_erase:yes $us_main:yes $fv_main:yes $records:yes; do
  cut=${point%:*} interrupted=${point#*:}
  fresh; board "$cut"
  "$@" --no-progress update "$roms/board-newer.cap" >/dev/null 2>&1
  board 0
  "$@" info | grep -q "^update interrupted: $interrupted" || fail "cut $cut: info does not say interrupted: $interrupted"
  out=$("$@" --no-progress update "$roms/board-newer.cap" 2>&1) || fail "cut $cut: the re-run: $out"
  if [ "$interrupted" = yes ]; then
    printf "%s\n" "$out" | grep -q 'did not finish.*resuming' || fail "cut $cut: the re-run did not say it resumes: $out"
  fi
  "$@" read-back "$state/after.rom" >/dev/null || fail "cut $cut: read-back"
  cmp -i 5242880:5242880 "$state/after.rom" "$state/reference.rom" || fail "cut $cut: the flash differs from an uncut update's"
  "$@" info | grep -q '^update interrupted: no' || fail "cut $cut: still interrupted"
done

# Without its backup the updater does not resume on its own: the data would be lost.
fresh; board "$us_main"
"$@" --no-progress update --no-backup "$roms/board-newer.cap" >/dev/null 2>&1
board 0
"$@" --no-progress update "$roms/board-newer.cap" >/dev/null 2>"$state/err.txt"; [ $? -eq 1 ] || fail "resumed without a backup"
grep -q -- '--resume-without-backup' "$state/err.txt" || fail "the refusal names no way on: $(cat "$state/err.txt")"
"$@" info | grep -q '^update interrupted: yes' || fail "the refusal changed the board"
echo "1 passed, 0 failed"
