#!/bin/sh
# Boots a ROM image with Corvid in QEMU and checks what the run shows: the POST codes on port
# 0x80, the text on the serial port and the status of the exit device.
# usage: boot_test.sh CASE ROM_DIR IMAGE_DIR CORVID_MODULE WORKDIR
set -eu
case=$1 rom=$2 images=$3 corvid=$4 work=$5
rm -rf "$work" && mkdir -p "$work"
serial=$work/serial post=$work/post

# boot MACHINE IMAGE SECONDS [QEMU options]: runs until the exit device, a reset or the time-out
# (status 124 from timeout: the machine stayed in a loop).
boot() {
  machine=$1 image=$2 seconds=$3
  shift 3
  set +e
  timeout "$seconds" qemu-system-i386 -M "$machine" -bios "$image" -nodefaults -display none -no-reboot \
    -serial file:"$serial" -device isa-debugcon,iobase=0x80,chardev=post -chardev file,id=post,path="$post" \
    -device isa-debug-exit,iobase=0xf4,iosize=4 "$@"
  status=$?
  set -e
  touch "$serial" "$post"
  posts=$(od -An -tx1 "$post" | tr -d ' \n')
}

fail() {
  echo "FAIL: $*"
  echo "--- POST codes: '$posts', status $status; serial:"
  cat "$serial"
  exit 1
}
expect_status() { [ "$status" -eq "$1" ] || fail "status $status, expected $1"; }
expect_posts() { [ "$posts" = "$1" ] || fail "POST codes '$posts', expected '$1'"; }
expect_line() { grep -qxF -- "$1" "$serial" || fail "no serial line '$1'"; }
expect_no_line() { ! grep -qF -- "$1" "$serial" || fail "unexpected serial text '$1'"; }
field() { sed -n "s/^$1//p" "$serial" | head -n 1; }

# The 32-bit word of an image at a physical address (the flash ends at 4 GB).
image_word() { od -An -tx4 -j $(($2 - 0xFF000000)) -N4 "$1" | tr -d ' '; }
symbol() { nm "$corvid" | awk -v s="$1" '$3 == s { print $1 }'; }

# TempRamInit was entered with frame N of the module: the frame holds the return address into
# the module and the UPD block of the same number, at the distance the module was linked with.
expect_frame() {
  number=$1 copy=$2
  line=$(field 'FSP-T: TempRamInit ')
  [ -n "$line" ] || fail "TempRamInit did not report its frame"
  set -- $line  # frame ADDR return ADDR UPD ADDR
  frame=$((0x$2)) upd=$((0x$6))
  linked_frame=$((0x$(symbol "temp_ram_init_frame_$number")))
  linked_upd=$((0x$(symbol "fsp_t_upd_$number")))
  [ $((upd - frame)) -eq $((linked_upd - linked_frame)) ] || fail "TempRamInit was not given frame $number"
  base=$((frame - linked_frame))
  [ $(((base >> 16) & 0xFF)) -eq $((copy)) ] || fail "frame $number is not in the copy at ..${copy#0x}...."
  expect_line "FSP-T: UPD microcode ff590400 size 000ffc00, code 00000000 size 01000000"
}

# The hand-off as the SEC core received it and the PEI stand-in printed it, for the copy whose
# boot firmware volume is BFV.
expect_hand_off() {
  image=$1 bfv=$2 pointers=$3 processors=${4:-1}
  pei=$(image_word "$image" $((0xFFFFFFE0 - pointers)))
  expect_line "SEC: temporary RAM 00800000-00840000, boot firmware volume $bfv, PEI core $pei"
  [ "$(image_word "$image" $((0xFFFFFFFC - pointers)))" = "$bfv" ] || fail "the image's volume pointer is not $bfv"
  tsc=$(field 'SEC: time stamp at reset ')
  case "$tsc" in
    [0-9a-f]*", $processors processor(s)") ;;
    *) fail "time stamp and processor count '$tsc'" ;;
  esac
  [ "$(grep -c '^SEC: processor [0-9]* self-test 00000000$' "$serial")" -eq "$processors" ] ||
    fail "expected $processors self-test word(s) of 0"
  hz=$(field 'SEC: time stamp counter ' | sed 's/ Hz$//')
  [ "${hz:-0}" -gt 0 ] || fail "the clock measurement against the ACPI timer gave '$hz'"
  expect_line "SEC: IDT at $(field 'SEC: IDT at ' | cut -c1-8), limit 271"
  expect_line "PEI: hand-off DataSize 36"
  expect_line "PEI: BootFirmwareVolumeBase $bfv BootFirmwareVolumeSize 00100000"
  expect_line "PEI: TemporaryRamBase 00800000 TemporaryRamSize 00040000"
  expect_line "PEI: PeiTemporaryRamBase 00800000 PeiTemporaryRamSize 00020000"
  expect_line "PEI: StackBase 00820000 StackSize 00020000"
  grep -qx "PEI: PPI 0 flags 80000010 52888eae-5b10-47d0-a87f-b822aba0caf4 at [0-9a-f]*" "$serial" ||
    fail "no PEI-core-location PPI ending the list"
  expect_line "PEI: PEI core volume $bfv"
  expect_line "PEI: hand-off accepted"
}

# The run stopped in the boot block's endless loop after its last POST code.
expect_stopped() {
  expect_status 124
  expect_posts 0304
  expect_no_line "SEC:"
}

