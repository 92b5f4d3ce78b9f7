#!/bin/sh
# The global lock from a process of its own:  global_lock_probe_test.sh COMMAND...
# (the probe itself, or wine and the probe). A free lock is taken; one the firmware holds for
# ever is given up after the tries.
set -u
failures=0
check() {
  want=$1; shift
  # A Windows program ends its lines with CR LF.
  got=$("$@" 2>&1 | tr -d '\r')
  if [ "$got" != "$want" ]; then echo "FAIL: $*: got '$got', expected '$want'"; failures=$((failures + 1)); fi
}
unset BOARD_STATE_DIR
check 1 env BOARD_SET= "$@" lock 3000
check 0 env BOARD_SET=lock.firmware_holds=true "$@" lock 5
# Under Wine the board inside Halvek.dll acts only while the driver is called, and the attempts
# sleep without calling it: a release scheduled meanwhile would never come.
[ "$1" = wine ] ||
  check 1 env "BOARD_SET=lock.firmware_holds=true;lock.firmware_release_ms=20" "$@" lock 3000
[ $failures -eq 0 ] && echo "global lock taken, and given up, as expected"
exit $failures
