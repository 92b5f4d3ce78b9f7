#!/bin/sh
# Checks a PE file's interface as objdump reads it:
#   check-pe.sh FILE [--imports DLL...] [--exports NAME...] [--functions-from DLL NAME...]
# Each list must match exactly (order does not matter; DLL names compare without case), except
# --functions-from: every function imported from DLL must be one of the NAMEs.
set -eu
file=$1; shift
mode=
want_imports=; want_exports=; check_imports=no; check_exports=no
functions_dll=; want_functions=; check_functions=no
for arg in "$@"; do
  case $arg in
    --imports) mode=imports; check_imports=yes ;;
    --exports) mode=exports; check_exports=yes ;;
    --functions-from) mode=functions; check_functions=yes ;;
    *) case $mode in
         imports) want_imports="$want_imports $arg" ;;
         functions) if [ -z "$functions_dll" ]; then functions_dll=$arg; else want_functions="$want_functions $arg"; fi ;;
         *) want_exports="$want_exports $arg" ;;
       esac ;;
  esac
done
dump=$(objdump -p "$file")
sorted() { printf '%s\n' $1 | sed '/^$/d' | sort; }
status=0
if [ $check_imports = yes ]; then
  have=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort)
  want=$(sorted "$(printf '%s' "$want_imports" | tr 'A-Z' 'a-z')")
  if [ "$have" != "$want" ]; then
    printf 'imports of %s:\n%s\nexpected:\n%s\n' "$file" "$have" "$want"; status=1
  fi
fi
if [ $check_exports = yes ]; then
  have=$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort)
  want=$(sorted "$want_exports")
  if [ "$have" != "$want" ]; then
    printf 'exports of %s:\n%s\nexpected:\n%s\n' "$file" "$have" "$want"; status=1
  fi
fi
if [ $check_functions = yes ]; then
  # The rows under "DLL Name: X" up to the blank line: hint, then the name.
  have=$(printf '%s\n' "$dump" | awk -v dll="$(printf '%s' "$functions_dll" | tr 'A-Z' 'a-z')" '
    /DLL Name:/ { name = tolower($3); inside = (name == dll); next }
    inside && /^[[:space:]]*$/ { inside = 0; next }
    inside && /^[[:space:]]*[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+[^[:space:]]+/ { print $3 }' | sort)
  want=$(sorted "$want_functions")
  extra=$(printf '%s\n' "$have" | sed '/^$/d' | while read -r f; do printf '%s\n' "$want" | grep -qx "$f" || echo "$f"; done)
  if [ -n "$extra" ]; then
    printf 'functions imported by %s from %s beyond the allowed ones:\n%s\n' "$file" "$functions_dll" "$extra"; status=1
  fi
fi
[ $status -eq 0 ] && echo "$file: interface as expected"
exit $status
