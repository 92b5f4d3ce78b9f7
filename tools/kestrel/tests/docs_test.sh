#!/bin/bash
# The man pages say what the tools' help says, and the bash completion offers the commands,
# options and items the tools have:  docs_test.sh OUT_DIR (where the tools were delivered).
set -u
out=$1 failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for tool in kestrel update; do
  # A clean page: mandoc finds nothing to warn of, every section a reader looks for is there,
  # and the help's footer stands once.
  lint=$(mandoc -Tlint -W warning "$out/man/man1/$tool.1" 2>&1)
  [ -z "$lint" ] || fail "mandoc -Tlint on $tool.1: $lint"
  for section in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS 'EXIT STATUS' ENVIRONMENT FILES EXAMPLES; do
    grep -qx "\.SH $section" "$out/man/man1/$tool.1" || fail "$tool.1 has no $section section"
  done
  page=$(MANWIDTH=200 man -l "$out/man/man1/$tool.1" 2>&1) || fail "man cannot show $tool.1"
  # Every option of the help is on the page.
  for option in $("$out/$tool" --help | grep -o -- '--[a-z][a-z0-9-]*' | sort -u); do
    grep -q -- "$option" <<<"$page" || fail "$tool.1 lacks $option"
  done
done
page=$(MANWIDTH=200 man -l "$out/man/man1/kestrel.1")
for command in list get set watch export import diff metrics serve; do
  grep -q "^   $command\$" <<<"$page" || fail "kestrel.1 lacks the details of $command"
  grep -q "Usage: kestrel $command" <<<"$page" || fail "kestrel.1 lacks the usage of $command"
done
grep -q -- '--dry-run' <<<"$page" || fail "kestrel.1 lacks the options of import"
[ "$(grep -c 'ITEM is an item' "$out/man/man1/kestrel.1")" -eq 1 ] || fail "kestrel.1 repeats the help's footer"
grep -q 'BOARD_STATE_DIR' <<<"$page" || fail "kestrel.1 lacks its environment"
grep -q 'KESTREL_UPDATE_STATE' <<<"$(man -l "$out/man/man1/update.1")" || fail "update.1 lacks its environment"

# complete TOOL WORD...: what completion offers for the last word, separated by |.
complete_words() {
  (
    # shellcheck source=/dev/null
    . "$out/completion/$(basename "$1")"
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    if [ "$(basename "$1")" = kestrel ]; then _kestrel; else _update; fi
    printf '%s|' "${COMPREPLY[@]}"
  )
}
expect() {
  got=$(complete_words "${@:2}")
  [ "$got" = "$1" ] || fail "completing '${*:2}' offers '$got', not '$1'"
}
expect 'list|get|set|watch|export|import|diff|metrics|serve|' "$out/kestrel" ''
expect '--interval|' "$out/kestrel" watch --in
expect '--port|' "$out/kestrel" serve --po
expect '--save|' "$out/kestrel" set --s
expect '--help|--save|--apply|--dry-run|--version|--trace|--json|' "$out/kestrel" import x --
expect 'Fast\ Boot|' "$out/kestrel" get Fast
# Items in any case and as GROUP:NAME; for set only the items that take values, then the values
# the item takes by name; files where a command takes one.
expect 'Fast\ Boot|' "$out/kestrel" get fast
expect 'sensors:CPU\ Fan|' "$out/kestrel" get 'sensors:cpu\ f'
expect 'fans:CPU\ Fan|fans:CPU\ fan\ PWM-DC|' "$out/kestrel" get FANS:cpu
expect 'CPU\ Cache\ Ratio|CPU\ C\ states|' "$out/kestrel" set 'cpu\ c'
expect 'Disabled|Auto|' "$out/kestrel" set '"Fast Boot"' ''
expect 'DC|' "$out/kestrel" set 'SYS\ Fan' d
expect 'Auto|' "$out/kestrel" set 'Fast\ Boot' Disabled 'sys\ fan' A
files=$(mktemp -d)
touch "$files/board-newer.cap" "$files/settings.json"
expect "$files/settings.json|" "$out/kestrel" import "$files/se"
expect "$files/settings.json|" "$out/kestrel" watch --log "$files/se"
expect "$files/board-newer.cap|" "$out/update" check "$files/bo"
rm -rf "$files"
expect '10080003|10080004|' "$out/kestrel" --json get 1008
expect 'sensors|' "$out/kestrel" list --group se
expect 'info|' "$out/update" in
# update's commands and options as its help lists them: each once, and only option names.
commands=$("$out/update" --help | awk 'tolower($0) ~ /^(sub)?commands:$/ {on = 1; next} /^[A-Za-z].*:$/ {on = 0} on && /^  [a-z]/ {printf "%s|", $1}')
expect "$commands" "$out/update" ''
expect '--caller-id|' "$out/update" --call
expect '--skip-board-check|--selected-regions|--skip-layout-check|--set-ftm-active|' "$out/update" check --s

[ $failures -eq 0 ] && echo "man pages and completion: all cases passed"
exit $failures
