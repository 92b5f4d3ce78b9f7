#!/usr/bin/env bash
# The whole board working end to end, on a fresh board: the firmware images, the boot in QEMU,
# the item library under Wine, a firmware update with both updaters, and the updated flash
# booting with the settings kept. Each step says what it does; the run ends with a summary and
# exits 0 only when every step passed.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
root=$PWD
work=$root/build/demo
rm -rf "$work/state" "$work/files" && mkdir -p "$work/state" "$work/files" || exit 1
files=$work/files

# The board every step drives: a fresh state directory whose flash starts as the current firmware.
export BOARD_STATE_DIR=$work/state
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The system fan's control mode (group 0x04) and a boot option (group 0x10).
FAN_ITEM="SYS Fan" FAN_VALUE=1
SETUP_ITEM="Fast Boot" SETUP_VALUE=Auto

results=()
failed=0
step() { printf '\n== %s\n' "$1"; current=$1; }
pass() { results+=("PASS  $current"); }
fail() {
  printf '!! %s\n' "$*"
  results+=("FAIL  $current: $*")
  failed=$((failed + 1))
}
indent() { sed 's/^/   /'; }
win32() { (cd "$root/out/win32" && wine "./$1" "${@:2}"); }
win64() { (cd "$root/out/win64" && wine "./$1" "${@:2}"); }

# boot IMAGE LOG: QEMU runs the image until the PEI stand-in ends it (status 33) or 30 s pass.
# The board's CMOS reaches the emulated machine through its firmware configuration device.
boot() {
  local cmos=$files/cmos.bin status=0
  out/native64/board cmos export "$cmos" || return 1
  timeout 30 qemu-system-i386 -M pc -nodefaults -display none -no-reboot -bios "$1" \
    -device pci-testdev,addr=1f.5 -serial "file:$2" -device isa-debug-exit,iobase=0xf4,iosize=4 \
    -fw_cfg name=opt/kestrel/cmos,file="$cmos" || status=$?
  tr -d '\r' <"$2" >"$2.txt"
  return $((status == 33 ? 0 : 1))
}

step "build: the ROM image of the current firmware (01.04) and the capsule of the newer one (01.05)"
if out/native64/romtool inspect out/rom/board.rom >"$files/inspect.txt" &&
  out/native64/romtool inspect out/rom/board-newer.cap >"$files/inspect-cap.txt"; then
  grep -E '^(identity|  level|  version|NVRAM records|boot block|  primary|  PEI core)' "$files/inspect.txt" | indent
  head -4 "$files/inspect-cap.txt" | indent
  pass
else
  fail "romtool cannot read the images in out/rom (did the rom preset build?)"
fi

step "boot the current firmware in QEMU (the board's flash: board.rom and the firmware's variables): Corvid, FSP-T, the SEC core and the PEI stand-in report on the serial port"
if out/native64/board flash export "$files/current.rom" && boot "$files/current.rom" "$files/boot-current"; then
  grep -E '^(FSP-T: (TempRamInit|temporary)|SEC: (temporary RAM|IDT|time stamp counter|calling)|PEI: (firmware|hand-off accepted|CMOS|FV_US|NVRAM holds))' \
    "$files/boot-current.txt" | indent
  grep -q 'version 01.04' "$files/boot-current.txt" && pass || fail "the boot did not report firmware 01.04"
else
  tail -5 "$files/boot-current.txt" | indent
  fail "the current image did not reach the PEI stand-in"
fi

step "Kestrel under Wine: kestrel.exe loads Kestrel.dll and lists the catalogue"
if win32 kestrel.exe list >"$files/list.txt" 2>"$files/list.err"; then
  printf '   %d items; the first ones:\n' "$(grep -c '^[0-9A-F]\{8\} ' "$files/list.txt")"
  head -6 "$files/list.txt" | indent
  pass
else
  cat "$files/list.err" | indent
  fail "kestrel.exe list failed"
fi

