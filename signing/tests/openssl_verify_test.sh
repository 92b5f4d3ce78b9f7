#!/bin/sh
# The capsule signature checked from docs/capsule-signature.md alone: the page's Python builds the
# message, OpenSSL verifies it with the page's PEM form of the test key, and the verdict must be
# the board's (the updater's check) on the build's capsule and on copies changed in one byte of
# each kind the capsule brings.
#   openssl_verify_test.sh WORK_DIR SOURCE_DIR ROM_DIR UPDATER [RUNNER...]
set -u
work=$1 src=$2 roms=$3; shift 3
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$work" && mkdir -p "$work" || exit 1
doc=$src/docs/capsule-signature.md
export BOARD_SET="flash.rom_image=$roms/board.rom"
unset BOARD_STATE_DIR

# The page's Python, as it stands between its fences.
awk '/^```python$/ { on = 1; next } /^```$/ { on = 0 } on' "$doc" > "$work/capsule-message.py"
[ -s "$work/capsule-message.py" ] || fail "no Python block in $doc"
key=$(sed -n 's/^public-key: //p' "$src/keys/test-only-capsule-signing.key.pub")
grep -q "302a300506032b6570032100" "$doc" || fail "the page gives no DER prefix for the key"
(echo -----BEGIN PUBLIC KEY-----; echo "302a300506032b6570032100$key" | xxd -r -p | base64
 echo -----END PUBLIC KEY-----) > "$work/pub.pem"

# A copy of the capsule with the byte at OFFSET changed.
changed() {  # offset, output
  cp "$roms/board-newer.cap" "$2"
  byte=$(od -An -tu1 -j "$1" -N1 "$2" | tr -d ' ')
  printf "\\$(printf '%03o' $(((byte + 1) % 256)))" | dd of="$2" bs=1 seek="$1" conv=notrunc 2>/dev/null
}
first() {  # text, from (ROM offset): the capsule offset of the first TEXT at or after it
  python3 -c "import sys; d = open(sys.argv[1], 'rb').read(); print(d.index(sys.argv[2].encode(), 0x1000 + int(sys.argv[3], 0)))" \
    "$roms/board-newer.cap" "$1" "$2"
}
sicf=$(first SICF 0x564000) bsa=$(first BSA_ 0x690000)
changed $((0x35)) "$work/signature.cap"
changed $((0x28)) "$work/key-id.cap"
changed $((0x70)) "$work/lowest-supported.cap"
changed $((0x800)) "$work/header.cap"
changed $((sicf + 9)) "$work/sicf-record.cap"
changed $((sicf - 4)) "$work/record-block.cap"
changed $((bsa + 8 + 3)) "$work/serial.cap"
changed $((0x1000 + 0x6D0100)) "$work/main-volume.cap"
changed $((0x1000 + 0xFFFFFF)) "$work/last-byte.cap"

n=0
for cap in "$roms/board-newer.cap" "$work"/*.cap; do
  python3 "$work/capsule-message.py" "$cap" "$work/message.bin" "$work/signature.bin" || fail "the page's Python on $cap"
  said=$(openssl pkeyutl -verify -pubin -inkey "$work/pub.pem" -rawin -in "$work/message.bin" -sigfile "$work/signature.bin" 2>&1)
  case $said in
    *"Signature Verified Successfully"*) openssl=accepted ;;
    *"Signature Verification Failure"*) openssl=refused ;;
    *) fail "openssl on $cap: $said" ;;
  esac
  out=$("$@" check "$cap" 2>&1)
  case $? in
    0) board=accepted ;;
    1) echo "$out" | grep -q 0x80001002 || fail "the board on $cap: $out"; board=refused ;;
    *) fail "the board on $cap: $out" ;;
  esac
  [ "$openssl" = "$board" ] || fail "$cap: openssl $openssl it, the board $board it"
  want=refused
  [ "$cap" = "$roms/board-newer.cap" ] && want=accepted
  [ "$board" = "$want" ] || fail "$cap: $board, expected $want"
  n=$((n + 1))
done
[ $n -eq 10 ] || fail "$n capsules checked"
echo "1 passed, 0 failed"
