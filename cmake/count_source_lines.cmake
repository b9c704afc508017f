# SPDX-License-Identifier: MIT
# Counts the lines of the program's own sources and writes them into the header
# the credits text includes. Run at build time by the screen library:
#   cmake -DTEMPLATE=... -DOUTPUT=... -DSOURCES=a;b;... -P count_source_lines.cmake
# configure_file leaves the header untouched when the count is the same, so a
# build without a changed count recompiles nothing.
set(SOURCE_LINES 0)
foreach(source IN LISTS SOURCES)
  file(READ ${source} contents)
  string(REGEX MATCHALL "\n" line_ends "${contents}")
  list(LENGTH line_ends count)
  math(EXPR SOURCE_LINES "${SOURCE_LINES} + ${count}")
endforeach()
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
