#!/bin/sh
# The updater as a person runs it: a board whose state directory starts from the current
# firmware's image takes the newer capsule; the read-back then equals the newer image except
# for the carried BSA_ data and the merged NVRAM record block, which hold the old flash's. Then
# the version policy, verify, the history and the tool's errors.
#   update_flow_test.sh STATE_DIR ROM_DIR UPDATER [RUNNER...]
set -u
state=$1 roms=$2; shift 2
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$state" && mkdir -p "$state/home" || exit 1
export BOARD_STATE_DIR="$state" BOARD_SET="flash.rom_image=$roms/board.rom"
# The history and the backup go to the user's state directory: here, one of the test's own.
export KESTREL_UPDATE_STATE="$state/home"
json() { python3 -c "import json,sys; d=json.load(sys.stdin); print($1)"; }

# Without that, natively, the user's XDG state directory (Wine has its own application data folder).
if [ "$1" != wine ]; then
  out=$(KESTREL_UPDATE_STATE="" XDG_STATE_HOME="$state/xdg" "$@" history) || fail "history: $out"
  printf "%s\n" "$out" | grep -q "($state/xdg/kestrel-update)" || fail "history said: $out"
fi

# The installed firmware from the flash beside what the library describes.
out=$("$@" info) || fail "info: $out"
printf "%s\n" "$out" | grep -q '^version  *01.04  *01.04$' || fail "info said: $out"
printf "%s\n" "$out" | grep -q '^interface level .* 4$' || fail "info said: $out"
printf "%s\n" "$out" | grep -q '^update interrupted: no' || fail "info said: $out"
printf "%s\n" "$out" | grep -q '^secure update: offered' || fail "info said: $out"

out=$("$@" check "$roms/board-newer.cap") || fail "check: $out"
printf "%s\n" "$out" | grep -q 'Image validation sucessfully completed. ' || fail "check said: $out"
printf "%s\n" "$out" | grep -q 'the capsule is newer than the installed firmware' || fail "check said: $out"

"$@" update "$roms/board-newer.cap" >"$state/out.txt" 2>"$state/bar.txt" || fail "update: $(cat "$state/out.txt")"
grep -q 'BIOS update successfully completed. ' "$state/out.txt" || fail "update said: $(cat "$state/out.txt")"
# Into a file the bar is a plain line at every tenth, with the phase, rate and time left.
[ "$(grep -c '^update: *[0-9]*0%  .* KB/s  .* left$' "$state/bar.txt")" -eq 11 ] || fail "progress lines: $(cat "$state/bar.txt")"
grep -q '^update: 100%' "$state/bar.txt" || fail "the progress did not reach the end"
grep -q 'write FV_' "$state/bar.txt" || fail "no write phase in the progress: $(cat "$state/bar.txt")"
! grep -q "$(printf '\r')" "$state/bar.txt" "$state/out.txt" || fail "carriage returns in the output"
grep -q '^backup: the flash saved to ' "$state/out.txt" || fail "no backup: $(cat "$state/out.txt")"

"$@" read-back "$state/read-back.rom" >/dev/null || fail "read-back"
[ "$(wc -c <"$state/read-back.rom")" -eq 16777216 ] || fail "read-back is not 16 MB"
# The backup is the flash from before: the current image above the ME region.
[ -n "$(find "$state/home" -name backup.rom -size 16384k)" ] || fail "no 16 MB backup in the state directory"
cmp -s -i 5242880:5242880 "$(find "$state/home" -name backup.rom)" "$roms/board.rom" || fail "the backup is not the old flash"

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

out=$("$@" info --json) || fail "info --json"
[ "$(printf "%s\n" "$out" | json 'd["installed"]["version"], d["library"]["version"], d["updateInterrupted"]')" = "01.05 01.04 False" ] ||
  fail "info --json said: $out"

# The version policy: the same version and an older one only with their flags.
"$@" update "$roms/board-newer.cap" >/dev/null 2>"$state/err.txt"; [ $? -eq 1 ] || fail "the same version installed again"
grep -q -- '--allow-reinstall' "$state/err.txt" || fail "the refusal names no flag: $(cat "$state/err.txt")"
"$@" update "$roms/board.cap" >/dev/null 2>"$state/err.txt"; [ $? -eq 1 ] || fail "an older version installed"
grep -q -- '--allow-older' "$state/err.txt" || fail "the refusal names no flag: $(cat "$state/err.txt")"
out=$("$@" check --json "$roms/board.cap") || fail "check --json: $out"
[ "$(printf "%s\n" "$out" | json 'd["comparison"], d["capsule"]["version"], d["installed"]["version"]')" = "older 01.04 01.05" ] ||
  fail "check --json said: $out"
