#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The search scan beside ripgrep, grep, wc -l and cat, in one run, as ratios.

    bench/scan_side_by_side.py [BUILD_DIR] [MEGABYTES] [options]

BUILD_DIR (default build) holds bench/scan_bench; MEGABYTES (default 1024) is
the size of the main file. Every figure is the median of several runs made in
turn (each tool once, then each again), so that a change in the machine's load
falls on all of them alike. Times are of whole processes, start-up included,
taken the same way for every tool; peak memory is each process's maximum
resident size. Files are generated into a temporary directory (--dir, /tmp by
default) and deleted afterwards.

Quick run: bench/scan_side_by_side.py build 256 --sizes 64,256 --runs 3
The search against the machine's bare read alone:
    bench/scan_side_by_side.py build-release 1024 --tables limit --runs 5
zorvek-check beside the search, on 4 CPUs:
    bench/scan_side_by_side.py build-release 1024 --tables check --runs 9 --cpus 8-11
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

import page_state

# No record of the generated names holds any of these.
RARE = "Xavier"  # letters rare in the names
COMMON = "Kaskas"  # each pair (KA, AS, SK) is in more than half of the records
BLANK = "Tomas Kavaliauskas"  # only the joined name could match; its parts are stored names
SHORT_BLANK = "Jonas Kaz"  # a rare first part and a common second one ("Kaz" starts 1 name in 16)
NUMBER = "12345678"  # below the generated LSP numbers
USERNAME = "xav99"

# A search of the big file beside one of 1 KiB: its own memory stays within
# a few MiB, and a mapped search holds its window's pages beside it (the
# pages behind it given back a stretch at a time, those of the rounds in
# flight ahead, the huge-pages probe's 2 MiB spots for a moment).
PEAK_GOAL_KIB = 256 * 1024


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("megabytes", nargs="?", type=int, default=1024)
    parser.add_argument("--runs", type=int, default=5, help="runs per figure (median)")
    parser.add_argument("--sizes", default="64,256,1024,4096",
                        help="MiB for the size table, comma-separated; empty to skip")
    parser.add_argument("--threads", default="1,2,4,8,16",
                        help="thread counts for the memory table, those up to the CPUs allowed "
                        "(automatic is added)")
    parser.add_argument("--cpu", type=int, default=None,
                        help="the CPU for the one-core runs (default: the idlest one allowed)")
    parser.add_argument("--cpus", default=None,
                        help="the CPUs every run may use, as taskset takes them (e.g. 10-14; "
                        "default: every CPU allowed)")
    parser.add_argument("--dir", default="/tmp", help="where the files are generated")
    parser.add_argument("--tables",
                        default="warm,small,limit,check,busy,threads,cold,sparse,sizes",
                        help="which tables, comma-separated (default: all of them)")
    parser.add_argument("--limit-kinds", default="name,number,username",
                        help="the limit table's searches, comma-separated: name, and the "
                        "LSP number and username as extra columns")
    return parser.parse_args()


# A child's maximum resident size counts what its parent had mapped when it
# forked, here this interpreter's 17 MiB; GNU time, small itself, reports its
# own child's truly.
GNU_TIME = "/usr/bin/time"


def run_once(command, pin=None, keep_output=True, peak_file=None):
    """Runs a command: (seconds, peak KiB, its output, or "" when sent to /dev/null)."""
    if pin is not None:
        command = ["taskset", "-c", str(pin)] + command
    if peak_file is not None:
        command = [GNU_TIME, "-f", "%M", "-o", peak_file] + command
    read_end, write_end = os.pipe() if keep_output else (None, os.open(os.devnull, os.O_WRONLY))
    actions = [(os.POSIX_SPAWN_DUP2, write_end, 1)]
    if read_end is not None:
        actions.append((os.POSIX_SPAWN_CLOSE, read_end))
    start = time.perf_counter()
    pid = os.posix_spawnp(command[0], command, os.environ, file_actions=actions)
    os.close(write_end)
    output = []
    while read_end is not None and (chunk := os.read(read_end, 65536)):
        output.append(chunk)
    _, status, usage = os.wait4(pid, 0)
    took = time.perf_counter() - start
    if read_end is not None:
        os.close(read_end)
    output = b"".join(output)
    code = os.waitstatus_to_exitcode(status)
    if code not in (0, 1):  # grep and rg give 1 for no match
        sys.exit(f"failed with {code}: {' '.join(command)}")
    peak = usage.ru_maxrss
    if peak_file is not None:
        with open(peak_file) as f:
            peak = int(f.read().split()[-1])
    return took, peak, output.decode(errors="replace")


