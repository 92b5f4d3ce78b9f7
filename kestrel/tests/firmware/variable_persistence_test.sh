#!/bin/sh
# A slice written through the variable mailbox by one process is read back by the next on the
# same state directory:  variable_persistence_test.sh STATE_DIR COMMAND...
# (the probe itself, or wine and the probe).
set -u
dir=$1; shift
rm -rf "$dir" && mkdir -p "$dir"
export BOARD_STATE_DIR="$dir"
failures=0
check() {
  want=$1; shift
  # A Windows program ends its lines with CR LF.
  got=$("$@" 2>&1 | tr -d '\r')
  if [ "$got" != "$want" ]; then echo "FAIL: $*: got '$got', expected '$want'"; failures=$((failures + 1)); fi
}
check 0x00000000 "$@" get CpuSetup 0x40 2
"$@" set CpuSetup 0x40 2 0xBEEF || { echo "FAIL: set exited $?"; failures=$((failures + 1)); }
check 0x0000BEEF "$@" get CpuSetup 0x40 2
check 0x000000BE "$@" get CpuSetup 0x41 1
"$@" set Setup 8 4 0x12345678 || { echo "FAIL: set exited $?"; failures=$((failures + 1)); }
check 0x12345678 "$@" get Setup 8 4
check 0x0000BEEF "$@" get CpuSetup 0x40 2
# A refusal is an error with nothing printed as a value but 0.
"$@" get Setup 0xFFFFFF 1 >/dev/null 2>&1 && { echo "FAIL: a slice outside the variable was read"; failures=$((failures + 1)); }
unset BOARD_STATE_DIR
check 0x00000000 "$@" get CpuSetup 0x40 2
[ $failures -eq 0 ] && echo "variables persisted across processes"
exit $failures
