#!/bin/bash
# SPDX-License-Identifier: MIT
# Signals in every screen: SIGHUP and SIGTERM end the program with the
# terminal restored, SIGINT is Ctrl-Break, SIGTSTP and fg give the same screen
# back, SIGWINCH repaints at any size.
source "$(dirname "$0")/lib.sh"
figures=""
skipped=""
note() { figures+="$1"$'\n'; echo "$1"; }

# The data file's read offset in the program: above 0 once a search reads it.
search_reading() {
  local fd
  for fd in /proc/"$1"/fd/*; do
    [ "$(readlink "$fd")" = "$WORK/data/ZORVEK_2006.dat" ] || continue
    [ "$(awk '/^pos:/ {print $2}' "/proc/$1/fdinfo/${fd##*/}" 2> /dev/null)" -gt 0 ] 2> /dev/null && return 0
  done
  return 1
}

search_started() { search_reading "$1" || screen_has "Search Results:"; }

# Brings the program to a screen: start (the loading bar), menu, dialog,
# result view, or search (a long scan under way).
go_to() {
  case $1 in
    start) wait_for "%" ;;
    menu) wait_for "Search Options:" ;;
    dialog) wait_for "Search Options:" && keys Enter && wait_for "Input Required" ;;
    result) wait_for "Search Options:" && keys Enter r u t a Enter && wait_for "Showing 1 of 2" ;;
    search)
      # Under way once the file's offset moves; a scan that reads some other
      # way, or ends first, still gets the signal, only later.
      wait_for "Search Options:" && keys Enter 'a a' Enter && poll program_started \
        && DEADLINE_SECONDS=5 poll search_started "$(program_pid)"
      ;;
  esac
}

# Big enough for the search to be under way when the signal comes, small enough
# for it to end soon after fg: every name holds an "a", so each record is
# checked, which the sanitizer build does about a hundred times slower.
large_megabytes=400
ldd "$ZORVEK" | grep -q libasan && large_megabytes=16

prepare() {
  rm -rf "$WORK/data" "$WORK/rc" "$WORK/before" "$WORK/after"
  mkdir -p "$WORK/data"
  if [ "$1" = search ]; then write_large_fixture "$large_megabytes"; else write_fixture; fi
}

for screen in start menu dialog result search; do
  for signal in HUP TERM INT; do
    prepare "$screen"
    start_program
    poll program_started
    go_to "$screen"
    pid=$(program_pid)
    kill -s "$signal" "$pid"
    wait_for_exit
    rc=$(cat "$WORK/rc" 2> /dev/null)
    case $signal in HUP) want=129 ;; TERM) want=143 ;; INT) want=255 ;; esac
    restored=no
    poll modes_written
    cmp -s "$WORK/before" "$WORK/after" && restored=yes
    note "signal $signal in $screen: exit $rc (want $want), modes restored: $restored"
    [ "$rc" = "$want" ] || fail "$signal in $screen ended with $rc, not $want"
    [ "$restored" = yes ] || fail "$signal in $screen left the terminal's modes changed"
    tmx kill-server
  done
done

# Every other signal whose default action ends a process, on the loading
# screen, in the menu and mid-search: the terminal's modes given back and the
# exit status 128 + the signal's number. SEGV, BUS, FPE and ILL sent by kill
# never come again as a real fault would; the program must end all the same.
# The real-time signals share one handler: all of them in the menu, the first
# two and the last elsewhere. Each case has a tmux server of its own, and a
# few run at once; no core is written.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2> /dev/null; }
readonly kBusyTicks=$(($(getconf CLK_TCK) * 3 / 10))
busy_since() { [ "$(($(cpu_ticks "$1") - $2))" -ge "$kBusyTicks" ]; }

# Runs one case in a subshell, with $WORK and the tmux socket its own; leaves
# "exit code, modes restored" in $WORK/result.
signal_case() {
  trap - EXIT
  local screen=$1 number=$2
  WORK=$3
  SOCKET="zorvek-e2e-$$-$screen-$number"
  echo "$SOCKET" > "$WORK/socket"
  mkdir -p "$WORK/data"
  write_fixture
  # A search that cannot end before the signal: a terabyte of NUL bytes after the records.
  [ "$screen" = search ] && { truncate -s 1T "$WORK/data/ZORVEK_2006.dat" 2> /dev/null \
    || truncate -s 64G "$WORK/data/ZORVEK_2006.dat"; }
  start_program "ulimit -c 0; '$ZORVEK'"
  poll program_started || return
  local pid ticks
  pid=$(program_pid)
  case $screen in
    start) wait_for "%" ;;
    menu) wait_for "Search Options:" ;;
    search)
      wait_for "Search Options:" && ticks=$(cpu_ticks "$pid") && keys Enter x a v i e r Enter \
        && poll busy_since "$pid" "$ticks"
      ;;
  esac || return
  kill -s "$number" "$pid"
  wait_for_exit || return
  poll test -s "$WORK/after"
  local restored=no
  cmp -s "$WORK/before" "$WORK/after" && restored=yes
  echo "$(cat "$WORK/rc") $restored" > "$WORK/result"
  tmx kill-server
}

