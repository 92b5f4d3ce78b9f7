#!/bin/bash
# make fuzz: runs every harness for FUZZ_SECONDS (default 60) over a copy of its corpus, then
# prints each one's executions and the crashes it found. New inputs and crash files stay under
# build/fuzz-runs/<harness>/; merge inputs worth keeping into fuzz/corpus/<harness> with
#   build/fuzz64/fuzz/<harness>_fuzz -merge=1 fuzz/corpus/<harness> build/fuzz-runs/<harness>/corpus
# Exit status: 0 when no harness crashed, 1 otherwise.
set -u
cd "$(dirname "$0")/.."
SECONDS_EACH=${FUZZ_SECONDS:-60}
JOBS=${FUZZ_JOBS:-$(nproc)}
HARNESSES=${FUZZ_HARNESSES:-"trace items acpi identity nvram region update romtool"}
RUNS=build/fuzz-runs

binary() {
  for preset in fuzz32 fuzz64; do
    [ -x "build/$preset/fuzz/$1_fuzz" ] && { echo "build/$preset/fuzz/$1_fuzz"; return; }
  done
}

# Inputs longer than the fuzzer's default that a harness needs: two whole record blocks, a
# flash top that holds the boot block.
max_len() {
  case $1 in
    nvram) echo 32770 ;;
    identity) echo 65536 ;;
    *) echo 4096 ;;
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
    -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$dir/" >"$dir/log" 2>&1
}
export -f run_one binary max_len
export RUNS SECONDS_EACH

echo "fuzzing ${HARNESSES// /, } for ${SECONDS_EACH} s each, $JOBS at a time"
printf '%s\n' $HARNESSES | xargs -P "$JOBS" -I{} bash -c 'run_one {}'

crashed=0
printf '%-10s %12s %8s %8s  %s\n' harness executions corpus crashes artifacts
for name in $HARNESSES; do
  dir=$RUNS/$name
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  units=$(ls "$dir/corpus" 2>/dev/null | wc -l)
  artifacts=$(ls "$dir" | grep -E '^(crash|leak|timeout|oom|slow-unit)-' || true)
  count=$(printf '%s' "$artifacts" | grep -c . || true)
  [ -z "$(binary "$name")" ] && execs="not built"
  printf '%-10s %12s %8s %8s  %s\n' "$name" "${execs:-?}" "$units" "$count" "$(echo $artifacts | sed "s|[^ ]*|$dir/&|g")"
  [ "$count" -gt 0 ] && crashed=1
done
exit $crashed
