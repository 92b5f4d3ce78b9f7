#!/bin/bash
# make fuzz: runs every harness for FUZZ_SECONDS (default 60) over a copy of its corpus, then
# prints each one's executions and the crashes it found. New inputs and crash files stay under
# build/fuzz-runs/<harness>/. With FUZZ_MERGE=1 the inputs that reach code the committed corpus
# does not are added to fuzz/corpus/<harness> (edges only, not hit counts: the corpora stay small).
# FUZZ_HARNESSES picks some of the harnesses, FUZZ_JOBS how many run at once.
# Exit status: 0 when no harness crashed, 1 otherwise.
set -u
cd "$(dirname "$0")/.." || exit 1
SECONDS_EACH=${FUZZ_SECONDS:-60}
JOBS=${FUZZ_JOBS:-$(nproc)}
HARNESSES=${FUZZ_HARNESSES:-"trace items acpi formats nvram region update romtool knobs state profile units module"}
RUNS=build/fuzz-runs

binary() {
  for preset in fuzz32 fuzz64; do
    [ -x "build/$preset/fuzz/$1_fuzz" ] && { echo "build/$preset/fuzz/$1_fuzz"; return; }
  done
}

# Inputs longer than the fuzzer's default that a harness needs: two whole record blocks, a
# flash top that holds the boot block, an exported profile.
max_len() {
  case $1 in
    nvram) echo 32770 ;;
    profile) echo 8192 ;;
    formats | module) echo 65536 ;;
    *) echo 4096 ;;
  esac
}

# The harnesses that start a board run far fewer inputs a second than the parsers' own: they
# take long inputs from the start instead of growing them slowly.
length_control() {
  case $1 in
    items | formats | update | romtool) echo 0 ;;
    *) echo 100 ;;
  esac
}

run_one() {
  name=$1
  exe=$(binary "$name")
  dir=$RUNS/$name
  rm -rf "$dir" && mkdir -p "$dir/corpus"
  if [ -z "$exe" ]; then
    echo "no binary" >"$dir/log"
    return
  fi
  "$exe" "$dir/corpus" "fuzz/corpus/$name" -max_total_time="$SECONDS_EACH" -max_len="$(max_len "$name")" \
    -len_control="$(length_control "$name")" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$dir/" >"$dir/log" 2>&1
}
export -f run_one binary max_len length_control
export RUNS SECONDS_EACH

echo "fuzzing ${HARNESSES// /, } for ${SECONDS_EACH} s each, $JOBS at a time"
printf '%s\n' $HARNESSES | xargs -P "$JOBS" -I{} bash -c 'run_one {}'

if [ "${FUZZ_MERGE:-0}" = 1 ]; then
  for name in $HARNESSES; do
    exe=$(binary "$name")
    [ -n "$exe" ] || continue
    "$exe" -merge=1 -use_counters=0 -max_len="$(max_len "$name")" "fuzz/corpus/$name" "$RUNS/$name/corpus" \
      >"$RUNS/$name/merge.log" 2>&1
    echo "$name: $(grep -o '[0-9]* new files' "$RUNS/$name/merge.log" | tail -1) added to fuzz/corpus/$name"
  done
fi

crashed=0
printf '%-10s %12s %8s %8s  %s\n' harness executions corpus crashes artifacts
for name in $HARNESSES; do
  dir=$RUNS/$name
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  units=$(ls "$dir/corpus" 2>/dev/null | wc -l)
  artifacts=$(find "$dir" -maxdepth 1 -type f -regextype posix-extended \
    -regex '.*/(crash|leak|timeout|oom|slow-unit)-[^/]*' -printf '%f\n' | sort)
  count=$(printf '%s' "$artifacts" | grep -c . || true)
  [ -z "$(binary "$name")" ] && execs="not built"
  printf '%-10s %12s %8s %8s ' "$name" "${execs:-?}" "$units" "$count"
  for a in $artifacts; do printf ' %s' "$dir/$a"; done
  echo
  [ "$count" -gt 0 ] && crashed=1
done
exit $crashed
