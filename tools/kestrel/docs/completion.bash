# bash completion for kestrel and update, from their own help texts, so that it completes the
# commands and options each tool has now. kestrel also completes item ids and names in any case,
# GROUP:NAME, and the values an item takes, from list; files where a command takes one.
# Installed as completion/kestrel and completion/update; source it, or put it where
# bash-completion looks (/usr/share/bash-completion/completions).

# The commands of a help text (the first word of each line in its commands section) and the
# options anywhere in it.
_kestrel_help_words() {
  "$1" "${@:2}" --help 2>/dev/null | awk '
    /^[A-Za-z][A-Za-z ]*:$/ { section = tolower($0); next }
    section ~ /^(sub)?commands:$/ && /^  [a-z]/ { print $1 }
    /^ +-/ {
      # The option names stand before the first run of two spaces: "  -n,--interval SECONDS  ...".
      names = $0; sub(/^ +/, "", names); sub(/  .*$/, "", names)
      n = split(names, parts, /[, ]/)
      for (k = 1; k <= n; k++) if (parts[k] ~ /^--?[A-Za-z]/ && !seen[parts[k]]++) print parts[k]
    }'
}

# The options a command takes: its own, then the tool's, which may stand after it too.
_kestrel_options() {
  { [[ -n $2 ]] && _kestrel_help_words "$1" "$2"; _kestrel_help_words "$1"; } | grep '^-' | awk '!seen[$0]++'
}

# The words typed so far that name a command of the tool.
_kestrel_command() {
  local tool=$1 commands word
  commands=" $(_kestrel_help_words "$tool" | grep -v '^-' | tr '\n' ' ') "
  for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
    [[ $commands == *" $word "* ]] && { echo "$word"; return; }
  done
}

# Files and folders, names with spaces kept whole.
_kestrel_complete_files() {
  mapfile -t COMPREPLY < <(compgen -f -- "$1")
}

_kestrel_complete_words() {
  local IFS=$'\n'
  COMPREPLY=($(compgen -W "$1" -- "$2"))
}

_update() {
  local cur=${COMP_WORDS[COMP_CWORD]} tool=${COMP_WORDS[0]} command
  command=$(_kestrel_command "$tool")
  if [[ $cur == -* ]]; then
    _kestrel_complete_words "$(_kestrel_options "$tool" "$command")" "$cur"
  elif [[ -z $command ]]; then
    _kestrel_complete_words "$(_kestrel_help_words "$tool" | grep -v '^-')" "$cur"
  else
    _kestrel_complete_files "$cur"
  fi
}

# One line per named item, from list --json: id, group, name, the names of its values and
# whether set takes values for it, by tabs.
_kestrel_items() {
  "$1" --json list 2>/dev/null | sed -n \
    's/^ *{"id":"\([0-9A-F]*\)","name":"\([^"]*\)".*"values":"\([^"]*\)","group":"\([^"]*\)","writable":\([a-z]*\)}.*/\1\t\4\t\2\t\3\t\5/p'
}

# Words that start with what was typed, in any case (as kestrel finds items), spaces escaped.
_kestrel_complete_any_case() {
  local word typed=${2//\\ / } IFS=$'\n'
  COMPREPLY=()
  for word in $1; do
    [[ ${word,,} == "${typed,,}"* ]] && COMPREPLY+=("${word// /\\ }")
  done
}

# An item as get and set take it: its id, its name, or GROUP:NAME once a colon was typed; for
# set (a third argument) only the items that take values.
_kestrel_complete_item() {
  local tool=$1 cur=$2 writable=${3:-} candidates
  candidates=$(_kestrel_items "$tool" | awk -F '\t' -v colon="${cur//[^:]/}" -v writable="$writable" '
    writable && $5 != "true" { next }
    colon { print $2 ":" $3; next }
    { print $1; print $3 }')
  _kestrel_complete_any_case "$candidates" "$cur"
}

# The values an item takes by name (list's VALUES: "Disabled (0), Auto (1)").
_kestrel_complete_value() {
  local tool=$1 item=${2//\\ / } cur=$3 values
  item=${item//[\"\']/}
  values=$(_kestrel_items "$tool" | awk -F '\t' -v item="$item" '
    { name = tolower($3); key = tolower(item); sub(/^[a-z]*:/, "", key) }
    tolower($1) == tolower(item) || name == key {
      n = split($4, parts, /, /)
      for (k = 1; k <= n; k++) if (parts[k] ~ / \([0-9]+\)$/) { sub(/ \([0-9]+\)$/, "", parts[k]); print parts[k] }
    }')
  _kestrel_complete_any_case "$values" "$cur"
}

_kestrel() {
  local cur=${COMP_WORDS[COMP_CWORD]} previous=${COMP_WORDS[COMP_CWORD - 1]} tool=${COMP_WORDS[0]} command
  command=$(_kestrel_command "$tool")
  if [[ $cur == -* ]]; then
    _kestrel_complete_words "$(_kestrel_options "$tool" "$command")" "$cur"
    return
  fi
  case $command in
    "") _kestrel_complete_words "$(_kestrel_help_words "$tool" | grep -v '^-')" "$cur" ;;
    get) _kestrel_complete_item "$tool" "$cur" ;;
    set)
      # ITEM VALUE pairs: the words after set that are no options, counted.
      local word seen=0 after=
      for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
        [[ -n $after && $word != -* ]] && ((seen++))
        [[ $word == set ]] && after=1
      done
      if ((seen % 2)); then _kestrel_complete_value "$tool" "$previous" "$cur"; else _kestrel_complete_item "$tool" "$cur" writable; fi
      ;;
    list)
      case $previous in
        --group) _kestrel_complete_words "$(printf '%s\n' interface tuning fans sensors preset power vrm boot watchdog lighting)" "$cur" ;;
      esac
      ;;
    watch) [[ $previous == --log ]] && _kestrel_complete_files "$cur" ;;
    export | import | diff) _kestrel_complete_files "$cur" ;;
    metrics)
      case $previous in
        --textfile) COMPREPLY=($(compgen -d -- "$cur")) ;;
        --history) _kestrel_complete_files "$cur" ;;
      esac
      ;;
  esac
}

complete -F _kestrel kestrel
complete -F _update update
