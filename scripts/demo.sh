#!/usr/bin/env bash
# The board's demonstration: what was built, and what the simulated board holds.
set -euo pipefail
cd "$(dirname "$0")/.."

step() { printf '\n== %s\n' "$*"; }

step "deliverables built into out/"
for dir in out/*/; do
  printf '%s\n' "$dir"
  ls -1 "$dir" | sed 's/^/  /'
done

step "the simulated board"
out/native64/board info

step "the board's ROM image, as the update library and the boot block will find it"
out/native64/romtool inspect out/rom/board.cap | grep -v '^    file'

step "the ROM image booting in QEMU: its test payload writes POST code 0x5A and exits"
post=$(mktemp)
status=0
timeout 30 qemu-system-i386 -M pc -nodefaults -display none -no-reboot -bios out/rom/board.rom \
  -device isa-debugcon,iobase=0x80,chardev=post -chardev file,id=post,path="$post" \
  -device isa-debug-exit,iobase=0xf4,iosize=4 || status=$?
printf 'POST codes: %s, QEMU status %d\n' "$(od -An -tx1 "$post" | tr -d '\n')" "$status"
rm -f "$post"
[ "$status" -eq 33 ]

step "Corvid booting in QEMU: TempRamInit, the SEC core and the PEI stand-in report on the serial port"
status=0
timeout 30 qemu-system-i386 -M pc -nodefaults -display none -no-reboot -bios out/rom/corvid.rom \
  -device pci-testdev,addr=1f.5 -serial stdio -device isa-debug-exit,iobase=0xf4,iosize=4 || status=$?
printf 'QEMU status %d\n' "$status"
[ "$status" -eq 33 ]

printf '\ndemo finished: all steps passed\n'
