#!/bin/sh
# The host tool's commands, output and exit codes:  tool_test.sh SUBJECT COMMAND...
# (SUBJECT: commands, hardware, held-lock, profiles or all; COMMAND: the tool itself, or wine and
# the tool). Each subject is a test of its own, so that they run side by side.
set -u
subject=${1:-}
case "$subject" in
  commands | hardware | held-lock | profiles | all) shift ;;
  *) echo "usage: tool_test.sh commands|hardware|held-lock|profiles|all COMMAND..." >&2; exit 2 ;;
esac
in_subject() { [ "$subject" = all ] || [ "$subject" = "$1" ]; }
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
  case " $* " in *" --json "*) json_ok "$*" ;; esac
}

# held_lock CODE PATTERN PATTERN ARGS...: expect, in the background with files of its own; the
# pids gather in $held and each exits with its count of failures.
held=''
held_lock() {
  (
    out=$(mktemp) err=$(mktemp) failures=0
    expect "$@"
    rm -f "$out" "$err"
    exit $failures
  ) &
  held="$held $!"
}

# Whatever --json prints parses: one document (list) or one per line (get, set, watch).
json_ok() {
  if ! python3 -c '
import json, sys
text = open(sys.argv[1], encoding="utf-8").read()
try:
    json.loads(text)
except ValueError:
    for line in text.splitlines():
        if line.strip():
            json.loads(line)
' "$out"; then
    echo "FAIL: kestrel $1 printed what is not JSON"; cat "$out"; failures=$((failures + 1))
  fi
}

if in_subject commands; then
expect 0 '^Usage: kestrel \[OPTIONS\] SUBCOMMAND$' '' "$@" --help
expect 0 '^00060001  Item flag .*read-only .*64$' '' "$@" list
expect 0 '^00070005  New CPU Installed .*0\.\.1 .*0$' '' "$@" list
expect 0 '^  {"id":"040600A0","name":null,"flags":"40000000","default":23,' '' "$@" list --json
expect 0 '^00060001  Item flag  64$' '' "$@" get "item FLAG"
expect 0 '^{"id":"00060001","name":"Item flag","status":1,"value":64}$' '' "$@" --json get 0x60001
expect 2 '' 'Item flag (00060001) is read-only' "$@" set 00060001 5 --save --apply
expect 2 '' 'no command given' "$@"
expect 2 '' "unknown command 'frob' (list, get," "$@" frob
expect 2 '' "unknown command 'lsit'; did you mean 'list'?" "$@" lsit
expect 0 '^{"id":"00060001","name":"Item flag","status":1,"value":64}$' '' "$@" get 0x60001 --json
# A file that cannot be written is a failure of the work (1), as in update and romtool.
expect 1 '' 'cannot write /nonexistent/profile.json' "$@" export /nonexistent/profile.json
expect 2 '' "not expected: --frob" "$@" list --frob
expect 2 '' "no item 'Nothing here'" "$@" get "Nothing here"
expect 2 '' "no item '12345678'" "$@" get 12345678
expect 2 '' "malformed value '12abc'" "$@" set "Package C State Limit" 12abc
expect 2 '' "malformed value '0x100000000'" "$@" set "Package C State Limit" 0x100000000
expect 2 '' 'ITEM is required' "$@" get
expect 2 '' 'not expected: --save' "$@" get 00060001 --save
# The dashboard's own options; a server that cannot listen says so before the library loads.
expect 0 '^Usage: kestrel serve' '' "$@" serve --help
expect 2 '' "Could not convert: --port = abc" "$@" serve --port abc
expect 2 '' "--listen takes an IP address, not 'board'" "$@" serve --listen board
expect 1 '' 'cannot listen on 10.255.255.1' "$@" serve --listen 10.255.255.1 --port 0
# serve is one command of the command line: the global options before or after it, --json refused
# (it prints text only), a misspelt word corrected.
expect 1 '' 'cannot listen on 10.255.255.1' "$@" --trace serve --listen 10.255.255.1 --port 0
expect 2 '' 'serve prints text only' "$@" --json serve --port 0
expect 2 '' 'serve prints text only' "$@" serve --port 0 --json
expect 2 '' "unknown command 'serv'; did you mean 'serve'?" "$@" serv --port 0
expect 2 '' 'not expected: extra' "$@" serve extra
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
expect 0 '^10080003  Fast Boot .*Disabled (0), Auto (1) .*0 (Disabled)$' '' "$@" list
expect 0 '^10080003  Fast Boot  1 (Auto)$' '' "$@" set "Fast Boot" auto --save
expect 0 '"value":1,"option":"Fast Boot","effect":"saved for the next start"}$' '' "$@" --json set 10080004 "FAST BOOT" --save
expect 2 '' "malformed value 'Enabled': Fast Boot (10080003) takes Disabled (0), Auto (1)$" "$@" set "Fast Boot" Enabled
# A saved option is in the firmware's variables for the next process on the same state directory.
state=$(mktemp -d)
expect 0 '^10080003  Fast Boot  1 (Auto)$' '' env BOARD_STATE_DIR="$state" "$@" set "Fast Boot" Auto --save
expect 0 '^10080003  Fast Boot  1 (Auto)$' '' env BOARD_STATE_DIR="$state" "$@" get "Fast Boot"
rm -rf "$state"
expect 0 '^10080003  Fast Boot  0 (Disabled)$' '' "$@" get "Fast Boot"

