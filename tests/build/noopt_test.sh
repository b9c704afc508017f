#!/bin/bash
# SPDX-License-Identifier: MIT
# The hardened build configured as `make package` and `make install` configure
# it, with and without DEB_BUILD_OPTIONS=noopt: with it, the -O0 that
# dpkg-buildflags then gives must be the last optimisation level of every
# compile command (none of the build's own -O3 after it); without it, the
# Release type and the vector kernels keep their -O3.
# Arguments: the source directory and the C++ compiler.
set -euo pipefail
source_dir=$1
compiler=$2
command -v dpkg-buildflags > /dev/null || { echo "skipped: no dpkg-buildflags (apt-get install dpkg-dev)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Configures afresh with DEB_BUILD_OPTIONS as given, then prints each compile
# command's source file and the last -O option on its line.
last_levels() {
  local build="$work/build"
  rm -rf "$build"
  export DEB_BUILD_OPTIONS=$1 DEB_BUILD_MAINT_OPTIONS=hardening=+all
  cmake -S "$source_dir" -B "$build" -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_COMPILER="$compiler" \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    > "$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
  awk '/"command":/ { n = split($0, words, " "); level = "none"
                      for (i = 1; i <= n; ++i) if (words[i] ~ /^-O/) level = words[i] }
       /"file":/ { sub(/.*"file": *"/, ""); sub(/".*/, ""); print $0, level }' \
    "$build/compile_commands.json"
}

with=$(last_levels noopt)
[ -n "$with" ] || fail "noopt: no compile commands"
wrong=$(echo "$with" | awk '$2 != "-O0"')
if [ -z "$wrong" ]; then
  echo "ok: noopt: $(echo "$with" | wc -l) compile commands, each ending at -O0"
else
  fail "noopt: compile commands whose last level is not -O0:"$'\n'"$wrong"
fi

without=$(last_levels "")
for file in app/main.cpp search/kernels/scan_kernel_avx2.cpp search/kernels/scan_kernel_neon.cpp; do
  line=$(echo "$without" | grep -F "/$file " || true)
  [ -n "$line" ] || continue  # a kernel of another architecture
  [ "${line##* }" = -O3 ] || fail "without noopt: $file ends at ${line##* }, not -O3"
done
echo "checked: without noopt the Release build and the kernels end at -O3"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