SPI_FUNCTION="-device pci-testdev,addr=1f.5"  # register 0xDC reads 0: no top swap
PRIMARY=0xFF BACKUP=0xB5 BACKUP_OFFSET=$((0x4A0000))
case $case in
  ColdBootTopSwapReadsSet)
    # No function at 0:31.5 reads all ones: top swap, the primary volume (size 0), frame 3.
    # With one processor QEMU leaves the logical processor count in CPUID leaf 1 at 0, which
    # counts as 1: one self-test word.
    boot pc "$rom/corvid.rom" 30
    expect_status 33
    expect_posts 0304
    expect_frame 3 $PRIMARY
    expect_line "FSP-T: power-management I/O at 1800 on 01.3"
    expect_hand_off "$rom/corvid.rom" fff00000 0
    ;;
  ColdBootWithSpiFunction)
    boot pc "$rom/corvid.rom" 30 $SPI_FUNCTION
    expect_status 33
    expect_posts 0304
    expect_frame 1 $PRIMARY
    expect_hand_off "$rom/corvid.rom" fff00000 0
    ;;
  ColdBootTwoProcessors)
    boot pc "$rom/corvid.rom" 30 -smp 2,sockets=1,cores=2 $SPI_FUNCTION
    expect_status 33
    expect_hand_off "$rom/corvid.rom" fff00000 0 2
    ;;
  WarmResetForcesHardReset)
    # q35's host bridge reports its PCI Express base at once: the boot block asks for a hard
    # reset, which ends the run before any POST code.
    # QEMU's log of the code it ran tells the reset request apart from a triple fault, which
    # would end the run the same way.
    boot q35 "$rom/corvid.rom" 30 -d in_asm,int -D "$work/qemu.log"
    expect_status 0
    expect_posts ""
    expect_no_line "FSP-T"
    grep -A1 'movw     \$0xcf9, %dx' "$work/qemu.log" | grep -q 'outb     %al, %dx' || fail "no write to port 0xCF9 ran"
    grep -B3 'movw     \$0xcf9, %dx' "$work/qemu.log" | grep -q 'movb     \$6, %al' || fail "the value written to 0xCF9 is not 6"
    ! grep -q 'check_exception' "$work/qemu.log" || fail "the processor faulted"
    ;;
  BackupCopyRunsWithMarker)
    boot pc "$rom/corvid-backup.rom" 30 $SPI_FUNCTION
    expect_status 33
    expect_posts 0304
    expect_frame 2 $BACKUP
    expect_hand_off "$rom/corvid-backup.rom" ffa60000 $BACKUP_OFFSET
    ;;
  NoMarkerStaysInPrimary)
    boot pc "$images/no-marker.rom" 30 $SPI_FUNCTION
    expect_status 33
    expect_frame 1 $PRIMARY
    expect_hand_off "$images/no-marker.rom" fff00000 0
    ;;
  VolumeWithoutExtensionHeader)
    boot pc "$images/no-ext-header.rom" 30 $SPI_FUNCTION
    expect_status 33
    expect_frame 1 $PRIMARY
    ;;
  MicrocodeNotFoundContinues)
    boot pc "$images/no-microcode.rom" 30 $SPI_FUNCTION
    expect_status 33
    expect_line "FSP-T: temporary RAM 00800000-00840000, status 8000000e"
    expect_hand_off "$images/no-microcode.rom" fff00000 0
    ;;
  TempRamInitFailureStops)
    boot pc "$images/failing.rom" 3 $SPI_FUNCTION
    expect_stopped
    expect_line "FSP-T: temporary RAM 00800000-00840000, status 80000007"
    ;;
  DamagedVolumeStops | DamagedHeaderStops | MissingHeaderStops)
    image=$(echo "$case" | sed 's/Stops$//; s/Damaged/damaged-/; s/Missing/missing-/' | tr 'A-Z' 'a-z')
    boot pc "$images/$image.rom" 3 $SPI_FUNCTION
    expect_stopped
    expect_no_line "FSP-T"
    ;;
  ExceptionPrintsRegisterDump)
    boot pc "$images/exception.rom" 3 $SPI_FUNCTION
    expect_status 124
    expect_line "!!!! IA32 Exception Type - 06(#UD - Invalid Opcode)  CPU Apic ID - 00000000 !!!!"
    [ "$(grep -c '^!!!! IA32 Exception' "$serial")" -eq 1 ] || fail "the dump itself faulted"
    grep -q "^EIP  - [0-9a-f]\{8\}, CS  - 00000010, EFLAGS - [0-9a-f]\{8\}$" "$serial" || fail "no EIP line"
    for start in "EAX  - " "ESP  - " "DS   - 00000018" "CR0  - " "GDTR - " "IDTR - " "FXSAVE_STATE - "; do
      grep -qF -- "$start" "$serial" || fail "no register line with '$start'"
    done
    expect_no_line "PEI: entered"
    ;;
  TopSwapWithoutVolumeBelowUsesPrimary)
    # The lowered address holds no volume: the primary one serves, and the frame is still 3.
    boot pc "$images/top-swap-no-volume.rom" 30
    expect_status 33
    expect_frame 3 $PRIMARY
    expect_hand_off "$images/top-swap-no-volume.rom" fff00000 0
    ;;
  TopSwapTakesVolumeBelow)
    # FV_FSP_M starts at the lowered address: it is taken, and holds no FSP header file.
    boot pc "$images/top-swap-volume.rom" 3
    expect_stopped
    expect_no_line "FSP-T"
    ;;
  TopSwapClearIgnoresBlockSize)
    boot pc "$images/top-swap-volume.rom" 30 $SPI_FUNCTION
    expect_status 33
    expect_frame 1 $PRIMARY
    ;;
  *)
    echo "unknown case $case"
    exit 2
    ;;
esac
echo "$case: POST '$posts', status $status"
