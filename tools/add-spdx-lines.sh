#!/bin/bash
# SPDX-License-Identifier: MIT
# Gives every tracked source file of the repository its licence line,
# "SPDX-License-Identifier: MIT", in the file's own comment syntax: first in
# the file, or just after a script's "#!" line. A file that has one already is
# left as it is, so the script can be run again whenever files are added.
#   tools/add-spdx-lines.sh           add the line where it is missing
#   tools/add-spdx-lines.sh --check   only list the files without it; exit 1 if any
set -euo pipefail
cd "$(dirname "$0")/.."
readonly TAG="SPDX-License-Identifier: MIT"

check=false
[ "${1:-}" = --check ] && check=true

# The comment that carries the line in a file of this name, or nothing for a
# file that is not source (data, golden screens, corpora, documents).
comment_for() {
  case "$1" in
    *.1.in) echo ".\\\" $TAG" ;;
    *.cpp | *.h | *.c | *.h.in) echo "// $TAG" ;;
    *.sh | *.py | *.cmake | */CMakeLists.txt | CMakeLists.txt | Makefile | .ci/run) echo "# $TAG" ;;
    *.in)
      echo "tools/add-spdx-lines.sh: no comment syntax known for $1" >&2
      exit 2
      ;;
  esac
}

missing=0
while IFS= read -r -d '' file; do
  line=$(comment_for "$file")
  [ -n "$line" ] || continue
  [ -f "$file" ] || continue # deleted in the work tree
  head -n 5 "$file" | grep -qF "$TAG" && continue
  missing=$((missing + 1))
  if $check; then
    echo "no licence line: $file"
    continue
  fi
  # Keeps the file's mode: written in place, not replaced.
  contents=$(cat "$file"; echo x)
  contents=${contents%x}
  if [[ "$contents" == '#!'* ]]; then
    printf '%s\n%s\n%s' "${contents%%$'\n'*}" "$line" "${contents#*$'\n'}" > "$file"
  else
    printf '%s\n%s' "$line" "$contents" > "$file"
  fi
  echo "added: $file"
done < <(git ls-files -z)

if $check && [ "$missing" -gt 0 ]; then
  echo "$missing files lack the licence line: run tools/add-spdx-lines.sh"
  exit 1
fi
exit 0