out=$("$@" --no-progress update --allow-reinstall --no-backup "$roms/board-newer.cap" 2>&1) || fail "reinstall: $out"
printf "%s\n" "$out" | grep -q 'BIOS update successfully completed. ' || fail "reinstall said: $out"

# verify: the planned differences are expected; one changed byte in FV_MAIN is not.
out=$("$@" verify "$roms/board-newer.cap") || fail "verify: $out"
printf "%s\n" "$out" | grep -q '^VERIFIED$' || fail "verify said: $out"
printf "%s\n" "$out" | grep -q 'FV_US_MAIN .*expected' || fail "verify said: $out"
cp "$roms/board-newer.rom" "$state/changed.rom"
printf 'X' | dd of="$state/changed.rom" bs=1 seek=$((0x800123)) conv=notrunc 2>/dev/null
out=$("$@" verify "$state/changed.rom"); [ $? -eq 1 ] || fail "a changed FV_MAIN verified"
printf "%s\n" "$out" | grep -q 'FV_MAIN .*DIFFERS  at 0x800123' || fail "verify said: $out"
printf "%s\n" "$out" | grep -q '^NOT VERIFIED: 1 region differs$' || fail "verify said: $out"

# The history: every update and verify, with versions, digest and result.
out=$("$@" history --json) || fail "history: $out"
digest=\"$(sha256sum "$roms/board-newer.cap" | cut -d' ' -f1)\"
[ "$(printf "%s\n" "$out" | json '" ".join(e["command"] + ":" + e["code"] for e in d)')" = \
  "update:0x00000000 update:refused update:refused update:0x00000000 verify:0x00000000 verify:0x00000001" ] ||
  fail "history said: $out"
[ "$(printf "%s\n" "$out" | json 'd[0]["before"]["version"], d[0]["after"]["version"], d[0]["sha256"] == '"$digest"'')" = \
  "01.04 01.05 True" ] || fail "history said: $out"
"$@" history | grep -q 'BIOS update successfully completed.' || fail "history as text"

# Bad input is refused before the library is called, with exit status 2.
"$@" check "$state/missing.cap" 2>"$state/err.txt"; [ $? -eq 2 ] || fail "a missing capsule"
grep -q 'cannot open' "$state/err.txt" || fail "no message for a missing capsule"
"$@" check "$state/read-back.rom" 2>"$state/err.txt"; [ $? -eq 2 ] || fail "a file of the wrong size"
grep -q 'exactly' "$state/err.txt" || fail "no message for a wrong size"
"$@" frobnicate >/dev/null 2>&1; [ $? -eq 2 ] || fail "an unknown command"
"$@" updat "$roms/board-newer.cap" 2>"$state/err.txt"; [ $? -eq 2 ] || fail "a misspelt command"
grep -q "^update: unknown command 'updat'; did you mean 'update'?" "$state/err.txt" || fail "updat said: $(cat "$state/err.txt")"
# --json before or after the command; refused where the command prints no JSON.
for args in "--json info" "info --json"; do
  # shellcheck disable=SC2086
  "$@" $args | json 'd["installed"]["version"]' >/dev/null || fail "$args gave no JSON"
done
"$@" --json backup "$state/never.rom" 2>/dev/null; [ $? -eq 2 ] || fail "--json backup accepted"
[ -e "$state/never.rom" ] && fail "a refused command wrote its file"
"$@" --caller-id twelve info >/dev/null 2>&1; [ $? -eq 2 ] || fail "a caller id that is no number"
"$@" --version | grep -q '^update ' || fail "--version"
# A board that cannot start (natively it runs in the tool's process) is exit status 3, with its message.
if [ "$1" != wine ]; then
  BOARD_SET='no.such.knob=1' "$@" info 2>"$state/err.txt"; [ $? -eq 3 ] || fail "a board that cannot start"
  grep -q "^update: board: .*no.such.knob" "$state/err.txt" || fail "board error said: $(cat "$state/err.txt")"
fi
# A refused caller is a refusal, exit status 1, with the library's code shown.
out=$("$@" --caller-id 0x0400 check "$roms/board-newer.cap"); [ $? -eq 1 ] || fail "caller 0x0400 accepted"
printf "%s\n" "$out" | grep -q '0x80000022' || fail "caller refusal said: $out"
echo "1 passed, 0 failed"
