#!/bin/sh
# The host tool's commands, output and exit codes:  tool_test.sh COMMAND...
# (the tool itself, or wine and the tool).
set -u
failures=0
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

# expect CODE PATTERN(stdout) PATTERN(stderr) ARGS...: an empty pattern checks nothing.
expect() {
  code=$1 want_out=$2 want_err=$3; shift 3
  "$@" >"$out" 2>"$err"
  got=$?
  if [ "$got" -ne "$code" ]; then
    echo "FAIL: kestrel $* exited $got, expected $code"; cat "$out" "$err"; failures=$((failures + 1)); return
  fi
  if [ -n "$want_out" ] && ! grep -q -- "$want_out" "$out"; then
    echo "FAIL: kestrel $*: stdout lacks '$want_out'"; cat "$out"; failures=$((failures + 1))
  fi
  if [ -n "$want_err" ] && ! grep -q -- "$want_err" "$err"; then
    echo "FAIL: kestrel $*: stderr lacks '$want_err'"; cat "$err"; failures=$((failures + 1))
  fi
}

expect 0 '^usage: kestrel' '' "$@" --help
expect 0 '^00060001  Item flag .*read-only .*64$' '' "$@" list
expect 0 '^00070005  New CPU Installed .*0\.\.1 step 1 .*0$' '' "$@" list
expect 0 '^  {"id": "040600A0", "name": null, "flags": "40000000", "default": 23,' '' "$@" list --json
expect 0 '^00060001  Item flag  64$' '' "$@" get "item FLAG"
expect 0 '"id": "00060001", "name": "Item flag", "status": 1, "value": 64}' '' "$@" --json get 0x60001
expect 1 'status 2 (unsupported)' 'item 00060001 reported status 2 (unsupported)' "$@" set 00060001 5 --save --apply
expect 2 '' 'no command given' "$@"
expect 2 '' "unknown command 'frob'" "$@" frob
expect 2 '' "unknown option '--frob'" "$@" list --frob
expect 2 '' "no item 'Nothing here'" "$@" get "Nothing here"
expect 2 '' "no item '12345678'" "$@" get 12345678
expect 2 '' "malformed value '12abc'" "$@" set 00060001 12abc
expect 2 '' "malformed value '0x100000000'" "$@" set 00060001 0x100000000
expect 2 '' 'get takes one item' "$@" get
expect 2 '' '--save and --apply belong to set' "$@" get 00060001 --save
# The dashboard's own options; a server that cannot listen says so before the library loads.
expect 0 '^Usage: kestrel serve' '' "$@" serve --help
expect 2 '' "Could not convert: --port = abc" "$@" serve --port abc
expect 2 '' "--listen takes an IP address, not 'board'" "$@" serve --listen board
expect 1 '' 'cannot listen on 10.255.255.1' "$@" serve --listen 10.255.255.1 --port 0
# A board the driver cannot build: the library does not load, and the tool says so.
expect 3 '' "unknown key 'nosuch'" env BOARD_SET=nosuch=1 "$@" list
# The load's own trace lines, as they happen, in order and without carriage returns.
expect 0 '' '^to initialize item 000600A0$' "$@" --trace get 000600A0
expect 0 '' '^register item 110600A0$' "$@" --trace get 000600A0
built=$(tr -d '\r' <"$err" | grep -c '^to initialize item ')
# A constructor's trace without a line end ("C_OCMR_ITEM_BCLK::...") runs into the next line.
registered=$(tr -d '\r' <"$err" | grep -c 'register \(internal \)\?item ')
if [ "$built" -lt 14 ] || [ "$built" -ne "$registered" ]; then
  echo "FAIL: expected a register line for each of the $built items built"; cat "$err"; failures=$((failures + 1))
