#!/bin/bash
# End-to-end test of -f in a real terminal (tmux, 120 x 30): a snapshot in
# gzip form, in plain JSON, and through standard input (the keys then come
# from the terminal), each browsed without a scan and left with q.
#
#   e2e_test.sh TARVEX
set -u -f
bin=$(realpath "$1")
dir=$(mktemp -d /tmp/tarvex-cli-e2e.XXXXXX)
sock="tarvex-cli-e2e-$$"
export LC_ALL=C.UTF-8 LANG=C.UTF-8
# shellcheck source=term/e2e_lib.sh
. "$(dirname "$0")/../term/e2e_lib.sh"
trap e2e_cleanup EXIT

# Runs the shell command line CMD in a new session NAME; its status and the
# terminal settings before and after go beside it.
start() {
  session=$1
  local work="$dir/$session"
  mkdir -p "$work"
  cat >"$work/run.sh" <<SCRIPT
export TERM=tmux-256color LANG=C.UTF-8 LC_ALL=C.UTF-8
cd "$dir"
stty -g >"$work/stty.before"
$2
rc=\$?
# The settings first: the status tells the test that both are there.
stty -g >"$work/stty.after"
echo \$rc >"$work/status"
exec sleep 600
SCRIPT
  tmux_ new-session -d -s "$session" -x 120 -y 30 "bash $work/run.sh"
}

# --- a tree, its snapshots, and then a change the snapshots do not see -----
T="$dir/tree"
mkdir -p "$T/sub"
truncate -s 300000 "$T/big.bin"
truncate -s 5000 "$T/sub/inner.bin"
truncate -s 2000 "$T/gone.txt"
"$bin" -o "$dir/snap.gz" "$T" || fail "-o snap.gz"
"$bin" -o - "$T" >"$dir/snap.json" || fail "-o -"
rm "$T/gone.txt"

title=" tarvex test ~ Use the arrow keys to navigate, press ? for help"
# name | command line
while IFS='|' read -r name cmd; do
  start "$name" "$cmd"
  wait_row 0 "$title" || continue
  check_eq "$name: path row" "$(row 1)" " --- $T"
  screen_text | grep -qF "$T/gone.txt" || fail "$name: the snapshot's tree is not shown"
  check_eq "$name: rows" "$(screen_text | grep -c "$T/")" 3
  key Down
  key Right
  wait_row 1 " --- $T/sub"
  screen_text | grep -qF "$T/sub/inner.bin" || fail "$name: sub's entry"
  key Left
  wait_row 1 " --- $T"
  key q
  wait_file "$dir/$name/status" || continue
  check_eq "$name: status" "$(cat "$dir/$name/status")" 0
  check_eq "$name: terminal settings" "$(cat "$dir/$name/stty.after")" "$(cat "$dir/$name/stty.before")"
done <<TABLE
gzip|"$bin" -f snap.gz
plain|"$bin" --file snap.json
stdin|cat snap.gz | "$bin" -f -
TABLE

e2e_finish "tarvex -f"
