#!/bin/bash
# SPDX-License-Identifier: MIT
# Faults of the data file, each with its exact outcome, at start-up and
# between searches; every case leaves the screen and the terminal's modes.
source "$(dirname "$0")/lib.sh"
# Root reads a file whatever its permissions: as root the program is run as
# nobody for the unreadable-file cases, which needs a directory nobody can enter.
if [ "$(id -u)" = 0 ]; then
  command -v setpriv > /dev/null && AS_ORDINARY_USER="setpriv --reuid=65534 --regid=65534 --clear-groups"
  chmod 755 "$WORK"
else
  AS_ORDINARY_USER="env"
fi
skipped=""
skipping() {
  echo "skipped: $*"
  skipped+="  $*"$'\n'
}
FILE="$WORK/data/ZORVEK_2006.dat"
figures=""
note() { figures+="$1"$'\n'; echo "$1"; }

fresh() {
  tmx kill-server 2> /dev/null
  rm -rf "$WORK/data" "$WORK/rc" "$WORK/before" "$WORK/after"
  mkdir -p "$WORK/data"
  chmod 755 "$WORK/data"
  write_fixture
}

# One search by name for "ruta", back to the menu.
search_once() {
  wait_for "Search Options:" && keys Enter r u t a Enter && wait_for "Showing 1 of 2" && keys Enter
  wait_for "Search Options:"
}

# Starts a second search and expects the report and exit code.
expect_report() {
  local case=$1 number=$2 place=$3
  keys Enter r u t a Enter
  wait_for_exit
  local rc
  rc=$(cat "$WORK/rc")
  local line="Runtime error $number at $place!"
  local shown=no
  screen_text | grep -qF "$line" && shown=yes
  local kept=no
  screen_text | grep -qF "Input Required" && kept=yes
  local restored=no
  poll modes_written
  cmp -s "$WORK/before" "$WORK/after" && restored=yes
  note "$case: exit $rc (want $((10#$number))), report shown: $shown, dialog kept: $kept, modes restored: $restored"
  [ "$rc" = "$((10#$number))" ] || fail "$case: exit $rc"
  [ "$shown" = yes ] || { fail "$case: no '$line'"; screen_text; }
  [ "$kept" = yes ] || fail "$case: the screen was not kept"
  [ "$restored" = yes ] || fail "$case: terminal modes changed"
}

# At start-up: the missing-file text in the bar's place, Enter ends with 0.
expect_missing_at_start() {
  local case=$1
  wait_for "Error: data file not found!" || return
  keys Enter
  wait_for_exit
  local rc
  rc=$(cat "$WORK/rc")
  note "$case at start-up: missing-file text, exit $rc (want 0)"
  [ "$rc" = 0 ] || fail "$case at start-up: exit $rc"
  expect_modes_restored
}

echo "-- removed between searches"
fresh
start_program
search_once
rm "$FILE"
expect_report "removed" 002 0002:0041

echo "-- replaced between searches"
fresh
start_program
search_once
printf 'Ruta\r\nNauja\r\n1\r\nG\r\nu\r\n' > "$FILE.new" && mv "$FILE.new" "$FILE"
keys Enter r u t a Enter
wait_for "Showing 1 of 1"
expect_screen_has "Ruta Nauja"
note "replaced: the new contents are read"
keys Escape
wait_for_exit

# The report's copy on standard output fails; the exit code still tells. A
# closed pipe and a file past its size limit would end the program by a
# signal if the write were not let fail.
for sink in "closed pipe" "file size limit"; do
  echo "-- removed between searches, the report copied into a $sink"
  fresh
  case $sink in
    "closed pipe") start_program "bash -o pipefail -c \"'$ZORVEK' | true\"" ;;
    *) start_program "prlimit --fsize=0 '$ZORVEK' > '$WORK/copy'" ;;
  esac
  search_once
  rm "$FILE"
  expect_report "removed, the report copied into a $sink" 002 0002:0041
done

echo "-- unreadable"
if [ -n "${AS_ORDINARY_USER:-}" ]; then
  fresh
  chmod 644 "$FILE"
  start_program "$AS_ORDINARY_USER $ZORVEK"
  search_once
  chmod 000 "$FILE"
  expect_report "unreadable" 005 0002:0041
  fresh
  chmod 000 "$FILE"
  start_program "$AS_ORDINARY_USER $ZORVEK"
  expect_missing_at_start "unreadable"
else
  skipping "the unreadable file: as root it needs setpriv (apt-get install util-linux)"
fi

# Something that is not a regular file, under the data file's name.
put_in_place() {
  rm "$FILE"
  case $1 in
    directory) mkdir "$FILE" ;;
    fifo) mkfifo "$FILE" ;;
    device) ln -s /dev/zero "$FILE" ;;
    # Opening a socket fails with ENXIO, "drive not ready", before its type is seen.
    socket) python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$FILE" ;;
  esac
}

