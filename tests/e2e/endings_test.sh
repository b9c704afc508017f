#!/bin/bash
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
start_program "$ZORVEK < /dev/null"
wait_for_exit
expect_eq "$(cat "$WORK/rc")" "255" "a keyboard at end of file ends with 255"
expect_modes_restored
tmx kill-server

echo "-- no terminal"
out=$(cd "$WORK/data" && setsid "$ZORVEK" < /dev/null 2>&1 > /dev/null)
code=$?
expect_eq "$code" "1" "without a terminal the exit code is 1"
expect_eq "$(echo "$out" | wc -l)" "1" "one line on standard error"
finish
