#!/bin/bash
# SPDX-License-Identifier: MIT
# A monkey test of the real program in tmux: many sessions, each on a random
# data file, each sent bursts of weighted random keys. After every burst the
# program must be alive and idle, or have ended with an allowed exit code;
# never by a signal, never with a sanitizer report, never leaving the
# terminal's modes changed.
#   tests/e2e/monkey.sh PROGRAM [SESSIONS] [PARALLEL] [SEED] [ONLY]
# Session n's data file and keys come from SEED + n alone, so a session that
# failed runs again, byte for byte, with the command printed beside it:
#   tests/e2e/monkey.sh PROGRAM 1 1 SEED N
set -u
ZORVEK=$(realpath "$1")
SESSIONS=${2:-200}
PARALLEL=${3:-$(($(nproc) * 2))}
SEED=${4:-$(((RANDOM << 15) | RANDOM))}
ONLY=${5:-}
BURSTS=6
WORK=$(mktemp -d)
export TMUX_TMPDIR="$WORK"  # the servers' sockets go with the work folder
trap 'for s in "$WORK"/s*/socket; do [ -f "$s" ] && tmux -L "$(cat "$s")" kill-server 2>/dev/null; done; rm -rf "$WORK"' EXIT
ALLOWED=" 0 255 2 3 4 5 100 152 161 203 "

# Random data files of every shape the reader must survive.
write_data() {
  local file=$1 shape=$2 i
  case $shape in
    0 | 1 | 2 | 3)
      local matches=$(((shape == 0) ? 0 : (shape == 1) ? 20 : (shape == 2) ? 21 : 22))
      for ((i = 0; i < matches; i++)); do printf 'Tomas\r\nN%d\r\n2005%04d\r\nIF-05/1\r\ntom%d\r\n' $i $i $i; done
      for ((i = 0; i < 30; i++)); do printf 'R\xfbta\r\n\xc0\xfeuolynait\xeb\r\n2006%04d\r\nEF-05/%d\r\nrut%d\r\n' $i $((i % 3)) $i; done
      ;;
    4)  # mixed line ends and a Ctrl-Z
      for ((i = 0; i < 40; i++)); do printf 'Jonas\rKaz\n%d\r\nG\ru%d\r\n' $i $i; done
      printf 'Tomas\r\n\x1aTomas\r\n'
      ;;
    5)  # long lines
      for ((i = 0; i < 10; i++)); do head -c 300 /dev/zero | tr '\0' 'a'; printf '\r\nTomas\r\n1\r\nG\r\nu\r\n'; done
      ;;
    6)  # binary noise, from the session's own random numbers
      local byte
      for ((i = 0; i < 4000; i++)); do
        printf -v byte '\\x%02x' $((RANDOM % 256))
        printf "$byte"
      done
      ;;
    7)  # nothing there: the missing-file screen
      return
      ;;
  esac > "$file"
}

# Weighted random keys as hex for send-keys -H. Called in the session's own
# shell, never in a $(...) subshell: bash reseeds RANDOM in each subshell,
# which would make the keys different at every run of the same seed.
random_key() {
  local r=$((RANDOM % 100))
  if ((r < 30)); then printf '%02x ' "'${LETTERS:$((RANDOM % ${#LETTERS})):1}"
  elif ((r < 40)); then printf '0d '                      # Enter
  elif ((r < 55)); then
    case $((RANDOM % 4)) in 0) printf '1b 5b 41 ' ;; 1) printf '1b 5b 42 ' ;; 2) printf '1b 5b 43 ' ;; 3) printf '1b 5b 44 ' ;; esac
  elif ((r < 60)); then printf '1b 5b 31 38 7e '          # F7
  elif ((r < 61)); then printf '1b 5b 32 31 7e '          # F10
  elif ((r < 72)); then printf '7f '                      # Backspace
  elif ((r < 76)); then  # a control byte, but neither Esc nor Enter (they have their own share)
    local c=$((RANDOM % 31 + 1))
    ((c == 27)) && c=9
    ((c == 13)) && c=10
    printf '%02x ' $c
  elif ((r < 84)); then
    case $((RANDOM % 4)) in 0) printf 'c4 85 ' ;; 1) printf 'c5 a1 ' ;; 2) printf 'c5 ab ' ;; 3) printf 'e2 82 ac ' ;; esac
  elif ((r < 90)); then printf '%02x ' $((48 + RANDOM % 10))
  elif ((r < 96)); then printf '1b 5b %02x ' $((48 + RANDOM % 10))   # a sequence cut short
  elif ((r < 98)); then printf '%02x ' $((RANDOM % 256))
  elif ((r < 99)); then ((RANDOM % 8 == 0)) && printf '03 ' || printf '0d '  # rarely Ctrl-C
  else ((RANDOM % 8 == 0)) && printf '1b ' || printf '61 '                  # rarely Esc
  fi
}
LETTERS="tomasrujnTOMASRUJN aeiou"

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2> /dev/null || echo 0; }

