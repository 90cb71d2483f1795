#!/usr/bin/env python3
"""The benchmark: the program against the floor (the cheapest C conversion
under the same I/O contract) and against the scripts a sysop would write
instead (awk, Perl and Python; each buffered, flushed once per page line,
and with two writes per page line as the program makes).

    bench/run.py BIN [--quick] [--build-dir DIR] [options]

Every program runs in interleaved rounds on the same seeded listings and
every page it writes while timed is checked. The table and the last line

    ratio_floor=... ratio_best_peer_contract=... ratio_best_peer_flushed=...
    ratio_best_peer_buffered=... linearity=... rss_mb=...

go to standard output, progress to standard error. Ratios are BIN's median
wall time over the other's; above 1 means BIN is slower. Exit status 0 when
every target is met, 2 when one is missed (the targets line says which; on
a noisy machine a run again may meet it), 1 with a FAIL line when a program
wrote a wrong page, failed or timed out."""

import argparse
import hashlib
import os
import platform
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
# The page's rules, written out once for the end-to-end tests and here.
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import listing  # noqa: E402
import page_oracle  # noqa: E402

MIB = 1 << 20
READ_CALLS = {"read", "pread64", "readv", "preadv", "preadv2"}
WRITE_CALLS = {"write", "pwrite64", "writev", "pwritev", "pwritev2"}
FLAVOURS = ("buffered", "flushed", "contract")

# Sizes in MB, rounds of every program, the seconds after which no further
# BIN/floor pairs are started and the most of those pairs. The quick run
# takes a smaller listing so that more pairs fit: on a busy machine single
# runs vary by a tenth, and the median needs a dozen pairs to settle.
MODES = {
    "full": dict(mb=30, small_mb=6, long_mb=30, rounds=3, budget=200, extra_pairs=12),
    "quick": dict(mb=5, small_mb=1.5, long_mb=5, rounds=3, budget=50, extra_pairs=20),
}
STRACE_MB = 1
LONG_PAIRS = 5
# The exit status of a run that measured everything and missed a target.
TARGET_MISSED = 2


class Failure(Exception):
    """A program failed or wrote a wrong page."""


def log(text):
    print(text, file=sys.stderr, flush=True)


# ---- building the tools ---------------------------------------------------


def built_tool(build_dir, name):
    """bench/NAME.c compiled into BUILD_DIR/tools/NAME when out of date."""
    source = os.path.join(HERE, name + ".c")
    target = os.path.join(build_dir, "tools", name)
    if not os.path.exists(target) or os.path.getmtime(target) < os.path.getmtime(source):
        os.makedirs(os.path.dirname(target), exist_ok=True)
        subprocess.run(["cc", "-O2", "-o", target, source], check=True)
    return target


# ---- the listings -----------------------------------------------------------


class Board:
    """A directory with files.bbs and config.dat, and the page expected there."""

    def __init__(self, directory, megabytes, listing_bytes, settings_bytes):
        self.path = directory
        self.megabytes = megabytes
        self.listing = listing_bytes
        self.settings = settings_bytes
        self.prefix = None

    def expect(self, version, support_address):
        self.prefix = page_oracle.expected_prefix(self.settings, self.listing, version,
                                                  support_address)

    def read_page(self):
        with open(os.path.join(self.path, "files.htm"), "rb") as f:
            return f.read()

    def remove_page(self):
        try:
            os.remove(os.path.join(self.path, "files.htm"))
        except FileNotFoundError:
            pass


