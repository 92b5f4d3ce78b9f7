#!/bin/sh
# Parses ROM images and capsules with UEFIExtract, a parser written elsewhere, and fails on any
# message it prints. UEFIExtract exits 0 whatever it finds, so its output is what counts; the
# report must also show every firmware volume of the layout where the region table puts it.
# usage: uefiextract_check.sh ROMTOOL WORKDIR IMAGE...
set -eu
romtool=$1 work=$2
shift 2
rm -rf "$work" && mkdir -p "$work"
status=0
for image in "$@"; do
  name=$(basename "$image")
  cp "$image" "$work/$name"
  (cd "$work" && UEFIExtract "$name" report >"$name.messages" 2>&1) || { echo "$name: UEFIExtract failed"; status=1; }
  # For this capsule kind the parser always notes that a signature over the capsule would not
  # survive edits: a remark about the format, not a fault of the image.
  problems=$(grep -v -e '^parseCapsule: .* capsule signature may become invalid after image modifications$' \
    -e '^[[:space:]]*$' "$work/$name.messages" || true)
  if [ -n "$problems" ]; then
    echo "$name: UEFIExtract reports:"
    echo "$problems"
    status=1
  fi
  report="$work/$name.report.txt"
  if [ ! -s "$report" ]; then
    echo "$name: no report written"
    status=1
    continue
  fi
  base=0
  [ "$(stat -c %s "$image")" -eq 16781312 ] && base=4096
  "$romtool" inspect "$image" | awk '/^  0x[0-9A-F]+ 0x[0-9A-F]+ [A-Z_]+ +(firmware|variable)/ {print $1, $3}' >"$work/$name.volumes"
  while read -r offset region; do
    expected=$(printf '%08X' $((offset + base)))
    grep -Eq "^ Volume +\| [A-Za-z0-9]+ +\| $expected \|" "$report" || { echo "$name: no volume at $expected ($region)"; status=1; }
  done <"$work/$name.volumes"
  grep -q "Volume Top File" "$report" || { echo "$name: no volume top file"; status=1; }
  [ -s "$work/$name.volumes" ] || { echo "$name: romtool inspect listed no volumes"; status=1; }
  [ $status -eq 0 ] && echo "$name: clean, $(wc -l <"$work/$name.volumes") volumes where the layout puts them"
done
exit $status