class Row:
    """One command, timed in turn with the others of its table."""

    def __init__(self, label, command, pin=None, before=None, peak_file=None):
        self.label, self.command, self.pin, self.before = label, command, pin, before
        self.keep_output = command[0] != "cat"
        self.peak_file = peak_file
        self.times, self.peaks, self.output = [], [], ""

    def run(self):
        if self.before:
            self.before()
        took, peak, self.output = run_once(self.command, self.pin, self.keep_output,
                                           self.peak_file)
        self.times.append(took)
        self.peaks.append(peak)

    @property
    def seconds(self):
        return statistics.median(self.times)

    @property
    def peak(self):
        return max(self.peaks)


def measure(rows, runs):
    for _ in range(runs):
        for row in rows:
            row.run()
    return rows


def gbps(size, seconds):
    return size / seconds / 1e9


def file_size(path):
    return os.stat(path).st_size


def generate(scan_bench, directory, megabytes):
    os.makedirs(directory, exist_ok=True)
    subprocess.run([scan_bench, "generate", directory, str(megabytes * 1024 * 1024)], check=True)
    path = os.path.join(directory, "ZORVEK_2006.dat")
    # Pages just written are held as they were written; a data file read
    # from disk comes into the page cache in large folios, where the file
    # system has them, and mapping it then takes far fewer faults. Measure it
    # in the state it is normally in.
    evict(path)
    warm(path)
    return path


file_huge_pages = page_state.file_huge_pages


def warm(path):
    with open(path, "rb") as f:
        while f.read(1 << 20):
            pass


def evict(path):
    """Drops the file's pages from the page cache (written back first)."""
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)


def resident_bytes(path):
    """Bytes of the file in the page cache, by fincore; None without it."""
    if shutil.which("fincore") is None:
        return None
    out = subprocess.run(["fincore", "--bytes", "--noheadings", "--output", "RES", path],
                         capture_output=True, text=True, check=True).stdout
    return int(out.split()[0])


class Tools:
    def __init__(self, scan_bench, path):
        self.scan_bench, self.path = scan_bench, path
        self.directory = os.path.dirname(path)
        self.has_rg = shutil.which("rg") is not None

    def scan(self, query, kind=1, threads=0, directory=None):
        return [self.scan_bench, "scan", directory or self.directory, query, "1", str(kind),
                str(threads)]

    def rg(self, query, ignore_case=True):
        return ["rg", "-F", "-c"] + (["-i"] if ignore_case else []) + ["--", query, self.path]

    def grep(self, query):
        return ["env", "LC_ALL=C", "grep", "-F", "-i", "-c", "--", query, self.path]

    def wc(self):
        return ["wc", "-l", self.path]

    def cat(self):
        return ["cat", self.path]


def print_table(title, header, lines):
    print(f"\n{title}")
    widths = [max(len(str(cells[i])) for cells in [header] + lines) for i in range(len(header))]
    for cells in [header] + lines:
        print("  " + "  ".join(str(c).ljust(w) if i == 0 else str(c).rjust(w)
                               for i, (c, w) in enumerate(zip(cells, widths))))


def seconds_and_rate(row, size):
    return f"{row.seconds:.3f}", f"{gbps(size, row.seconds):.2f}"


def ratio(a, b):
    return f"{a.seconds / b.seconds:.2f}"


def scan_count(row):
    return row.output.split()[1] if row.output.split() else "?"