# The menu or the missing-file text, once the loading bar is over.
started() {
  local screen
  screen=$($1 capture-pane -p -t m 2> /dev/null)
  [[ "$screen" == *"Search Options:"* || "$screen" == *"data file not found"* ]]
}

run_session() {
  local n=$1 dir="$WORK/s$1" socket="monkey-$$-$1"
  RANDOM=$((SEED + n))
  mkdir -p "$dir/data" "$dir/asan"
  echo "$socket" > "$dir/socket"
  write_data "$dir/data/ZORVEK_2006.dat" $((n % 8))
  local t="tmux -L $socket -f /dev/null"
  $t new-session -d -s m -x 80 -y 25 \
    "cd '$dir/data' && stty -g > '$dir/before' && ASAN_OPTIONS=abort_on_error=1:log_path='$dir/asan/log' UBSAN_OPTIONS=print_stacktrace=1:log_path='$dir/asan/ubsan' '$ZORVEK'; echo \$? > '$dir/rc'; stty -g > '$dir/after'; sleep 600"
  local wait
  for ((wait = 0; wait < 300; wait++)); do started "$t" && break; sleep 0.05; done
  local keys=0 searches=0 views=0 hang=0 burst k hex pid shell_pid before after
  shell_pid=$($t display -p -t m '#{pane_pid}')
  for ((burst = 0; burst < BURSTS; burst++)); do
    [ -s "$dir/rc" ] && break
    : > "$dir/burst"
    for ((k = 0; k < 25; k++)); do random_key >> "$dir/burst"; done
    hex=$(< "$dir/burst")
    echo "burst $burst: $hex" >> "$dir/keys"
    keys=$((keys + 25))
    searches=$((searches + $(grep -o '0d' <<< "$hex" | wc -l) / 2))
    # shellcheck disable=SC2086
    $t send-keys -t m -H $hex
    sleep 0.4
    $t capture-pane -p -t m | grep -q "Search Results:" && views=$((views + 1))
    [ -s "$dir/rc" ] && break
    pid=$(pgrep -P "$shell_pid" | head -1)
    [ -z "$pid" ] && continue
    before=$(cpu_ticks "$pid")
    sleep 0.5
    after=$(cpu_ticks "$pid")
    # Alive and idle: blocked in a key read, not spinning.
    if [ -d "/proc/$pid" ] && ((after - before > 25)); then hang=1; break; fi
  done
  if [ ! -s "$dir/rc" ]; then
    $t send-keys -t m -H 1b; sleep 0.3; $t send-keys -t m -H 0d
    for _ in $(seq 50); do [ -s "$dir/rc" ] && break; sleep 0.1; done
  fi
  local rc lost=0 unexpected=0 reports
  rc=$(cat "$dir/rc" 2> /dev/null || echo none)
  [[ "$ALLOWED" == *" $rc "* ]] || unexpected=1
  [ -f "$dir/after" ] && ! cmp -s "$dir/before" "$dir/after" && lost=1
  [ "$rc" = none ] && hang=1
  reports=$(find "$dir/asan" -type f | wc -l)
  if ((unexpected || lost || hang || reports)); then
    {
      echo "session $n (data shape $((n % 8))): exit $rc, hang $hang, lost modes $lost, sanitizer reports $reports"
      echo "  replay: $0 $ZORVEK 1 1 $SEED $n"
      sed 's/^/  keys sent, /' "$dir/keys"
      cat "$dir"/asan/* 2> /dev/null | head -40
    } > "$dir/problem"
  fi
  echo "$keys $searches $unexpected $hang $lost $reports $views" > "$dir/figures"
  $t kill-server 2> /dev/null
}

echo "monkey: seed $SEED"
start=$(date +%s)
for ((n = 0; n < SESSIONS; n++)); do
  session=$n
  [ -n "$ONLY" ] && session=$ONLY
  run_session "$session" &
  while (($(jobs -rp | wc -l) >= PARALLEL)); do wait -n; done
done
wait
keys=0 searches=0 unexpected=0 hangs=0 lost=0 reports=0 views=0
for f in "$WORK"/s*/figures; do
  read -r k s u h l r v < "$f"
  views=$((views + v))
  keys=$((keys + k)) searches=$((searches + s)) unexpected=$((unexpected + u))
  hangs=$((hangs + h)) lost=$((lost + l)) reports=$((reports + r))
done
cat "$WORK"/s*/problem 2> /dev/null
[ -n "$ONLY" ] && cat "$WORK/s$ONLY/keys"
echo "monkey: seed $SEED, $SESSIONS sessions, $keys keys, about $searches searches ($views bursts ended in the result view), $unexpected unexpected exits, $hangs hangs, $lost lost terminal states, $reports sanitizer reports, $(($(date +%s) - start)) s"
((unexpected + hangs + lost + reports == 0))
