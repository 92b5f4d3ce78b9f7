#!/bin/sh
# Boots ROM images in QEMU: the test payload behind the reset vector writes its POST code to
# port 0x80 and ends the run through the exit device.
# usage: boot_test.sh ROMTOOL WORKDIR
set -eu
romtool=$1 work=$2
rm -rf "$work" && mkdir -p "$work"

boot() {  # image, expected POST bytes (hex), expected QEMU status
  rm -f "$work/post"
  set +e
  timeout 30 qemu-system-i386 -M pc -nodefaults -display none -no-reboot -bios "$1" \
    -device isa-debugcon,iobase=0x80,chardev=post -chardev file,id=post,path="$work/post" \
    -device isa-debug-exit,iobase=0xf4,iosize=4
  status=$?
  set -e
  post=$(od -An -tx1 "$work/post" | tr -d ' \n')
  if [ "$post" != "$2" ] || [ "$status" -ne "$3" ]; then
    echo "$(basename "$1"): POST '$post' status $status, expected POST '$2' status $3"
    exit 1
  fi
  echo "$(basename "$1"): POST $post, status $status"
}

"$romtool" build -o "$work/payload.rom"
boot "$work/payload.rom" 5a 33
# Another POST code and exit value prove that the bytes run are the ones romtool placed.
"$romtool" build --test-post-code 0x3c --test-exit-code 0x21 -o "$work/other.rom"
boot "$work/other.rom" 3c 67
# The backup copy below does not change where the reset vector leads.
"$romtool" build --backup-copy -o "$work/backup.rom"
boot "$work/backup.rom" 5a 33
