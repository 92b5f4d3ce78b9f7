# bash completion for kestrel and update, from their own help texts, so that it completes the
# commands and options each tool has now. kestrel also completes item names and ids, from list.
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
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}

_kestrel() {
  local cur=${COMP_WORDS[COMP_CWORD]} tool=${COMP_WORDS[0]} command
  command=$(_kestrel_command "$tool")
  if [[ $cur == -* ]]; then
    _kestrel_complete_words "$(_kestrel_options "$tool" "$command")" "$cur"
    return
  fi
  case $command in
    "") _kestrel_complete_words "$(_kestrel_help_words "$tool" | grep -v '^-')" "$cur" ;;
    get | set)
      # Ids and names from list; a name with spaces is offered quoted.
      local IFS=$'\n' names
      names=$("$tool" list 2>/dev/null | awk 'NR > 1 { name = substr($0, 11); sub(/  .*/, "", name); print $1; if (name != "-") print name }')
      COMPREPLY=($(compgen -W "$names" -- "${cur//\\ / }"))
      COMPREPLY=("${COMPREPLY[@]// /\\ }")
      ;;
    list)
      case ${COMP_WORDS[COMP_CWORD - 1]} in
        --group) _kestrel_complete_words "$(printf '%s\n' interface tuning fans sensors preset power vrm boot watchdog lighting)" "$cur" ;;
      esac
      ;;
    export | import | diff) COMPREPLY=($(compgen -f -- "$cur")) ;;
    metrics)
      case ${COMP_WORDS[COMP_CWORD - 1]} in
        --textfile) COMPREPLY=($(compgen -d -- "$cur")) ;;
        --history) COMPREPLY=($(compgen -f -- "$cur")) ;;
      esac
      ;;
  esac
}

complete -F _kestrel kestrel
complete -F _update update