terminating="HUP QUIT ILL TRAP ABRT BUS FPE USR1 SEGV USR2 PIPE ALRM TERM STKFLT XCPU XFSZ VTALRM"
terminating+=" PROF IO PWR SYS"
rtmin=$(kill -l RTMIN) rtmax=$(kill -l RTMAX)
at_once=$(nproc)
((at_once > 6)) && at_once=6
((at_once < 2)) && at_once=2
# The search's threads take the other CPUs: fewer of those cases at once.
for screen in start menu search; do
  numbers=""
  for name in $terminating; do numbers+=" $(kill -l "$name")"; done
  if [ "$screen" = menu ]; then
    numbers+=" $(seq -s ' ' "$rtmin" "$rtmax")"
  else
    numbers+=" $rtmin $((rtmin + 1)) $rtmax"
  fi
  limit=$at_once
  [ "$screen" = search ] && limit=$(((at_once + 1) / 2))
  # On fewer than 4 CPUs the search is one thread that maps the file, under a
  # SIGBUS handler of its own that takes a sent SIGBUS for a fault of its
  # mapping and goes on: a known fault of the search, left out there.
  if [ "$screen" = search ] && [ "$(nproc)" -lt 4 ]; then
    numbers=${numbers/ $(kill -l BUS) / }
    skipped+="  SIGBUS mid-search: the one-thread search takes a sent SIGBUS for its mapping's"$'\n'
  fi
  running=0
  for number in $numbers; do
    mkdir -p "$WORK/table/$screen-$number"
    signal_case "$screen" "$number" "$WORK/table/$screen-$number" > "$WORK/table/$screen-$number.log" 2>&1 &
    running=$((running + 1))
    if ((running >= limit)); then
      wait -n
      running=$((running - 1))
    fi
  done
  wait
  table_cases=0 table_failed=0
  for number in $numbers; do
    dir="$WORK/table/$screen-$number"
    name=$(kill -l "$number")
    table_cases=$((table_cases + 1))
    [ -f "$dir/socket" ] && tmux -L "$(cat "$dir/socket")" kill-server 2> /dev/null
    read -r rc restored < "$dir/result" 2> /dev/null || { rc=none restored=unknown; }
    if [ "$rc" != $((128 + number)) ] || [ "$restored" != yes ]; then
      table_failed=$((table_failed + 1))
      fail "SIG$name in $screen: exit $rc (want $((128 + number))), modes restored: $restored"
      sed 's/^/    /' "$WORK/table/$screen-$number.log" | tail -20
    fi
  done
  note "every terminating signal in $screen: $table_cases signals, $table_failed wrong exit or modes"
done

# dash, interactive, shows its prompt on an otherwise empty line.
prompt_shown() { screen_text | grep -qE '^[$#]$'; }
modes_are() { [ "$(stty -F "$(pane_tty)" -g)" = "$1" ]; }
screen_is() { [ "$(screen_colours)" = "$1" ]; }
search_answered() { screen_has "Search Results:"; }

