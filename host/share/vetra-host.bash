# bash completion of vetra-host: commands, their options, the kinds of
# --filter, the orders of --sort, folders for DIR and files for -o and --plugin.
# Installed as bash-completion/completions/vetra-host; it needs no helper of
# the bash-completion package.

_vetra_host() {
  local cur="${COMP_WORDS[COMP_CWORD]}" prev=""
  ((COMP_CWORD > 0)) && prev="${COMP_WORDS[COMP_CWORD - 1]}"
  local commands="set-path get-path list gallery previews check help"
  local global="--plugin --verbose --help"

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
    --plugin) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --filter) COMPREPLY=($(compgen -W "All Documents Spreadsheet Presentation" -- "$cur")); return ;;
    --sort) COMPREPLY=($(compgen -W "name" -- "$cur")); return ;;
    --format) COMPREPLY=($(compgen -W "csv tsv" -- "$cur")); return ;;
    -o | --output | --accept | --write-accept) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --user | --jobs | -j | --timeout) COMPREPLY=(); return ;;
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
    help) COMPREPLY=($(compgen -W "${commands% help}" -- "$cur")); return ;;
    set-path) options="--user --password --create" ;;
    get-path) options="" folders=0 ;;
    list) options="--create --images --filter --sort --paths --json --no-store --format --summary" ;;
    gallery) options="--output -o --create --sort --no-store" ;;
    previews) options="--force --dry-run -n --jobs -j --timeout --quiet -q" ;;
    check) options="--json --problems --absolute --paths --null -0 --accept --write-accept" ;;
    *) COMPREPLY=(); return ;;
  esac
  if [[ "$cur" == -* ]]; then
    COMPREPLY=($(compgen -W "$options --verbose --help" -- "$cur"))
  elif ((folders)); then
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -d -- "$cur"))
  fi
}

complete -F _vetra_host vetra-host