# A lighting switch saved by one process is what the next one reads; the other switch keeps its own.
state=$(mktemp -d)
expect 0 '^13060040  RGB LED S0 Switch  1 (On)$' '' env BOARD_STATE_DIR="$state" "$@" get "RGB LED S0 Switch"
expect 0 '' '' env BOARD_STATE_DIR="$state" "$@" set "RGB LED S0 Switch" 0 --save
expect 0 '^13060040  RGB LED S0 Switch  0 (Off)$' '' env BOARD_STATE_DIR="$state" "$@" get "RGB LED S0 Switch"
expect 0 '^13060044  RGB LED S5 Switch  1 (On)$' '' env BOARD_STATE_DIR="$state" "$@" get 0x13060044
expect 0 '^13060056  LUMO WDL  0$' '' env BOARD_STATE_DIR="$state" "$@" get "LUMO WDL"
rm -rf "$state"
fi
if in_subject hardware; then
# The fan items, group 0x04 in its chain order (the sixteen source lists are internal).
expect 0 '^04070060  AUX1 Fan .*Auto (0), PWM (1), DC (2) .*0 (Auto)$' '' "$@" list
order=$(tr -d '\r' <"$out" | awk '/^04/ {printf "%s ", $1}')
if [ "$order" != "040600A0 04070010 04070070 04070060 04060018 04070078 04070068 040D007D 040D006D 04060022 040D002B 0406002C " ]; then
  echo "FAIL: group 0x04 listed as: $order"; failures=$((failures + 1))