def warm_tables(tools, size, runs, pin, state="in large folios"):
    """Every kind of query, on all cores and on one, beside rg, grep and wc -l."""
    # label, query, kind, the blank-free part rg is given, the most scan/rg may
    # be on all cores (one core: 1.0, no slower)
    queries = [
        (f'name "{RARE}"', RARE, 1, RARE, 0.5),
        (f'name "{COMMON}" (common pairs)', COMMON, 1, COMMON, 1.0),
        (f'name "{BLANK}"', BLANK, 1, max(BLANK.split(" "), key=len), 1.0),
        (f'name "{SHORT_BLANK}"', SHORT_BLANK, 1, max(SHORT_BLANK.split(" "), key=len), 1.0),
        (f'LSP number "{NUMBER}"', NUMBER, 2, NUMBER, 0.5),
        (f'username "{USERNAME}"', USERNAME, 3, USERNAME, 0.5),
    ]
    for where, cpu in (("all cores", None), (f"one core (taskset -c {pin})", pin)):
        rows = []
        for label, query, kind, part, goal in queries:
            ours = Row(label, tools.scan(query, kind), cpu)
            ours.goal = goal if cpu is None else 1.0
            theirs = Row(part, tools.rg(part, ignore_case=kind != 2), cpu) if tools.has_rg else None
            rows.append((ours, theirs))
        grep = Row("grep", tools.grep(RARE), cpu)
        wc = Row("wc -l", tools.wc(), cpu)
        cat = Row("cat", tools.cat(), cpu)
        measure([r for pair in rows for r in pair if r] + [grep, wc, cat], runs)
        lines = []
        name_search = rows[0][0]
        for ours, theirs in rows:
            cells = [ours.label, *seconds_and_rate(ours, size), scan_count(ours)]
            if theirs:
                met = ours.seconds <= ours.goal * theirs.seconds
                cells += [f'"{theirs.label}"', *seconds_and_rate(theirs, size),
                          theirs.output.strip() or "0", ratio(ours, theirs),
                          f"<= {ours.goal:.2f} {'met' if met else 'MISSED'}"]
            else:
                cells += ["(no rg)", "", "", "", "", ""]
            cells.append(ratio(ours, name_search))
            lines.append(cells)
        print_table(f"{size / 2**20:.0f} MiB, warm, {state}, {where}: the scan beside rg -F -i -c",
                    ["search", "s", "GB/s", "found", "rg query", "rg s", "rg GB/s", "rg lines",
                     "scan/rg", "goal", f'vs "{RARE}"'], lines)
        others = []
        for row, what in ((grep, f'LC_ALL=C grep -F -i -c "{RARE}"'), (wc, "wc -l"),
                          (cat, "cat > /dev/null")):
            others.append([what, *seconds_and_rate(row, size), ratio(name_search, row)])
        print_table(f"  the same file, {where}: other tools", ["tool", "s", "GB/s",
                                                             f'scan "{RARE}" / tool'], others)


class BusyLoops:
    """K shell loops that never sleep, each pinned to a CPU of its own: other
    people's work on a shared machine, which the search has no say over."""

    def __init__(self, cpus):
        self.loops = [subprocess.Popen(["taskset", "-c", str(cpu), "sh", "-c",
                                        "while :; do :; done"]) for cpu in cpus]
        time.sleep(0.2)  # running before the first measurement

    def stop(self):
        for loop in self.loops:
            loop.kill()
        for loop in self.loops:
            loop.wait()