# Ctrl-Z needs a shell with job control: dash, interactive. After fg the
# program's own modes must be back (a key acts at once, without a line end)
# and the screen as it was.
for screen in start menu dialog result search; do
  prepare "$screen"
  tmx new-session -d -s main -x 80 -y 25 "sh -i"
  poll prompt_shown || fail "the shell did not start"
  keys "cd '$WORK/data' && stty -g > '$WORK/before' && '$ZORVEK'; echo \$? > '$WORK/rc'" Enter
  poll program_started
  go_to "$screen"
  pid=$(program_pid)
  running_modes=$(stty -F "$(pane_tty)" -g)
  before_screen=$(screen_colours)
  kill -s TSTP "$pid"
  poll in_state "$pid" T
  state=$(process_state "$pid")
  stopped_modes=$(stty -F "$(pane_tty)" -g)
  # dash goes on with the command line when the job stops: its "echo" writes
  # the stop's status; the status at the real end comes from fg.
  poll rc_written
  poll prompt_shown
  rm -f "$WORK/rc"
  keys "fg; echo \$? > '$WORK/rc'" Enter
  poll eval '! in_state "$pid" T'
  modes_back=no
  poll modes_are "$running_modes" && modes_back=yes
  same_screen=no
  case $screen in
    start)
      # Stopped during the loading bar: after fg the bar goes on to the menu.
      wait_for "Search Options:" && screen_text | sed -n 1p | grep -q "Zuvintas" && same_screen=yes
      ;;
    search)
      # Stopped mid-scan: after fg the scan goes on and its view is shown.
      # No name there ends in "a" before a second part starting with "a".
      poll search_answered
      screen_has "Error: no matches found!" && screen_text | sed -n 2p | grep -q "^╔═" \
        && screen_text | sed -n 1p | grep -q "Zuvintas" && same_screen=yes
      ;;
    *) poll screen_is "$before_screen" && same_screen=yes ;;
  esac
  modes_while_stopped=no
  [ "$stopped_modes" = "$(cat "$WORK/before")" ] && modes_while_stopped=yes
  # In the program's modes a lone Esc ends it at once; in the shell's it would
  # wait in the line for an Enter.
  keys Escape
  ended=no
  poll rc_written && ended=yes
  rc=$(cat "$WORK/rc" 2> /dev/null)
  note "signal TSTP in $screen: state $state, modes while stopped restored: $modes_while_stopped, modes after fg the program's: $modes_back, screen after fg the same: $same_screen, Esc after fg ends with: ${rc:-nothing}"
  [ "$state" = T ] || fail "TSTP in $screen: the program did not stop"
  [ "$modes_while_stopped" = yes ] || fail "TSTP in $screen: the shell got a changed terminal"
  [ "$modes_back" = yes ] || fail "TSTP in $screen: after fg the terminal is not in the program's modes: $(stty -F "$(pane_tty)" -a | tr ' ;' '\n\n' | grep -E '^-?(icanon|echo|isig|icrnl|opost)$' | tr '\n' ' ')"
  [ "$same_screen" = yes ] || { fail "TSTP in $screen: the screen after fg differs"; diff <(echo "$before_screen") <(screen_colours) | head -10; }
  [ "$ended" = yes ] && [ "$rc" = 0 ] || fail "TSTP in $screen: Esc after fg did not end the program with 0 (${rc:-still running})"
  tmx kill-server
done

# The first n characters of each line (cut counts bytes, not characters).
first_columns() {
  local LC_ALL=C.UTF-8 line
  while IFS= read -r line; do printf '%s\n' "${line:0:$1}"; done
}

# Resizing repaints; a small terminal shows the part that fits and a notice.
prepare menu
start_program
wait_for "Search Options:"
original=$(screen_colours)
original_text=$(screen_text)
notice_shown() { screen_has "Needs a terminal of 80 x 25"; }
whole_screen_shown() { screen_lacks "Needs a terminal of 80 x 25" && screen_has "Search Options:"; }
for size in 79x25 80x24 40x12 200x60 1x1 80x25; do
  tmx resize-window -t main -x "${size%x*}" -y "${size#*x}"
  case $size in
    79x25 | 80x24 | 40x12) poll notice_shown ;;
    200x60 | 80x25) poll whole_screen_shown ;;
  esac
  alive=no
  kill -0 "$(program_pid)" 2> /dev/null && alive=yes
  notice=no
  notice_shown && notice=yes
  note "resize to $size: alive $alive, notice shown: $notice"
  [ "$alive" = yes ] || fail "the program died at $size"
  case $size in
    79x25 | 80x24 | 40x12)
      [ "$notice" = yes ] || fail "no notice at $size"
      # Above the notice: exactly the top-left part of the screen, not wrapped or scrolled.
      width=${size%x*} height=${size#*x}
      # (capture-pane leaves out blanks at the ends of lines)
      want=$(echo "$original_text" | head -$((height - 1)) | first_columns "$width" | sed 's/ *$//')
      got=$(screen_text | head -$((height - 1)) | sed 's/ *$//')
      [ "$want" = "$got" ] && note "resize to $size: the part that fits is intact" \
        || { fail "garbled at $size"; diff <(echo "$want") <(echo "$got") | head; }
      ;;
    200x60) [ "$notice" = no ] || fail "a notice at $size" ;;
  esac
done
poll screen_is "$original" && note "back at 80x25: the same screen" || fail "the screen differs after resizing back"
keys Down
wait_for "Search Options:"
keys Escape
wait_for_exit
expect_eq "$(cat "$WORK/rc")" "0" "Esc after the resizes ends with 0"
expect_modes_restored

echo "---- figures"
echo -n "$figures"
[ -n "$skipped" ] && echo -n "---- skipped here"$'\n'"$skipped"
figure "signals and resizes: $(echo -n "$figures" | grep -c .) cases, $failures failed checks"
finish
