#!/bin/bash
# The full scan of a search that matches nothing, by name, for "Xavier",
# beside grep and ripgrep on the same file in the same run.
#   bench/scan_vs_grep.sh [BUILD_DIR] [MEGABYTES]     (default build, 1024)
set -euo pipefail
build=${1:-build}
megabytes=${2:-1024}
bench="$build/bench/scan_bench"
dir=$(mktemp -d)
small=$(mktemp -d)
trap 'rm -rf "$dir" "$small"' EXIT

echo "generating $megabytes MiB of records in $dir"
"$bench" generate "$dir" $((megabytes * 1024 * 1024))
"$bench" generate "$small" 1024
file="$dir/ZORVEK_2006.dat"
bytes=$(stat -c %s "$file")
cat "$file" > /dev/null  # into the page cache

best_of_3() {
  local best=""
  for _ in 1 2 3; do
    local start end took
    start=$(date +%s.%N)
    "$@" > /dev/null || true
    end=$(date +%s.%N)
    took=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$took < $best" | bc -l)" = 1 ]; then best=$took; fi
  done
  echo "$best"
}

read -r scan matches peak < <("$bench" scan "$dir" Xavier 3)
read -r _ _ small_peak < <("$bench" scan "$small" Xavier 3)
grep_time=$(LC_ALL=C best_of_3 grep -F -i -c Xavier "$file")
rg_time=""
if command -v rg > /dev/null; then rg_time=$(best_of_3 rg -F -i -c Xavier "$file"); fi

gbps() { echo "scale=2; $bytes / $1 / 1000000000" | bc -l; }
printf "file: %d bytes; matches: %s\n" "$bytes" "$matches"
printf "%-22s %8.3f s  %6s GB/s\n" "zorvek scan" "$scan" "$(gbps "$scan")"
printf "%-22s %8.3f s  %6s GB/s  (scan / grep %.2f)\n" "grep -F -i -c" "$grep_time" \
  "$(gbps "$grep_time")" "$(echo "$scan / $grep_time" | bc -l)"
if [ -n "$rg_time" ]; then
  printf "%-22s %8.3f s  %6s GB/s  (scan / rg %.2f)\n" "rg -F -i -c" "$rg_time" \
    "$(gbps "$rg_time")" "$(echo "$scan / $rg_time" | bc -l)"
else
  echo "rg: not installed (apt-get install ripgrep)"
fi
printf "peak memory of a search: %d KiB on this file, %d KiB on a 1 KiB file\n" "$peak" "$small_peak"