fi
expect 0 '^04070068  AUX1 fan PWM-DC  2$' '' "$@" get "AUX1 fan PWM-DC"
expect 1 '^0406002C  GPU Temperature  status 0 (failed)$' '' "$@" get "GPU Temperature"
# A fan's control mode saved by one process is what the next one reads, and its drive mode follows.
state=$(mktemp -d)
expect 0 '^04070070  SYS Fan  2 (DC)$' '' env BOARD_STATE_DIR="$state" "$@" set "SYS Fan" 2 --save
expect 0 '^04070070  SYS Fan  2 (DC)$' '' env BOARD_STATE_DIR="$state" "$@" get "SYS Fan"
expect 0 '^04070078  SYS fan PWM-DC  2$' '' env BOARD_STATE_DIR="$state" "$@" get 0x04070078
expect 0 '^Chassis Fan 1  *[0-9]* RPM .* RPM  DC$' '' env BOARD_STATE_DIR="$state" "$@" watch --once
expect 0 '^04070060  AUX1 Fan  0 (Auto)$' '' env BOARD_STATE_DIR="$state" "$@" get "AUX1 Fan"
rm -rf "$state"
expect 0 '^04070070  SYS Fan  0 (Auto)$' '' "$@" get "SYS Fan"
# The sensors: one reading each, in its unit, from the board's monitor.
expect 0 '^06020061  +12V  12000 (12.000 V)$' '' "$@" get +12V
expect 0 '^CPU Package  *[0-9.]* °C  *[0-9.]* °C  *[0-9.]* °C  high 180.0 °C$' '' "$@" watch --once
expect 0 '^+12V  *12.000 V  *12.000 V  *12.000 V  10.800 to 13.200 V$' '' "$@" watch --once
expect 0 '^Chassis Fan 1  *[0-9]* RPM .* RPM  auto, PWM$' '' "$@" watch --once
expect 0 '^Chassis Fan 2  *[0-9]* RPM .* RPM  auto, DC$' '' "$@" watch --once
expect 0 '"name":"CPU Fan","status":1,"value":[0-9]*,"reading":[0-9]*,"unit":"RPM","mode":"auto, PWM","low":200,"high":7200,"alarm":false' '' \
  "$@" --json watch --once
expect 0 '"id":"06020062","name":"+5V","status":1,"value":5000,"reading":5.0,"unit":"V","low":4.5,"high":5.5,"alarm":false,"min":5.0,"max":5.0}' '' \
  "$@" --json watch --once
expect 0 '"sample":3' '' "$@" watch --json --count 3 --interval 0.01
if [ "$(grep -c '^Every' "$out")" -ne 0 ] || [ "$(wc -l <"$out")" -ne 3 ]; then
  echo "FAIL: watch --json --count 3 should print three lines"; cat "$out"; failures=$((failures + 1))
fi
expect 0 '' '' "$@" watch --count 2 --interval 0.01
if [ "$(grep -c '^Every 0.01s: kestrel sensors' "$out")" -ne 2 ] || grep -q "$(printf '\033')" "$out"; then
  echo "FAIL: watch into a pipe prints its samples one after another, without terminal codes"; cat "$out"
  failures=$((failures + 1))
fi
# A factory board at rest raises no alarm: the cool board sensor is not too cold, the empty
# optional fan header is shown as such.
expect 0 '^CPU OPT Fan  *0 RPM  .*  min 200 RPM  auto, PWM  (no fan)$' '' "$@" watch --count 2 --interval 0.01
grep -q ALARM "$out" && { echo "FAIL: a board at rest shows an alarm"; cat "$out"; failures=$((failures + 1)); }
expect 0 '' '' "$@" --json watch --once
grep -q '"alarm":true' "$out" && { echo "FAIL: a board at rest shows an alarm"; cat "$out"; failures=$((failures + 1)); }
expect 0 '^+12V  *9\.[0-9]* V  ALARM' '' env BOARD_SET=hwm.rail.12v_mv=9000 "$@" watch --once
# A reading outside its sensor's range is flagged beside it.
expect 0 '^+12V  *9.024 V  ALARM  *9.024 V  *9.024 V  10.800 to 13.200 V$' '' env BOARD_SET=hwm.rail.12v_mv=9024 "$@" watch --once
expect 0 '^CPU  *[0-9.]* °C   ' '' env BOARD_SET=hwm.rail.12v_mv=9024 "$@" watch --once
# --log writes the samples as CSV as they are taken.
log=$(mktemp)
expect 0 '' '' "$@" watch --count 2 --interval 0.01 --log "$log"
[ "$(wc -l <"$log")" -eq 3 ] && head -1 "$log" | grep -q '^time,CPU (°C),CPU Package (°C),' &&
  [ "$(grep -c '^20[0-9-]*T[0-9:]*\.[0-9]*Z,[0-9.]*,' "$log")" -eq 2 ] ||
  { echo "FAIL: watch --log"; cat "$log"; failures=$((failures + 1)); }