fi
# Option items: shown and set by their option texts, in any case; other texts are refused.
expect 0 '^10080003  Fast Boot .*options: Disabled|Auto .*0 (Disabled)$' '' "$@" list
expect 0 '^10080003  Fast Boot  1 (Auto)$' '' "$@" set "Fast Boot" auto
expect 0 '"value": 1, "option": "Fast Boot"}' '' "$@" --json set 10080004 "FAST BOOT"
expect 2 '' "malformed value 'Enabled' (a number or one of the options: Disabled|Auto)" "$@" set "Fast Boot" Enabled
# A saved option is in the firmware's variables for the next process on the same state directory.
state=$(mktemp -d)
expect 0 '^10080003  Fast Boot  1 (Auto)$' '' env BOARD_STATE_DIR="$state" "$@" set "Fast Boot" Auto --save
expect 0 '^10080003  Fast Boot  1 (Auto)$' '' env BOARD_STATE_DIR="$state" "$@" get "Fast Boot"
rm -rf "$state"
expect 0 '^10080003  Fast Boot  0 (Disabled)$' '' "$@" get "Fast Boot"

# A lighting switch saved by one process is what the next one reads; the other switch keeps its own.
state=$(mktemp -d)
expect 0 '^13060040  RGB LED S0 Switch  1$' '' env BOARD_STATE_DIR="$state" "$@" get "RGB LED S0 Switch"
expect 0 '' '' env BOARD_STATE_DIR="$state" "$@" set "RGB LED S0 Switch" 0 --save
expect 0 '^13060040  RGB LED S0 Switch  0$' '' env BOARD_STATE_DIR="$state" "$@" get "RGB LED S0 Switch"
expect 0 '^13060044  RGB LED S5 Switch  1$' '' env BOARD_STATE_DIR="$state" "$@" get 0x13060044
expect 0 '^13060056  LUMO WDL  0$' '' env BOARD_STATE_DIR="$state" "$@" get "LUMO WDL"
rm -rf "$state"
# The fan items, group 0x04 in its chain order (the sixteen source lists are internal).
expect 0 '^04070060  AUX1 Fan .*0\.\.1 step 1 .*0$' '' "$@" list
order=$(tr -d '\r' <"$out" | awk '/^04/ {printf "%s ", $1}')
if [ "$order" != "040600A0 04070010 04070070 04070060 04060018 04070078 04070068 040D007D 040D006D 04060022 040D002B 0406002C " ]; then
  echo "FAIL: group 0x04 listed as: $order"; failures=$((failures + 1))
fi
expect 0 '^04070068  AUX1 fan PWM-DC  2$' '' "$@" get "AUX1 fan PWM-DC"
expect 1 '^0406002C  GPU Temperature  status 0 (failed)$' '' "$@" get "GPU Temperature"
# A fan's control mode saved by one process is what the next one reads, and its drive mode follows.
state=$(mktemp -d)
expect 0 '^04070070  SYS Fan  2$' '' env BOARD_STATE_DIR="$state" "$@" set "SYS Fan" 2 --save
expect 0 '^04070070  SYS Fan  2$' '' env BOARD_STATE_DIR="$state" "$@" get "SYS Fan"
expect 0 '^04070078  SYS fan PWM-DC  2$' '' env BOARD_STATE_DIR="$state" "$@" get 0x04070078
expect 0 '^Chassis Fan 1  *[0-9]* RPM  DC$' '' env BOARD_STATE_DIR="$state" "$@" watch --once
expect 0 '^04070060  AUX1 Fan  0$' '' env BOARD_STATE_DIR="$state" "$@" get "AUX1 Fan"
rm -rf "$state"
expect 0 '^04070070  SYS Fan  0$' '' "$@" get "SYS Fan"
# The sensors: one reading each, in its unit, from the board's monitor.
expect 0 '^06020061  +12V  12000 (12.000 V)$' '' "$@" get +12V
expect 0 '^CPU Package  *[0-9-][0-9.]* °C$' '' "$@" watch --once
expect 0 '^+12V  *12.000 V$' '' "$@" watch --once
expect 0 '^Chassis Fan 1  *[0-9]* RPM  auto, PWM$' '' "$@" watch --once
expect 0 '^Chassis Fan 2  *[0-9]* RPM  auto, DC$' '' "$@" watch --once
expect 0 '"name": "CPU Fan", "status": 1, "value": [0-9]*, "reading": [0-9]*, "unit": "RPM", "mode": "auto, PWM"}' '' \
  "$@" --json watch --once