step "Kestrel under Wine: one sample of the sensors (watch --once)"
if win32 kestrel.exe watch --once >"$files/watch.txt" 2>&1; then
  head -12 "$files/watch.txt" | indent
  pass
else
  indent <"$files/watch.txt"
  fail "kestrel.exe watch --once failed"
fi

step "Kestrel under Wine: set $FAN_ITEM to $FAN_VALUE and \"$SETUP_ITEM\" to $SETUP_VALUE, both with --save"
if win32 kestrel.exe set "$FAN_ITEM" "$FAN_VALUE" --save >"$files/set.txt" 2>&1 &&
  win32 kestrel.exe set "$SETUP_ITEM" "$SETUP_VALUE" --save >>"$files/set.txt" 2>&1; then
  indent <"$files/set.txt"
  pass
else
  indent <"$files/set.txt"
  fail "a set was refused"
fi
win32 kestrel.exe get "$FAN_ITEM" >"$files/fan-before.txt" 2>&1
win32 kestrel.exe get "$SETUP_ITEM" >"$files/setup-before.txt" 2>&1

step "the firmware sees the saved settings: boot the board's flash, its variables in the NVRAM store"
variables() { grep '^PEI: NVRAM variable' "$1"; }
if out/native64/board flash export "$files/saved.rom" && boot "$files/saved.rom" "$files/boot-saved"; then
  diff <(variables "$files/boot-current.txt") <(variables "$files/boot-saved.txt") | grep '^>' | sed 's/^> //' | indent
  if variables "$files/boot-saved.txt" >/dev/null &&
    ! cmp -s <(variables "$files/boot-current.txt") <(variables "$files/boot-saved.txt"); then
    pass
  else
    fail "the boot shows no changed variable"
  fi
else
  fail "the board's flash did not boot"
fi

for bits in 32 64; do
  step "update.exe ($bits-bit) checks the newer capsule, then installs it with its progress bar"
  updater=win$bits
  # The second updater installs the version the first one did: the updater asks for that in words.
  again=$([ $bits = 64 ] && echo --allow-reinstall)
  if $updater update.exe check "$root/out/rom/board-newer.cap" >"$files/check$bits.txt" 2>&1 &&
    $updater update.exe update $again "$root/out/rom/board-newer.cap" >"$files/update$bits.txt" 2>"$files/bar$bits.txt"; then
    indent <"$files/check$bits.txt"
    tr '\r' '\n' <"$files/bar$bits.txt" | grep -v '^$' | awk 'NR == 1 || /100 ?%/' | tail -2 | indent
    indent <"$files/update$bits.txt"
    grep -q '100 \?%' "$files/bar$bits.txt" && pass || fail "the progress bar did not reach 100 %"
  else
    cat "$files/check$bits.txt" "$files/update$bits.txt" "$files/bar$bits.txt" 2>/dev/null | tail -5 | indent
    fail "update.exe ($bits-bit) refused or failed"
  fi
done

step "read the flash back (update.exe read-back) and compare it with the newer image"
if win32 update.exe read-back "$files/read-back.rom" >"$files/read-back.txt" 2>&1; then
  indent <"$files/read-back.txt"
  # Above the ME region the flash is the newer image except the carried BSA_ data and the
  # merged NVRAM record block; the ME region is not read back.
  differing=$(cmp -l -i 0x500000 "$files/read-back.rom" out/rom/board-newer.rom | wc -l)
  printf '   %d bytes above the ME region differ from board-newer.rom (carried BSA_ data, merged NVRAM records)\n' \
    "$differing"
  version=$(grep -aoE '\$BOOTEFI\$' "$files/read-back.rom" | head -1)
  [ -n "$version" ] && [ "$differing" -lt 8192 ] && pass || fail "the flash read back is not the newer image"
else
  indent <"$files/read-back.txt"
  fail "read-back failed"
fi

