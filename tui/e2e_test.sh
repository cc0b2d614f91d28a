#!/bin/bash
# End-to-end test of tarvex in a real terminal (tmux, 120 x 30): the start-up
# screens, the browser's layout and keys, the help dialog, the path input,
# snapshots, refresh, delete, marks and the trash, disk usage, the browsing
# aids ('/', 'i', 't', 'b'), and that every way out ends with status 0 and
# gives the terminal back as it was.
#
#   e2e_test.sh TARVEX HELP_LINES SLOW_FS
#
# HELP_LINES prints the help text; SLOW_FS is a library that, preloaded,
# slows every directory listing and removal, so that a scan or a delete
# lasts long enough to watch.
set -u -f  # no globbing: keys such as "?" are passed as words
bin=$(realpath "$1")
help_lines_bin=$(realpath "$2")
slow_fs=$(realpath "$3")
# Short paths under /tmp, so that every row fits in 120 columns.
dir=$(mktemp -d /tmp/tarvex-e2e.XXXXXX)
sock="tarvex-e2e-$$"
export LC_ALL=C.UTF-8 LANG=C.UTF-8
# shellcheck source=term/e2e_lib.sh
. "$(dirname "$0")/../term/e2e_lib.sh"
trap e2e_cleanup EXIT

# --- the session under test -------------------------------------------------

# Waits until line N (counted from 1) of the styled screen matches the
# regular expression.
wait_styled() {
  for _ in $(seq 100); do
    screen_styled | sed -n "$1p" | grep -q -- "$2" && return 0
    sleep 0.1
  done
  fail "$session: styled line $1 does not match: $(screen_styled | sed -n "$1p" | cat -v)"
  return 1
}
# Starts tarvex with the given arguments in a new session NAME, working in
# $dir/NAME. When it ends, its status and the terminal settings after it are
# written next to it and the shell prints END-MARK.
start() {
  session=$1
  shift
  local work="$dir/$session"
  mkdir -p "$work"
  local args=""
  for a in "$@"; do args+=" $(printf '%q' "$a")"; done
  cat >"$work/run.sh" <<SCRIPT
export TERM=tmux-256color LANG=C.UTF-8 LC_ALL=C.UTF-8
${run_env:-}
cd "$work"
printf 'BEFORE-MARK\n'
stty -g >stty.before
"$bin"$args
# Written aside and renamed: whoever sees the file sees the whole status.
echo \$? >status.part
mv status.part status
stty -g >stty.after
printf 'END-MARK\n'
exec sleep 600
SCRIPT
  tmux_ new-session -d -s "$session" -x 120 -y 30 "bash $work/run.sh"
}
# Ends the session's program with KEY and checks the way out: status 0, the
# terminal settings, the main screen and the cursor as before.
quit_with() {
  local work="$dir/$session"
  key "$1"
  wait_file "$work/status" || return 1
  check_eq "$session: status after $1" "$(cat "$work/status")" 0
  # The settings are written after the status: END-MARK says they are.
  wait_for "END-MARK" || return 1
  check_eq "$session: stty after $1" "$(cat "$work/stty.after")" "$(cat "$work/stty.before")"
  check_eq "$session: main screen back after $1" "$(flag alternate_on)" 0
  check_eq "$session: cursor visible after $1" "$(flag cursor_flag)" 1
  screen_text | grep -q "BEFORE-MARK" || fail "$session: the shell's screen is not back"
}
running() { [ ! -e "$dir/$session/status" ]; }

# --- the tree and what the browser should show of it -----------------------

T="$dir/tree"
mkdir -p "$T/sub/empty"
truncate -s 1048576 "$T/big.bin"
truncate -s 524288 "$T/sub/inner.bin"
truncate -s 20000 "$T/note.txt"
ln -s big.bin "$T/link"
# A copy that the tests below leave as it is.
P="$dir/pristine"
cp -a "$T" "$P"

# The size text: one decimal, power-of-1024 prefix, ten columns.
fmt_size() {
  awk -v n="$1" 'BEGIN {
    split(",Ki,Mi,Gi,Ti,Pi,Ei,Zi", u, ",")
    for (i = 1; i <= 8; i++) {
      if (n < 1024) { printf "%10s", sprintf("%3.1f %sB", n, u[i]); exit }
      n /= 1024
    }
    printf "%10s", sprintf("%.1f YiB", n)
  }'
}
# The bar of SIZE relative to MAX: ten cells of eighths.
fmt_bar() {
  awk -v s="$1" -v m="$2" 'BEGIN {
    split(" ,▏,▎,▍,▌,▋,▊,▉,█", b, ",")
    if (m == 0) { printf "[          ]"; exit }
    scaled = s / m * 10; filled = int(scaled); frac = scaled - filled; rest = 10 - filled
    bar = ""
    for (i = 0; i < filled; i++) bar = bar b[9]
    if (frac > 0 && filled < 10) { bar = bar b[int(7 * frac) + 2]; rest-- }
    for (i = 0; i < rest; i++) bar = bar " "
    printf "[%s]", bar
  }'
}
# A directory's total: its own length plus every entry below it that is not
# a directory (the lengths of directories below stay with them).
dir_total() {
  local own files
  own=$(stat -c %s "$1")
  files=$(find "$1" -mindepth 1 ! -type d -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
  echo $((own + files))
}
items() { find "$1" -mindepth 1 | wc -l; }
status_prefix() { echo " Total Size = $(fmt_size "$(dir_total "$1")") Items = $(items "$1") --- Scaning time = "; }
# The status line must be that prefix followed by a duration.
check_status() {
  local want line
  want=$(status_prefix "$1")
  line=$(row 29)
  case "$line" in
    "$want"*) ;;
    *) fail "$session: status line: expected [$want...], got [$line]"; return ;;
  esac
  [[ "${line#"$want"}" =~ ^([0-9]+h)?([0-9]+m)?[0-9]+(\.[0-9]+)?(ns|µs|ms|s)$ ]] ||
    fail "$session: scan time in [$line]"
}