rm -f "$log"
expect 1 '' 'cannot write /nonexistent/watch.csv' "$@" watch --once --log /nonexistent/watch.csv
expect 2 '' "not expected: CPU" "$@" watch CPU
expect 2 '' "--count: Value 0 not in range" "$@" watch --count 0
expect 2 '' "--interval: Value x not in range" "$@" watch --interval x
expect 2 '' 'not expected: --once' "$@" list --once

# Core ratios (group 0x03): shown as multipliers from their minimum; a ratio staged for a core
# group and committed with --apply is in the processor's ratio-limit register, which the next
# process on the same state directory reads.
expect 0 '^030600F0  Physical performance core select .*read-only .*0$' '' "$@" list
expect 0 '^03060013  Performance Core Ratio .*read-only .*0\.\.49 (36x to 85x) .*16 (52x)$' '' "$@" list
expect 0 '^030600F9  Default Performance Core Ratio .*readout .*8x to 83x .*44 (52x)$' '' "$@" list
expect 0 '{"id":"03060015","name":"Efficient Core Ratio","status":1,"value":3,"reading":39,"unit":"x"}' '' \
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
# A ratio past the item's range is refused; a bad pair anywhere writes nothing.
expect 2 '' "Performance Core Ratio (03060013) takes 0..49 (36x to 85x), not '300x'" "$@" set "Performance Core Ratio" 300x --apply
expect 2 '' "no item 'Nothing here'" "$@" set 030600F0 1 "Nothing here" 5
expect 2 '' 'set takes items and values' "$@" set 030600F0 1 03060013
# External voltages, set in their units and read back by the next process: the memory rail
# keeps its register on standby power. BCLK is read-only.
state=$(mktemp -d)
expect 0 '^0302001B  DRAM Voltage  40 (1.200 V)$' '' env BOARD_STATE_DIR="$state" "$@" get "tuning:DRAM Voltage"
expect 0 '^0302001B  DRAM Voltage  70 (1.350 V)$' '' env BOARD_STATE_DIR="$state" "$@" set "tuning:DRAM Voltage" 1.35V --save --apply
expect 0 '^0302001B  DRAM Voltage  70 (1.350 V)$' '' env BOARD_STATE_DIR="$state" "$@" get 0302001B
expect 0 '"value":66,"reading":1.33,"unit":"V","effect":"applied to the hardware now; add --save to keep it for the next start"}' '' \
  env BOARD_STATE_DIR="$state" "$@" --json set 0302001B "1330 mV" --apply
# The BCLK item reports no reading of its own: none is made up, whatever the clock runs at.
expect 0 '^03010011  BCLK Frequency  - (the item reports no reading of its own)$' '' env BOARD_STATE_DIR="$state" "$@" get "BCLK Frequency"
expect 0 '^{"id":"03010011","name":"BCLK Frequency","status":1,"value":null,"reading":null,"unit":"MHz","reason":"the item reports no reading of its own"}$' '' \
  env BOARD_SET=bclk.reset_code=12000 "$@" --json get "BCLK Frequency"
expect 2 '' 'BCLK Frequency (03010011) is read-only' env BOARD_STATE_DIR="$state" "$@" set "BCLK Frequency" 102.5MHz --save
rm -rf "$state"
# The load line, the firmware not holding the lock.
expect 0 '^0E080020  CPU Load-line Calibration  3 (Level 4)$' '' "$@" get "CPU Load-line Calibration"
# CPU tuning, ring and voltages: a ratio and a voltage offset set with their units in one process
# are what the processor holds for the next; a voltage item's settings show in their units.
state=$(mktemp -d)
expect 0 '^030600FD  CPU Cache Ratio .*0\.\.77 (8x to 85x) .*32 (40x)$' '' env BOARD_STATE_DIR="$state" "$@" list
expect 0 '^030D0012  Global Core SVID Voltage .*offset 999 (+0 mV), target 0 (none), mode 0 (adaptive)$' '' \
  env BOARD_STATE_DIR="$state" "$@" list
