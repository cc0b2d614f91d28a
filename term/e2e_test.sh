#!/bin/bash
# End-to-end test of the toolkit in a real terminal: runs term_demo in tmux
# and checks that it draws, decodes keys as tmux sends them, ends on Ctrl-C
# with status 0 (and on SIGTERM by that signal) and leaves the terminal as it
# found it: same stty settings, main screen, cursor visible.
#
#   e2e_test.sh TERM_DEMO TERM_TYPE
set -u
demo=$(realpath "$1")
term_type=$2
dir=$(mktemp -d)
sock="term-e2e-$$"
# shellcheck source=term/e2e_lib.sh
. "$(dirname "$0")/e2e_lib.sh"
trap e2e_cleanup EXIT
session=e2e

# Without a terminal the demo fails at once with status 2 and a reason.
"$demo" </dev/null >"$dir/out" 2>"$dir/err"
check_eq "status without a terminal" "$?" 2
grep -q "not a terminal" "$dir/err" || fail "no reason on stderr: $(cat "$dir/err")"

cat >"$dir/run.sh" <<SCRIPT
export TERM=$term_type LANG=C.UTF-8 LC_ALL=C.UTF-8
cd "$dir"
printf 'BEFORE-MARK\n'
stty -g >before
"$demo"
s=\$?
stty -g >after1
# Written aside and renamed: whoever sees the file sees the whole status.
echo \$s >status1.part
mv status1.part status1
sh -c 'echo \$\$ >pid; exec "$demo"'
s=\$?
stty -g >after2
echo \$s >status2.part
mv status2.part status2
printf 'AFTER-MARK\n'
exec sleep 600
SCRIPT

tmux_ new-session -d -s e2e -x 120 -y 30 "bash $dir/run.sh"

# --- first run: draw, keys, dialog, input field, Ctrl-C ---
wait_for "term demo ~" || exit 1
check_eq "alternate screen while running" "$(flag alternate_on)" 1
check_eq "cursor hidden on the list" "$(flag cursor_flag)" 0
check_eq "row 2" "$(row 2)" " 📁 item 0"
check_eq "row 3 drawn literally" "$(row 3)" " 📄 [red]not a style[-] ␛[31mescape␇ bad� byte"
# White is bright white (107) with 16 colours or more, plain white (47) below.
selected=$'\e\\[30m\e\\[107m'
[ "$term_type" = xterm ] && selected=$'\e\\[30m\e\\[47m'
tmux_ capture-pane -p -e -t e2e | sed -n 3p | grep -q "$selected" ||
  fail "selected row not black on white: $(tmux_ capture-pane -p -e -t e2e | sed -n 3p | cat -v)"

for pair in "Down:Down" "Home:Home" "End:End" "C-Left:Ctrl+Left" "M-Right:Alt+Right" \
            "S-Left:Shift+Left" "C-S-Right:Ctrl+Shift+Right" "M-b:Alt+b" "BTab:Backtab" "PPage:PgUp"; do
  key "${pair%%:*}"
  wait_for "--- key: ${pair#*:}" || true
done

key '?'
wait_for "Press q, Enter, Esc key to return" || true
# 8 lines and an empty row: a box of 44 x 15 at column 38, row 7.
check_eq "dialog top" "$(row 7)" "$(printf '%38s' '')╔══════════════════════════════════════════╗"
check_eq "dialog text" "$(row 9)" "$(printf '%38s' '')║   term demo                              ║"
key q
wait_for "term demo ~" || true

key i
wait_for "Input Path:" || true
check_eq "cursor shown in the input field" "$(flag cursor_flag)" 1
key -l "hello world"
key C-Left
key -l "X"
key Home
key -l "A"
key End M-BSpace
key -l "there"
key Enter
wait_for "input: Ahello there" || true
check_eq "cursor hidden again" "$(flag cursor_flag)" 0

key C-c
wait_file "$dir/status1" || exit 1
check_eq "status after Ctrl-C" "$(cat "$dir/status1")" 0
check_eq "stty after Ctrl-C" "$(cat "$dir/after1")" "$(cat "$dir/before")"

# --- second run: ended by SIGTERM from outside ---
wait_file "$dir/pid" || exit 1
wait_for "term demo ~" || exit 1
kill -TERM "$(cat "$dir/pid")"
wait_file "$dir/status2" || exit 1
check_eq "status after SIGTERM" "$(cat "$dir/status2")" 143
check_eq "stty after SIGTERM" "$(cat "$dir/after2")" "$(cat "$dir/before")"
wait_for "AFTER-MARK" || true
check_eq "main screen back" "$(flag alternate_on)" 0
check_eq "cursor visible" "$(flag cursor_flag)" 1
screen_text | grep -q "BEFORE-MARK" || fail "the main screen's content is not back"

e2e_finish "$term_type"
