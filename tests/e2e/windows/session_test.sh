#!/bin/bash
# SPDX-License-Identifier: MIT
# The Windows build under wine, in the same 80 x 25 tmux pane as the Linux
# one: start-up to the menu, a name search typed in plain letters that finds
# a Lithuanian name, paging, F7, Esc; a missing data file's report and its
# exit code; Ctrl-C in the menu and in the middle of a search. $1 is zorvek.exe; wine runs it in the
# prefix WINEPREFIX names (the build directory's own, from make windows-test).
source "$(dirname "$0")/../lib.sh"
command -v wine > /dev/null || skip "wine is not installed"
export WINEDEBUG=-all
# Wine starts its services at the first program of a prefix; a loaded
# machine needs longer for that than for a key.
DEADLINE_SECONDS=${DEADLINE_SECONDS:-60}
WINE_ZORVEK="wine '$ZORVEK'"

echo "-- a session"
mkdir -p "$WORK/data"
write_fixture
start_program "$WINE_ZORVEK"
wait_for "Search Options:" || finish
expect_screen_has "ZORVEK '05 - '06"
expect_screen_has "ESC - Exit"
keys Enter
wait_for "Input Required"
keys r u t a Enter
wait_for "Showing 1 of 2"
expect_screen_has "Rūta Ąžuolynaitė"
keys Right
wait_for "Showing 2 of 2"
expect_screen_has "Rūta Mockutė"
keys Left
wait_for "Showing 1 of 2"
keys Enter
wait_for "Search Options:"
keys F7
wait_for "Author:"
keys Escape
wait_for_exit
expect_eq "$(cat "$WORK/rc")" "0" "Esc ends with 0"
expect_modes_restored
tmx kill-server
rm -f "$WORK/rc"

echo "-- missing data file"
rm -f "$WORK/data/ZORVEK_2006.dat"
start_program "$WINE_ZORVEK"
wait_for "Error: data file not found!"
keys Enter
wait_for_exit
expect_eq "$(cat "$WORK/rc")" "0" "Enter after the message ends with 0"
expect_screen_has "Error: data file not found!"
tmx kill-server
rm -f "$WORK/rc"

echo "-- Ctrl-C in the menu"
write_fixture
start_program "$WINE_ZORVEK"
wait_for "Search Options:"
keys C-c
wait_for_exit
expect_eq "$(cat "$WORK/rc")" "255" "Ctrl-C ends with 255"
# As on Linux: "^" on the frame's corner, "C" wrapped to row 25, and the
# line end scrolled the screen up a row.
expect_eq "$(screen_text | sed -n 23p | tail -c 2)" "^" "caret at the end of the old row 24"
expect_eq "$(screen_text | sed -n 24p | cut -c1)" "C" "C at the start of the old row 25"
expect_screen_has "Search Options:"
expect_modes_restored
tmx kill-server
rm -f "$WORK/rc"

echo "-- Ctrl-C in a search of a file far larger than it can read meanwhile"
# A few records, then 64 GiB of NUL bytes (sparse), which are all one line.
truncate -s 64G "$WORK/data/ZORVEK_2006.dat"
start_program "$WINE_ZORVEK"
wait_for "Search Options:"
keys Enter
wait_for "Input Required"
keys r u t a Enter
sleep 1
screen_lacks "Search Results:" && echo "ok: still searching" || fail "the search ended before Ctrl-C"
keys C-c
wait_for_exit
expect_eq "$(cat "$WORK/rc")" "255" "Ctrl-C mid-search ends with 255"
expect_screen_has "^"
finish