expect 0 '^030600FD  CPU Cache Ratio  42 (50x)$' '' env BOARD_STATE_DIR="$state" "$@" set "CPU Cache Ratio" 50x
expect 0 '^030600FD  CPU Cache Ratio  42 (50x)$' '' env BOARD_STATE_DIR="$state" "$@" get "CPU Cache Ratio"
expect 0 '^030D0012  Global Core SVID Voltage  offset 949 (-50 mV), target 1000 (1250 mV), mode 1 (override)$' '' \
  env BOARD_STATE_DIR="$state" "$@" set "Global Core SVID Voltage" offset=-50mV,target=1.25V,mode=override
expect 0 '"subSettings":\[{"subId":0,"name":"offset","value":949,"reading":-50,"unit":"mV"}' '' \
  env BOARD_STATE_DIR="$state" "$@" --json get 030D0012
expect 0 '^030D0028  Cache SVID Voltage  offset 999 (+0 mV)' '' env BOARD_STATE_DIR="$state" "$@" get 030D0028
rm -rf "$state"
expect 2 '' "value '-1000mV' of offset is out of range (-999 mV to +999 mV)" "$@" set 030D0012 offset=-1000mV
expect 2 '' "no setting 'volts' of Global Core SVID Voltage (offset, target or mode)" "$@" set 030D0012 volts=1
expect 2 '' "value '49x' is not in the unit of offset (mV)" "$@" set 030D0012 offset=49x
expect 1 '' 'item 030600FD reported status 0 (failed)' env BOARD_SET=cpu.oc_locked=true "$@" set "CPU Cache Ratio" 50x

fi
if in_subject held-lock; then
# The firmware keeps the lock: the reading fails rather than showing a stale value. Every item
# read waits out its tries of the lock, seconds in real time under Wine: the checks run side by side.
held_lock 1 "^CPU  *--  .*(status -1 (no result): the firmware held the monitor's lock)$" '' \
  env BOARD_SET=lock.firmware_holds=true "$@" watch --once
held_lock 1 '"reading":null,"unit":"°C","low":35.0,"high":105.0,"alarm":false,"min":null,"max":null,"reason":"status -1' '' \
  env BOARD_SET=lock.firmware_holds=true "$@" --json watch --once
held_lock 1 'status -1 (no result)' "item 06030012 reported status -1 (no result): the firmware held the monitor's lock" \
  env BOARD_SET=lock.firmware_holds=true "$@" get CPU
# The load line under the global lock: with the firmware holding it, no result.
held_lock 1 'status -1 (no result)' 'item 0E080020 reported status -1' env BOARD_SET=lock.firmware_holds=true "$@" \
  get "CPU Load-line Calibration"
for pid in $held; do
  wait "$pid"
  failures=$((failures + $?))
done
fi
if in_subject commands; then
# Finding items: a shared name is refused with its candidates, a near miss gets the closest names,
# GROUP:NAME and ids pick one; get reads several in the order given.
expect 2 '' "'CPU Fan' names 2 items: 04070010 (fans:CPU Fan), 06040013 (sensors:CPU Fan); choose one" "$@" get "CPU Fan"
expect 2 '' "no item 'Fast Bot'; closest: 10080003 (boot:Fast Boot)" "$@" get "Fast Bot"
expect 2 '' "no item 'Fast Bot'" "$@" get CPU "Fast Bot"
[ -s "$out" ] && { echo "FAIL: get read an item before refusing an unknown one"; failures=$((failures + 1)); }
expect 0 '^06040013  CPU Fan  [0-9]* ([0-9]* RPM)$' '' "$@" get "sensors:CPU Fan"
expect 0 '^04070010  CPU Fan  0 (Auto)$' '' "$@" get "FANS:cpu fan"
expect 0 '' '' "$@" get 0x10080003 "06:DRAM Voltage" "lighting:RGB LED S0 Switch"
if [ "$(awk '{print $1}' "$out" | tr '\n' ' ')" != "10080003 06020064 13060040 " ]; then
  echo "FAIL: get reads its items in the order given"; cat "$out"; failures=$((failures + 1))