expect 0 '"id": "06020062", "name": "+5V", "status": 1, "value": 5000, "reading": 5.000, "unit": "V"}' '' \
  "$@" --json watch --once
expect 0 '"sample": 3' '' "$@" watch --json --count 3 --interval 0.01
if [ "$(grep -c '^Every' "$out")" -ne 0 ] || [ "$(wc -l <"$out")" -ne 3 ]; then
  echo "FAIL: watch --json --count 3 should print three lines"; cat "$out"; failures=$((failures + 1))
fi
expect 0 '' '' "$@" watch --count 2 --interval 0.01
if [ "$(grep -c '^Every 0.0s: kestrel sensors' "$out")" -ne 2 ] || grep -q "$(printf '\033')" "$out"; then
  echo "FAIL: watch into a pipe prints its samples one after another, without terminal codes"; cat "$out"
  failures=$((failures + 1))
fi
# The firmware keeps the lock: the reading fails rather than showing a stale value.
expect 1 '^CPU  *-- (no result)$' '' env BOARD_SET=lock.firmware_holds=true "$@" watch --once
expect 1 'status -1 (no result)' 'item 06030012 reported status -1' env BOARD_SET=lock.firmware_holds=true "$@" get CPU
expect 2 '' "watch takes no arguments" "$@" watch CPU
expect 2 '' "--count takes a number of samples from 1, not '0'" "$@" watch --count 0
expect 2 '' "--interval takes a number of seconds from 0.01 to 86400, not 'x'" "$@" watch --interval x
expect 2 '' '--interval, --count and --once belong to watch' "$@" list --once

# Core ratios (group 0x03): shown as multipliers from their minimum; a ratio staged for a core
# group and committed with --apply is in the processor's ratio-limit register, which the next
# process on the same state directory reads.
expect 0 '^030600F0  Physical performance core select .*read-only .*0$' '' "$@" list
expect 0 '^03060013  Performance Core Ratio .*read-only .*36\.\.85 step 1 .*16 (52x)$' '' "$@" list
expect 0 '^030600F9  Default Performance Core Ratio .*readout .*8\.\.83 step 1 .*44 (52x)$' '' "$@" list
expect 0 '"id": "03060015", "name": "Efficient Core Ratio", "status": 1, "value": 3, "reading": 39, "unit": "x"}' '' \
  "$@" --json get "Efficient Core Ratio"
state=$(mktemp -d)
expect 0 '^03060013  Performance Core Ratio  13 (49x)$' '' env BOARD_STATE_DIR="$state" "$@" set \
  "Physical performance core select" 0 "Performance Core Ratio" 49x \
  "Physical performance core select" 255 "Performance Core Ratio" 0 --apply
expect 0 '^03060013  Performance Core Ratio  13 (49x)$' '' env BOARD_STATE_DIR="$state" "$@" get "Performance Core Ratio"
# Staged without the commit: the register keeps the committed ratio.
expect 0 '^03060013  Performance Core Ratio  20 (56x)$' '' env BOARD_STATE_DIR="$state" "$@" set \
  030600F0 0 03060013 20 --apply
expect 0 '^03060013  Performance Core Ratio  13 (49x)$' '' env BOARD_STATE_DIR="$state" "$@" get 03060013
rm -rf "$state"
# A ratio past what a byte holds is refused; a bad pair anywhere writes nothing.
expect 1 'status 0 (failed)' 'item 03060013 reported status 0 (failed)' "$@" set "Performance Core Ratio" 300x --apply
expect 2 '' "no item 'Nothing here'" "$@" set 030600F0 1 "Nothing here" 5
expect 2 '' 'set takes items and values' "$@" set 030600F0 1 03060013
# External voltages and BCLK, set in their units and read back by the next process: the memory
# rail keeps its register on standby power, BCLK is the stored setting.
state=$(mktemp -d)
expect 0 '^0302001B  DRAM Voltage  40 (1.200 V)$' '' env BOARD_STATE_DIR="$state" "$@" get "DRAM Voltage"
expect 0 '^0302001B  DRAM Voltage  70 (1.350 V)$' '' env BOARD_STATE_DIR="$state" "$@" set "DRAM Voltage" 1.35V --save --apply
expect 0 '^0302001B  DRAM Voltage  70 (1.350 V)$' '' env BOARD_STATE_DIR="$state" "$@" get "DRAM Voltage"
expect 0 '"value": 66, "reading": 1.330, "unit": "V"}' '' \
  env BOARD_STATE_DIR="$state" "$@" --json set "DRAM Voltage" "1330 mV" --apply
