#!/bin/bash
# SPDX-License-Identifier: MIT
# What a real session sends besides typed keys: Alt with a key, replies a
# terminal sends on its own, a keyboard that is a pipe, a file or nothing,
# control bytes typed in the dialog; and the start-up cases that must not
# reach the screen: a dangling data-file link, a terminal that cannot place
# the cursor.
source "$(dirname "$0")/lib.sh"

restart() {
  tmx kill-server 2> /dev/null
  rm -rf "$WORK/data" "$WORK/rc" "$WORK/before" "$WORK/after"
  mkdir -p "$WORK/data"
  write_fixture
}

expect_running() {
  if [ -s "$WORK/rc" ]; then fail "$1: the program ended with $(cat "$WORK/rc")"; else echo "ok: $1: still running"; fi
}

expect_row_has() {
  if screen_text | sed -n "${1}p" | grep -qF -- "$2"; then echo "ok: $3"; else fail "$3: row $1 is '$(screen_text | sed -n "${1}p")'"; fi
}

# Rows of the screen, without the row given (the one the last key changed).
rows_but() { screen_text | sed "${1}d"; }

# Waits up to 15 s for the cursor to stand at the 0-based x,y.
wait_for_cursor() {
  for _ in $(seq 300); do
    [ "$(cursor)" = "$1" ] && return 0
    sleep 0.05
  done
  fail "timed out waiting for the cursor at $1 (it is at $(cursor))"
  return 1
}

# Keys a terminal sends for Alt with a letter, a digit, Backspace and capital
# D, with an arrow and F10 as tmux sends them (a modifier parameter), and as
# xterm and others send Alt with an arrow or a function key: Esc, then the
# key's whole sequence.
alt_keys() {
  keys M-a M-1 M-BSpace M-D M-Up M-F10
  local sequence
  for sequence in '[A' '[B' '[C' '[D' OA OB OP '[21~' '[18~' '[[A'; do
    keys -l $'\e\e'"$sequence"
  done
}

# Replies and strings terminals send unasked or for another program's query.
REPLIES=(
  $'\e]11;rgb:0000/0000/0000\a'
  $'\e]10;rgb:ffff/ffff/ffff\e\\'
  $'\eP1$r0;1m\e\\'
  $'\e_Gi=1;OK\e\\'
  $'\e^private\e\\'
  $'\eXstring\a'
  $'\e[?64;1;2;6;9;15;22c'
  $'\e[>41;388;0c'
  $'\e[24;80R'
  $'\e[I'
  $'\e[O'
  $'\e[200~'
  $'\e[201~'
)

