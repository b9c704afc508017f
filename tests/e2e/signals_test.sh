#!/bin/bash
# Signals in every screen: SIGHUP and SIGTERM end the program with the
# terminal restored, SIGINT is Ctrl-Break, SIGTSTP and fg give the same screen
# back, SIGWINCH repaints at any size.
source "$(dirname "$0")/lib.sh"
figures=""
note() { figures+="$1"$'\n'; echo "$1"; }

# Brings the program to a screen: start (the loading bar), menu, dialog,
# result view, or search (a long scan under way).
go_to() {
  case $1 in
    start) sleep 0.3 ;;
    menu) wait_for "Search Options:" ;;
    dialog) wait_for "Search Options:" && keys Enter && wait_for "Input Required" ;;
    result) wait_for "Search Options:" && keys Enter r u t a Enter && wait_for "Showing 1 of 2" ;;
    search) wait_for "Search Options:" && keys Enter 'a a' Enter && sleep 0.3 ;;
  esac
}

prepare() {
  rm -rf "$WORK/data" "$WORK/rc" "$WORK/before" "$WORK/after"
  mkdir -p "$WORK/data"
  if [ "$1" = search ]; then write_large_fixture 400; else write_fixture; fi
}

for screen in start menu dialog result search; do
  for signal in HUP TERM INT; do
    prepare "$screen"
    start_program
    go_to "$screen"
    pid=$(program_pid)
    kill -s "$signal" "$pid"
    wait_for_exit
    rc=$(cat "$WORK/rc" 2> /dev/null)
    case $signal in HUP) want=129 ;; TERM) want=143 ;; INT) want=255 ;; esac
    if [ "$signal" = INT ] && [ "$screen" = search ]; then
      # Ctrl-Break is acted on at the next console call: when the scan ends.
      want=255
    fi
    restored=no
    cmp -s "$WORK/before" "$WORK/after" && restored=yes
    note "signal $signal in $screen: exit $rc (want $want), modes restored: $restored"
    [ "$rc" = "$want" ] || fail "$signal in $screen ended with $rc, not $want"
    [ "$restored" = yes ] || fail "$signal in $screen left the terminal's modes changed"
    tmx kill-server
  done
done

# Ctrl-Z needs a shell with job control: dash, interactive.
for screen in start menu dialog result search; do
  prepare "$screen"
  tmx new-session -d -s main -x 80 -y 25 "sh -i"
  sleep 0.3
  keys "cd '$WORK/data' && stty -g > '$WORK/before' && '$ZORVEK'; echo \$? > '$WORK/rc'" Enter
  go_to "$screen"
  [ "$screen" = start ] && sleep 1.5
  before_screen=$(screen_colours)
  pid=$(program_pid)
  [ -z "$pid" ] && pid=$(pgrep -f "^$ZORVEK" | head -1)
  kill -s TSTP "$pid"
  sleep 0.5
  state=$(ps -o stat= -p "$pid" | cut -c1)
  stopped_modes=$(stty -F "$(pane_tty)" -g)
  keys "fg" Enter
  sleep 0.8
  if [ "$screen" = search ]; then
    # Stopped mid-scan: after fg the scan goes on and its view is shown.
    for _ in $(seq 300); do screen_text | grep -q "Search Results:" && break; sleep 0.1; done
    sleep 0.3
  fi
  after_screen=$(screen_colours)
  same_screen=no
  if [ "$screen" = search ]; then
    # No name there ends in "a" before a second part starting with "a".
    screen_text | grep -q "Error: no matches found!" && screen_text | sed -n 2p | grep -q "^╔═" \
      && screen_text | sed -n 1p | grep -q "Zuvintas" && same_screen=yes
  else
    [ "$before_screen" = "$after_screen" ] && same_screen=yes
  fi
  modes_while_stopped=no
  [ "$stopped_modes" = "$(cat "$WORK/before")" ] && modes_while_stopped=yes
  note "signal TSTP in $screen: state $state, modes while stopped restored: $modes_while_stopped, screen after fg the same: $same_screen"
  [ "$state" = T ] || fail "TSTP in $screen: the program did not stop"
  [ "$modes_while_stopped" = yes ] || fail "TSTP in $screen: the shell got a changed terminal"
  [ "$same_screen" = yes ] || { fail "TSTP in $screen: the screen after fg differs"; diff <(echo "$before_screen") <(echo "$after_screen") | head -10; }
  keys Escape
  sleep 0.3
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
for size in 79x25 80x24 40x12 200x60 1x1 80x25; do
  tmx resize-window -t main -x "${size%x*}" -y "${size#*x}"
  sleep 0.4
  alive=no
  kill -0 "$(program_pid)" 2> /dev/null && alive=yes
  notice=no
  screen_text | grep -q "Needs a terminal of 80 x 25" && notice=yes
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
  esac
done
[ "$(screen_colours)" = "$original" ] && note "back at 80x25: the same screen" || fail "the screen differs after resizing back"
keys Down
wait_for "Search Options:"
keys Escape
wait_for_exit
expect_eq "$(cat "$WORK/rc")" "0" "Esc after the resizes ends with 0"
expect_modes_restored

echo "---- figures"
echo -n "$figures"
figure "signals and resizes: $(echo -n "$figures" | grep -c .) cases, $failures failed checks"
finish