title=" tarvex test ~ Use the arrow keys to navigate, press ? for help"
sub_size=$(dir_total "$T/sub")
row_big=" 📄 $(fmt_size 1048576) $(fmt_bar 1048576 1048576) $T/big.bin"
row_sub=" 📁 $(fmt_size "$sub_size") $(fmt_bar "$sub_size" 1048576) $T/sub"
row_note=" 📄 $(fmt_size 20000) $(fmt_bar 20000 1048576) $T/note.txt"
row_link=" ❓ $(fmt_size 7) $(fmt_bar 7 1048576) $T/link"

# --- without a terminal: status 2 and the reason ---------------------------

for case in "stdin-devnull" "no-TERM"; do
  if [ "$case" = stdin-devnull ]; then
    "$bin" "$T" </dev/null >/dev/null 2>"$dir/err.$case"
  else
    env -u TERM "$bin" "$T" </dev/null >"$dir/out.$case" 2>"$dir/err.$case"
  fi
  check_eq "status without a terminal ($case)" "$?" 2
  [ -s "$dir/err.$case" ] || fail "no reason on stderr ($case)"
done

# --- a terminal that cannot move its cursor: refused like none --------------
session=dumb
mkdir -p "$dir/dumb"
tmux_ new-session -d -s dumb -x 120 -y 30 \
  "cd $(printf '%q' "$dir/dumb") && TERM=dumb $(printf '%q' "$bin") $(printf '%q' "$T") 2>err; echo \$? >status.part; mv status.part status; exec sleep 600"
if wait_file "$dir/dumb/status"; then
  check_eq "status on a dumb terminal" "$(cat "$dir/dumb/status")" 2
  check_eq "reason on a dumb terminal" "$(cat "$dir/dumb/err")" \
    'cannot use the terminal type "dumb": it cannot move the cursor to a given place'
fi

# --- start-up: which screen each argument leads to --------------------------
# name | arguments, split at spaces ("-" for none) | row 0
while IFS='|' read -r name arg want; do
  # shellcheck disable=SC2086 # the words of the arguments column
  if [ "$arg" = "-" ]; then start "start-$name"; else start "start-$name" $arg; fi
  wait_row 0 "$want" || continue
  if [ "$want" = "Input Path:" ]; then
    check_eq "$session: cursor shown in the field" "$(flag cursor_flag)" 1
    check_eq "$session: cursor column" "$(flag cursor_x)" 12
    # The label yellow, then the field white on blue up to the right edge.
    check_eq "$session: colours of the input row" \
      "$(tmux_ capture-pane -p -e -N -t "$session" | sed -n 1p | cat -v)" \
      "$(printf '\e[93m\e[40mInput Path: \e[97m\e[104m%108s' '' | cat -v)"
  fi
  quit_with C-c
done <<TABLE
none|-|Input Path:
missing|$dir/missing|Input Path:
regular-file|$T/note.txt|Input Path:
option-like|-- --help|Input Path:
directory|$T|$title
TABLE

# --- the browser at 120 x 30 ------------------------------------------------
start browse "$T"
wait_row 0 "$title"
check_eq "row 1" "$(row 1)" " --- $T"
check_eq "row 2" "$(row 2)" "$row_big"
check_eq "row 3" "$(row 3)" "$row_sub"
check_eq "row 4" "$(row 4)" "$row_note"
check_eq "row 5" "$(row 5)" "$row_link"
for y in $(seq 6 28); do check_eq "row $y blank" "$(row "$y")" ""; done
check_status "$T"
check_eq "cursor hidden" "$(flag cursor_flag)" 0
# The selected row is black on bright white, the others white on black.
screen_styled | sed -n 3p | grep -q $'^ \e\\[30m\e\\[107m📄' ||
  fail "selected row: $(screen_styled | sed -n 3p | cat -v)"
screen_styled | sed -n 4p | grep -q $'\e\\[107m' &&
  fail "other row highlighted: $(screen_styled | sed -n 4p | cat -v)"

# Keys, one step after another: keys | path line | error line.
# Rows at the top: big.bin, sub, note.txt, link; in sub: inner.bin, empty.
while IFS='|' read -r keys path err; do
  # shellcheck disable=SC2086
  key $keys
  wait_row 1 " --- $path" || true
  wait_row 28 "${err:+ $err}" || true
  [ "$(row 2)" = "" ] || screen_styled | sed -n 3p | grep -q $'^ \e\\[30m\e\\[107m' ||
    fail "after [$keys]: first row not selected"