fi
expect 0 '' '' "$@" --json get CPU "Fast Boot"
[ "$(wc -l <"$out")" -eq 2 ] || { echo "FAIL: --json get prints one line per item"; failures=$((failures + 1)); }

# Values are checked before the first write: a refusal names what the item takes, exits 2, and
# leaves every item as it was.
state=$(mktemp -d)
while IFS='|' read -r item value message; do
  expect 2 '' "$message" env BOARD_STATE_DIR="$state" "$@" set "Fast Boot" Auto "$item" "$value" --save
done <<'CASES'
Fast Boot|7|Fast Boot (10080003) takes Disabled (0), Auto (1), not '7'
RGB LED S0 Switch|9|RGB LED S0 Switch (13060040) takes Off (0), On (1), not '9'
RGB LED S0 Switch|-1|RGB LED S0 Switch (13060040) takes Off (0), On (1), not '-1'
Kivo Overclocking|2|Kivo Overclocking (09080000) takes Auto (0), Manual (1), Profile (3), Memory EPP (5), not '2'
CPU Cache Ratio|90x|CPU Cache Ratio (030600FD) takes 0..77 (8x to 85x), not '90x'
SYS Fan|3|SYS Fan (04070070) takes Auto (0), PWM (1), DC (2), not '3'
Package C State Limit|300|Package C State Limit (0B070062) takes 0..255, not '300'
Package C State Limit|256|Package C State Limit (0B070062) takes 0..255, not '256'
Intel(R) SpeedStep(tm)|7|Intel(R) SpeedStep(tm) (0B070060) takes Disabled (0), Enabled (1), not '7'
CPU|5|CPU (06030012) is a readout: it measures
Item flag|1|Item flag (00060001) is read-only
060600A0|1|060600A0 (060600A0) is read-only: it describes its group
CASES
expect 0 '^10080003  Fast Boot  0 (Disabled)$' '' env BOARD_STATE_DIR="$state" "$@" get "Fast Boot"
expect 0 '^13060040  RGB LED S0 Switch  1 (On)$' '' env BOARD_STATE_DIR="$state" "$@" get "RGB LED S0 Switch"
# Each write says what it did.
expect 0 '^  nothing changed: the item writes its setting only with --save$' '' \
  env BOARD_STATE_DIR="$state" "$@" set "Fast Boot" Auto
expect 0 '^10080003  Fast Boot  0 (Disabled)$' '' env BOARD_STATE_DIR="$state" "$@" get "Fast Boot"
expect 0 '^  saved for the next start$' '' env BOARD_STATE_DIR="$state" "$@" set "Fast Boot" Auto --save
expect 0 '^  applied to the hardware now; not stored for the next start$' '' \
  env BOARD_STATE_DIR="$state" "$@" set "CPU Cache Ratio" 45x
expect 0 '^  nothing changed: add --apply to put it into effect now, --save to keep it for the next start$' '' \
  env BOARD_STATE_DIR="$state" "$@" set 0302001B 1.3V
expect 0 '^  saved for the next start (with or without --save)$' '' env BOARD_STATE_DIR="$state" "$@" set "RGB LED S5 Switch" 0
expect 0 '^13060044  RGB LED S5 Switch  0 (Off)$' '' env BOARD_STATE_DIR="$state" "$@" get "RGB LED S5 Switch"
# A write the item takes and does not keep is read back and reported: the firmware owns LUMO WDL.
expect 1 '^13060056  LUMO WDL  0$' 'item 13060056 reads back 0 after the write, not what was asked' \
  env BOARD_STATE_DIR="$state" "$@" set "LUMO WDL" 1
