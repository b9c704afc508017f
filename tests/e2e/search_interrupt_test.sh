#!/bin/bash
# SPDX-License-Identifier: MIT
# A search of a file far larger than it can read meanwhile still hears the
# user: Ctrl-C ends it at once with "^C" at the cursor, Ctrl-Z gives the shell
# its terminal at once and fg repaints at once while the search goes on, a
# resize repaints, and SIGTERM and SIGHUP end it with the terminal restored.
# The file is sparse: a few records, then a terabyte of NUL bytes, which is
# all one line.
source "$(dirname "$0")/lib.sh"
figures=""
note() { figures+="$1"$'\n'; echo "$1"; }
FILE="$WORK/data/ZORVEK_2006.dat"

# Long enough to tell "at once" from "at the end of the scan", short enough
# for a loaded machine: the scan never gets near the end of the file.
readonly kPromptSeconds=2

# A fresh file for each case: deleting it drops the pages its reads cached.
write_endless_fixture() {
  rm -rf "$WORK/data" "$WORK/rc" "$WORK/before" "$WORK/after"
  mkdir -p "$WORK/data"
  write_fixture
  truncate -s 1T "$FILE" 2> /dev/null || truncate -s 64G "$FILE"  # some file systems stop short of 1 TiB
}

# How far the scan has got: bytes the process has read, in MB.
mb_read() { awk '/^rchar/ { printf "%d", $2 / 1e6 }' "/proc/$1/io" 2> /dev/null; }

# CPU time the process has used, in clock ticks (user + system).
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2> /dev/null; }

now() { echo "$EPOCHREALTIME"; }
since() { echo "$(now) - $1" | bc -l | xargs printf '%.2f'; }

# Polls a command until it succeeds, for up to the given seconds.
wait_until() {
  local seconds=$1
  shift
  local deadline
  deadline=$(echo "$(now) + $seconds" | bc -l)
  while :; do
    "$@" && return 0
    [ "$(echo "$(now) > $deadline" | bc -l)" = 1 ] && return 1
    sleep 0.02
  done
}

has_exited() { [ -s "$WORK/rc" ]; }
is_stopped() { [ "$(ps -o stat= -p "$1" | cut -c1)" = T ]; }
shell_has_modes_back() { [ "$(stty -F "$(pane_tty)" -g)" = "$(cat "$WORK/before")" ]; }
screen_is() { [ "$(screen_colours)" = "$1" ] && [ "$(cursor)" = "$2" ]; }

# True once the process has used another 0.3 s of CPU since the ticks given:
# the scan is under way (waiting for a key uses none).
readonly kBusyTicks=$(($(getconf CLK_TCK) * 3 / 10))
busy_since() { [ "$(($(cpu_ticks "$1") - $2))" -ge "$kBusyTicks" ]; }

# From the menu, a search of the kind (1 name, 2 LSP number, 3 username) for
# the query; returns once the scan is busy. Sets pid.
start_search() {
  local kind=$1 query=$2
  wait_for "Search Options:" || return 1
  pid=$(program_pid)
  case $kind in
    2) keys Down ;;
    3) keys Down Down ;;
  esac
  keys Enter
  wait_for "Input Required" || return 1
  local ticks
  ticks=$(cpu_ticks "$pid")
  keys "$query" Enter
  wait_until 15 busy_since "$pid" "$ticks" || { fail "the search of '$query' never got busy"; return 1; }
  has_exited && { fail "the search of '$query' ended: $(cat "$WORK/rc")"; return 1; }
  return 0
}

# The two characters at a cursor position "x,y" (0-based) of the screen.
text_at() {
  local LC_ALL=C.UTF-8 line
  line=$(screen_text | sed -n "$((${1#*,} + 1))p")
  printf '%s' "${line:${1%,*}:2}"
}

# Ends the search with Ctrl-C; checks "^C" where the cursor was, 255 and the modes.
interrupt_and_check() {
  local what=$1 at started read
  at=$(cursor)
  read=$(mb_read "$pid")
  started=$(now)
  keys C-c
  wait_until 15 has_exited || { fail "$what: Ctrl-C did not end the search"; return; }
  local took
  took=$(since "$started")
  note "$what: Ctrl-C ended the search after $took s, $read MB into the file"
  [ "$(echo "$took < $kPromptSeconds" | bc -l)" = 1 ] || fail "$what: Ctrl-C took $took s"
  expect_eq "$(cat "$WORK/rc")" 255 "$what: Ctrl-C ends with 255"
  wait_until 5 test -s "$WORK/after"
  expect_modes_restored
  expect_eq "$(text_at "$at")" "^C" "$what: ^C written where the cursor was"
  expect_screen_has "Input Required"  # the screen is left as it was
}

shows_size_notice() { screen_text | grep -q "Needs a terminal of 80 x 25"; }

echo "-- a resize, then Ctrl-C, during a search by name"
write_endless_fixture
start_program
if start_search 1 xavier; then
  running_screen=$(screen_colours)
  running_cursor=$(cursor)
  tmx resize-window -t main -x 60 -y 20
  if wait_until 15 shows_size_notice; then
    echo "ok: a small terminal gets its notice mid-search"
  else
    fail "no notice after a resize mid-search"
  fi
  tmx resize-window -t main -x 80 -y 25
  if wait_until 15 screen_is "$running_screen" "$running_cursor"; then
    echo "ok: back at 80 x 25 the screen is repainted as it was"
  else
    fail "not repainted after the resize back"
  fi
  interrupt_and_check "by name"
