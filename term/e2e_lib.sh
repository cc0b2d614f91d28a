# shellcheck shell=bash disable=SC2154  # $sock and $dir come from the test
# Helpers of the end-to-end tests (term/, tui/ and cli/e2e_test.sh), which
# source this file: a tmux server of their own, checks that count failures,
# and reading, typing into and waiting on the session named by $session.
# The test sets $sock (the server's name) and $dir (its work folder).

tmux_() { tmux -L "$sock" -f /dev/null "$@"; }
# Ends the server and removes its socket file, which it leaves behind, and
# the work folder.
e2e_cleanup() {
  tmux_ kill-server >/dev/null 2>&1
  rm -f "${TMUX_TMPDIR:-/tmp}/tmux-$(id -u)/$sock"
  rm -rf "$dir"
}

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check_eq() { [ "$2" = "$3" ] || fail "$1: expected [$3], got [$2]"; }
# Says how it went, naming the run $1, and ends the test with that.
e2e_finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed ($1)"
    exit 1
  fi
  echo "e2e passed ($1)"
}

session=""
screen_text() { tmux_ capture-pane -p -t "$session"; }
screen_styled() { tmux_ capture-pane -p -e -t "$session"; }
row() { screen_text | sed -n "$(($1 + 1))p"; }
key() { tmux_ send-keys -t "$session" "$@"; }
flag() { tmux_ display-message -p -t "$session" "#{$1}"; }
# Waits (at most ten seconds) until the screen holds the text.
wait_for() {
  for _ in $(seq 100); do
    screen_text | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  fail "$session: timed out waiting for [$1]"
  screen_text
  return 1
}
# Waits until row N reads exactly TEXT (trailing blanks aside).
wait_row() {
  for _ in $(seq 100); do
    [ "$(row "$1")" = "$2" ] && return 0
    sleep 0.1
  done
  fail "$session: row $1: expected [$2], got [$(row "$1")]"
  return 1
}
wait_file() {
  for _ in $(seq 100); do
    [ -e "$1" ] && return 0
    sleep 0.1
  done
  fail "$session: timed out waiting for $1"
  return 1
}
