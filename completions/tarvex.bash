# bash completion for tarvex: its options, a file name where an option
# takes one, and a directory for the operand. Installed where
# bash-completion loads it on first use.

_tarvex() {
  local cur prev words cword split
  _init_completion -s || return

  case $prev in
    -o | --output | -f | --file | --exclude-from | --html | --compare)
      _filedir
      return
      ;;
    --export-format)
      COMPREPLY=($(compgen -W 'tarvex ncdu' -- "$cur"))
      return
      ;;
    --exclude | -j | --threads | --html-detail | --growth-report | -h | --help | --version)
      return
      ;;
  esac
  $split && return

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '--output= --file= --one-file-system --exclude=
      --exclude-from= --exclude-caches --exclude-kernfs --threads= --read-only
      --disk-usage --names --html= --html-detail= --export-format= --no-color
      --no-config --compare= --growth-report --help --version' -- "$cur"))
    [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
    return
  fi
  _filedir -d
}
complete -F _tarvex tarvex
