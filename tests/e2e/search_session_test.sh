#!/bin/bash
# SPDX-License-Identifier: MIT
# Start-up to the menu, a search typed in plain letters that finds names
# stored with Lithuanian letters, paging, and Esc leaving the last screen.
source "$(dirname "$0")/lib.sh"
mkdir -p "$WORK/data"
write_fixture
start_program
wait_for "Search Options:" || { finish; }
expect_screen_has "ZORVEK '05 - '06"
expect_screen_has "ESC - Exit"
expect_eq "$(cursor)" "79,23" "cursor parked on the frame's corner"
# The frame is white on blue, the status bar black on light grey.
screen_colours | sed -n 2p | grep -q '97m' && screen_colours | sed -n 2p | grep -q '44m' \
  && echo "ok: frame colours" || fail "frame colours: $(screen_colours | sed -n 2p | cat -v)"

keys Enter
wait_for "Input Required"
expect_eq "$(cursor)" "23,11" "cursor in the input field"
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

keys Down Enter
wait_for "Enter LSP number:"
keys 2 0 0 5 1 0 3 7 Enter
wait_for "Showing 1 of 1"
expect_screen_has "Jonas Šimkus"

keys Escape
wait_for_exit
expect_eq "$(cat "$WORK/rc")" "0" "Esc ends with 0"
expect_screen_has "Search Results:"
expect_screen_has "Jonas Šimkus"
expect_modes_restored
finish
