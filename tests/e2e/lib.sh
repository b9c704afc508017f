# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Helpers for the end-to-end tests: the built program in a detached tmux
# session of 80 x 25 on a private server, driven by send-keys, read by
# capture-pane. Each test sources this file with the program's path as $1.
set -u
ZORVEK=$(realpath "$1")
WORK=$(mktemp -d)
# The servers' sockets go in the work folder, which the clean-up removes: a
# server killed or crashed leaves its socket behind.
export TMUX_TMPDIR="$WORK"
SOCKET="zorvek-e2e-$$"
failures=0
trap 'tmux -L "$SOCKET" kill-server 2>/dev/null; rm -rf "$WORK"' EXIT

# A killed server takes a moment to go, and a new session started on its
# socket meanwhile dies with it ("server exited unexpectedly"): each server
# after a kill gets a socket of its own.
servers=0
tmx() {
  local status=0
  tmux -L "$SOCKET" -f /dev/null "$@" || status=$?
  if [ "${1:-}" = kill-server ]; then
    servers=$((servers + 1))
    SOCKET="zorvek-e2e-$$-$servers"
  fi
  return $status
}

# Starts the program in $WORK/data through a plain sh (an interactive shell
# would mend the terminal's modes itself and hide a fault). The modes before
# and after and the exit code land in $WORK.
start_program() {
  local command=${1:-"$ZORVEK"}
  mkdir -p "$WORK/data"
  tmx new-session -d -s main -x 80 -y 25 \
    "cd '$WORK/data' && stty -g > '$WORK/before' && $command; echo \$? > '$WORK/rc'; stty -g > '$WORK/after'; sleep 600"
}

screen_text() { tmx capture-pane -p -t main; }
screen_colours() { tmx capture-pane -p -e -t main; }
cursor() { tmx display -p -t main '#{cursor_x},#{cursor_y}'; }

# Every wait polls for the state it needs, up to a deadline that allows for a
# loaded machine and a sanitizer build; none relies on a fixed sleep.
DEADLINE_SECONDS=${DEADLINE_SECONDS:-15}

# True once the command succeeds, false when the deadline passes first.
poll() {
  local end=$((SECONDS + DEADLINE_SECONDS))
  until "$@"; do
    ((SECONDS >= end)) && return 1
    sleep 0.05
  done
}

screen_has() { screen_text | grep -qF -- "$1"; }
screen_lacks() { ! screen_has "$1"; }

# Waits for the text on the screen.
wait_for() {
  poll screen_has "$1" && return 0
  fail "timed out waiting for: $1"
  screen_text
  return 1
}

rc_written() { [ -s "$WORK/rc" ]; }

wait_for_exit() {
  poll rc_written && return 0
  fail "the program did not end"
  return 1
}

# The process's state letter from ps (R, S, T, Z), or nothing once it is gone.
process_state() { ps -o stat= -p "$1" 2> /dev/null | cut -c1; }
in_state() { [ "$(process_state "$1")" = "$2" ]; }
gone() {
  local state
  state=$(process_state "$1")
  [ -z "$state" ] || [ "$state" = Z ]
}

# A check that cannot run here: the script ends, and ctest counts it skipped.
skip() {
  echo "skipped: $*"
  exit 77
}

keys() { tmx send-keys -t main "$@"; }

# A measured value, gathered by `make test` into its closing summary.
figure() { echo "figure: $*"; }

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

expect_eq() {
  if [ "$1" != "$2" ]; then fail "$3: expected '$2', got '$1'"; else echo "ok: $3"; fi
}

expect_screen_has() {
  if screen_text | grep -qF -- "$1"; then echo "ok: screen shows '$1'"; else fail "screen lacks '$1'"; screen_text; fi
}

# The shell writes the modes after the exit code: on a loaded machine they
# can come a moment after the code that wait_for_exit saw.
modes_written() { [ -s "$WORK/after" ]; }

expect_modes_restored() {
  poll modes_written
  if cmp -s "$WORK/before" "$WORK/after"; then
    echo "ok: terminal modes the same after as before"
  else
    fail "terminal modes changed: $(cat "$WORK/before") -> $(cat "$WORK/after")"
  fi
}

# A small data file in Windows-1257: Rūta Ąžuolynaitė, Rūta Mockutė, Jonas Šimkus.
write_fixture() {
  printf 'R\xfbta\r\n\xc0\xfeuolynait\xeb\r\n20051666\r\nEF-05/1\r\nrutazu\r\n' > "$WORK/data/ZORVEK_2006.dat"
  printf 'Jonas\r\n\xd0imkus\r\n20051037\r\nIF-05/3\r\njonsim\r\n' >> "$WORK/data/ZORVEK_2006.dat"
  printf 'R\xfbta\r\nMockut\xeb\r\n20051074\r\nIS-05/1\r\nrutmoc\r\n' >> "$WORK/data/ZORVEK_2006.dat"
}

finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "all checks passed"
}

# The program's process id: a child of this test's own pane's shell, never a
# process found system-wide, which could be another test's.
program_pid() {
  local shell_pid
  shell_pid=$(tmx display -p -t main '#{pane_pid}')
  pgrep -P "$shell_pid" -f zorvek | head -1
}

program_started() { [ -n "$(program_pid)" ]; }

pane_tty() { tmx display -p -t main '#{pane_tty}'; }

# Records with many names, so that a search takes a while: the blank in
# "a a" can match only across the two name parts, so every record is read.
write_large_fixture() {
  local megabytes=$1
  "${ZORVEK_SCAN_BENCH:-$(dirname "$ZORVEK")/bench/scan_bench}" generate "$WORK/data" $((megabytes * 1024 * 1024))
}
