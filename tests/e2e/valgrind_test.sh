#!/bin/bash
# The real program under valgrind memcheck through a scripted session:
# searches of every outcome, paging, F7, and Esc at the end.
source "$(dirname "$0")/lib.sh"
if ldd "$ZORVEK" | grep -q libasan; then
  echo "skipped: valgrind cannot run the sanitizer build"
  exit 0
fi
if ! command -v valgrind > /dev/null; then
  fail "valgrind is not installed"
  finish
fi
mkdir -p "$WORK/data"
write_fixture
start_program "valgrind -q --leak-check=full --errors-for-leak-kinds=definite --error-exitcode=99 --log-file='$WORK/valgrind.log' $ZORVEK"
for _ in $(seq 300); do screen_text | grep -qF "Search Options:" && break; sleep 0.1; done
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
