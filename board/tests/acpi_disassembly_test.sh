#!/bin/sh
# The tables the board publishes, dumped from its memory, go through an independent ACPI
# disassembler, which must read every one of them without errors or warnings; in each DSDT
# form it must find the names the firmware publishes. (This iasl reads no root pointer from a
# binary file, so the RSDP is checked by the board's own tests.)
set -eu
tool=$1
dir=$2
for form in "true true" "false false" "true false" "false true"; do
  set -- $form
  rm -rf "$dir" && mkdir -p "$dir"
  BOARD_SET="acpi.publish_kpfb=$1;acpi.publish_anvm=$2" "$tool" acpi-dump "$dir" >/dev/null
  for table in "$dir"/rsdt.dat "$dir"/facp.dat "$dir"/facs.dat "$dir"/dsdt.dat; do
    out=$(cd "$dir" && iasl -d "$(basename "$table")" 2>&1) || { echo "$out"; exit 1; }
    if echo "$out" | grep -Eiq "error|warning|invalid|checksum"; then
      echo "iasl on $(basename "$table"):"; echo "$out"; exit 1
    fi
  done
  grep -q 'Name (RAMB, 0x7FFE0000)' "$dir/dsdt.dsl"
  if [ "$1" = true ]; then grep -q 'Name (KPFB, ' "$dir/dsdt.dsl"; else ! grep -q KPFB "$dir/dsdt.dsl"; fi
  if [ "$2" = true ]; then grep -q 'Name (ANVM, ' "$dir/dsdt.dsl"; else ! grep -q ANVM "$dir/dsdt.dsl"; fi
  grep -q 'SMI Command Port : 000000B2' "$dir/facp.dsl"
  grep -q 'PM1A Event Block Address : 00001800' "$dir/facp.dsl"
done
echo "iasl disassembled every table in all four forms"