done <<TABLE
Down Right|$T/sub|
Left|$T|
Left|$T|you can't go out of root
Down Down Right|$T|not a directory
Down Right|$T/sub|not a directory
Down Right|$T/sub/empty|not a directory
Right|$T/sub/empty|no children nodes
Left Left|$T|no children nodes
Up Right|$T|not a directory
TABLE
# The error line is grey (palette 8).
screen_styled | sed -n 29p | grep -q $'^ \e\\[90mnot a directory' ||
  fail "error line colour: $(screen_styled | sed -n 29p | cat -v)"
check_status "$T"
# The list's own keys move the highlight only.
key End
wait_styled 6 $'^ \e\\[30m\e\\[107m❓'
# Unbound keys change nothing; Home then selects the first row again.
key l r s Q Space Enter
key Home
wait_styled 3 $'^ \e\\[30m\e\\[107m📄'
check_eq "path line after unbound keys" "$(row 1)" " --- $T"
check_eq "error line after unbound keys" "$(row 28)" " not a directory"

# --- the help dialog --------------------------------------------------------
browser=$(screen_text)
box_top="$(printf '%38s' '')╔$(printf '═%.0s' $(seq 42))╗"
box_bottom="$(printf '%38s' '')╚$(printf '═%.0s' $(seq 42))╝"
# The program's own help text, as the dialog is to show it.
mapfile -t help_lines < <("$help_lines_bin")
check_eq "help: number of lines" "${#help_lines[@]}" 15
for close in q Enter Escape; do
  key '?'
  wait_row 4 "$box_top" || continue
  for y in 0 1 2 3 26 27 28 29; do check_eq "help ($close): row $y blank" "$(row $y)" ""; done
  check_eq "help: row 25" "$(row 25)" "$box_bottom"
  for i in "${!help_lines[@]}"; do
    line=${help_lines[$i]}
    pad=$((36 - $(printf '%s' "$line" | wc -m)))
    check_eq "help: row $((6 + i))" "$(row $((6 + i)))" \
      "$(printf '%38s' '')║   $line$(printf '%*s' $pad '')   ║"
  done
  for y in 5 21 22 23 24; do
    check_eq "help: row $y" "$(row $y)" "$(printf '%38s' '')║$(printf '%42s' '')║"
  done
  # Keys other than the three closing ones do nothing while it is up.
  key R S L Right
  key "$close"
  wait_row 0 "$title" || continue
  check_eq "browser after closing the help with $close" "$(screen_text)" "$browser"
  running || fail "closing the help with $close ended the program"
