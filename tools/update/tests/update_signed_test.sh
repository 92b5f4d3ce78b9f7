#!/bin/sh
# The board's secure update as the updater meets it: the build's capsule, signed with the test
# key, is accepted; the same capsule with one byte changed, a board that trusts another key and
# a board whose lowest version is above the capsule's refuse it with 0x80001002, and nothing is
# written to the flash. A capsule that declares its lowest supported version raises the board's
# floor once installed; below it, the firmware refuses whatever the updater is told.
#   update_signed_test.sh WORK_DIR ROM_DIR UPDATER [RUNNER...]
set -u
work=$1 roms=$2; shift 2
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$work" && mkdir -p "$work" || exit 1
export BOARD_SET="flash.rom_image=$roms/board.rom"

# A copy of the newer capsule with the byte at OFFSET changed.
changed() {  # offset, output
  cp "$roms/board-newer.cap" "$2"
  byte=$(od -An -tu1 -j "$1" -N1 "$2" | tr -d ' ')
  printf "\\$(printf '%03o' $(((byte + 1) % 256)))" | dd of="$2" bs=1 seek="$1" conv=notrunc 2>/dev/null
  cmp -s "$2" "$roms/board-newer.cap" && fail "the byte at $1 did not change"
}
changed $((0x1000 + 0xFFFFF0)) "$work/reset-vector.cap"  # the reset vector
changed $((0x1000 + 0x6D0100)) "$work/main.cap"          # inside FV_MAIN
changed $((0x800)) "$work/header.cap"                    # the header, past the fields the library reads

refused() {  # what, extra board settings, command, capsule, updater...
  what=$1 extra=$2 command=$3 capsule=$4
  shift 4
  state=$work/$(echo "$what" | tr ' ' _)
  mkdir -p "$state"
  out=$(BOARD_STATE_DIR="$state" BOARD_SET="$BOARD_SET${extra:+;$extra}" "$@" "$command" "$capsule")
  code=$?
  [ $code -eq 1 ] || fail "$what: exit $code, said: $out"
  echo "$out" | grep -q '0x80001002' || fail "$what: said: $out"
  # Nothing of the refused capsule reached the flash (the ME region is not read back).
  BOARD_STATE_DIR="$state" "$@" read-back "$state/now.rom" >/dev/null || fail "$what: read-back"
  cmp -s -i 5242880 "$state/now.rom" "$roms/board.rom" || fail "$what: the flash changed"
}

other_key=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef
out=$("$@" check "$roms/board-newer.cap") || fail "the signed capsule: $out"
refused "reset vector changed" "" update "$work/reset-vector.cap" "$@"
refused "main volume changed" "" check "$work/main.cap" "$@"
refused "header changed" "" check "$work/header.cap" "$@"
refused "another key" "secure.public_key=$other_key" update "$roms/board-newer.cap" "$@"
refused "older than the lowest" "secure.lowest_version=01.06" update "$roms/board-newer.cap" "$@"
out=$(BOARD_SET="$BOARD_SET;secure.lowest_version=01.05" "$@" check "$roms/board-newer.cap") ||
  fail "a capsule at the lowest version: $out"

floor=$work/floor
mkdir -p "$floor/home"
on_floor() { BOARD_STATE_DIR="$floor" KESTREL_UPDATE_STATE="$floor/home" "$@"; }
on_floor "$@" info | grep -q '^lowest version: 01.04 ' || fail "the factory floor: $(on_floor "$@" info)"
out=$(on_floor "$@" --no-progress update "$roms/board-newer-floor.cap" 2>&1) || fail "the capsule raising the floor: $out"
on_floor "$@" info | grep -q '^lowest version: 01.05 ' || fail "the raised floor: $(on_floor "$@" info)"
on_floor "$@" read-back "$floor/installed.rom" >/dev/null || fail "read-back"
for flags in "--allow-older" "--allow-older --verify-mode-4" "--allow-older --skip-board-check --no-backup" \
  "--allow-older --caller-id 0x0200"; do
  # shellcheck disable=SC2086
  out=$(on_floor "$@" --no-progress update $flags "$roms/board.cap" 2>&1)
  code=$?
  [ $code -eq 1 ] && echo "$out" | grep -q '0x80001002' || fail "01.04 below the floor with $flags: exit $code, said: $out"
  on_floor "$@" read-back "$floor/now.rom" >/dev/null || fail "read-back"
  cmp -s -i 5242880 "$floor/now.rom" "$floor/installed.rom" || fail "01.04 with $flags: the flash changed"
done
echo "1 passed, 0 failed"
