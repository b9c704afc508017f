#!/bin/bash
# SPDX-License-Identifier: MIT
# The Windows build under wine and the Linux build side by side, each in an
# 80 x 25 tmux pane of its own, given the same keys: after each step both
# panes must hold the same cells, glyph, foreground, background and blink,
# and the cursor in the same place. The start screen of a missing data file
# with keys echoed, the menu and its highlight, the query dialog, both pages
# of a search that finds Lithuanian names, the F7 bars, and the run-time
# error report of a data file removed before a search. Wine's console
# writes light grey text as the terminal's default colours (wine_shows):
# those cells are held to what wine's writes give instead.
# $1 is zorvek.exe (run by wine in the prefix WINEPREFIX names), $2 the Linux
# build's zorvek.
source "$(dirname "$0")/../lib.sh"
command -v wine > /dev/null || skip "wine is not installed"
[ -x "${2:-}" ] || skip "no Linux build given to compare with"
LINUX_ZORVEK=$(realpath "$2")
export WINEDEBUG=-all
export LC_ALL=C.UTF-8
# Wine starts its services at the first program of a prefix.
DEADLINE_SECONDS=${DEADLINE_SECONDS:-60}
SIDES=(linux windows)

# Both programs, each in its own session and folder; $1 says whether the
# folders get the data file.
start_both() {
  local side command
  for side in "${SIDES[@]}"; do
    rm -rf "${WORK:?}/$side"
    mkdir -p "$WORK/$side"
    if [ "$1" = with-data ]; then
      mkdir -p "$WORK/data"
      write_fixture
      mv "$WORK/data/ZORVEK_2006.dat" "$WORK/$side/"
    fi
    command="'$LINUX_ZORVEK'"
    [ "$side" = windows ] && command="wine '$ZORVEK'"
    tmx new-session -d -s "$side" -x 80 -y 25 \
      "cd '$WORK/$side' && $command; echo \$? > '$WORK/$side.rc'; sleep 600"
  done
}

both_keys() {
  local side
  for side in "${SIDES[@]}"; do tmx send-keys -t "$side" "$@"; done
}

# The pane's cells as four grids of 25 rows: glyphs, foreground, background
# (a hex digit each, - for the terminal's default) and flags (b blinks, r
# reversed, . neither), then the cursor. Colours are normalised from the
# ways a terminal may be told them: 30-37 and 90-97, 38;5;N, bold with a
# dark colour as its bright one.
cells_of() {
  local text line params glyph
  local -a glyph_rows fg_rows bg_rows flag_rows codes
  local fg=-1 bg=-1 bold=0 blink=0 reverse=0 shown_fg g f b l i
  text=$(tmx capture-pane -e -N -p -t "$1")
  while IFS= read -r line; do
    g="" f="" b="" l=""
    while [ -n "$line" ]; do
      if [[ $line == $'\e['* ]]; then
        params=${line#$'\e['}
        params=${params%%m*}
        line=${line#*m}
        IFS=';' read -r -a codes <<< "${params:-0}"
        for ((i = 0; i < ${#codes[@]}; i++)); do
          case ${codes[i]} in
            0 | "") fg=-1 bg=-1 bold=0 blink=0 reverse=0 ;;
            1) bold=1 ;;
            22) bold=0 ;;
            5) blink=1 ;;
            25) blink=0 ;;
            7) reverse=1 ;;
            27) reverse=0 ;;
            3[0-7]) fg=$((codes[i] - 30)) ;;
            9[0-7]) fg=$((codes[i] - 90 + 8)) ;;
            39) fg=-1 ;;
            4[0-7]) bg=$((codes[i] - 40)) ;;
            10[0-7]) bg=$((codes[i] - 100 + 8)) ;;
            49) bg=-1 ;;
            38 | 48)
              if [ "${codes[i + 1]:-}" = 5 ]; then
                [ "${codes[i]}" = 38 ] && fg=${codes[i + 2]} || bg=${codes[i + 2]}
                i=$((i + 2))
              else
                # A colour by its red, green and blue has no digit here.
                [ "${codes[i]}" = 38 ] && fg=99 || bg=99
                i=$((i + 4))
              fi
              ;;
          esac
        done
        continue
      fi
      glyph=${line:0:1}
      line=${line:1}
      shown_fg=$fg
      ((bold && fg >= 0 && fg < 8)) && shown_fg=$((fg + 8))
      g+=$glyph
      f+=${DIGITS[shown_fg + 1]:-?}
      b+=${DIGITS[bg + 1]:-?}
      if ((blink && reverse)); then l+=B; elif ((blink)); then l+=b; elif ((reverse)); then
        l+=r
      else l+=.; fi
    done
    glyph_rows+=("$g") fg_rows+=("$f") bg_rows+=("$b") flag_rows+=("$l")
  done <<< "$text"
  printf 'glyphs %s\n' "${glyph_rows[@]}"
  printf 'foreground %s\n' "${fg_rows[@]}"
  printf 'background %s\n' "${bg_rows[@]}"
  printf 'flags %s\n' "${flag_rows[@]}"
  echo "cursor $(tmx display -p -t "$1" '#{cursor_x},#{cursor_y}')"
}

