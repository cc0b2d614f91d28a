#!/bin/bash
# The shell completions: both offer every option the program has (as its
# --help lists them) and no other, and bash completes options, values, file
# names and the directory operand.
#
#   completion_test.sh TARVEX
set -u
bin=$1
here=$(realpath "$(dirname "$0")")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check_eq() { [ "$2" = "$3" ] || fail "$1: expected [$3], got [$2]"; }

options=$("$bin" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
check_eq "bash: the options" "$(grep -o -- '--[a-z][a-z-]*' "$here/tarvex.bash" | sort -u)" "$options"
check_eq "zsh: the options" "$(grep -o -- '--[a-z][a-z-]*' "$here/_tarvex" | sort -u)" "$options"
zsh -n "$here/_tarvex" || fail "zsh: syntax"
bash -n "$here/tarvex.bash" || fail "bash: syntax"

# What bash offers for a command line typed up to its end, as bash splits it
# into words: one per line, sorted.
offers() {
  bash -c '
    . /usr/share/bash-completion/bash_completion
    . "$1"
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="${*}"
    COMP_LINE=${COMP_LINE// = /=}
    COMP_POINT=${#COMP_LINE}
    _tarvex tarvex "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}" | sort' _ "$here/tarvex.bash" "$@" 2>/dev/null
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/sub" "$work/sub2"
touch "$work/snap.json.gz" "$work/notes"
cd "$work" || exit 1
nl=$'\n'
# words (split at spaces; "_" is an empty word) | what is offered ("," between)
while IFS='|' read -r words want; do
  # shellcheck disable=SC2086
  set -- $words
  args=()
  for w in "$@"; do [ "$w" = _ ] && args+=("") || args+=("$w"); done
  check_eq "bash: tarvex ${words//_/}" "$(offers tarvex "${args[@]}")" "${want//,/$nl}"
done <<TABLE
--exp|--export-format=
--no-c|--no-color,--no-config
--exclude-|--exclude-caches,--exclude-from=,--exclude-kernfs
--export-format _|ncdu,tarvex
--export-format = n|ncdu
-f _|notes,snap.json.gz,sub,sub2
--output = s|snap.json.gz,sub,sub2
--exclude-from = no|notes
_|sub,sub2
-x s|sub,sub2
-j _|
--version _|
TABLE

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "completions passed"
