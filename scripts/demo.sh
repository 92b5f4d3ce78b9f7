#!/usr/bin/env bash
# The board's demonstration: what was built, and what the simulated board holds.
set -euo pipefail
cd "$(dirname "$0")/.."

step() { printf '\n== %s\n' "$*"; }

step "deliverables built into out/"
for dir in out/*/; do
  printf '%s\n' "$dir"
  ls -1 "$dir" | sed 's/^/  /'
done

step "the simulated board"
out/native64/board info

printf '\ndemo finished: all steps passed\n'