# A colour's digit by its number plus one: -1 is the terminal's default.
DIGITS=(- 0 1 2 3 4 5 6 7 8 9 a b c d e f)

pane_has() { tmx capture-pane -p -t "$1" | grep -qF -- "$2"; }

# The pane's cells once two looks a tenth of a second apart agree.
settled_cells() {
  local before after
  after=$(cells_of "$1")
  until [ "$after" = "${before:-}" ]; do
    before=$after
    sleep 0.1
    after=$(cells_of "$1")
  done
  printf '%s\n' "$after"
}

# Where the two differ: the grid, the row and the column, both rows and a
# caret under the first cell that differs, from the row wine_shows found.
describe_difference() {
  local -a linux windows
  local i=${first_difference:-0} column=${first_column:-} kind row_l row_w
  mapfile -t linux <<< "$1"
  mapfile -t windows <<< "$2"
  kind=${linux[i]%% *}
  row_l=${linux[i]#* }
  row_w=${windows[i]#* }
  if [ -z "$column" ]; then
    for ((column = 0; column < ${#row_l}; column++)); do
      [ "${row_l:column:1}" = "${row_w:column:1}" ] || break
    done
  fi
  echo "  $kind differ at row $((i % 25 + 1)), column $((column + 1)):"
  echo "    linux:   |$row_l|"
  echo "    windows: |$row_w|"
  printf '              %*s^\n' "$column" ""
}

# True when the Windows pane ($2) shows the Linux pane's cells ($1), but for
# the one thing wine's console gets wrong: it writes a light grey foreground
# as a reset to the terminal's default colours, background and all, and
# sends a background only where it differs from the last one it meant, so
# the default background stays until a cell of another background comes.
# Each cell may have the Linux pane's colours or those that wine's writes
# give, played in reading order. Glyphs, blink and the cursor are held
# exactly; wine_default_cells counts the cells let through.
wine_shows() {
  [ "$1" = "$2" ] && return 0
  local -a linux windows
  local row column f b lf lb wf wb meant_f meant_b shown_f shown_b
  mapfile -t linux <<< "$1"
  mapfile -t windows <<< "$2"
  for row in $(seq 0 24) $(seq 75 100); do
    if [ "${linux[row]}" != "${windows[row]:-}" ]; then
      first_difference=$row first_column=""
      return 1
    fi
  done
  wine_default_cells=0
  meant_f="" meant_b="" shown_f="" shown_b=""
  for ((row = 0; row < 25; row++)); do
    lf=${linux[25 + row]#* } lb=${linux[50 + row]#* }
    wf=${windows[25 + row]#* } wb=${windows[50 + row]#* }
    for ((column = 0; column < 80; column++)); do
      f=${lf:column:1} b=${lb:column:1}
      if [ "$f" != "$meant_f" ]; then
        if [ "$f" = 7 ]; then shown_f=- shown_b=-; else shown_f=$f; fi
      fi
      [ "$b" != "$meant_b" ] && [ "$f$b" != 70 ] && shown_b=$b
      meant_f=$f meant_b=$b
      [ "${wf:column:1}" = "$f" ] && [ "${wb:column:1}" = "$b" ] && continue
      if [ "${wf:column:1}" != "$shown_f" ]; then
        first_difference=$((25 + row)) first_column=$column
        return 1
      fi
      if [ "${wb:column:1}" != "$shown_b" ]; then
        first_difference=$((50 + row)) first_column=$column
        return 1
      fi
      wine_default_cells=$((wine_default_cells + 1))
    done
  done
}

# Waits for the text on both panes, then holds the Windows pane to the Linux
# pane's settled cells until they agree or the deadline passes: wine paints
# its console in more than one write.
expect_same_cells() {
  local text=$1 what=$2 linux windows side
  for side in "${SIDES[@]}"; do
    if ! poll pane_has "$side" "$text"; then
      fail "$what: the $side pane never showed '$text'"
      tmx capture-pane -p -t "$side"
      return
    fi
  done
  linux=$(settled_cells linux)
  wine_default_cells=0
  same() {
    windows=$(cells_of windows)
    wine_shows "$linux" "$windows"
  }
  # Once the text is there, the rest of the screen is a moment behind at most.
  if DEADLINE_SECONDS=10 poll same; then
    if ((wine_default_cells > 0)); then
      echo "ok: $what: the same cells, $wine_default_cells in wine's default colours (light grey and what follows on its background)"
    else
      echo "ok: $what: the same cells"
    fi
  else
    fail "$what: the cells differ"
    describe_difference "$linux" "$windows"
  fi
}

exit_codes_written() { [ -s "$WORK/linux.rc" ] && [ -s "$WORK/windows.rc" ]; }

expect_both_ended_with() {
  if ! poll exit_codes_written; then
    fail "$2: a program did not end"
    return
  fi
  expect_eq "$(cat "$WORK/linux.rc"),$(cat "$WORK/windows.rc")" "$1,$1" "$2: the exit codes"
}

end_sessions() {
  tmx kill-server
  rm -f "$WORK/linux.rc" "$WORK/windows.rc"
}

echo "-- the start screen of a missing data file"
start_both without-data
expect_same_cells "Error: data file not found!" "the missing-file message"
both_keys -l 'Zorvek 2006'
# The echo begins at the cursor's place, the last column of row 24, and wraps.
expect_same_cells "orvek 2006" "the keys typed on it echoed"
both_keys Enter
expect_both_ended_with 0 "Enter after the message"
end_sessions

echo "-- the menu, the query dialog, a result page, F7, the error report"
start_both with-data
expect_same_cells "Search Options:" "the menu"
both_keys Down
expect_same_cells "Search Options:" "the menu, its second option highlighted"
both_keys Up Enter
expect_same_cells "Input Required" "the query dialog"
both_keys r u t a
expect_same_cells "ruta" "the query dialog with a query typed"
both_keys Enter
expect_same_cells "Showing 1 of 2" "the first page of two, Rūta Ąžuolynaitė"
both_keys Right
expect_same_cells "Showing 2 of 2" "the second page, Rūta Mockutė"
both_keys Enter
expect_same_cells "Search Options:" "the menu after a search"
both_keys F7
expect_same_cells "Author:" "the F7 bars"
rm -f "$WORK/linux/ZORVEK_2006.dat" "$WORK/windows/ZORVEK_2006.dat"
both_keys Enter
expect_same_cells "Input Required" "the query dialog after F7"
both_keys j o n Enter
expect_both_ended_with 2 "a search of a removed data file"
expect_same_cells "Runtime error 002 at 0002:0041!" "the error report"
finish