done
[ -e "$dir/browse/saved.json.gz" ] && fail "S reached the browser through the help dialog"
# '?' in the dialog: the second page, the keys the first does not list,
# padded to its longest line and centred in the text area of 40 columns;
# '?' again turns back, and the closing keys are the same.
mapfile -t keys_lines < <("$help_lines_bin" 2)
keys_top=$(((30 - ${#keys_lines[@]} - 7) / 2))
longest=0
for line in "${keys_lines[@]}"; do
  n=$(printf '%s' "$line" | wc -m)
  [ "$n" -gt "$longest" ] && longest=$n
done
offset=$((20 - longest / 2))
for close in q Escape; do
  key '?'
  wait_row 4 "$box_top" || continue
  key '?'
  wait_row "$keys_top" "$box_top" || continue
  for i in "${!keys_lines[@]}"; do
    line=${keys_lines[$i]}
    pad=$((40 - offset - $(printf '%s' "$line" | wc -m)))
    check_eq "help keys: row $((keys_top + 2 + i))" "$(row $((keys_top + 2 + i)))" \
      "$(printf '%38s' '')║ $(printf '%*s' "$offset" '')$line$(printf '%*s' $pad '') ║"
  done
  key '?'
  wait_row 4 "$box_top" || continue
  check_eq "help: the first page again" "$(row 6)" "$(printf '%38s' '')║   ${help_lines[0]}$(printf '%25s' '')   ║"
  key '?' "$close"
  wait_row 0 "$title" || continue
  check_eq "browser after closing the second page with $close" "$(screen_text)" "$browser"
done

# --- 'S' then 'L' -----------------------------------------------------------
key S
wait_file "$dir/browse/saved.json.gz"
check_eq "S leaves the error line" "$(row 28)" " not a directory"
saved=$(screen_text | head -n 29)
truncate -s 3145728 "$T/sub/later.bin"
key f
wait_row 2 " 📁 $(fmt_size "$(dir_total "$T/sub")") [██████████] $T/sub"
key Right
wait_row 1 " --- $T/sub"
key L
wait_row 1 " --- $T"
check_eq "after L: the saved tree from the top" "$(screen_text | head -n 29)" "$saved"
rm "$T/sub/later.bin"
key f
wait_row 2 "$row_big"

# --- 'f' below the top: the new entry and every total up to the top ---------
key Down Right
wait_row 1 " --- $T/sub"
key Down Right
wait_row 1 " --- $T/sub/empty"
truncate -s 2097152 "$T/sub/empty/added.bin"
key f
wait_row 2 " 📄 $(fmt_size 2097152) $(fmt_bar 1 1) $T/sub/empty/added.bin"
check_status "$T/sub/empty"
key Left
wait_row 1 " --- $T/sub"
check_eq "sub after refresh below it" "$(row 2)" \
  " 📁 $(fmt_size "$(dir_total "$T/sub/empty")") $(fmt_bar 1 1) $T/sub/empty"
check_status "$T/sub"
key Left
wait_row 1 " --- $T"
check_status "$T"

# --- 'R': the path input as it was left -------------------------------------
key R
wait_row 0 "Input Path:"
check_eq "R: the field is empty" "$(row 0)" "Input Path:"
key -l "$dir/nowhere"
key Enter
wait_row 0 "Invalid Path$dir/nowhere"
key C-u
key -l "$T/sub"
key Enter
wait_row 1 " --- $T/sub"
check_status "$T/sub"
key Left
wait_row 28 " you can't go out of root"
key R
wait_row 0 "Invalid Path$T/sub"
quit_with C-c

# --- the path input on its own: Enter on nothing, then a directory ---------
start input
wait_row 0 "Input Path:"
key Enter
wait_row 0 "Invalid Path"
key Escape Tab BTab
key -l "$T"
key Enter
wait_row 0 "$title"
check_eq "input: path line" "$(row 1)" " --- $T"
quit_with q

# --- 'a': disk usage, and back -----------------------------------------------
# A sparse file, a file with three names (two in one directory, one in
# another) and nested directories: du counts each file once.
D="$dir/du"
mkdir -p "$D/a/b" "$D/c"
truncate -s 1073741824 "$D/sparse"
head -c 200000 /dev/urandom >"$D/top.txt"
head -c 70000 /dev/urandom >"$D/a/b/linked"
ln "$D/a/b/linked" "$D/a/b/again"
ln "$D/a/b/linked" "$D/c/third"
sync
disk() { du -s -B1 "$1" | cut -f1; }
start disk "$D"
wait_row 0 "$title"
apparent=$(screen_text)
key a
wait_for " Disk Usage = $(fmt_size "$(disk "$D")") Items = $(items "$D") --- Scaning time = "
# The rows by disk usage, the greater path first among equals.
entries=$(find "$D" -mindepth 1 -maxdepth 1)
largest=0
for e in $entries; do [ "$(disk "$e")" -gt "$largest" ] && largest=$(disk "$e"); done
y=2
for e in $(for e in $entries; do echo "$(disk "$e") $e"; done | LC_ALL=C sort -k1,1nr -k2,2r | cut -d' ' -f2); do
  icon="📄"
  [ -d "$e" ] && icon="📁"
  check_eq "disk usage: row $y" "$(row $y)" " $icon $(fmt_size "$(disk "$e")") $(fmt_bar "$(disk "$e")" "$largest") $e"
  y=$((y + 1))
done
check_eq "disk usage: rows" "$y" 6
screen_styled | sed -n 3p | grep -q $'^ \e\\[30m\e\\[107m' ||
  fail "disk usage: first row not selected: $(screen_styled | sed -n 3p | cat -v)"
key a
wait_for " Total Size = "
check_eq "a twice: the screen as before" "$(screen_text)" "$apparent"
quit_with q

# --- 'd': the question, 'n', then 'y' --------------------------------------
D="$dir/deltree"
mkdir -p "$D/sub/deeper" "$D/outside"
truncate -s 1048576 "$D/big.bin"
truncate -s 524288 "$D/sub/inner.bin"
truncate -s 4096 "$D/sub/deeper/more.bin"
truncate -s 20000 "$D/outside/kept.bin"
ln -s ../outside "$D/sub/link"
start delete "$D"
wait_row 0 "$title"
# Rows: big.bin, sub, outside. The dialog on sub at 120 x 30: a text area
# of 40 columns from column 40, rows 11 to 16, each row padded to the
# widest (the path, under /tmp, fits) and the block centred.
sub_total=$(dir_total "$D/sub")
question="Delete? y: yes, t: trash, other keys: no"
widest=$(( ${#D} + 4 > ${#question} ? ${#D} + 4 : ${#question} ))
dialog_row() {
  local offset=$((20 - widest / 2))
  printf '%38s║%*s%-*s%*s║' '' $((offset + 1)) '' "$widest" "$1" $((41 - offset - widest)) ''
}
key Down
wait_styled 4 $'^ \e\\[30m\e\\[107m📁'
browser=$(screen_text)
key d
wait_for "$question" || true
check_eq "delete: path" "$(row 11)" "$(dialog_row "$D/sub")"
check_eq "delete: kind" "$(row 12)" "$(dialog_row "Kind:  directory")"
check_eq "delete: size" "$(row 13)" "$(dialog_row "Size:  $(fmt_size "$sub_total" | sed 's/^ *//')")"
check_eq "delete: items" "$(row 14)" "$(dialog_row "Items: $(($(items "$D/sub") + 1))")"
check_eq "delete: question" "$(row 16)" "$(dialog_row "$question")"
key n
wait_row 0 "$title"
[ -d "$D/sub/deeper" ] || fail "'n' deleted something"
check_eq "delete: the browser after 'n'" "$(screen_text)" "$browser"
wait_styled 4 $'^ \e\\[30m\e\\[107m📁'  # still on sub
# Typed ahead of the question, 'y' does not answer it.
key d y
wait_for "$question" || true
sleep 0.3
[ -d "$D/sub" ] || fail "a 'y' typed ahead deleted sub"
check_eq "delete: still asking" "$(row 16)" "$(dialog_row "$question")"
key y
wait_row 0 "$title"
wait_row 3 " 📁 $(fmt_size "$(dir_total "$D/outside")") $(fmt_bar "$(dir_total "$D/outside")" 1048576) $D/outside" || true
[ -e "$D/sub" ] && fail "'y' left sub on disk"
check_eq "delete: the link's target stays" "$(stat -c %s "$D/outside/kept.bin")" 20000
check_eq "delete: error line" "$(row 28)" ""
check_status "$D"
# The selection stays in the row sub had, now the last one.
wait_styled 4 $'^ \e\\[30m\e\\[107m📁'
quit_with q

# --- marks: 'x', 'x', 'd', 't' ----------------------------------------------
M="$dir/marktree"
mkdir -p "$M/sub" "$M/keep"
truncate -s 1048576 "$M/big.bin"
truncate -s 524288 "$M/sub/inner.bin"
truncate -s 20000 "$M/keep/kept.bin"
# The home trash of the session, on the file system of the tree.
run_env="export XDG_DATA_HOME=$dir/marks-data"
start marks "$M"
run_env=""
wait_row 0 "$title"
# Rows: big.bin, sub, keep. Marked, a row's icon cell holds "*", black on
# bright yellow, and nothing else moves.
unmarked=$(screen_text)
key x x
marked_total=$((1048576 + $(dir_total "$M/sub")))
wait_for " marked, $(fmt_size "$marked_total" | sed 's/^ *//')"
case "$(row 29)" in
  *" --- 2 marked, $(fmt_size "$marked_total" | sed 's/^ *//')") ;;
  *) fail "marks: status line [$(row 29)]" ;;
esac
for y in 2 3; do
  check_eq "marks: row $y" "$(row $y)" " *  $(echo "$unmarked" | sed -n "$((y + 1))p" | cut -c7-)"
  screen_styled | sed -n "$((y + 1))p" | grep -q $'^ \e\[1m\e\[30m\e\[103m\* ' ||
    fail "marks: styled row $y: $(screen_styled | sed -n "$((y + 1))p" | cat -v)"
done
check_eq "marks: row 4 unmarked" "$(row 4)" "$(echo "$unmarked" | sed -n 5p)"
key d
# The status line reads "2 marked" already: the question says the box is up
# (keys typed before it are dropped).
wait_for "$question" || true
check_eq "marks: the question" "$(screen_text | grep -c -e "$M/big.bin" -e "$M/sub" -e "$question")" 3
key t
wait_row 2 " 📁 $(fmt_size "$(dir_total "$M/keep")") [██████████] $M/keep"
check_eq "marks: rows left" "$(row 3)" ""
case "$(row 29)" in *marked*) fail "marks: still counted [$(row 29)]" ;; esac
T2="$dir/marks-data/Trash"
check_eq "marks: in the trash" "$(ls "$T2/files" | tr '\n' ' ')" "big.bin sub "
check_eq "marks: trash info" "$(sed -n 2p "$T2/info/sub.trashinfo")" "Path=$M/sub"
grep -qE '^DeletionDate=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}$' "$T2/info/sub.trashinfo" ||
  fail "marks: deletion date: $(cat "$T2/info/sub.trashinfo")"
check_eq "marks: inner.bin moved along" "$(stat -c %s "$T2/files/sub/inner.bin")" 524288
quit_with q

# --- scans that take a while: progress, Esc, Ctrl-C -----------------------
# Every listing waits 40 ms while the file "slow" exists in the session's
# folder: scans of the wide tree then take seconds.
W="$dir/wide"
for i in $(seq 400); do mkdir -p "$W/d$i"; truncate -s 1000 "$W/d$i/f"; done
slowly() {
  run_env="export LD_PRELOAD=$slow_fs TARVEX_SLOW_FS_US=40000 TARVEX_SLOW_FS_WHILE=$dir/$1/slow"
  mkdir -p "$dir/$1"
  touch "$dir/$1/slow"
  start "$@"
  run_env=""
}
entries() { row 1 | sed -n 's/^ Entries  \([0-9]*\).*/\1/p'; }

# The count grows while the scan runs, and the browser follows it.
slowly progress "$W"
wait_for "Esc: stop"
check_eq "progress: first line" "$(row 0)" " Scanning $W"
first=$(entries)
sleep 0.5
later=$(entries)
[ -n "$first" ] && [ -n "$later" ] && [ "$later" -gt "$first" ] ||
  fail "progress: the count did not grow ($first, then $later)"
wait_row 0 "$title"
check_eq "progress: path line" "$(row 1)" " --- $W"
quit_with q

# Esc during the first scan: the path input, holding the path, and Enter
# scans it again.
slowly stop-first "$W"
wait_for "Esc: stop"
key Escape
wait_row 0 "Input Path: $W"
rm "$dir/stop-first/slow"
key Enter
wait_row 0 "$title"
check_eq "stop-first: path line" "$(row 1)" " --- $W"
quit_with q

# Esc during the scan of a typed path: the path input as it was, its text
# kept, and Enter scans it again.
slowly stop-typed "$T"
wait_row 0 "$title"
key R
wait_row 0 "Input Path:"
key -l "$W"
key Enter
wait_for "Esc: stop"
key Escape
wait_row 0 "Input Path: $W"
rm "$dir/stop-typed/slow"
key Enter
wait_row 0 "$title"
check_eq "stop-typed: path line" "$(row 1)" " --- $W"
quit_with q

# Esc during 'f': the browser as it was, with "scan stopped".
slowly stop-refresh "$W"
rm "$dir/stop-refresh/slow"
wait_row 0 "$title"
key Down Down
before=$(screen_text)
touch "$dir/stop-refresh/slow"
key f
wait_for "Esc: stop"
key Escape
wait_row 28 " scan stopped"
check_eq "stop-refresh: the rows" "$(screen_text | sed -n '1,28p')" "$(echo "$before" | sed -n '1,28p')"
check_eq "stop-refresh: status line" "$(row 29)" "$(echo "$before" | sed -n '30p')"
# The selection stayed where it was: Right enters the third row's directory.
key Right
wait_for " --- $W/d"
quit_with q

# Ctrl-C during a scan ends the program at once, the terminal given back.
slowly stop-quit "$W"
wait_for "Esc: stop"
quit_with C-c

# A delete that takes a while: the progress screen, its figures growing,
# and Esc, which stops it between two entries; the browser then shows what
# is left. Every removal waits 40 ms while the file "slow" exists.
S="$dir/slowdel"
mkdir -p "$S/many"
for i in $(seq 200); do truncate -s 1000 "$S/many/f$i"; done
removed() { row 1 | sed -n 's/^ Removed  \([0-9]*\).*/\1/p'; }
slowly delete-slow "$S"
wait_row 0 "$title"
key d
wait_for "$question" || true
key y
wait_for "Esc: stop"
check_eq "delete-slow: first line" "$(row 0)" " Deleting $S/many"
first=$(removed)
later=$first
for _ in $(seq 100); do
  later=$(removed)
  [ -n "$first" ] && [ -n "$later" ] && [ "$later" -gt "$first" ] && break
  sleep 0.1
done
[ -n "$first" ] && [ -n "$later" ] && [ "$later" -gt "$first" ] ||
  fail "delete-slow: the count did not grow ($first, then $later)"
key Escape
wait_row 28 " delete stopped"
left=$(find "$S/many" -type f | wc -l)
[ "$left" -gt 0 ] && [ "$left" -lt 200 ] || fail "delete-slow: $left files left"
sleep 0.3
check_eq "delete-slow: nothing goes after Esc" "$(find "$S/many" -type f | wc -l)" "$left"
check_eq "delete-slow: the row of what is left" "$(row 2)" \
  " 📁 $(fmt_size "$(dir_total "$S/many")") [██████████] $S/many"
check_status "$S"
# Ctrl-C stops it the same way and quits, the terminal given back.
key d
wait_for "$question" || true
key y
wait_for "Esc: stop"
quit_with C-c
[ "$(find "$S/many" -type f | wc -l)" -gt 0 ] || fail "delete-slow: Ctrl-C did not stop the delete"

# --- --disk-usage, and the count column ------------------------------------
# --disk-usage starts in disk usage: the status line holds what du reports.
start disk-usage --disk-usage "$P"
wait_row 0 "$title"
want=" Disk Usage = $(fmt_size "$(du -s -B1 "$P" | cut -f1)") Items = $(items "$P") --- Scaning time = "
case "$(row 29)" in
  "$want"*) ;;
  *) fail "disk-usage: status line: expected [$want...], got [$(row 29)]" ;;
esac
# 'a' gives the apparent sizes back, exactly the usual screen.
key a
wait_for " Total Size = "
check_status "$P"
check_eq "disk-usage: rows after a" "$(screen_text | sed -n '3,6p')" \
  "$(printf '%s\n' "$row_big" "$row_sub" "$row_note" "$row_link" | sed "s|$T/|$P/|")"
# 'c' puts the number of entries below each directory before its path.
key c
wait_for "$(printf '%10s' 2) $P/sub"
key c
wait_row 3 "${row_sub/"$T"/"$P"}"
quit_with q

# --- what grew: the tree beside an earlier snapshot (--compare) ------------
C="$dir/grown"
cp -a "$P" "$C"
"$bin" -o "$dir/then.json.gz" "$C" || fail "compare: snapshot"
touch -d '2024-05-06 03:00 UTC' "$dir/then.json.gz"
sub_then=$(dir_total "$C/sub")
top_then=$(dir_total "$C")
truncate -s 100000 "$C/note.txt"
rm "$C/link"
truncate -s 4096 "$C/sub/new.bin"
# A change: a sign and the size text without padding; nothing for none.
fmt_change() {
  [ "$1" -eq 0 ] && return
  local size
  size=$(fmt_size "${1#-}")
  size=${size#"${size%%[! ]*}"}  # without the padding
  if [ "$1" -lt 0 ]; then printf '−%s' "$size"; else printf '+%s' "$size"; fi
}
sub_now=$(dir_total "$C/sub")
row_c_big=" 📄 $(fmt_size 1048576) $(fmt_bar 1048576 1048576) $(printf '%11s' '') $C/big.bin"
row_c_sub=" 📁 $(fmt_size "$sub_now") $(fmt_bar "$sub_now" 1048576) $(printf '%11s' "$(fmt_change $((sub_now - sub_then)))") $C/sub"
row_c_note=" 📄 $(fmt_size 100000) $(fmt_bar 100000 1048576) $(printf '%11s' "$(fmt_change 80000)") $C/note.txt"
# The link is gone: its row is sized 0, marked in the size column.
row_c_gone=" ❓       gone $(fmt_bar 0 1048576)      −7.0 B $C/link"
run_env="export TZ=UTC0" start compare --compare="$dir/then.json.gz" "$C"
if wait_row 2 "$row_c_big"; then
  check_eq "compare: rows by size" "$(screen_text | sed -n '3,6p')" \
    "$(printf '%s\n' "$row_c_big" "$row_c_sub" "$row_c_note" "$row_c_gone")"
  top_now=$(dir_total "$C")
  want=" Total Size = $(fmt_size "$top_now") Change = $(fmt_change $((top_now - top_then))) since 2024-05-06 03:00 Items = $(items "$C") --- Scaning time = "
  case "$(row 29)" in
    "$want"*) ;;
    *) fail "compare: status line: expected [$want...], got [$(row 29)]" ;;
  esac
  # 'G': the largest growth first, what is gone last; again: by size.
  key G
  wait_row 2 "$row_c_note"
  check_eq "compare: rows by growth" "$(screen_text | sed -n '3,6p')" \
    "$(printf '%s\n' "$row_c_note" "$row_c_sub" "$row_c_big" "$row_c_gone")"
  key G
  wait_row 2 "$row_c_big"
fi
quit_with q

# --- the browsing aids: '/', 'i', 't' then Right, 'b' ----------------------
# A short top, so that the details box shows the whole path of the file
# whose name holds an escape sequence that would colour the screen and set
# the window's title if it reached the terminal.
A="$dir/i"
mkdir -p "$A/sub/deep/many"
truncate -s 1048576 "$A/big.bin"
truncate -s 2097152 "$A/sub/deep/far.bin"
for f in f1 f2 f3; do truncate -s 1048576 "$A/sub/deep/many/$f"; done
truncate -s 3000 "$A/alpha.txt"
truncate -s 2000 "$A/Alpine.log"
truncate -s 1000 "$A/beta.txt"
evil="$A/x"$'\e[31m\e]2;T\a'
printf x >"$evil"
chmod 640 "$evil"
touch -d '2024-05-06 03:00 UTC' "$evil"
a_row() { echo " 📄 $(fmt_size "$1") $(fmt_bar "$1" "$2") $A/$3"; }
run_env="export TZ=UTC0 SHELL=/bin/sh PS1='SHELL-PROMPT> '" start aids "$A"
wait_row 0 "$title"
browser=$(screen_text)
status=$(row 29)
pane_title=$(flag pane_title)

# '/': the rows narrow as each key is typed, to the names holding the text
# in either case; Esc gives every row back.
key /
wait_row 29 " Filter:"
key a
wait_row 28 ' filter "a": 3 matches'
key L
wait_row 28 ' filter "aL": 2 matches'
check_eq "filter: rows" "$(screen_text | sed -n '3,5p')" \
  "$(printf '%s\n' "$(a_row 3000 3000 alpha.txt)" "$(a_row 2000 3000 Alpine.log)" "")"
check_eq "filter: the input" "$(row 29)" " Filter: aL"
key Escape
wait_row 29 "$status"
check_eq "filter: the browser after Esc" "$(screen_text)" "$browser"
# Enter keeps it, the status line back under it; '/' and Esc end it.
key / b e Enter
wait_row 28 ' filter "be": 1 match'
wait_row 29 "$status"
check_eq "filter kept: rows" "$(screen_text | sed -n '3,4p')" "$(printf '%s\n' "$(a_row 1000 1000 beta.txt)" "")"
key / Escape
wait_row 28 ""
check_eq "filter ended: the browser" "$(screen_text)" "$browser"

# 'i' on the file with the escape sequence: every byte drawn as a picture.
key End i
wait_for "Any key closes this box"
field() { screen_text | grep -F -- "$1" | sed 's/^ *║ *//; s/ *║$//'; }
check_eq "details: path" "$(field "$A/x")" "$A/x␛[31m␛]2;T␇"
while IFS='|' read -r label want; do
  check_eq "details: $label" "$(field "$label:")" "$(printf '%-13s%s' "$label:" "$want")"
done <<TABLE
Kind|file
Size|1 byte (1.0 B)
Modified|2024-05-06 03:00
Owner|$(id -un) ($(id -u))
Permissions|-rw-r-----
Inode|$(stat -c %i "$evil")
Links|1
Device|$(stat -c %Hd:%Ld "$evil")
TABLE
screen_styled | grep -qF $'\e[31m' && fail "details: the name's escape sequence coloured the screen"
check_eq "details: the window's title" "$(flag pane_title)" "$pane_title"
key z
wait_row 0 "$title"
check_eq "details: the browser after a key" "$(screen_text)" "$browser"

# 't': the largest files below, ties by path, the greater first; Left and
# 'q' go back, Right goes to the selected file's directory, the file selected.
key Home t
wait_row 0 " The 9 largest files below $A"
t_row() { echo " $(fmt_size "$1") $(fmt_bar "$1" 2097152) $2"; }
check_eq "largest: rows" "$(screen_text | sed -n '2,12p')" "$(printf '%s\n' \
  " --- → go to the file, ← or q back" \
  "$(t_row 2097152 sub/deep/far.bin)" "$(t_row 1048576 sub/deep/many/f3)" \
  "$(t_row 1048576 sub/deep/many/f2)" "$(t_row 1048576 sub/deep/many/f1)" \
  "$(t_row 1048576 big.bin)" "$(t_row 3000 alpha.txt)" "$(t_row 2000 Alpine.log)" \
  "$(t_row 1000 beta.txt)" "$(t_row 1 "x␛[31m␛]2;T␇")" "")"
for back in Left q; do
  key "$back"
  wait_row 0 "$title"
  check_eq "largest: the browser after $back" "$(screen_text)" "$browser"
  key t
  wait_row 0 " The 9 largest files below $A"
done
key Right
wait_row 1 " --- $A/sub/deep"
many=$(dir_total "$A/sub/deep/many")
check_eq "largest: the file's directory" "$(screen_text | sed -n '3,5p')" "$(printf '%s\n' \
  " 📁 $(fmt_size "$many") $(fmt_bar "$many" "$many") $A/sub/deep/many" \
  " 📄 $(fmt_size 2097152) $(fmt_bar 2097152 "$many") $A/sub/deep/far.bin" "")"
wait_styled 4 $'^ \e\\[30m\e\\[107m📄'

# 'b': a shell in that directory, one level down; exit gives the browser
# back as it was.
before=$(screen_text)
key b
wait_for "SHELL-PROMPT>"
key -l 'echo "in $(pwd) at level $TARVEX_LEVEL"'
key Enter
wait_for "in $A/sub/deep at level 1"
key -l exit
key Enter
wait_row 0 "$title"
check_eq "shell: the browser after exit" "$(screen_text)" "$before"
check_eq "shell: the browser's screen" "$(flag alternate_on)" 1
wait_styled 4 $'^ \e\\[30m\e\\[107m📄'
quit_with q

# --- NO_COLOR and --no-color: no colour, the selection in reverse video -----
# True when the screen shows a colour of the palette anywhere (30-38, 40-48,
# 90-97, 100-107; 39 and 49 are the terminal's own), even inside a longer
# sequence.
coloured() { screen_styled | grep -qE $'\e\\[([0-9]+;)*(3[0-8]|4[0-8]|9[0-7]|10[0-7])(;[0-9]+)*m'; }
check_plain() {
  coloured && fail "$session: colour on the $1: $(screen_styled | grep -m1 -E $'\e\\[([0-9]+;)*(3[0-8]|4[0-8]|9[0-7]|10[0-7])(;[0-9]+)*m' | cat -v)"
}
# name | how it is asked for
while IFS='|' read -r name how; do
  if [ "$how" = NO_COLOR ]; then
    run_env="export NO_COLOR=1"
    start "nocolor-$name" "$P"
  else
    start "nocolor-$name" "$how" "$P"
  fi
  run_env=""
  wait_row 0 "$title" || continue
  check_eq "$session: rows" "$(screen_text | sed -n 3,6p)" \
    "$(printf '%s\n' "$row_big" "$row_sub" "$row_note" "$row_link" | sed "s|$T/|$P/|")"
  check_plain browser
  wait_styled 3 $'^ \e\\[7m📄'
  screen_styled | sed -n 4p | grep -q $'\e\\[7m' && fail "$session: a row not selected is reversed"
  key Down
  wait_styled 4 $'^ \e\\[7m📁'
  key "?"
  wait_for "tarvex Help" && check_plain "help dialog"
  key Escape
  wait_row 0 "$title"
  key R
  wait_row 0 "Input Path:" && check_plain "path input"
  quit_with C-c
done <<TABLE
env|NO_COLOR
option|--no-color
TABLE
# An empty NO_COLOR asks for nothing.
run_env="export NO_COLOR="
start nocolor-empty "$P"
run_env=""
wait_row 0 "$title" && { coloured || fail "$session: no colour with an empty NO_COLOR"; }
quit_with q

# --- every way out: status 0, terminal as before ---------------------------
# name | keys to reach the screen | key that ends
while IFS='|' read -r name keys end; do
  start "quit-$name" "$T"
  wait_row 0 "$title" || continue
  # shellcheck disable=SC2086
  [ -n "$keys" ] && key $keys
  case "$keys" in
    "?") wait_for "tarvex Help" ;;
    R) wait_row 0 "Input Path:" ;;
    Right) wait_row 1 " --- $T/sub" ;;
  esac
  quit_with "$end"
done <<TABLE
browser-q||q
browser-ctrl-c||C-c
below-top-q|Down Right|q
help-ctrl-c|?|C-c
input-ctrl-c|R|C-c
TABLE

e2e_finish tarvex
