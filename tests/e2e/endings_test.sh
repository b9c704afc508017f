#!/bin/bash
# SPDX-License-Identifier: MIT
# The other ways out: the missing data file, Ctrl-C, the keyboard gone, and
# no terminal at all.
source "$(dirname "$0")/lib.sh"

echo "-- missing data file"
start_program
wait_for "Error: data file not found!"
keys a b c
# Echoed at the cursor on the frame's corner: "a" there, "bc" wrapped to row 25.
wait_for "bcSC - Exit"
keys Enter
wait_for_exit
expect_eq "$(cat "$WORK/rc")" "0" "Enter after the message ends with 0"
expect_screen_has "Error: data file not found!"
expect_modes_restored
tmx kill-server
rm -f "$WORK/rc"

echo "-- Ctrl-C in the menu"
write_fixture
start_program
wait_for "Search Options:"
keys C-c
wait_for_exit
expect_eq "$(cat "$WORK/rc")" "255" "Ctrl-C ends with 255"
# "^" on the frame's corner, "C" wrapped to row 25; the line end then
# scrolled the screen up a row, as the console always did.
expect_eq "$(screen_text | sed -n 23p | tail -c 2)" "^" "caret at the end of the old row 24"
expect_eq "$(screen_text | sed -n 24p | cut -c1)" "C" "C at the start of the old row 25"
expect_screen_has "Search Options:"
expect_modes_restored
tmx kill-server
rm -f "$WORK/rc"

echo "-- keyboard at end of file"
start_program "bash -c \"TIMEFORMAT='%R %U %S'; { time '$ZORVEK' < /dev/null; } 2> '$WORK/time'\""
wait_for_exit
expect_eq "$(cat "$WORK/rc")" "255" "a keyboard at end of file ends with 255"
read -r wall user system < <(tail -1 "$WORK/time")
figure "keyboard at end of file: ended after $wall s, CPU $user s user + $system s system"
# A loaded machine stretches the wall-clock time, not the CPU time: a program
# that spins on the dead keyboard uses its CPU until the deadline stops it.
awk -v u="$user" -v s="$system" 'BEGIN { exit !(u + s < 0.2) }' \
  || fail "too busy to end: $user + $system s CPU in $wall s"
expect_modes_restored
tmx kill-server

echo "-- terminal closed (hang-up ignored, so only the dead terminal can end it)"
write_fixture
rm -f "$WORK/rc"
tmx new-session -d -s main -x 80 -y 25 "cd '$WORK/data' && trap '' HUP && exec '$ZORVEK'"
wait_for "Search Options:"
pid=$(tmx display -p -t main '#{pane_pid}')  # the program itself, after exec
tmx kill-pane -t main
ended=no
poll gone "$pid" && ended=yes
echo "terminal closed: the program gone: $ended"
[ "$ended" = yes ] || { fail "the program outlived its terminal"; ps -o pid,stat,time,cmd -p "$pid"; kill "$pid"; }
tmx kill-server 2> /dev/null

echo "-- no terminal"
out=$(cd "$WORK/data" && setsid "$ZORVEK" < /dev/null 2>&1 > /dev/null)
code=$?
expect_eq "$code" "1" "without a terminal the exit code is 1"
expect_eq "$(echo "$out" | wc -l)" "1" "one line on standard error"
finish