kinds="directory fifo device socket"
if ! command -v python3 > /dev/null; then
  kinds="directory fifo device"
  skipping "a socket in the file's place: no python3 to make one (apt-get install python3)"
fi
for kind in $kinds; do
  echo "-- a $kind under the file's name"
  fresh
  start_program
  search_once
  put_in_place "$kind"
  expect_report "$kind between searches" 005 0002:0041
  fresh
  put_in_place "$kind"
  start_program
  expect_missing_at_start "$kind"
done

# LeakSanitizer cannot run in a traced process: under strace it is left out.
if command -v strace > /dev/null; then
  echo "-- a read failing with EIO mid-file"
  fresh
  write_large_fixture 1
  # A search maps the file where it can, and an error there arrives as SIGBUS,
  # which strace cannot send: the mapping is refused, so the reads meet it.
  start_program "env ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -P '$FILE' -e trace=read,pread64,mmap -e inject=read,pread64:error=EIO:when=3 -e inject=mmap:error=ENODEV $ZORVEK"
  wait_for "Search Options:"
  keys Enter 'a a' Enter  # reads the whole file: the third read fails
  wait_for_exit
  rc=$(cat "$WORK/rc")
  shown=no
  screen_text | grep -qE "Runtime error 161 at 0002:(00A3|0117)!" && shown=yes
  note "EIO mid-file: exit $rc (want 161), report shown: $shown"
  [ "$rc" = 161 ] || fail "EIO mid-file: exit $rc"
  [ "$shown" = yes ] || { fail "EIO mid-file: no report"; screen_text; }
  expect_modes_restored

  echo "-- no file handle free"
  fresh
  start_program "env ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null -P ZORVEK_2006.dat -e trace=openat -e inject=openat:error=EMFILE:when=3 $ZORVEK"
  search_once
  expect_report "no file handle" 004 0002:0041
else
  skipping "EIO mid-file and no free file handle: strace is not installed (apt-get install strace)"
fi

# Standard input, output and error open and ulimit -n 4 leave one descriptor:
# enough to open the file at start-up and again for a search. Something that
# cannot be opened still gets the start screen's text. LeakSanitizer needs
# descriptors of its own at the end: it is left out.
echo "-- one descriptor to spare"
fresh
start_program "env ASAN_OPTIONS=detect_leaks=0 sh -c \"ulimit -n 4 && exec '$ZORVEK'\""
search_once
keys Escape
wait_for_exit
expect_eq "$(cat "$WORK/rc")" 0 "one descriptor to spare: a search, then Esc ends with 0"
fresh
put_in_place directory
start_program "sh -c \"ulimit -n 4 && exec '$ZORVEK'\""
expect_missing_at_start "a directory with one descriptor to spare"

echo "-- no memory for a result node"
if ldd "$ZORVEK" | grep -q libasan; then
  skipping "no memory: in the sanitizer build the preloaded malloc would come after ASan's"
elif ! command -v cc > /dev/null; then
  skipping "no memory: no C compiler for the failing malloc (apt-get install gcc)"
else
  cc -shared -fPIC -o "$WORK/fail_malloc.so" "$(dirname "$0")/fail_malloc.c" -ldl
  fresh
  # A result node is a record of five 256-byte texts and two links.
  start_program "env LD_PRELOAD='$WORK/fail_malloc.so' FAIL_MALLOC_SIZE=1296 FAIL_MALLOC_AFTER=1 $ZORVEK"
  wait_for "Search Options:"
  expect_report "no memory" 203 0003:0052
fi

echo "-- a file larger than 4 GiB"
fresh
rm "$FILE"
truncate -s 4608M "$FILE"  # sparse: one long line of NUL bytes
printf '\r\n\r\n\r\n\r\n\r\nXavier\r\nFar\r\n1\r\nG\r\nu\r\n' >> "$FILE"
start_program
wait_for "Search Options:"
keys Enter x a v i e r Enter
DEADLINE_SECONDS=60 poll screen_has "Showing 1 of 1"
found=no
screen_text | grep -q "Xavier Far" && found=yes
note "file of 4.5 GiB: the record past 4 GiB found: $found"
[ "$found" = yes ] || { fail "the record past 4 GiB was not found"; screen_text; }
keys Escape
wait_for_exit
rm -f "$FILE"

echo "---- figures"
echo -n "$figures"
[ -n "$skipped" ] && echo -n "---- skipped here"$'\n'"$skipped"
figure "data file faults: $(echo -n "$figures" | grep -c .) cases, $failures failed checks"
finish
