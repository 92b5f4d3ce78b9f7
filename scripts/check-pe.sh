#!/bin/sh
# Checks a PE file's interface as objdump reads it:
#   check-pe.sh FILE [--imports DLL...] [--exports NAME...]
# Each list must match exactly (order does not matter; DLL names compare without case).
set -eu
file=$1; shift
mode=
want_imports=; want_exports=; check_imports=no; check_exports=no
for arg in "$@"; do
  case $arg in
    --imports) mode=imports; check_imports=yes ;;
    --exports) mode=exports; check_exports=yes ;;
    *) if [ "$mode" = imports ]; then want_imports="$want_imports $arg"; else want_exports="$want_exports $arg"; fi ;;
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
[ $status -eq 0 ] && echo "$file: interface as expected"
exit $status
