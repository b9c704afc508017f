#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Puts a file's pages in the page cache in a known state, for the limit table.

    bench/page_state.py FILE small|large|mixed

The file's cached pages are dropped (POSIX_FADV_DONTNEED; other files keep
theirs), then read back:
  small  4 KiB at a time with read-ahead off (POSIX_FADV_RANDOM): 4 KiB pages;
  large  in order, 1 MiB at a time: read-ahead brings it in large folios where
         the file system has them, as a file read from the disk is;
  mixed  large, then every other 64 MiB stretch dropped and read back small,
         as a file that has been in the cache a while often is.
Prints how much of the page cache's huge pages grew by (FileHugePages in
/proc/meminfo), which other files change too: read it as a check, not a count.
"""

import os
import sys

STATES = ("small", "large", "mixed")
STATE_NAMES = {"small": "4 KiB pages", "large": "large folios", "mixed": "mixed"}
STRETCH = 64 << 20
SMALL_READ = 4096
LARGE_READ = 1 << 20


def file_huge_pages():
    """The page cache's file pages held as huge pages, in KiB (None if unknown)."""
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("FileHugePages:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


# One buffer for every read, so that a read costs no allocation.
BUFFER = bytearray(LARGE_READ)


def read_back(fd, start, end, small):
    os.posix_fadvise(fd, start, end - start, os.POSIX_FADV_DONTNEED)
    os.posix_fadvise(fd, start, end - start,
                     os.POSIX_FADV_RANDOM if small else os.POSIX_FADV_SEQUENTIAL)
    step = SMALL_READ if small else LARGE_READ
    at = start
    while at < end:
        got = os.preadv(fd, [memoryview(BUFFER)[:min(step, end - at)]], at)
        if got == 0:
            break
        at += got


def settle(fd, size):
    """Reads every cached page once more, as a warm file has been read before:
    the page cache moves a page it has seen read twice to its active list,
    under a lock every reader's CPU meets, which cost the first reader after
    the state was put up to twice the time of the next (on 4 CPUs, 0.11 s
    against 0.05 copying 1 GiB)."""
    at = 0
    while at < size:
        got = os.preadv(fd, [memoryview(BUFFER)[:min(LARGE_READ, size - at)]], at)
        if got == 0:
            break
        at += got


def put(path, state):
    """Puts PATH's cached pages in STATE; gives how many KiB of huge pages
    the page cache gained over the file dropped (None if the system will not
    say)."""
    if state not in STATES:
        raise ValueError(f"no page state {state}")
    fd = os.open(path, os.O_RDONLY)
    try:
        # Dirty pages are not dropped: a file just written is written back first.
        os.fsync(fd)
        size = os.fstat(fd).st_size
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        dropped = file_huge_pages()
        read_back(fd, 0, size, state == "small")
        if state == "mixed":
            for start in range(STRETCH, size, 2 * STRETCH):
                read_back(fd, start, min(start + STRETCH, size), True)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_NORMAL)
        settle(fd, size)
    finally:
        os.close(fd)
    held = file_huge_pages()
    return None if dropped is None or held is None else held - dropped


def expected_huge_kib(size, state):
    """About how many KiB of huge pages STATE should bring in for a file of SIZE bytes."""
    if state == "small":
        return 0
    if state == "large":
        return size // 1024
    return sum(min(STRETCH, size - start) for start in range(0, size, 2 * STRETCH)) // 1024


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in STATES:
        sys.exit(__doc__.strip().splitlines()[2].strip())
    path, state = sys.argv[1], sys.argv[2]
    grown = put(path, state)
    expected = expected_huge_kib(os.stat(path).st_size, state)
    if grown is None:
        print(f"{path}: {STATE_NAMES[state]} (not checked: no FileHugePages)")
    else:
        print(f"{path}: {STATE_NAMES[state]}; huge pages grew by {grown / 1024:.0f} MiB, "
              f"about {expected / 1024:.0f} expected")


if __name__ == "__main__":
    main()
