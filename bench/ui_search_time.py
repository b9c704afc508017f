#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""How long a search takes through the program itself, as a user sees it.

    bench/ui_search_time.py ZORVEK DIR QUERY [KIND [RUNS]]

Starts ZORVEK in DIR on an 80 x 25 pseudo-terminal, picks the search KIND
(1 name, 2 LSP number, 3 username) in the menu, types QUERY and times each
search from the Enter that starts it to the first screen of its outcome
(a record or the no-match advice), RUNS times in one session, then Esc.
Prints each time and the median in seconds. Pin it with taskset to time it
on some CPUs: the program inherits the CPUs.
"""

import fcntl
import os
import pty
import select
import statistics
import struct
import sys
import termios
import time

# The screen is written as it changes from the one before, so each screen is
# known by words that the one before it lacks.
OUTCOMES = (b"Showing", b"matches", b"broad")


def read_until(fd, wanted, deadline=30.0):
    """Reads the program's output until one of `wanted` has appeared."""
    seen = b""
    end = time.monotonic() + deadline
    while not any(w in seen for w in wanted):
        left = end - time.monotonic()
        if left <= 0:
            sys.exit(f"no {wanted} on the screen within {deadline} s; last: {seen[-300:]!r}")
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            chunk = os.read(fd, 65536)
            if not chunk:
                sys.exit("the program ended")
            seen += chunk
    return seen


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    zorvek, directory, query = sys.argv[1], sys.argv[2], sys.argv[3]
    kind = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    runs = int(sys.argv[5]) if len(sys.argv) > 5 else 5
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(directory)
        os.environ["TERM"] = "xterm-256color"
        os.execv(zorvek, [zorvek])
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
    read_until(fd, [b"Choose"])
    times = []
    for _ in range(runs):
        os.write(fd, b"\x1b[B" * (kind - 1) + b"\r")
        read_until(fd, [b"Required"])
        os.write(fd, query.encode())
        time.sleep(0.05)  # the letters drawn before the clock starts
        os.read(fd, 65536)
        start = time.monotonic()
        os.write(fd, b"\r")
        read_until(fd, OUTCOMES)
        times.append(time.monotonic() - start)
        os.write(fd, b"\r")
        read_until(fd, [b"Choose"])
    os.write(fd, b"\x1b")
    os.waitpid(pid, 0)
    print(" ".join(f"{t:.4f}" for t in times), f"median {statistics.median(times):.4f}")


if __name__ == "__main__":
    main()
