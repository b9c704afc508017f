#!/bin/bash
# SPDX-License-Identifier: MIT
# Builds the fuzz targets with clang, replays every committed corpus, then
# fuzzes each target for a while and prints the figures.
#   fuzz/run.sh [SECONDS_EACH]     (default 60; 0 only replays)
# New inputs found go to build-fuzz/found/<target>; the committed corpus is
# never changed by a run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD  # two targets change directory: every path they get is absolute
seconds=${1:-60}
command -v clang++ > /dev/null || { echo "clang is missing: apt-get install clang"; exit 1; }
CXX=clang++ cmake -S . -B build-fuzz -DZORVEK_FUZZ=ON > /dev/null
cmake --build build-fuzz -j "${JOBS:-$(nproc)}" > /dev/null
status=0
report=""
for target in data_file key_decoder screens checker; do
  binary=$root/build-fuzz/fuzz/${target}_fuzzer
  found=$root/build-fuzz/found/$target
  artifacts=$root/build-fuzz/artifacts/$target/
  rm -rf "$artifacts"
  mkdir -p "$found" "$artifacts"
  options=(-dict="$root/fuzz/$target.dict" -timeout=5 -rss_limit_mb=2048 -max_len=4096
           -artifact_prefix="$artifacts" -print_final_stats=1)
  log=build-fuzz/$target.log
  replayed=$(find "$root/fuzz/corpus/$target" -type f | wc -l)
  if ! "$binary" "${options[@]}" -runs=0 "$root/fuzz/corpus/$target" > "$log" 2>&1; then
    echo "replay of fuzz/corpus/$target failed:"; tail -30 "$log"; status=1; continue
  fi
  runs=0
  if [ "$seconds" -gt 0 ]; then
    if ! "$binary" "${options[@]}" -max_total_time="$seconds" "$found" "$root/fuzz/corpus/$target" > "$log" 2>&1; then
      echo "fuzzing $target failed:"; tail -40 "$log"; status=1
    fi
    runs=$(grep -o "stat::number_of_executed_units: [0-9]*" "$log" | grep -o "[0-9]*$" || echo 0)
  fi
  crashes=$(find "$artifacts" -name 'crash-*' | wc -l)
  timeouts=$(find "$artifacts" -name 'timeout-*' | wc -l)
  ooms=$(find "$artifacts" -name 'oom-*' | wc -l)
  report+="fuzz $target: $replayed corpus inputs replayed, $runs inputs run, $crashes crashes, $timeouts timeouts, $ooms out of memory"$'\n'
done
echo -n "$report"
exit $status