fi
tmx kill-server

# The two Rutas are matched before the NUL bytes begin: Ctrl-C comes while
# the search holds them, which must end the program as any other Ctrl-C does.
echo "-- Ctrl-C during a search by name that holds matches"
write_endless_fixture
start_program
start_search 1 ruta && interrupt_and_check "holding matches"
tmx kill-server

# A signal sent to the program alone, as a system would at shutdown or hang-up.
for signal in TERM HUP; do
  case $signal in
    TERM) kind=3 query=xav99 want=143 ;;
    HUP) kind=1 query="rokas a" want=129 ;;  # a blank: every record is read in full
  esac
  echo "-- SIG$signal during a search of kind $kind"
  write_endless_fixture
  start_program
  if start_search "$kind" "$query"; then
    read=$(mb_read "$pid")
    started=$(now)
    kill -s "$signal" "$pid"
    if wait_until 15 has_exited; then
      took=$(since "$started")
      note "SIG$signal ended the search after $took s, $read MB into the file"
      [ "$(echo "$took < $kPromptSeconds" | bc -l)" = 1 ] || fail "SIG$signal took $took s"
      expect_eq "$(cat "$WORK/rc")" "$want" "SIG$signal ends with $want"
      wait_until 5 test -s "$WORK/after"
      expect_modes_restored
    else
      fail "SIG$signal did not end the search"
    fi
  fi
  tmx kill-server
done

# Ctrl-Z needs a shell with job control: dash, interactive.
echo "-- Ctrl-Z, fg and Ctrl-C during a search by LSP number"
write_endless_fixture
tmx new-session -d -s main -x 80 -y 25 "sh -i"
wait_until 15 sh -c "tmux -L '$SOCKET' capture-pane -p -t main | grep -q '[#$]'"
# The shell goes on with its list as soon as the job stops, so the exit code
# and the modes after are taken after fg.
keys "cd '$WORK/data' && stty -g > '$WORK/before' && '$ZORVEK'" Enter
if start_search 2 12345678; then
  running_screen=$(screen_colours)
  running_cursor=$(cursor)
  started=$(now)
  keys C-z
  if wait_until 15 is_stopped "$pid" && wait_until 15 shell_has_modes_back; then
    took=$(since "$started")
    note "Ctrl-Z: stopped with the shell's modes back after $took s"
    [ "$(echo "$took < $kPromptSeconds" | bc -l)" = 1 ] || fail "Ctrl-Z took $took s"
  else
    fail "Ctrl-Z: the program did not stop, or left its modes on the terminal"
  fi
  # Sent on in the background, it must leave the terminal to the shell: it
  # stops again until fg, its modes unset and its screen not drawn.
  keys "bg; echo sent-on" Enter
  wait_for "sent-on"
  if wait_until 15 is_stopped "$pid" && shell_has_modes_back; then
    echo "ok: after bg the search stops again and leaves the shell its modes"
  else
    fail "after bg the program took the terminal: $(ps -o stat= -p "$pid")"
  fi
  expect_screen_has "sent-on"
  ticks=$(cpu_ticks "$pid")
  started=$(now)
  keys "fg; echo \$? > '$WORK/rc'; stty -g > '$WORK/after'" Enter
  if wait_until 15 screen_is "$running_screen" "$running_cursor"; then
    took=$(since "$started")
    note "fg: the screen repainted after $took s"
    [ "$(echo "$took < $kPromptSeconds" | bc -l)" = 1 ] || fail "fg: the repaint took $took s"
  else
    fail "fg: the screen was not repainted as it was"
    diff <(echo "$running_screen") <(screen_colours) | head -10
  fi
  if wait_until 15 busy_since "$pid" "$ticks" && ! has_exited && ! is_stopped "$pid"; then
    echo "ok: the search goes on after fg"
  else
    fail "the search did not go on after fg"
  fi
  interrupt_and_check "after fg"
fi
tmx kill-server

# Not a search, but the same rule as bg above: a program started with & waits
# for fg before it takes the terminal.
echo "-- started in the background"
write_endless_fixture
tmx new-session -d -s main -x 80 -y 25 "sh -i"
wait_until 15 sh -c "tmux -L '$SOCKET' capture-pane -p -t main | grep -q '[#$]'"
keys "cd '$WORK/data' && stty -g > '$WORK/before'" Enter
wait_until 15 test -s "$WORK/before"
keys "'$ZORVEK' &" Enter
wait_until 15 sh -c "pgrep -P $(tmx display -p -t main '#{pane_pid}') -f zorvek > /dev/null"
pid=$(program_pid)
if wait_until 15 is_stopped "$pid" && shell_has_modes_back && ! screen_text | grep -q "ZORVEK"; then
  echo "ok: started with &, it stops untouched until fg"
else
  fail "started with &, it took the terminal: $(ps -o stat= -p "$pid")"
fi
keys "fg; echo \$? > '$WORK/rc'; stty -g > '$WORK/after'" Enter
wait_for "Search Options:"
keys Escape
wait_for_exit
expect_eq "$(cat "$WORK/rc")" 0 "after fg it runs and Esc ends it with 0"
wait_until 5 test -s "$WORK/after"
expect_modes_restored
tmx kill-server
rm -f "$FILE"

echo "---- figures"
echo -n "$figures"
finish