def busy_loads(allowed):
    """How many busy loops for the table: none, one, half the CPUs, all but one."""
    n = len(allowed)
    return sorted({k for k in (0, 1, n // 2, n - 1) if 0 <= k < n})


def busy_table(tools, size, runs, allowed):
    """The search while busy loops hold some of the CPUs it may use."""
    if not tools.has_rg:
        print("\nbusy machine: skipped, rg is missing (apt-get install ripgrep)")
        return
    goal_one, goal_rg = 1.1, 0.5
    lines = []
    # The loops take the last CPUs allowed; the search may use them all.
    for k in busy_loads(allowed):
        loops = BusyLoops(allowed[len(allowed) - k:])
        try:
            auto, one = Row("", tools.scan(RARE, 1, 0)), Row("", tools.scan(RARE, 1, 1))
            rg = Row("", tools.rg(RARE))
            measure([auto, one, rg], runs)
        finally:
            loops.stop()
        met = auto.seconds <= goal_one * one.seconds and (
            k > len(allowed) // 2 or auto.seconds <= goal_rg * rg.seconds)
        lines.append([k, f"{auto.seconds:.3f}", f"{one.seconds:.3f}", f"{rg.seconds:.3f}",
                      ratio(auto, rg), ratio(auto, one), "met" if met else "MISSED"])
    if len(allowed) >= 2:
        two = allowed[:2]
        pin = ",".join(str(cpu) for cpu in two)
        auto, one = Row("", tools.scan(RARE, 1, 0), pin), Row("", tools.scan(RARE, 1, 1), pin)
        rg = Row("", tools.rg(RARE), pin)
        measure([auto, one, rg], runs)
        lines.append([f"none, on 2 CPUs ({pin})", f"{auto.seconds:.3f}", f"{one.seconds:.3f}",
                      f"{rg.seconds:.3f}", ratio(auto, rg), ratio(auto, one),
                      "met" if auto.seconds <= 0.6 * rg.seconds else "MISSED"])
    print_table(f'busy machine: name "{RARE}", {size / 2**20:.0f} MiB warm, K busy loops on the '
                f"last K of {len(allowed)} CPUs, the search on all of them",
                ["busy loops", "auto threads s", "one thread s", "rg s", "auto/rg",
                 "auto/one thread", f"<= {goal_one} one thread, <= {goal_rg} rg to K = N/2; "
                 "2 CPUs <= 0.6 rg"], lines)


class KeptPageState:
    """A file's cached pages put in one state (page_state.py), and put back
    before a run if they have left it: other work, or the kernel folding small
    pages of a file mapped with MADV_HUGEPAGE into huge ones, may change them."""

    def __init__(self, path, state, size):
        self.path, self.state, self.size = path, state, size
        self.resets = 0
        self.put()

    def put(self):
        self.grown = page_state.put(self.path, self.state)
        self.held = file_huge_pages()

    def keep(self):
        # Every file's huge pages are counted, others' too: only a drift
        # much larger than other work makes is taken for a change of state.
        held = file_huge_pages()
        if held is not None and abs(held - self.held) > self.size // 1024 // 8:
            self.resets += 1
            self.put()

    def check(self):
        """How far the state was seen to hold, for the table's notes."""
        if self.grown is None:
            return "not checked (no FileHugePages)"
        expected = page_state.expected_huge_kib(self.size, self.state)
        if self.state == "small":
            held = self.grown <= self.size // 1024 // 8
        else:
            held = self.grown >= expected // 2
        return (f"huge pages {self.grown / 1024:+.0f} MiB (about {expected / 1024:.0f} expected"
                f"{'' if held else ': NOT IN THAT STATE'})")


# The most the search may take over the faster bare read, on 1, 2 and 4 CPUs
# and on all of them.
LIMIT_GOAL = 1.15
LIMIT_GOAL_ALL = 1.3


def limit_cpu_sets(allowed):
    """(label, CPUs, goal): 1, 2 and 4 of the idlest CPUs, then all of them."""
    ranked = idlest_cpus(allowed, len(allowed))
    sets = [(name, ranked[:count], LIMIT_GOAL)
            for name, count in (("one", 1), ("two", 2), ("four", 4)) if count < len(allowed)]
    return sets + [(f"all {len(allowed)}", allowed, LIMIT_GOAL_ALL)]


def limit_table(tools, bare_read, size, runs, allowed, kinds):
    """The search beside the machine's bare read (bench/bare_read), mapped and
    copied on as many threads as CPUs, in each page-cache state."""
    queries = [(q, label, query, kind) for q, label, query, kind in (
        ("name", f'name "{RARE}"', RARE, 1),
        ("number", f'LSP "{NUMBER}"', NUMBER, 2),
        ("username", f'username "{USERNAME}"', USERNAME, 3)) if q in kinds]
    if not queries or queries[0][0] != "name":
        sys.exit("--limit-kinds: name first, then number or username")
    header = ["CPUs (taskset)", "page state", "program s", "bare mapped s", "bare copied s",
              "program / faster bare", "goal"]
    header += [f"{label} s (/ faster bare)" for _, label, _, _ in queries[1:]]
    lines, notes = [], {}
    for name, cpus, goal in limit_cpu_sets(allowed):
        pin = cpu_list(cpus)
        for state in page_state.STATES:
            kept = KeptPageState(tools.path, state, size)
            searches = [Row(label, tools.scan(query, kind), pin, kept.keep)
                        for _, label, query, kind in queries]
            bare = [Row(source, [bare_read, tools.path, source, str(len(cpus)), "1"], pin,
                        kept.keep) for source in ("mapped", "copied")]
            measure(searches[:1] + bare + searches[1:], runs)
            if not all(row.output.split() for row in bare):
                sys.exit(f"{bare_read} could not read {tools.path}")
            faster = min(row.seconds for row in bare)
            ratios = [row.seconds / faster for row in searches]
            met = max(ratios) <= goal
            cells = [f"{name} ({pin})", page_state.STATE_NAMES[state],
                     f"{searches[0].seconds:.3f}", f"{bare[0].seconds:.3f}",
                     f"{bare[1].seconds:.3f}", f"**{ratios[0]:.2f}**",
                     f"{goal} {'met' if met else 'MISSED'}"]
            cells += [f"{row.seconds:.3f} ({r:.2f})" for row, r in zip(searches[1:], ratios[1:])]
            lines.append(cells)
            seen = kept.check() + (f", put back {kept.resets} times" if kept.resets else "")
            notes.setdefault(state, {}).setdefault(seen, []).append(pin)
    # The other tables measure the file as it is read from the disk.
    page_state.put(tools.path, "large")
    print(f"\nlimit: {size / 2**20:.0f} MiB warm; the search (whole scan_bench processes, threads "
          f"as the program picks them) beside bench/bare_read on one thread a CPU, mapped and "
          f"copied (whole processes); medians of {runs} runs in turn, the page state put before "
          f"each cell; goal: the search over the faster bare read at most {LIMIT_GOAL} on 1, 2 "
          f"and 4 CPUs, {LIMIT_GOAL_ALL} on all; the goal column counts every search shown\n")
    for cells in [header, ["---"] * len(header)] + lines:
        print("| " + " | ".join(cells) + " |")
    print("\nthe page states, as FileHugePages in /proc/meminfo saw them once put:")
    for state, seen in notes.items():
        print(f"  {page_state.STATE_NAMES[state]}: " +
              "; ".join(f"{check} (CPUs {' / '.join(pins)})" for check, pins in seen.items()))


# The most zorvek-check may take over the search's scan of the same file.
CHECK_GOAL = 2.0


def lf_copy(path, out):
    """The file with LF line ends, as an editor may save it: every line a
    problem to the checker (each kind's first ten listed, the rest counted)."""
    with open(path, "rb") as f, open(out, "wb") as g:
        carry = b""
        while block := f.read(64 << 20):
            block = carry + block
            carry = b"\r" if block.endswith(b"\r") else b""
            g.write(block[:len(block) - len(carry)].replace(b"\r\n", b"\n"))
        g.write(carry)
    evict(out)
    warm(out)


def check_table(tools, checker, work, size, runs, allowed):
    """zorvek-check of the clean file beside the search's scan of it, in each
    page-cache state, on the CPUs allowed; then a file with a problem on
    every line, beside the same scan."""
    pin = cpu_list(allowed)
    header = ["file", "page state", "check s", "search s", "check / search", "goal",
              "check peak MiB"]
    lines = []
    notes = []
    commands = [[checker, tools.path], tools.scan(RARE)]

    def warm_up():
        # The first process to map pages just put in the page cache pays for
        # them; either program may be that one, so neither is timed then.
        for command in commands:
            run_once(command, pin, keep_output=False)

    for state in ("large", "small"):
        kept = KeptPageState(tools.path, state, size)
        warm_up()

        def before(kept=kept):
            resets = kept.resets
            kept.keep()
            if kept.resets != resets:
                warm_up()

        # Both under GNU time, whose start costs either the same.
        rows = [Row("check", commands[0], pin, before, peak_file=peak_path(work)),
                Row("search", commands[1], pin, before, peak_file=peak_path(work))]
        measure(rows, runs)
        r = rows[0].seconds / rows[1].seconds
        lines.append(["clean", page_state.STATE_NAMES[state], f"{rows[0].seconds:.3f}",
                      f"{rows[1].seconds:.3f}", f"**{r:.2f}**",
                      f"{CHECK_GOAL} {'met' if r <= CHECK_GOAL else 'MISSED'}",
                      f"{rows[0].peak / 1024:.0f}"])
        notes.append(f"{page_state.STATE_NAMES[state]}: {kept.check()}" +
                     (f", put back {kept.resets} times" if kept.resets else ""))
    page_state.put(tools.path, "large")
    lf = os.path.join(work, "lf")
    os.makedirs(lf)
    lf_path = os.path.join(lf, "ZORVEK_2006.dat")
    lf_copy(tools.path, lf_path)
    rows = [Row("check", [checker, lf_path], pin, peak_file=peak_path(work)),
            Row("search", tools.scan(RARE), pin, peak_file=peak_path(work))]
    run_once(rows[0].command, pin, keep_output=False)
    measure(rows, runs)
    lines.append(["LF line ends", "large folios", f"{rows[0].seconds:.3f}",
                  f"{rows[1].seconds:.3f} (clean)", f"{rows[0].seconds / rows[1].seconds:.2f}",
                  "", f"{rows[0].peak / 1024:.0f}"])
    os.remove(lf_path)
    print(f"\ncheck: {size / 2**20:.0f} MiB warm on CPUs {pin}; zorvek-check and the search "
          f"(name \"{RARE}\", threads as each picks them), whole processes, medians of {runs} "
          f"runs in turn, the page state put before each row (and both run once untimed after); goal: the check at most "
          f"{CHECK_GOAL} times the search\n")
    for cells in [header, ["---"] * len(header)] + lines:
        print("| " + " | ".join(cells) + " |")
    print("\nthe page states, as FileHugePages in /proc/meminfo saw them once put: " +
          "; ".join(notes))


def peak_path(work):
    """Where GNU time puts a run's peak, or None without it (the peak is then
    this interpreter's child's, which counts what it had mapped)."""
    return os.path.join(work, "peak") if os.access(GNU_TIME, os.X_OK) else None


def thread_table(tools, size, runs, thread_counts, tiny_directory):
    """Time and peak memory by thread count, at full size and at 1 KiB."""
    if not os.access(GNU_TIME, os.X_OK):
        print(f"\nthreads: skipped, {GNU_TIME} is missing (apt-get install time)")
        return
    peak_file = os.path.join(tiny_directory, "peak")
    rows = []
    for threads in thread_counts:
        rows.append((threads, Row("", tools.scan(RARE, 1, threads), peak_file=peak_file),
                     Row("", tools.scan(RARE, 1, threads, tiny_directory), peak_file=peak_file)))
    measure([r for _, big, small in rows for r in (big, small)], runs)
    lines = []
    for threads, big, small in rows:
        difference = big.peak - small.peak
        lines.append([threads or "automatic", *seconds_and_rate(big, size), big.peak, small.peak,
                      difference, "met" if difference <= PEAK_GOAL_KIB else "MISSED"])
    print_table(f'threads: name "{RARE}", {size / 2**20:.0f} MiB warm; peak memory beside a 1 KiB file',
                ["threads", "s", "GB/s", "peak KiB", "1 KiB file: peak KiB", "difference KiB",
                 f"<= {PEAK_GOAL_KIB} KiB"], lines)


def sparse_table(scan_bench, directory, size, runs, pin):
    """A few records, then NUL bytes to the size: one line of nearly the whole file."""
    os.makedirs(directory, exist_ok=True)
    subprocess.run([scan_bench, "generate", directory, "1024"], check=True)
    path = os.path.join(directory, "ZORVEK_2006.dat")
    os.truncate(path, size)
    warm(path)  # reading a hole the first time allocates its pages: slow, and not the scan's cost
    tools = Tools(scan_bench, path)
    rows = [Row("scan, all cores", tools.scan(RARE)), Row("scan, one core", tools.scan(RARE), pin),
            Row("wc -l", tools.wc()), Row("cat > /dev/null", tools.cat())]
    measure(rows, runs)
    lines = [[r.label, *seconds_and_rate(r, size), ratio(r, rows[3])] for r in rows]
    print_table(f"one line of {size / 2**20:.0f} MiB of NUL bytes after a few records, warm",
                ["", "s", "GB/s", "vs cat"], lines)
    os.remove(path)


def cold_table(tools, size, runs, pin):
    """The file's pages evicted before every run."""
    evict(tools.path)
    left = resident_bytes(tools.path)
    before = lambda: evict(tools.path)
    rows = [Row("scan, all cores", tools.scan(RARE), None, before),
            Row("scan, one core", tools.scan(RARE), pin, before)]
    if tools.has_rg:
        rows.append(Row(f'rg -F -i -c "{RARE}"', tools.rg(RARE), None, before))
    rows.append(Row("cat > /dev/null", tools.cat(), None, before))
    measure(rows, runs)
    lines = [[r.label, *seconds_and_rate(r, size), ratio(rows[0], r)] for r in rows]
    checked = "not checked (no fincore)" if left is None else f"{left} bytes left in the cache"
    print_table(f"{size / 2**20:.0f} MiB, cold (evicted with POSIX_FADV_DONTNEED: {checked})",
                ["", "s", "GB/s", "scan all cores / this"], lines)
    warm(tools.path)


def small_pages_tables(tools, work, size, runs, pin):
    """The warm tables again on a copy just written, which the page cache holds
    in small pages as it wrote them: rg maps a file, and mapping it costs a
    fault a page there, where in large folios it costs one a folio."""
    directory = os.path.join(work, "small")
    os.makedirs(directory)
    path = os.path.join(directory, os.path.basename(tools.path))
    shutil.copyfile(tools.path, path)
    warm_tables(Tools(tools.scan_bench, path), size, runs, pin, "in small pages (just written)")
    shutil.rmtree(directory)


def size_table(scan_bench, work, sizes, main_megabytes, main_path, runs, pin):
    """Cost against size: GB/s should stay flat."""
    lines = []
    for megabytes in sizes:
        if megabytes == main_megabytes:
            path = main_path
        else:
            path = generate(scan_bench, os.path.join(work, f"size{megabytes}"), megabytes)
        tools = Tools(scan_bench, path)
        size = file_size(path)
        rows = [Row("", tools.scan(RARE)), Row("", tools.scan(RARE), pin)]
        if tools.has_rg:
            rows.append(Row("", tools.rg(RARE)))
        # Small files take little time and vary the most: more runs for them.
        measure(rows, runs * max(1, min(4, 1024 // megabytes)))
        cells = [megabytes, *seconds_and_rate(rows[0], size), *seconds_and_rate(rows[1], size)]
        if tools.has_rg:
            cells += [*seconds_and_rate(rows[2], size), ratio(rows[0], rows[2]),
                      ratio(rows[1], rows[2])]
        lines.append(cells)
        if path != main_path:
            shutil.rmtree(os.path.dirname(path))
    print_table(f'size: name "{RARE}", warm', ["MiB", "all cores s", "GB/s", "one core s", "GB/s",
                                               "rg s", "GB/s", "all/rg", "one/rg"], lines)


def idlest_cpus(allowed, count):
    """The COUNT allowed CPUs that were idle longest over a short look (others
    may share the machine), in order."""
    def idle_times():
        times = {}
        with open("/proc/stat") as f:
            for line in f:
                name, *fields = line.split()
                if name.startswith("cpu") and name != "cpu":
                    times[int(name[3:])] = int(fields[3]) + int(fields[4])  # idle + iowait
        return times
    first = idle_times()
    time.sleep(0.5)
    second = idle_times()
    idlest = sorted(allowed, key=lambda cpu: second.get(cpu, 0) - first.get(cpu, 0), reverse=True)
    return sorted(idlest[:count])


def idlest_cpu(allowed):
    return idlest_cpus(allowed, 1)[0]


def parse_cpu_list(text):
    """CPUs written as taskset -c takes them: 10-14 or 0,2,4-6."""
    cpus = set()
    for part in text.split(","):
        first, _, last = part.strip().partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return sorted(cpus)


def cpu_list(cpus):
    """The shortest taskset list of CPUS: 10-14, 0,1 or 3."""
    parts, start = [], cpus[0]
    for previous, cpu in zip(cpus, cpus[1:] + [None]):
        if cpu != previous + 1:
            parts.append(str(start) if start == previous else
                         f"{start},{previous}" if previous == start + 1 else f"{start}-{previous}")
            start = cpu
    return ",".join(parts)


def describe_build(build):
    """Build type and source commit, from the build's CMake cache."""
    values = {}
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            for line in f:
                key, _, value = line.strip().partition("=")
                values[key.split(":")[0]] = value
    except OSError:
        return "build of unknown type"
    kind = values.get("CMAKE_BUILD_TYPE") or "no build type"
    source = values.get("CMAKE_HOME_DIRECTORY", "")
    commit = subprocess.run(["git", "-C", source, "log", "-1", "--format=%h %s"],
                            capture_output=True, text=True).stdout.strip() if source else ""
    warning = "" if kind == "Release" else " (not a Release build: figures not comparable)"
    return f"{kind} build{warning} of {commit or source}"


def main():
    # A stop by SIGTERM still deletes the generated files.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    args = parse_arguments()
    scan_bench = os.path.join(args.build, "bench", "scan_bench")
    if not os.access(scan_bench, os.X_OK):
        sys.exit(f"{scan_bench} is missing: build first (make build)")
    scan_bench = os.path.abspath(scan_bench)
    allowed = sorted(os.sched_getaffinity(0))
    if args.cpus is not None:
        cpus = parse_cpu_list(args.cpus)
        if not set(cpus) <= set(allowed):
            sys.exit(f"--cpus {args.cpus}: only {cpu_list(allowed)} allowed")
        # Every run inherits them, the tools' and the search's alike.
        os.sched_setaffinity(0, cpus)
        allowed = cpus
    pin = args.cpu if args.cpu is not None else idlest_cpu(allowed)
    sizes = [int(s) for s in args.sizes.split(",") if s.strip()]
    # More threads than CPUs only measures them waiting for each other.
    thread_counts = [int(t) for t in args.threads.split(",")
                     if t.strip() and int(t) <= len(allowed)] + [0]
    work = tempfile.mkdtemp(prefix="zorvek-bench-", dir=args.dir)
    try:
        print(describe_build(args.build))
        print(f"{len(allowed)} CPUs allowed ({cpu_list(allowed)}); one-core runs on CPU {pin}; "
              f"medians of {args.runs} runs in turn; rg: "
              f"{'yes' if shutil.which('rg') else 'not installed (apt-get install ripgrep)'}")
        main_path = generate(scan_bench, os.path.join(work, "main"), args.megabytes)
        size = file_size(main_path)
        tiny = os.path.join(work, "tiny")
        os.makedirs(tiny)
        subprocess.run([scan_bench, "generate", tiny, "1024"], check=True)
        if subprocess.run([scan_bench, "scan", tiny, RARE, "1", "3", "1"],
                          capture_output=True).returncode != 0:
            sys.exit(f"{scan_bench} takes no KIND and THREADS: a build from before them")
        tools = Tools(scan_bench, main_path)
        huge = file_huge_pages()
        print(f"main file: {size} bytes" +
              (f"; the page cache holds {huge / 1024:.0f} MiB of files in huge pages"
               if huge is not None else ""))
        tables = args.tables.split(",")
        if "warm" in tables:
            warm_tables(tools, size, args.runs, pin)
        if "small" in tables:
            small_pages_tables(tools, work, size, args.runs, pin)
        if "limit" in tables:
            bare_read = os.path.abspath(os.path.join(args.build, "bench", "bare_read"))
            if os.access(bare_read, os.X_OK):
                limit_table(tools, bare_read, size, args.runs, allowed,
                            [k.strip() for k in args.limit_kinds.split(",") if k.strip()])
            else:
                print(f"\nlimit: skipped, {bare_read} is missing (a build from before it)")
        if "check" in tables:
            checker = os.path.abspath(os.path.join(args.build, "zorvek-check"))
            if os.access(checker, os.X_OK):
                check_table(tools, checker, work, size, args.runs, allowed)
            else:
                print(f"\ncheck: skipped, {checker} is missing (built where CLI11 and "
                      f"nlohmann-json are installed)")
        if "busy" in tables:
            busy_table(tools, size, args.runs, allowed)
        if "threads" in tables:
            thread_table(tools, size, args.runs, thread_counts, tiny)
        if "cold" in tables:
            cold_table(tools, size, min(args.runs, 3), pin)
        if "sparse" in tables:
            sparse_table(scan_bench, os.path.join(work, "sparse"), size, args.runs, pin)
        if "sizes" in tables and sizes:
            size_table(scan_bench, work, sizes, args.megabytes, main_path, args.runs, pin)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