step "export the board's flash from its state directory and boot it in QEMU: the newer firmware runs"
if out/native64/board flash export "$files/updated.rom" && boot "$files/updated.rom" "$files/boot-updated"; then
  grep -E '^(SEC: temporary RAM|PEI: (firmware|hand-off accepted|CMOS|FV_US|NVRAM holds))' "$files/boot-updated.txt" | indent
  if grep -q 'version 01.05' "$files/boot-updated.txt" && ! grep -q 'did not finish' "$files/boot-updated.txt"; then
    pass
  else
    fail "the updated flash did not report firmware 01.05 with a finished update"
  fi
else
  tail -5 "$files/boot-updated.txt" 2>/dev/null | indent
  fail "the updated flash did not boot"
fi

step "the saved settings survived the update: in the updated flash's NVRAM store and through Kestrel"
win32 kestrel.exe get "$FAN_ITEM" >"$files/fan-after.txt" 2>&1
win32 kestrel.exe get "$SETUP_ITEM" >"$files/setup-after.txt" 2>&1
cat "$files/fan-after.txt" "$files/setup-after.txt" | indent
if ! variables "$files/boot-updated.txt" >/dev/null 2>&1 ||
  ! cmp -s <(variables "$files/boot-saved.txt") <(variables "$files/boot-updated.txt"); then
  fail "the variables the updated flash boots with differ from the ones saved before the update"
elif cmp -s "$files/fan-before.txt" "$files/fan-after.txt" && cmp -s "$files/setup-before.txt" "$files/setup-after.txt" &&
  grep -q "($SETUP_VALUE)" "$files/setup-after.txt"; then
  printf '   the updated flash boots with the same %d variables as before the update\n' \
    "$(variables "$files/boot-updated.txt" | wc -l)"
  pass
else
  fail "a setting read after the update differs from what was saved"
fi

step "the dashboard: kestrel.exe serve under Wine prints its URL; a script reads the firmware, the sensors and the fans through its JSON API"
serve_log=$files/serve.txt
(cd "$root/out/win32" && exec wine ./kestrel.exe serve --port 0 --history "$files/history.jsonl") >"$serve_log" 2>&1 &
serve_pid=$!
url=
for _ in $(seq 1 120); do
  url=$(head -1 "$serve_log" | grep -o '^http://[^ ]*')
  [ -n "$url" ] && break
  sleep 0.5
done
if [ -n "$url" ]; then
  printf '   %s\n' "$url"
  /usr/bin/python3 - "${url%%/\?*}" <<'PY' | indent
import json, sys, urllib.request
base = sys.argv[1]
get = lambda path: urllib.request.urlopen(base + path, timeout=60).read()
print("page: %d bytes of HTML" % len(get("/")))
firmware = json.loads(get("/api/v1/firmware"))["installed"]
print("firmware: version %s of %s" % (firmware["version"], firmware["date"]))
for s in json.loads(get("/api/v1/sensors"))["sensors"][1:5]:
    print("sensor: %-14s %s %s" % (s["name"], s["reading"], s["unit"]))
for f in json.loads(get("/api/v1/fans"))["fans"]:
    print("fan: %-14s %s RPM, %s, %s" % (f["name"], f["speed"], f["controlText"], f["drive"]))
PY
  status=$?
  kill "$serve_pid" 2>/dev/null
  wait "$serve_pid" 2>/dev/null
  printf '   what it served:\n'
  grep -E '^(GET|POST) ' "$serve_log" | indent
  if [ "$status" -eq 0 ] && grep -q '^GET /api/v1/firmware 200$' "$serve_log"; then pass; else fail "the dashboard's API did not answer"; fi
else
  kill "$serve_pid" 2>/dev/null
  tail -5 "$serve_log" | indent
  fail "kestrel.exe serve printed no URL"
fi

printf '\n== summary (files in %s)\n' "$files"
printf '%s\n' "${results[@]}"
if [ "$failed" -eq 0 ]; then
  printf 'demo finished: all %d steps passed\n' "${#results[@]}"
  exit 0
fi
printf 'demo finished: %d of %d steps failed\n' "$failed" "${#results[@]}"
exit 1
