#!/usr/bin/env bash
# make lint: clang-tidy with the repository's .clang-tidy over the sources the native presets
# compile, and shellcheck over the shell scripts. Exit status 0 only when both report nothing.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
jobs=${JOBS:-$(nproc)}
status=0

for preset in native32 native64; do
  commands=build/$preset/compile_commands.json
  if [ ! -f "$commands" ]; then
    echo "lint: $commands is missing: build the $preset preset first" >&2
    exit 2
  fi
  echo "clang-tidy over $preset"
  # The project's own sources; GoogleTest's and the generated files are not ours to change.
  run-clang-tidy -p "build/$preset" -j "$jobs" -quiet \
    "^$PWD/(board|kestrel|tamarack|tools|platform|signing|acpi|freestanding|hostfs|identity|bench)/" \
    >"build/$preset/clang-tidy.log" 2>&1 || status=1
  if grep -E "(warning|error):" "build/$preset/clang-tidy.log"; then status=1; fi
done

echo "shellcheck over the shell scripts"
mapfile -t scripts < <(git ls-files '*.sh')
shellcheck -S warning "${scripts[@]}" || status=1

[ $status -eq 0 ] && echo "lint: clean"
exit $status
