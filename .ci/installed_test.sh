#!/bin/bash
# SPDX-License-Identifier: MIT
# The installed program on the sample data in tmux: the menu appears, Esc ends
# it with 0 and the terminal's modes as they were.
#   .ci/installed_test.sh PROGRAM [DATA_FILE]   (default: the repository's sample)
data_file=$(realpath "${2:-$(dirname "$0")/../sample/ZORVEK_2006.dat}")
source "$(dirname "$0")/../tests/e2e/lib.sh"
mkdir -p "$WORK/data"
cp "$data_file" "$WORK/data/"
start_program
wait_for "Search Options:"
keys Escape
wait_for_exit
expect_eq "$(cat "$WORK/rc")" "0" "Esc in the menu ends with 0"
expect_modes_restored
finish
