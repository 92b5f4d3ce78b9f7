#!/bin/sh
# Processes sharing a state directory drive one machine: eight `set --save` of different items
# run at once, and every value each wrote is read back afterwards.
# usage: [PEER=KESTREL] parallel_save_test.sh STATE_DIR KESTREL [ARGS...]   (e.g. `wine kestrel.exe`)
# With PEER every second item is written by that program instead (a native one beside Wine's).
set -u
dir=$1
shift
rm -rf "$dir" && mkdir -p "$dir"
export BOARD_STATE_DIR="$dir"
fail() { echo "FAIL: $*"; exit 1; }

items="Hot Plug 1|Hot Plug 2|Hot Plug 3|Hot Plug 4|Hot Plug 5|Hot Plug 6|Native ASPM|PCH DMI ASPM"
IFS='|'
n=0
for item in $items; do
  n=$((n + 1))
  if [ -n "${PEER:-}" ] && [ $((n % 2)) -eq 0 ]; then
    ("$PEER" set "$item" 1 --save >"$dir/out.$n" 2>&1 || echo "exit $?" >>"$dir/out.$n") &
  else
    ("$@" set "$item" 1 --save >"$dir/out.$n" 2>&1 || echo "exit $?" >>"$dir/out.$n") &
  fi
done
wait
n=0
for item in $items; do
  n=$((n + 1))
  grep -q '^exit' "$dir/out.$n" && fail "set '$item' failed: $(cat "$dir/out.$n")"
  got=$("$@" get "$item" 2>&1) || fail "get '$item' failed: $got"
  value=$(echo "$got" | tr -d '\r' | sed 's/ ([^)]*)$//' | awk '{print $NF}')
  [ "$value" = 1 ] || fail "'$item' reads '$got' after its write"
done
echo "$n parallel writes, all read back"