def generator_version():
    """Part of the cached listings' names, so a changed generator makes new ones."""
    with open(os.path.join(HERE, "listing.py"), "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()[:8]


def board(build_dir, kind, megabytes, seed):
    """The board of a kind, size and seed, generated once and kept."""
    name = "%s-%gMB-seed%s-%s" % (kind, megabytes, seed, generator_version())
    directory = os.path.join(build_dir, "data", name)
    listing_path = os.path.join(directory, "files.bbs")
    if not os.path.exists(listing_path):
        log("generating %s" % name)
        partial = directory + ".partial"
        shutil.rmtree(partial, ignore_errors=True)
        listing.write_board(partial, kind, megabytes, seed)
        shutil.rmtree(directory, ignore_errors=True)
        os.rename(partial, directory)
    with open(listing_path, "rb") as f:
        listing_bytes = f.read()
    with open(os.path.join(directory, "config.dat"), "rb") as f:
        settings_bytes = f.read()
    return Board(directory, len(listing_bytes) / 1e6, listing_bytes, settings_bytes)


# ---- running and measuring ------------------------------------------------


class Program:
    """One contestant: a name and its command line, given the support address."""

    def __init__(self, name, command):
        self.name = name
        self.command = command


def contestants(binary, floor):
    programs = [
        Program("BIN", lambda support: [binary]),
        Program("floor", lambda support: [floor, support]),
    ]
    peers = os.path.join(HERE, "peers")
    for flavour in FLAVOURS:
        programs.append(Program("awk " + flavour, lambda support, f=flavour: [
            "awk", "-v", "mode=" + f, "-v", "support=" + support,
            "-f", os.path.join(peers, "page.awk"), "files.bbs"]))
        programs.append(Program("perl " + flavour, lambda support, f=flavour: [
            "perl", os.path.join(peers, "page.pl"), f, support]))
        programs.append(Program("python " + flavour, lambda support, f=flavour: [
            sys.executable, os.path.join(peers, "page.py"), f, support]))
    return programs


class Bench:
    def __init__(self, launcher, console_dir, timeout, verbose):
        self.launcher = launcher
        self.console_dir = console_dir
        self.timeout = timeout
        self.verbose = verbose
        self.version = b""
        self.support = b""
        self.env = dict(os.environ, LC_ALL="C")

    def launch(self, program, board, command):
        """Runs a command in the board's directory; the launcher's figures."""
        board.remove_page()
        console = os.path.join(self.console_dir, "console.txt")
        result = subprocess.run(
            [self.launcher, board.path, str(self.timeout), console] + command,
            stdin=subprocess.DEVNULL, capture_output=True, env=self.env, check=True)
        figures = dict(item.split("=", 1) for item in result.stdout.decode().split())
        if figures["status"] != "0":
            with open(console, "rb") as f:
                text = f.read().decode("latin-1").strip()
            raise Failure("%s on %s: exit status %s\n%s" % (
                program.name, os.path.basename(board.path), figures["status"], text))
        return figures

    def run(self, program, board):
        """One timed run whose page is checked: wall, cpu, sys, rss, reads, writes."""
        figures = self.launch(program, board, program.command(self.support.decode("latin-1")))
        fault = page_oracle.page_fault(board.read_page(), board.prefix)
        if fault:
            raise Failure("%s on %s: %s" % (program.name, os.path.basename(board.path), fault))
        board.remove_page()
        user, system = float(figures["user"]), float(figures["sys"])
        run = dict(wall=float(figures["wall"]), cpu=user + system, sys=system,
                   rss=int(figures["maxrss_kib"]) / 1024, reads=int(figures["reads"]),
                   writes=int(figures["writes"]))
        if self.verbose:
            log("  %-16s %-30s %s" % (program.name, os.path.basename(board.path),
                                      " ".join("%s=%s" % kv for kv in sorted(run.items()))))
        return run

    def learn_footer_texts(self, binary, board):
        """The version and the address BIN's build puts on the page; the
        others are told the address."""
        self.launch(binary, board, binary.command(""))
        texts = page_oracle.footer_texts_of(board.read_page())
        board.remove_page()
        if texts is None:
            raise Failure("BIN's page has no version and support address lines before its last line")
        self.version, self.support = texts

    def strace_counts(self, program, board, out_dir):
        """(reads, writes, others) that strace -c -f counts for one run."""
        out = os.path.join(out_dir, "strace-%s.txt" % program.name)
        self.launch(program, board, ["strace", "-c", "-f", "-o", out] +
                    program.command(self.support.decode("latin-1")))
        fault = page_oracle.page_fault(board.read_page(), board.prefix)
        if fault:
            raise Failure("%s under strace: %s" % (program.name, fault))
        board.remove_page()
        counts = {"read": 0, "write": 0, "other": 0}
        with open(out) as f:
            for line in f:
                fields = line.split()
                if len(fields) < 5 or not fields[3].isdigit() or fields[-1] == "total":
                    continue
                name, calls = fields[-1], int(fields[3])
                kind = "read" if name in READ_CALLS else "write" if name in WRITE_CALLS else "other"
                counts[kind] += calls
        return counts


# ---- the measurement plan -------------------------------------------------


def median_of(runs, key):
    return statistics.median(run[key] for run in runs)


def interleaved_rounds(bench, programs, board, rounds):
    """Every program once per round, the order reversed every other round."""
    runs = {p.name: [] for p in programs}
    for number in range(rounds):
        order = programs if number % 2 == 0 else programs[::-1]
        log("round %d of %d on the typical listing" % (number + 1, rounds))
        for program in order:
            runs[program.name].append(bench.run(program, board))
    return runs


def pairs(bench, first, second, board, count, runs, deadline=None, estimate=0.0):
    """Up to `count` pairs, alternating which program goes first; none is
    started that would end, by the estimate of a pair's seconds, after the
    deadline."""
    for done in range(count):
        if deadline is not None and time.monotonic() + estimate > deadline:
            return done
        order = (first, second) if done % 2 == 0 else (second, first)
        for program in order:
            runs[program.name].append(bench.run(program, board))
    return count


def measure(args):
    mode = dict(MODES["quick" if args.quick else "full"])
    for key in ("mb", "rounds", "budget"):
        if getattr(args, key) is not None:
            mode[key] = getattr(args, key)
    if args.mb is not None:
        mode["small_mb"] = mode["long_mb"] = None
    started = time.monotonic()
    build_dir = os.path.abspath(args.build_dir)
    console_dir = os.path.join(build_dir, "console")
    os.makedirs(console_dir, exist_ok=True)
    launcher = built_tool(build_dir, "launch")
    floor = built_tool(build_dir, "floor")
    bench = Bench(launcher, console_dir, args.timeout, args.verbose)

    typical = board(build_dir, "typical", mode["mb"], args.seed)
    small = board(build_dir, "typical", mode["small_mb"] or mode["mb"] / 5, args.seed)
    long_lines = board(build_dir, "long", mode["long_mb"] or mode["mb"], args.seed)
    traced = board(build_dir, "typical", min(STRACE_MB, mode["mb"]), args.seed)
    programs = contestants(os.path.abspath(args.binary), floor)
    binary, floor_program = programs[0], programs[1]

    bench.learn_footer_texts(binary, small)
    for b in (typical, small, long_lines, traced):
        b.expect(bench.version, bench.support)

    log("warm-up: every program once on %.1f MB" % small.megabytes)
    small_runs = {p.name: [bench.run(p, small)] for p in programs}
    typical_runs = interleaved_rounds(bench, programs, typical, mode["rounds"])
    round_runs = {name: list(runs) for name, runs in typical_runs.items()}

    log("long lines: %d BIN/floor pairs on %.1f MB" % (LONG_PAIRS, long_lines.megabytes))
    long_runs = {"BIN": [], "floor": []}
    pairs(bench, binary, floor_program, long_lines, 1, {"BIN": [], "floor": []})
    pairs(bench, binary, floor_program, long_lines, LONG_PAIRS, long_runs)

    log("peak resident memory on %.1f MB" % small.megabytes)
    pairs(bench, binary, floor_program, small, 4, small_runs)

    syscalls = None
    if shutil.which("strace"):
        log("system calls under strace on %.1f MB" % traced.megabytes)
        syscalls = {p.name: bench.strace_counts(p, traced, console_dir)
                    for p in (binary, floor_program)}

    deadline = started + mode["budget"]
    log("more BIN/floor pairs on the typical listing while the time budget lasts")
    estimate = median_of(typical_runs["BIN"], "wall") + median_of(typical_runs["floor"], "wall")
    extra = pairs(bench, binary, floor_program, typical, mode["extra_pairs"], typical_runs,
                  deadline, estimate)
    for b in (typical, small, long_lines, traced):
        b.remove_page()
    return dict(mode=mode, typical=typical, small=small, long_lines=long_lines, traced=traced,
                programs=programs, typical_runs=typical_runs, round_runs=round_runs,
                long_runs=long_runs, small_runs=small_runs, syscalls=syscalls, extra=extra,
                seconds=time.monotonic() - started)


# ---- the report -----------------------------------------------------------


def tool_versions():
    def first_line(command):
        try:
            out = subprocess.run(command, capture_output=True, text=True, timeout=10)
            return (out.stdout or out.stderr).strip().splitlines()[0]
        except (OSError, IndexError, subprocess.TimeoutExpired):
            return "?"

    awk = first_line(["awk", "-W", "version"])
    perl = first_line(["perl", "-e", "print qq(perl $^V)"])
    return "%s; %s; python %s" % (awk, perl, platform.python_version())


def report(result):
    typical, long_lines, small = result["typical"], result["long_lines"], result["small"]
    runs, rounds = result["typical_runs"], result["round_runs"]
    names = [p.name for p in result["programs"]]
    bin_wall = median_of(runs["BIN"], "wall")
    bin_round_wall = median_of(rounds["BIN"], "wall")
    bin_round_cpu = median_of(rounds["BIN"], "cpu")

    print("Varnock benchmark: %d cores, Linux %s, %s" % (
        os.cpu_count(), platform.release(), tool_versions()))
    print("typical listing %s bytes (%s lines), long-line listing %s bytes (%s lines);"
          " %d rounds of all, %d more BIN/floor pairs; medians" % (
              format(len(typical.listing), ","), format(typical.listing.count(b"\n"), ","),
              format(len(long_lines.listing), ","), format(long_lines.listing.count(b"\n"), ","),
              result["mode"]["rounds"], result["extra"]))
    print()
    print("%-18s %8s %8s %8s %8s %8s %11s %11s %7s %9s" % (
        "typical %.1f MB" % typical.megabytes, "wall s", "cpu s", "sys s", "MB/s", "rss MiB",
        "reads/run", "writes/run", "BIN/X", "BIN/X cpu"))
    for name in names:
        table = runs if name in ("BIN", "floor") else rounds
        wall = median_of(table[name], "wall")
        ratio = "-" if name == "BIN" else "%.2f" % (
            (bin_wall if name == "floor" else bin_round_wall) / wall)
        cpu_ratio = "-" if name == "BIN" else "%.2f" % (
            bin_round_cpu / median_of(rounds[name], "cpu"))
        print("%-18s %8.3f %8.3f %8.3f %8.1f %8.1f %11s %11s %7s %9s" % (
            name, wall, median_of(table[name], "cpu"), median_of(table[name], "sys"),
            typical.megabytes / wall, max(r["rss"] for r in table[name]),
            format(int(median_of(table[name], "reads")), ","),
            format(int(median_of(table[name], "writes")), ","), ratio, cpu_ratio))
    print("BIN/floor per pair: " + " ".join(
        "%.2f" % (b["wall"] / f["wall"]) for b, f in zip(runs["BIN"], runs["floor"])))
    print()

    long_runs = result["long_runs"]
    print("%-18s %8s %8s %8s %11s %11s %7s" % (
        "long lines %.1f MB" % long_lines.megabytes, "wall s", "ms/MB", "rss MiB",
        "reads/run", "writes/run", "BIN/X"))
    for name in ("BIN", "floor"):
        wall = median_of(long_runs[name], "wall")
        ratio = "-" if name == "BIN" else "%.2f" % (median_of(long_runs["BIN"], "wall") / wall)
        print("%-18s %8.3f %8.2f %8.1f %11s %11s %7s" % (
            name, wall, 1000 * wall / long_lines.megabytes,
            max(r["rss"] for r in long_runs[name]),
            format(int(median_of(long_runs[name], "reads")), ","),
            format(int(median_of(long_runs[name], "writes")), ","), ratio))

    def per_mb(table, board_, name):
        return median_of(table[name], "wall") / board_.megabytes

    linearity = per_mb(long_runs, long_lines, "BIN") / per_mb(runs, typical, "BIN")
    floor_linearity = per_mb(long_runs, long_lines, "floor") / per_mb(runs, typical, "floor")
    print("linearity (time per MB on long lines / on typical lines): BIN %.2f, floor %.2f" % (
        linearity, floor_linearity))

    # A run's peak varies by a few dozen pages from run to run (where the
    # libraries land, how many pages each fault maps), and a maximum over
    # more runs is higher; whether memory grows with the listing is told by
    # the medians, the limit by the highest peak of all.
    rss_small = median_of(result["small_runs"]["BIN"], "rss")
    rss_typical = median_of(runs["BIN"], "rss")
    rss_full = max(r["rss"] for r in runs["BIN"] + result["small_runs"]["BIN"])
    rss_flat = abs(rss_typical - rss_small) <= max(0.125, 0.05 * rss_small)
    print("peak RSS of BIN, median: %.2f MiB on %.1f MB, %.2f MiB on %.1f MB -> %s;"
          " highest %.2f MiB" % (rss_small, small.megabytes, rss_typical, typical.megabytes,
                                 "flat" if rss_flat else "GROWS", rss_full))

    if result["syscalls"]:
        b, f = result["syscalls"]["BIN"], result["syscalls"]["floor"]
        lines = result["traced"].listing.count(b"\n")
        print("system calls on %.1f MB (strace -c -f): BIN read %s write %s other %s; "
              "floor read %s write %s other %s; contract: 2 x %s page lines = %s writes" % (
                  result["traced"].megabytes, format(b["read"], ","), format(b["write"], ","),
                  format(b["other"], ","), format(f["read"], ","), format(f["write"], ","),
                  format(f["other"], ","), format(3 * lines + 7, ","),
                  format(2 * (3 * lines + 7), ",")))
    else:
        print("system calls: strace is not installed; the reads/run and writes/run columns"
              " are the kernel's counts")

    best = {}
    for flavour in FLAVOURS:
        peers = [n for n in names if n.endswith(" " + flavour)]
        fastest = min(peers, key=lambda n: median_of(rounds[n], "wall"))
        best[flavour] = (fastest, bin_round_wall / median_of(rounds[fastest], "wall"))
    ratio_floor = bin_wall / median_of(runs["floor"], "wall")
    print("best peers: " + ", ".join("%s %s" % (f, best[f][0]) for f in FLAVOURS) +
          "; run took %.0f s" % result["seconds"])

    targets = [
        ("ratio_floor %.2f <= 1.05" % ratio_floor, ratio_floor <= 1.05),
        ("ratio_best_peer_contract %.2f < 1.0" % best["contract"][1], best["contract"][1] < 1.0),
        ("peak RSS %.2f MiB <= 2" % rss_full, rss_full <= 2.0),
        ("peak RSS the same at both sizes", rss_flat),
        ("long-line time per MB %.2f x the typical's <= 1.10" % linearity, linearity <= 1.10),
    ]
    print("targets: " + "; ".join("%s %s" % (text, "met" if ok else "MISSED")
                                  for text, ok in targets))
    print("ratio_floor=%.2f ratio_best_peer_contract=%.2f ratio_best_peer_flushed=%.2f "
          "ratio_best_peer_buffered=%.2f linearity=%.2f rss_mb=%.1f" % (
              ratio_floor, best["contract"][1], best["flushed"][1], best["buffered"][1],
              linearity, rss_full))
    return all(ok for _, ok in targets)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("binary", help="the program to measure")
    parser.add_argument("--quick", action="store_true", help="smaller listings, about a minute")
    parser.add_argument("--build-dir", default="build/bench",
                        help="where the tools, the listings and the pages go")
    parser.add_argument("--mb", type=float, help="size of the typical listing in MB")
    parser.add_argument("--rounds", type=int, help="rounds of every program")
    parser.add_argument("--budget", type=float,
                        help="seconds after which no more BIN/floor pairs start")
    parser.add_argument("--seed", default="1", help="seed of the listings")
    parser.add_argument("--timeout", type=int, default=600, help="seconds allowed for one run")
    parser.add_argument("-v", "--verbose", action="store_true", help="every run's figures")
    args = parser.parse_args()
    if not os.access(args.binary, os.X_OK):
        parser.error("%s is not an executable program" % args.binary)
    try:
        met = report(measure(args))
    except Failure as failure:
        print("FAIL: %s" % failure)
        return 1
    if not met:
        log("a target was missed; see the targets line")
        return TARGET_MISSED
    return 0


if __name__ == "__main__":
    sys.exit(main())
