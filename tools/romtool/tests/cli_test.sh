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
expect "capsule" 0 "romtool: wrote a.cap (16781312 bytes, the capsule of a.rom)" "$romtool" capsule a.rom --header-size 0x2000 -o a.cap
expect "inspect capsule" 0 "header size 0x2000" "$romtool" inspect a.cap
head -c 1000 a.rom >short.rom
expect "capsule of a short image" 2 "16777216 bytes, this one 1000" "$romtool" capsule short.rom -o short.cap
absent short.cap
expect "inspect a short file" 2 "neither a 16 MB ROM image nor a capsule" "$romtool" inspect short.rom
expect "inspect a missing file" 2 "missing.rom" "$romtool" inspect missing.rom

[ $failures -eq 0 ] && echo "romtool command line: all cases behave"
exit $failures
