#!/bin/sh
# romtool as a user meets it: help, exit codes, messages, and no output file after a failure.
# usage: cli_test.sh ROMTOOL WORKDIR
set -u
romtool=$1 work=$2
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
failures=0

expect() {  # description, expected exit code, text the messages must hold, command...
  what=$1 code=$2 text=$3
  shift 3
  "$@" >out.txt 2>err.txt
  got=$?
  if [ $got -ne "$code" ] || { [ -n "$text" ] && ! grep -qF -- "$text" out.txt err.txt; }; then
    echo "FAIL $what: exit $got (expected $code), output:"
    cat out.txt err.txt
    failures=$((failures + 1))
  fi
}
absent() {
  if [ -e "$1" ] || [ -e "$1.part" ]; then
    echo "FAIL $1 was written"
    failures=$((failures + 1))
  fi
}

expect "help" 0 "romtool build [options] -o IMAGE" "$romtool" --help
expect "help of a command" 0 "--bsa-length N" "$romtool" build --help
expect "no command" 2 "no command" "$romtool"
expect "unknown command" 2 "unknown command" "$romtool" frobnicate
expect "unknown option" 2 'unknown option "--levle"' "$romtool" build --levle 1 -o a.rom
absent a.rom
expect "missing output" 2 "no output file" "$romtool" build
expect "level out of range" 2 "--level" "$romtool" build --level 256 -o a.rom
absent a.rom
expect "model too long" 1 "model name" "$romtool" build --model ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJ -o a.rom
absent a.rom
expect "bad ME version" 2 "A.B.C.D" "$romtool" build --me-version 16.1.32 -o a.rom
expect "BSA_ too large" 1 "FV_US_MAIN" "$romtool" build --bsa-length 0x40000 -o a.rom
absent a.rom
expect "version" 0 "romtool " "$romtool" --version
expect "missing module" 2 "nothing.bin" "$romtool" build --boot-block nothing.bin -o a.rom
absent a.rom
head -c 70000 /dev/zero >big.bin
expect "module too large" 1 "does not fit" "$romtool" build --boot-block big.bin -o a.rom
absent a.rom
expect "marker without copy" 2 "--backup-copy" "$romtool" build --no-dual-marker -o a.rom

expect "build" 0 "romtool: wrote a.rom (16777216 bytes, firmware 01.04 of 11/02/2026)" "$romtool" build --level 1 --project AB1C2 -o a.rom
expect "inspect" 0 'level 1, model "KESTREL-K7-PRO", customer "VEXA", project "AB1C2"' "$romtool" inspect a.rom
expect "capsule" 0 "romtool: wrote a.cap (16781312 bytes, the capsule of a.rom)" "$romtool" capsule a.rom --unsigned --header-size 0x2000 -o a.cap
expect "inspect capsule" 0 "header size 0x2000" "$romtool" inspect a.cap
expect "inspect unsigned" 0 "signature   none" "$romtool" inspect a.cap
head -c 1000 a.rom >short.rom
expect "capsule of a short image" 2 "16777216 bytes, this one 1000" "$romtool" capsule short.rom --unsigned -o short.cap
absent short.cap

# Signing: a key of its own, never replaced; a capsule needs a key or --unsigned.
expect "keygen" 0 "secure.public_key=" "$romtool" keygen -o own.key
grep -q "^private-key: [0-9a-f]\{64\}$" own.key && grep -q "^public-key: [0-9a-f]\{64\}$" own.key.pub ||
  { echo "FAIL key files:"; cat own.key own.key.pub; failures=$((failures + 1)); }
[ "$(stat -c %a own.key)" = 600 ] || { echo "FAIL the private key is readable by others"; failures=$((failures + 1)); }
cp own.key own.key.before
expect "keygen over a key" 1 "exists" "$romtool" keygen -o own.key
cmp -s own.key own.key.before || { echo "FAIL keygen replaced a key"; failures=$((failures + 1)); }
id=$("$romtool" keygen -o id.key | sed -n 's/^key id //p')
expect "signed capsule" 0 "romtool: wrote signed.cap" "$romtool" capsule a.rom --key id.key -o signed.cap
expect "inspect signed" 0 "signature   Ed25519, key id $id" "$romtool" inspect signed.cap
# The lowest supported version is part of the signed record.
expect "lowest supported" 0 "romtool: wrote floor.cap" "$romtool" capsule a.rom --key id.key --lowest-supported 01.05 -o floor.cap
expect "inspect lowest supported" 0 "key id $id, lowest supported version 01.05" "$romtool" inspect floor.cap
expect "lowest supported not a version" 2 "'1.5' is not a version MM.mm" "$romtool" capsule a.rom --key id.key --lowest-supported 1.5 -o b.cap
expect "lowest supported unsigned" 2 "needs --key" "$romtool" capsule a.rom --unsigned --lowest-supported 01.05 -o b.cap
expect "capsule without a key" 2 "--key KEYFILE or --unsigned" "$romtool" capsule a.rom -o b.cap
expect "capsule with both" 2 "--key KEYFILE or --unsigned" "$romtool" capsule a.rom --key id.key --unsigned -o b.cap
expect "public key to sign" 2 "no \"private-key:\" line" "$romtool" capsule a.rom --key id.key.pub -o b.cap
sed 's/^private-key: ./private-key: /' own.key >short.key
expect "damaged key" 2 "short.key: private-key: not 64 hex digits" "$romtool" capsule a.rom --key short.key -o b.cap
# Halves of two keys: the signature would not verify with the public half it names.
{ grep private-key own.key; cat id.key.pub; } >mixed.key
expect "mismatched halves" 1 "does not belong" "$romtool" capsule a.rom --key mixed.key -o b.cap
expect "missing key" 2 "nothing.key" "$romtool" capsule a.rom --key nothing.key -o b.cap
mkfifo pipe.key
expect "key that is a FIFO" 2 "is a FIFO" "$romtool" capsule a.rom --key pipe.key -o b.cap
absent b.cap
expect "inspect a short file" 2 "neither a 16 MB ROM image nor a capsule" "$romtool" inspect short.rom
expect "inspect a missing file" 2 "missing.rom" "$romtool" inspect missing.rom

[ $failures -eq 0 ] && echo "romtool command line: all cases behave"
exit $failures