expect 0 '^03010011  BCLK Frequency  6000 (100.00 MHz)$' '' env BOARD_STATE_DIR="$state" "$@" get "BCLK Frequency"
expect 0 '' '' env BOARD_STATE_DIR="$state" "$@" set "BCLK Frequency" 102.5MHz --save
expect 0 '^03010011  BCLK Frequency  6250 (102.50 MHz)$' '' env BOARD_STATE_DIR="$state" "$@" get "BCLK Frequency"
expect 2 '' "value '1.2V' is not in the unit of BCLK Frequency (MHz)" "$@" set "BCLK Frequency" 1.2V
expect 1 'status 0 (failed)' '' "$@" set "BCLK Frequency" 600MHz --save
rm -rf "$state"
# The load line under the global lock: with the firmware holding it, no result.
expect 0 '^0E080020  CPU Load-line Calibration  3 (Level 4)$' '' "$@" get "CPU Load-line Calibration"
expect 1 'status -1 (no result)' 'item 0E080020 reported status -1' env BOARD_SET=lock.firmware_holds=true "$@" \
  get "CPU Load-line Calibration"
# CPU tuning, ring and voltages: a ratio and a voltage offset set with their units in one process
# are what the processor holds for the next; a voltage item's settings show in their units.
state=$(mktemp -d)
expect 0 '^030600FD  CPU Cache Ratio .*8\.\.85 step 1 .*32 (40x)$' '' env BOARD_STATE_DIR="$state" "$@" list
expect 0 '^030D0012  Global Core SVID Voltage .*offset 999 (+0 mV), target 0 (none), mode 0 (adaptive)$' '' \
  env BOARD_STATE_DIR="$state" "$@" list
expect 0 '^030600FD  CPU Cache Ratio  42 (50x)$' '' env BOARD_STATE_DIR="$state" "$@" set "CPU Cache Ratio" 50x
expect 0 '^030600FD  CPU Cache Ratio  42 (50x)$' '' env BOARD_STATE_DIR="$state" "$@" get "CPU Cache Ratio"
expect 0 '^030D0012  Global Core SVID Voltage  offset 949 (-50 mV), target 1000 (1250 mV), mode 1 (override)$' '' \
  env BOARD_STATE_DIR="$state" "$@" set "Global Core SVID Voltage" offset=-50mV,target=1.25V,mode=override
expect 0 '"subSettings": \[{"subId": 0, "name": "offset", "value": 949, "reading": -50, "unit": "mV"}' '' \
  env BOARD_STATE_DIR="$state" "$@" --json get 030D0012
expect 0 '^030D0028  Cache SVID Voltage  offset 999 (+0 mV)' '' env BOARD_STATE_DIR="$state" "$@" get 030D0028
rm -rf "$state"
expect 2 '' "value '-1000mV' of offset is out of range (-999 mV to +999 mV)" "$@" set 030D0012 offset=-1000mV
expect 2 '' "no setting 'volts' of Global Core SVID Voltage (offset, target or mode)" "$@" set 030D0012 volts=1
expect 2 '' "value '49x' is not in the unit of offset (mV)" "$@" set 030D0012 offset=49x
expect 1 '' 'item 030600FD reported status 0 (failed)' env BOARD_SET=cpu.oc_locked=true "$@" set "CPU Cache Ratio" 50x

[ $failures -eq 0 ] && echo "host tool: all cases passed"
exit $failures
