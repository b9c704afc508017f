#!/bin/bash
# SPDX-License-Identifier: MIT
# The real program under valgrind memcheck through a scripted session:
# searches of every outcome, paging, F7, and Esc at the end.
source "$(dirname "$0")/lib.sh"
ldd "$ZORVEK" | grep -q libasan && skip "valgrind cannot run the sanitizer build"
command -v valgrind > /dev/null || skip "valgrind is not installed (apt-get install valgrind)"
# Everything runs some 20 times slower under valgrind.
# shellcheck disable=SC2034 # read by poll in lib.sh
DEADLINE_SECONDS=60
mkdir -p "$WORK/data"
write_fixture
start_program "valgrind -q --leak-check=full --errors-for-leak-kinds=definite --error-exitcode=99 --log-file='$WORK/valgrind.log' $ZORVEK"
wait_for "Search Options:"
searches=0
for query in ruta jonas nobody ''; do
  for _ in 1 2 3; do
    keys Enter
    wait_for "Input Required"
    [ -n "$query" ] && keys "$query"
    keys Enter
    wait_for "Search Results:"
    keys Right Right Left Enter
    wait_for "Search Options:"
    searches=$((searches + 1))
  done
done
keys F7 Down Down Escape
wait_for_exit
rc=$(cat "$WORK/rc")
errors=$(grep -c "^==[0-9]*== [A-Z]" "$WORK/valgrind.log" || true)
lost=$(grep -o "definitely lost: [0-9,]* bytes" "$WORK/valgrind.log" | grep -o "[0-9,]* bytes" || echo "0 bytes")
figure "valgrind memcheck: $searches searches, exit $rc, $errors error lines, definitely lost $lost"
expect_eq "$rc" "0" "exit code under valgrind (99 means errors or leaks)"
[ "$errors" = 0 ] || { fail "valgrind reported errors"; cat "$WORK/valgrind.log"; }
expect_modes_restored
finish
