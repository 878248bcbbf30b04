# bash completion of vetra-host: commands, their options, the kinds of
# --filter, the orders of --sort, folders for DIR and files for -o, --plugin and
# the other options that take a FILE; names with blanks completed whole.
# Installed as bash-completion/completions/vetra-host; it needs no helper of
# the bash-completion package.

# The word being completed as the shell will pass it: the quotes and the
# backslashes typed around blanks and other special characters taken off
# ("Briefe\ u" and "'Briefe u" are both Briefe u). Read character by
# character rather than through eval, which would run what the word holds.
_vetra_host_dequote() {
  local word="$1" out="" quote="" c i
  for ((i = 0; i < ${#word}; i++)); do
    c="${word:i:1}"
    if [[ "$quote" == "'" ]]; then
      if [[ "$c" == "'" ]]; then quote=""; else out+="$c"; fi
    elif [[ "$quote" == '"' ]]; then
      if [[ "$c" == '"' ]]; then
        quote=""
      elif [[ "$c" == "\\" && "${word:i+1:1}" == [\"\\\$\`] ]]; then
        ((i += 1)); out+="${word:i:1}"
      else
        out+="$c"
      fi
    elif [[ "$c" == "'" || "$c" == '"' ]]; then
      quote="$c"
    elif [[ "$c" == "\\" ]]; then
      ((i += 1)); out+="${word:i:1}"
    else
      out+="$c"
    fi
  done
  printf '%s' "$out"
}

# Files (-f) or folders (-d) whose names start with the word: one reply per
# name, whole, blanks and all; readline quotes them as it inserts them.
_vetra_host_paths() {
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen "$1" -- "$(_vetra_host_dequote "$cur")")
}

_vetra_host() {
  local cur="${COMP_WORDS[COMP_CWORD]}" prev=""
  ((COMP_CWORD > 0)) && prev="${COMP_WORDS[COMP_CWORD - 1]}"
  local commands="set-path get-path list gallery previews check help"
  local global="--plugin --verbose --help --version"

  # The command: the first word after the global options (and --plugin's value).
  local i=1 command=""
  while ((i < COMP_CWORD)); do
    case "${COMP_WORDS[i]}" in
      --plugin) ((i += 2)); continue ;;
      -*) ((i += 1)); continue ;;
      *) command="${COMP_WORDS[i]}"; break ;;
    esac
  done

  case "$prev" in
    --plugin) _vetra_host_paths -f; return ;;
    --filter) COMPREPLY=($(compgen -W "All Documents Spreadsheet Presentation" -- "$cur")); return ;;
    --sort) COMPREPLY=($(compgen -W "name" -- "$cur")); return ;;
    --format) COMPREPLY=($(compgen -W "csv tsv" -- "$cur")); return ;;
    -o | --output | --accept | --write-accept | --snapshot | --since) _vetra_host_paths -f; return ;;
    --user | --jobs | -j | --timeout | --prefer) COMPREPLY=(); return ;;
  esac

  local options="" folders=1
  case "$command" in
    "")
      if [[ "$cur" == -* ]]; then
        COMPREPLY=($(compgen -W "$global" -- "$cur"))
      else
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
      fi
      return ;;
    help) COMPREPLY=($(compgen -W "$commands" -- "$cur")); return ;;
    set-path) options="--user --password --create" ;;
    get-path) options="" folders=0 ;;
    list) options="--create --images --filter --sort --paths --null -0 --json --no-store --format --summary --properties --snapshot --since" ;;
    gallery) options="--output -o --create --filter --sort --no-store" ;;
    previews) options="--force --follow-links --prefer --dry-run -n --jobs -j --timeout --quiet -q" ;;
    check) options="--json --problems --absolute --paths --null -0 --accept --write-accept" ;;
    *) COMPREPLY=(); return ;;
  esac
  if [[ "$cur" == -* ]]; then
    COMPREPLY=($(compgen -W "$options --verbose --help" -- "$cur"))
  elif ((folders)); then
    _vetra_host_paths -d
  fi
}

complete -F _vetra_host vetra-host