expect 1 '"readBack":"differs from the value written"}$' '' env BOARD_STATE_DIR="$state" "$@" --json set "LUMO WDL" 1
expect 0 '^13060056  LUMO WDL  0$' '' env BOARD_STATE_DIR="$state" "$@" set "LUMO WDL" 0
rm -rf "$state"

# list filters: by group, by name pattern, by what takes values and by readout.
expect 0 '' '' "$@" list --group sensors
[ "$(grep -vc '^06' "$out")" -eq 1 ] && [ "$(grep -c '^06' "$out")" -eq 13 ] ||
  { echo "FAIL: list --group sensors shows the header and group 0x06"; cat "$out"; failures=$((failures + 1)); }
expect 0 '' '' "$@" list --name 'hot plug*' --group 0B --group boot
[ "$(grep -c '^0B07007[0-5]  Hot Plug [1-6] ' "$out")" -eq 6 ] && [ "$(wc -l <"$out")" -eq 7 ] ||
  { echo "FAIL: list --name selects by pattern"; cat "$out"; failures=$((failures + 1)); }
expect 0 '' '' "$@" list --writable
# The core selects and ratios are flagged read-only for the registrar, yet set takes them.
grep -v '^03060013 \|^03060015 \|^030600F[05] ' "$out" | grep -q 'read-only\|readout\|^..0600A0 ' &&
  { echo "FAIL: list --writable shows items that take no value"; cat "$out"; failures=$((failures + 1)); }
expect 0 '' '' "$@" --json list --readout
[ "$(grep -c '"flags":"[0-9A-F]*"' "$out")" -eq 13 ] ||
  { echo "FAIL: list --readout shows the thirteen sensors"; cat "$out"; failures=$((failures + 1)); }
expect 0 '"id":"10080003","name":"Fast Boot",.*,"group":"boot","writable":true}' '' "$@" --json list --group boot
expect 0 '"id":"06040013","name":"CPU Fan",.*,"group":"sensors","writable":false}' '' "$@" --json list --readout
expect 2 '' "no group 'nosuch'" "$@" list --group nosuch

fi
if in_subject profiles; then
# Profiles: export writes every writable item; diff and import compare and put back; import checks
# the whole profile first and refuses another board's, unknown ids, items that take no value and
# values an item does not take.
state=$(mktemp -d)
profile="$state/profile.json"
expect 0 '' 'items written to' env BOARD_STATE_DIR="$state" "$@" export "$profile"
python3 - "$profile" <<'PY' || { echo "FAIL: the exported profile"; cat "$profile"; failures=$((failures + 1)); }
import json, sys
p = json.load(open(sys.argv[1]))
assert p["profile"] == "kestrel" and p["board"] == "KESTREL-K7-PRO", p
ids = [i["id"] for i in p["items"]]
assert "10080003" in ids and "030D0012" in ids and "0302001B" in ids, ids
assert not {"06030012", "00060001", "03010011", "060600A0"} & set(ids), ids
fast = [i for i in p["items"] if i["id"] == "10080003"][0]
assert fast == {"id": "10080003", "name": "Fast Boot", "value": 0, "reading": "Disabled"}, fast
svid = [i for i in p["items"] if i["id"] == "030D0012"][0]
assert svid["value"] == {"offset": 999, "target": 0, "mode": 0}, svid
PY
expect 0 '' '' env BOARD_STATE_DIR="$state" "$@" set "Fast Boot" Auto "CPU Cache Ratio" 45x \
  "Global Core SVID Voltage" offset=-25mV --save
expect 0 '^10080003  Fast Boot  1 (Auto) -> 0 (Disabled)$' '3 items differ' env BOARD_STATE_DIR="$state" "$@" diff "$profile"
expect 0 '^030D0012  Global Core SVID Voltage  offset 974 (-25 mV), .* -> offset 999 (+0 mV), ' '' \
  env BOARD_STATE_DIR="$state" "$@" diff "$profile"