# Each reply whole, then cut in two at a few places, the parts written apart.
# Within its first two bytes the rest must follow at once (Esc and a byte
# after a pause are keys); further on, a link may be slow.
send_replies() {
  local reply cut
  for reply in "${REPLIES[@]}"; do
    keys -l "$reply"
    for cut in 1 2 5 $((${#reply} - 1)); do
      [ "$cut" -lt "${#reply}" ] || continue
      keys -l "${reply:0:cut}"
      [ "$cut" -gt 2 ] && sleep 0.05
      keys -l "${reply:cut}"
    done
  done
}

echo "-- Alt keys and replies in the menu"
restart
start_program
wait_for "Search Options:"
before=$(rows_but 1)
alt_keys
send_replies
keys F7
wait_for "Author:"
expect_eq "$(rows_but 1)" "$before" "menu unchanged by Alt keys and replies"
expect_running "menu"

echo "-- Alt keys and replies in the dialog"
keys Enter
wait_for "Input Required"
keys a b
wait_for_cursor 25,11
before=$(rows_but 12)
alt_keys
send_replies
keys c
wait_for_cursor 26,11
expect_eq "$(rows_but 12)" "$before" "dialog unchanged by Alt keys and replies"
expect_row_has 12 "║  abc$(printf '%29s')[→] ║" "query unchanged"
expect_running "dialog"

echo "-- Alt keys in the result view"
keys BSpace BSpace BSpace r u t a Enter
wait_for "Showing 1 of 2"
before=$(screen_text)
alt_keys
keys Right
wait_for "Showing 2 of 2"
expect_eq "$(screen_text | sed 's/Showing 2 of 2/Showing 1 of 2/; s/Rūta Mockutė    /Rūta Ąžuolynaitė/; s/20051074/20051666/; s/rutmoc/rutazu/; s/IS-05\/1/EF-05\/1/')" \
  "$before" "result view unchanged by Alt keys but for the page"
expect_running "result view"
keys Escape
wait_for_exit
expect_eq "$(cat "$WORK/rc")" "0" "Esc still ends with 0"

echo "-- control bytes typed in the dialog"
restart
start_program
wait_for "Search Options:"
keys Enter
wait_for "Input Required"
before=$(rows_but 12)
keys C-j C-g Tab C-j C-j C-j x
wait_for_cursor 30,11
expect_eq "$(rows_but 12)" "$before" "the box intact around the field"
expect_row_has 12 "║  ◙•○◙◙◙x$(printf '%25s')[→] ║" "each byte shown as its glyph"
expect_eq "$(tmx display -p -t main '#{window_bell_flag}')" "0" "Ctrl-G shown, not rung"
keys Escape
wait_for_exit

echo "-- standard input closed"
restart
start_program "'$ZORVEK' <&-"
wait_for_exit
expect_eq "$(cat "$WORK/rc")" "255" "a closed keyboard ends with 255 at the first wait for a key"
expect_screen_has "Search Options:"
if screen_text | grep -qE "Search Results|Input Required"; then fail "the data file was read as keys"; else echo "ok: no key came from the data file"; fi
expect_modes_restored

echo "-- standard output and error closed"
restart
start_program "'$ZORVEK' >&- 2>&-"
wait_for "Search Options:"
keys Escape
wait_for_exit
expect_eq "$(cat "$WORK/rc")" "0" "runs on the terminal with standard output and error closed"

echo "-- the run-time error report with standard output in a file"
restart
start_program "'$ZORVEK' > '$WORK/out'"
wait_for "Search Options:"
rm "$WORK/data/ZORVEK_2006.dat"
keys Enter r u t a Enter
wait_for_exit
expect_eq "$(cat "$WORK/rc")" "2" "a file gone at the search ends with 2"
expect_screen_has "Runtime error 002 at 0002:0041!"
expect_eq "$(od -An -c "$WORK/out" | tr -s ' ')" "$(printf 'Runtime error 002 at 0002:0041!\r\n' | od -An -c | tr -s ' ')" \
  "the report, and nothing else, in standard output"

echo "-- keyboard is /dev/null"
restart
start_program "'$ZORVEK' < /dev/null"
wait_for_exit
expect_eq "$(cat "$WORK/rc")" "255" "/dev/null ends with 255"
expect_screen_has "Search Options:"

echo "-- a key script from a pipe"
restart
start_program "printf '\\rsimkus\\r' | '$ZORVEK'"
wait_for_exit
expect_eq "$(cat "$WORK/rc")" "255" "the end of the pipe ends with 255"
expect_screen_has "Showing 1 of 1"
expect_screen_has "Jonas Šimkus"
expect_modes_restored

echo "-- a key script from a file"
restart
# Down twice to the username search, with an Alt key and a reply on the way.
printf '\033[B\033a\033]11;rgb:0/0/0\a\033[B\rjonsim\r\033[C' > "$WORK/keys"
start_program "'$ZORVEK' < '$WORK/keys'"
wait_for_exit
expect_eq "$(cat "$WORK/rc")" "255" "the end of the file ends with 255"
expect_screen_has "Showing 1 of 1"
expect_screen_has "Jonas Šimkus"
restart
printf '\r\033' > "$WORK/keys"  # a last Esc counts at once
start_program "'$ZORVEK' < '$WORK/keys'"
wait_for_exit
expect_eq "$(cat "$WORK/rc")" "0" "an Esc at the end of the file ends with 0"
expect_screen_has "Input Required"

echo "-- a dangling link under the alias"
restart
ln -s nowhere "$WORK/data/ZORVEK~1.dat"
start_program
wait_for "Search Options:"
keys Enter s i m k u s Enter
wait_for "Showing 1 of 1"
expect_screen_has "Jonas Šimkus"
keys Escape
wait_for_exit

echo "-- TERM=dumb"
restart
start_program "TERM=dumb '$ZORVEK' 2> '$WORK/stderr'"
wait_for_exit
expect_eq "$(cat "$WORK/rc")" "1" "TERM=dumb ends with 1"
expect_eq "$(wc -l < "$WORK/stderr")" "1" "one line on standard error"
grep -q "full-screen terminal" "$WORK/stderr" && echo "ok: names the need" || fail "message: $(cat "$WORK/stderr")"
expect_eq "$(screen_text | tr -d ' \n')" "" "nothing written to the terminal"
expect_modes_restored

# Too little address space to start: one line on standard error, the terminal
# untouched. Around the limit where that happens the loader itself may fail
# (127), or the program may start and run; it never aborts.
echo "-- little memory at start-up (ulimit -v)"
if ldd "$ZORVEK" | grep -q libasan; then
  echo "skipped: ulimit -v, as the sanitizer build reserves far more address space"
else
  started_or_ended() { rc_written || screen_has "Search Options:"; }
  refused=0
  for limit in $(seq 5600 100 7200); do
    restart
    start_program "(ulimit -v $limit && exec '$ZORVEK') 2> '$WORK/stderr'"
    poll started_or_ended
    rc_written || { keys Escape && wait_for_exit; }
    rc=$(cat "$WORK/rc")
    case $rc in
      0 | 127) echo "ok: ulimit -v $limit: exit $rc" ;;
      1)
        refused=$((refused + 1))
        expect_eq "$(cat "$WORK/stderr")" "zorvek: not enough memory to start" "ulimit -v $limit: one line"
        expect_eq "$(screen_text | tr -d ' \n')" "" "ulimit -v $limit: nothing written to the terminal"
        ;;
      *) fail "ulimit -v $limit: exit $rc: $(head -c 300 "$WORK/stderr")" ;;
    esac
    expect_modes_restored
  done
  figure "ulimit -v from 5600 to 7200 KiB: refused at start-up $refused times"
  [ "$refused" -gt 0 ] || fail "no limit tried was too little to start"
fi
finish