expect 0 '"id":"030600FD","name":"CPU Cache Ratio","now":"37 (45x)","profile":"32 (40x)"' '' \
  env BOARD_STATE_DIR="$state" "$@" --json diff "$profile"
expect 0 '^10080003  Fast Boot  1 (Auto) -> 0 (Disabled)$' 'dry run: nothing written' \
  env BOARD_STATE_DIR="$state" "$@" import "$profile" --dry-run
expect 0 '^10080003  Fast Boot  1 (Auto)$' '' env BOARD_STATE_DIR="$state" "$@" get "Fast Boot"
# Without --save the settings are not stored, and the import says so.
expect 0 '^  nothing changed: the item writes its setting only with --save$' \
  '2 items written; 1 item not written: --save writes it' env BOARD_STATE_DIR="$state" "$@" import "$profile"
expect 0 '' '1 item differs from the profile' env BOARD_STATE_DIR="$state" "$@" diff "$profile"
expect 0 '^  saved for the next start$' '1 item written' env BOARD_STATE_DIR="$state" "$@" import "$profile" --save
expect 0 '' '0 items differ' env BOARD_STATE_DIR="$state" "$@" diff "$profile"
expect 0 '^10080003  Fast Boot  0 (Disabled)$' '' env BOARD_STATE_DIR="$state" "$@" get "Fast Boot"
# Refused profiles name what is wrong and write nothing, not even their good entries.
expect 0 '' '' env BOARD_STATE_DIR="$state" "$@" set "Fast Boot" Auto --save
expect 0 '' 'nothing written: 1 item differs; --save writes it' env BOARD_STATE_DIR="$state" "$@" import "$profile"
bad="$state/bad.json"
while IFS='|' read -r edit message; do
  python3 - "$profile" "$bad" "$edit" <<'PY'
import json, sys
p = json.load(open(sys.argv[1]))
exec(sys.argv[3])
json.dump(p, open(sys.argv[2], "w"))
PY
  expect 2 '' "$message" env BOARD_STATE_DIR="$state" "$@" import "$bad" --save
  expect 0 '^10080003  Fast Boot  1 (Auto)$' '' env BOARD_STATE_DIR="$state" "$@" get "Fast Boot"
done <<'CASES'
p["board"] = "OTHER-BOARD"|the profile is of board 'OTHER-BOARD', this board is 'KESTREL-K7-PRO'
p["items"].append({"id": "12345678", "name": "Turbo Button"})|items this board does not have: 12345678 (Turbo Button)
p["items"].append({"id": "06030012", "value": 400})|items that take no value: 06030012 (CPU) is a readout
[i.update(value=99) for i in p["items"] if i["id"] == "04070070"]|SYS Fan (04070070) takes Auto (0), PWM (1), DC (2), not '99'
[i.update(value=7) for i in p["items"] if i["id"] == "10080004"]|Boot mode afer G3 (10080004) takes Normal Boot (0), Fast Boot (1), not '7'
[i.update(value={"offset": 5000}) for i in p["items"] if i["id"] == "030D0012"]|offset takes 0..1998, not 5000
p = {"hello": 1}|not a kestrel profile
p = {"profile": "kestrel", "version": "1", "board": 5, "items": [{"id": 12}, {"id": "10080003", "value": "Auto"}]}|the value "Auto" is not a number
p["items"].append(dict(p["items"][0]))|030600FD (CPU Cache Ratio) is in the profile twice$
CASES
printf 'not json' >"$bad"
expect 2 '' "is not JSON" "$@" import "$bad"
expect 2 '' "File does not exist" "$@" diff "$state/none.json"
rm -rf "$state"

fi
[ $failures -eq 0 ] && echo "host tool, $subject: all cases passed"
exit $failures
