#!/usr/bin/env python3
"""Times the tool against what a user could use instead, and prints figures.

    bench/bench.py [--build DIR] [--no-build] [--corpus DIR] [--rounds N]
                   [--python-rounds N]
                   [--only sparse,dense,lookups,large,methods,nested,tree]
                   [--no-scanner] [--against DIR]

Builds the tool (Release, into DIR, by default build-bench in the repository),
makes the seeded corpora under --corpus if they are missing (by default
/tmp/3do-strings-bench, about 1.9 GiB, and a 1.9 GiB file that is mostly
holes), reads every file once so the page cache is warm, then runs the
contenders of each corpus interleaved, round after round, and prints the
median wall time and CPU time (user + system) of each, the ratios that the
targets are about, and the peak resident size of the tool. On the large file
the tool also runs under ulimit -v 262144, whose report must equal the
unlimited one. The nested corpora hold names that never end, nested so that
kept whole they would outgrow any memory: each runs once under ulimit -v
2097152, which prints its peak resident size, its time and whether its report
is the right one. --against DIR times the CLI of another build tree (say, of
main) in the same rounds. Figures, not tests: nothing here passes or fails, a
ratio out of target is marked MISS. The Python baseline's report is compared
with the tool's byte for byte.
"""

import argparse
import glob
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
MIB = 1 << 20


class Contender:
    def __init__(self, label, argv, stdout=None, env=None, rounds=None, ok_codes=(0,)):
        self.label = label
        self.ok_codes = ok_codes  # exit codes of the tool that are no failure
        self.argv = argv
        self.stdout = stdout  # a file path, or None for /dev/null
        self.env = env
        self.rounds = rounds  # None: every round
        self.times = []
        self.cpu_times = []  # user + system time of the child
        self.last_output = b""

    def run(self):
        out = open(self.stdout, "wb") if self.stdout else subprocess.DEVNULL
        err = tempfile.TemporaryFile()
        env = dict(os.environ, **self.env) if self.env else None
        start = time.perf_counter()
        child = subprocess.Popen(self.argv, stdout=out, stderr=err, env=env)
        # wait4, not wait: it also gives the child's CPU time.
        _, status, usage = os.wait4(child.pid, 0)
        elapsed = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        if out is not subprocess.DEVNULL:
            out.close()
        # grep -c exits 1 when a file has no match; everything else must succeed.
        if child.returncode not in self.ok_codes and (child.returncode != 1 or self.argv[0] != "grep"):
            err.seek(0)
            sys.exit("%s failed (%d): %s"
                     % (self.label, child.returncode, err.read().decode(errors="replace")))
        err.close()
        self.times.append(elapsed)
        self.cpu_times.append(usage.ru_utime + usage.ru_stime)
        if self.stdout:
            with open(self.stdout, "rb") as f:
                self.last_output = f.read()

    @property
    def median(self):
        return statistics.median(self.times)

    @property
    def cpu(self):
        return statistics.median(self.cpu_times)


def interleave(contenders, rounds):
    for r in range(rounds):
        for c in contenders:
            if c.rounds is None or r < c.rounds:
                c.run()
        print("  round %d/%d done" % (r + 1, rounds), file=sys.stderr, flush=True)


def build(build_dir):
    cmake = ["cmake", "-S", REPO, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
             "-DSTRINGS_BUILD_BENCH=ON", "-DSTRINGS_BUILD_TESTS=OFF"]
    subprocess.run(cmake, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j2"], check=True, stdout=subprocess.DEVNULL)


def warm(folder):
    for path in glob.glob(os.path.join(folder, "*")):
        with open(path, "rb") as f:
            while f.read(MIB):
                pass


def warm_tree(root):
    for dirpath, _, names in os.walk(root):
        for name in names:
            with open(os.path.join(dirpath, name), "rb") as f:
                while f.read(MIB):
                    pass


def inputs_of(folder):
    return sorted(glob.glob(os.path.join(folder, "*.3do")))


def largest_input(folder):
    return max(os.path.getsize(p) for p in inputs_of(folder))


def names_reported(summary):
    m = re.search(rb"(\d+) names reported", summary)
    if not m:
        sys.exit("no name count in the tool's output: %r" % summary)
    return int(m.group(1))


def verdict(ok):
    return "ok  " if ok else "MISS"


def row(c, extra=""):
    print("  %-34s %8.3f s  %8.3f s  %s" % (c.label, c.median, c.cpu, extra))


def header():
    print("  %-34s %10s  %10s" % ("", "wall", "cpu"))


def ratio_line(what, a, b, target, ok):
    """Ratio a / b of wall medians against its target, with the CPU-time
    ratio beside it: on a busy machine wall time also counts waiting."""
    print("  %-13s %6.2f  (target %s)  %s   cpu: %.2f"
          % (what, a.median / b.median, target, verdict(ok), a.cpu / b.cpu))


def check_same_report(folder, theirs_path):
    with open(os.path.join(folder, "strings.txt"), "rb") as a, open(theirs_path, "rb") as b:
        same = a.read() == b.read()
    if not same:
        sys.exit("the Python baseline's report differs from the tool's in %s" % folder)


def peak_kib(argv, env=None):
    """Peak resident size of one more run of argv, measured by /usr/bin/time:
    a child forked from this Python process would count Python's own pages."""
    report = os.path.join(os.path.dirname(argv[-1]), "peak.txt")
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + argv, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   env=dict(os.environ, **env) if env else None)
    with open(report) as f:
        kib = int(f.read().split()[-1])
    os.remove(report)
    return kib


def memory_line(tool, folder):
    """Memory does not grow with the input files: 16 MiB whatever they hold."""
    kib = peak_kib(tool.argv)
    print("  peak resident size %d KiB (largest input %d KiB), target <= 16384 KiB   %s"
          % (kib, largest_input(folder) // 1024, verdict(kib <= 16384)))


def bench_sparse(args, cli):
    folder = os.path.join(args.corpus, "sparse")
    files = inputs_of(folder)
    out = os.path.join(args.corpus, "out")
    tool = Contender("3do-strings-cli", [cli, folder], stdout=out + ".cli")
    cat = Contender("cat FILES > /dev/null", ["cat"] + files)
    grep = Contender("grep -a -c -F NRTS FILES > out", ["grep", "-a", "-c", "-F", "NRTS"] + files,
                     stdout=out + ".grep", env={"LC_ALL": "C"})
    py = Contender("python baseline", [sys.executable, os.path.join(HERE, "baseline.py"), folder,
                                       out + ".py"], rounds=args.python_rounds)
    contenders = [tool, cat, grep, py]
    other = against(args, folder, contenders, tool)
    warm(folder)
    interleave(contenders, args.rounds)
    check_same_report(folder, out + ".py")

    print("\nsparse: %d files of 5 MiB, %d names reported"
          % (len(files), names_reported(tool.last_output)))
    header()
    for c in contenders:
        row(c)
    ratio_line("tool / grep", tool, grep, "<= 0.5", tool.median <= 0.5 * grep.median)
    ratio_line("tool / cat", tool, cat, "<= 1.2", tool.median <= 1.2 * cat.median)
    memory_line(tool, folder)
    against_lines(other, tool)


def bench_dense(args, cli, window):
    folder = os.path.join(args.corpus, "dense")
    files = inputs_of(folder)
    out = os.path.join(args.corpus, "out")
    tool = Contender("3do-strings-cli", [cli, folder], stdout=out + ".cli")
    py = Contender("python baseline", [sys.executable, os.path.join(HERE, "baseline.py"), folder,
                                       out + ".py"], rounds=args.python_rounds)
    cat = Contender("cat FILES > /dev/null", ["cat"] + files)
    grep = Contender("grep -a -c -F NRTS FILES > out", ["grep", "-a", "-c", "-F", "NRTS"] + files,
                     stdout=out + ".grep", env={"LC_ALL": "C"})
    contenders = [tool, py, cat, grep]
    other = against(args, folder, contenders, tool)
    form = None
    if window:
        form = Contender("Form1 (offscreen)", [window, folder], env={"QT_QPA_PLATFORM": "offscreen"})
        contenders.append(form)
    warm(folder)
    interleave(contenders, args.rounds)
    check_same_report(folder, out + ".py")

    names = names_reported(tool.last_output)
    per_name_ns = tool.median / names * 1e9
    print("\ndense: %d files of 64 KiB, %d names reported" % (len(files), names))
    header()
    for c in contenders:
        row(c)
    ratio_line("python / tool", py, tool, ">= 30", py.median >= 30 * tool.median)
    print("  per reported name %.1f ns  (target <= 60)  %s   cpu: %.1f ns"
          % (per_name_ns, verdict(per_name_ns <= 60), tool.cpu / names * 1e9))
    if form:
        ratio_line("Form1 / tool", form, tool, "<= 1.2", form.median <= 1.2 * tool.median)
        print("  Form1 peak resident size %d KiB" % peak_kib(form.argv, form.env))
    else:
        print("  Form1: not built (no ui/ or no Qt), window target not measured")
    memory_line(tool, folder)
    against_lines(other, tool, names)


def against(args, folder, contenders, tool):
    """With --against DIR: the CLI built in DIR joins the rounds, so that two
    versions are timed under the same load. Returns it, or None."""
    if not args.against:
        return None
    other = Contender("3do-strings-cli of --against",
                      [os.path.join(args.against, "cli", "3do-strings-cli"), folder],
                      stdout=tool.stdout + ".against")
    contenders.insert(1, other)
    return other


def against_lines(other, tool, names=None):
    if other is None:
        return
    print("  tool / --against  %.2f   cpu: %.2f" % (tool.median / other.median, tool.cpu / other.cpu))
    if names:
        print("  --against per reported name %.1f ns   cpu: %.1f ns"
              % (other.median / names * 1e9, other.cpu / names * 1e9))
    print("  --against peak resident size %d KiB" % peak_kib(other.argv))


def limited_run(cli, folder, kib):
    """Runs the tool over folder with kib KiB of address space (ulimit -v) and
    returns its report, or None when the tool itself failed."""
    argv = ["bash", "-c", 'ulimit -v %d && exec "$0" "$1"' % kib, cli, folder]
    done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if done.returncode != 0:
        print("  the tool failed under ulimit -v %d: %s"
              % (kib, done.stderr.decode(errors="replace").strip()))
        return None
    with open(os.path.join(folder, "strings.txt"), "rb") as f:
        return f.read()


def bench_large(args, cli):
    folder = os.path.join(args.corpus, "large")
    files = inputs_of(folder)
    tool = Contender("3do-strings-cli", [cli, folder], stdout=os.path.join(args.corpus, "out.large"))
    cat = Contender("cat FILE > /dev/null", ["cat"] + files)
    grep = Contender("grep -a -c -F NRTS FILE > out", ["grep", "-a", "-c", "-F", "NRTS"] + files,
                     stdout=os.path.join(args.corpus, "out.grep"), env={"LC_ALL": "C"})
    contenders = [tool, cat, grep]
    other = against(args, folder, contenders, tool)
    warm(folder)
    interleave(contenders, args.rounds)
    # The last run of a round may be --against's; the report is the tool's.
    subprocess.run(tool.argv, stdout=subprocess.DEVNULL, check=True)
    with open(os.path.join(folder, "strings.txt"), "rb") as f:
        report = f.read()

    size = os.path.getsize(files[0])
    print("\nlarge: one file of %d MiB, mostly holes, %d names reported"
          % (size // MIB, names_reported(tool.last_output)))
    header()
    for c in contenders:
        row(c)
    ratio_line("tool / cat", tool, cat, "<= 1.2", tool.median <= 1.2 * cat.median)
    ratio_line("tool / grep", tool, grep, "<= 0.5", tool.median <= 0.5 * grep.median)
    kib = peak_kib(tool.argv)
    print("  peak resident size %d KiB  (target <= 16384)  %s" % (kib, verdict(kib <= 16384)))
    limited = limited_run(cli, folder, 262144)
    same = limited == report
    print("  report under ulimit -v 262144 %s the unlimited one  %s"
          % ("equals" if same else "DIFFERS from", verdict(same)))
    if not same and limited is not None:
        print("  (%d bytes against %d; ends %r)" % (len(limited), len(report), limited[-40:]))
    against_lines(other, tool)
    if other is not None:
        theirs = limited_run(other.argv[0], folder, 262144)
        print("  --against under ulimit -v 262144: report %s"
              % ("the same" if theirs == report else "differs"))


NESTED = [
    # folder, what, blocks, length, whether a name ends (and is refused) in the last block
    ("nested-x", "200 nested 16 MiB regions of x, no 0x00", 200, 0x01010101, False),
    ("nested-x-ended", "the same ended by a 0x00 (a 3.2 GiB name)", 200, 0x01010101, True),
    ("nested-path", "8 nested 514 MiB regions of a/a/a/..., no 0x00", 8, 0x20202020, False),
]
NESTED_LIMIT_KIB = 2 * 1024 * 1024  # ulimit -v: the address space of the issue that found this


def nested_report(blocks, length, ended):
    """The report of a nested file: a name that never ends gives no line, one
    that ends in the last block is refused there."""
    lines = [b"", b"***nested.3do***"]
    lines += [b" %d %08X %d " % (12 * k + 12, length, length)
              for k in range(blocks - 1 if ended else blocks)]
    if ended:
        lines.append(b"there was an error!")
    return b"".join(line + b"\r\n" for line in lines)


def timed_limited_run(cli, folder):
    """Runs cli over folder under ulimit -v NESTED_LIMIT_KIB: (exit status,
    peak resident KiB, wall seconds, stderr, report)."""
    measure = os.path.join(os.path.dirname(folder), "nested-time.txt")
    argv = ["/usr/bin/time", "-f", "%M %e", "-o", measure, "bash", "-c",
            'ulimit -v %d && exec "$0" "$1"' % NESTED_LIMIT_KIB, cli, folder]
    done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    with open(measure) as f:
        kib, seconds = f.read().split()[-2:]
    os.remove(measure)
    report_path = os.path.join(folder, "strings.txt")
    report = b""
    if os.path.exists(report_path):
        with open(report_path, "rb") as f:
            report = f.read()
    return done.returncode, int(kib), float(seconds), done.stderr.decode(errors="replace"), report


def bench_nested(args, cli):
    """Names that never end, through nested regions: memory stays flat (the
    read buffer and all, at most 64 MiB) and the report is the one that a
    scanner keeping every byte would write, were there memory for it."""
    print("\nnested regions: peak resident size and wall time of one run under ulimit -v %d"
          % NESTED_LIMIT_KIB)
    runs = [("3do-strings-cli", cli)]
    if args.against:
        runs.append(("--against", os.path.join(args.against, "cli", "3do-strings-cli")))
    for folder_name, what, blocks, length, ended in NESTED:
        folder = os.path.join(args.corpus, folder_name)
        warm(folder)
        want = nested_report(blocks, length, ended)
        size = os.path.getsize(os.path.join(folder, "nested.3do"))
        print("  %s (%d MiB): %s" % (folder_name, size // MIB, what))
        for label, path in runs:
            status, kib, seconds, err, report = timed_limited_run(path, folder)
            line = "    %-16s %7.2f s  peak %8d KiB (target <= 65536) %s  exit %d, report %s" % (
                label, seconds, kib, verdict(kib <= 65536), status,
                "as it should be" if report == want else "WRONG (%d bytes)" % len(report))
            print(line + ("" if status == 0 else ": " + err.strip()[-80:]))


def bench_read_methods(args):
    """read(2) into the run's reused buffer against mmap windows with
    MADV_SEQUENTIAL, the scan alone, on the sparse corpus and the large
    file."""
    tool = os.path.join(args.build, "bench", "read_bench")
    piece = str(256 * 1024)
    window = str(4 * MIB)
    for kind in ("sparse", "large"):
        folder = os.path.join(args.corpus, kind)
        files = inputs_of(folder)
        methods = [
            Contender("read(2), 256 KiB buffer", [tool, "read", piece] + files),
            Contender("mmap 4 MiB windows, sequential", [tool, "mmap", window] + files),
            Contender("  the same, MAP_POPULATE", [tool, "mmap-populate", window] + files),
            Contender("mmap 256 KiB windows, sequential", [tool, "mmap", piece] + files),
        ]
        warm(folder)
        interleave(methods, args.rounds)
        print("\nread methods, %s corpus, scan alone (bench/read_bench)" % kind)
        header()
        for c in methods:
            row(c, "peak %d KiB" % peak_kib(c.argv))
        best = min(methods[1:], key=lambda c: c.median)
        print("  read(2) / best mmap  %.2f   cpu: %.2f"
              % (methods[0].median / best.median, methods[0].cpu / best.cpu))


def bench_lookups(args, cli):
    out = os.path.join(args.corpus, "out")
    runs = {}
    for kind in ("big", "small", "big-0", "small-0"):
        folder = os.path.join(args.corpus, "lookups-" + kind)
        files = len([f for f in os.listdir(folder) if f != "strings.txt"])
        label = "cli, %d files%s" % (files, ", no names" if kind.endswith("-0") else "")
        runs[kind] = Contender(label, [cli, folder], stdout=out + "." + kind)
        warm(folder)
    interleave(list(runs.values()), args.rounds)

    names = names_reported(runs["big"].last_output)
    print("\nlookups: %d names, the same input files in both folders; the runs over"
          " input files\nof the same sizes without names give what a run costs besides its names"
          % names)
    header()
    for c in runs.values():
        row(c)
    big, small = runs["big"], runs["small"]
    per_name = {k: (runs[k].median - runs[k + "-0"].median) / names for k in ("big", "small")}
    per_name_cpu = {k: (runs[k].cpu - runs[k + "-0"].cpu) / names for k in ("big", "small")}
    print("  per name, less the run without names: %.1f ns (big folder), %.1f ns (small)"
          % (per_name["big"] * 1e9, per_name["small"] * 1e9))
    ratio = per_name["big"] / per_name["small"]
    print("  per-name cost big / small %.2f  (target <= 1.2)  %s   cpu: %.2f"
          % (ratio, verdict(ratio <= 1.2), per_name_cpu["big"] / per_name_cpu["small"]))
    print("  whole run big / small     %.2f  (includes listing and indexing the folder once)"
          % (big.median / small.median))
    memory_line(big, big.argv[-1])


def totals(summary):
    """The closing totals line of a run over a tree."""
    m = re.search(rb"(\d+) folders, (\d+) input files, (\d+) names", summary)
    if not m:
        sys.exit("no totals line in the tool's output: %r" % summary[-200:])
    return [int(g) for g in m.groups()]


def bench_tree(args, cli):
    """-j over a tree: the dense corpus spread over 400 folders, on every core
    against one; and what a folder costs by itself, over 10,000 small ones."""
    tree = os.path.join(args.corpus, "tree")
    out = os.path.join(args.corpus, "out")
    one = Contender("cli -r -j 1", [cli, "-r", "-j", "1", tree], stdout=out + ".tree1")
    two = Contender("cli -r -j 2", [cli, "-r", "-j", "2", tree], stdout=out + ".tree2")
    # What the machine gives two busy processes: on a machine that others
    # use too, -j 2 cannot beat this.
    groups = sorted(os.path.join(tree, g) for g in os.listdir(tree))
    pair = pair_contender("two cli -r -j 1 at once, half each", cli, [], groups)
    contenders = [one, two, pair]
    pairs = with_against(args, contenders)
    warm_tree(tree)
    interleave(contenders, args.rounds)
    same = one.last_output == two.last_output
    folders, files, names = totals(one.last_output)
    print("\ntree: %d folders, %d input files, %d names reported; %d cores; median [min .. max]"
          % (folders, files, names, os.cpu_count()))
    for c in contenders:
        spread_row(c)
    paired_rows(pairs)
    speedup = one.median / two.median
    print("  -j 2 speed-up %.2f  (target >= 1.7 on 2 cores)  %s   cpu -j 2 / -j 1: %.2f"
          % (speedup, verdict(speedup >= 1.7), two.cpu / one.cpu))
    print("  two processes at once: speed-up %.2f, what the machine gives now"
          % (one.median / pair.median))
    pair_line(two, pair, pairs)
    print("  output of -j 2 %s that of -j 1" % ("equals" if same else "DIFFERS from"))
    print("  peak resident size -j 1 %d KiB, -j 2 %d KiB" % (peak_kib(one.argv), peak_kib(two.argv)))

    small = os.path.join(args.corpus, "tree-small")
    flat = os.path.join(args.corpus, "flat-small")
    small1 = Contender("cli -r -j 1, 10,000 folders", [cli, "-r", "-j", "1", small],
                       stdout=out + ".small1")
    small2 = Contender("cli -r -j 2, 10,000 folders", [cli, "-r", "-j", "2", small],
                       stdout=out + ".small2")
    flat1 = Contender("cli, the same files in one folder", [cli, flat], stdout=out + ".flat")
    groups = sorted(os.path.join(small, g) for g in os.listdir(small))
    pair = pair_contender("two cli -r -j 1 at once, half each", cli, [], groups)
    contenders = [small1, small2, flat1, pair]
    pairs = with_against(args, contenders)
    warm(flat)
    warm_tree(small)
    interleave(contenders, args.rounds)
    count = totals(small1.last_output)[0]
    print("\ntree-small: %d folders of one small input file; median [min .. max]" % count)
    for c in contenders:
        spread_row(c)
    paired_rows(pairs)
    print("  per folder, -j 1: %.1f us; less the same files in one folder: %.1f us   cpu: %.1f us"
          % (small1.median / count * 1e6, (small1.median - flat1.median) / count * 1e6,
             (small1.cpu - flat1.cpu) / count * 1e6))
    print("  per folder, -j 2: %.1f us" % (small2.median / count * 1e6))
    peer_ratio("-j2 / -j1", small2, small1, "<= 0.59", small2.median * 1.7 <= small1.median, pairs)
    pair_line(small2, pair, pairs)


def pair_contender(label, cli, options, folders):
    """Two -r -j 1 runs of cli at once, over half of folders each: what the
    machine gives two busy processes now. -j 2 cannot beat it."""
    half = len(folders) // 2
    flags = " ".join(options + ["-r", "-j", "1"])
    return Contender(label, ["bash", "-c", '"$0" %s "${@:1:%d}" >/dev/null & '
                             '"$0" %s "${@:%d}" >/dev/null; wait' % (flags, half, flags, half + 1),
                             cli] + folders)


def pair_line(two, pair, pairs):
    """-j 2 against two -j 1 processes over half the tree each, in the same
    rounds: within 5% of them is as near to the machine's limit as -j 2 gets."""
    ratio = two.median / pair.median
    print("  -j 2 / two processes at once %.2f  (target <= 1.05)  %s   cpu: %.2f"
          % (ratio, verdict(ratio <= 1.05), two.cpu / pair.cpu))
    if two in pairs:
        print("  %-29s %.2f  before (--against)" % ("", pairs[two].median / pair.median))


def quartiles(values):
    """The lower and upper quartile of values (both the value when alone)."""
    if len(values) < 2:
        return values[0], values[0]
    q1, _, q3 = statistics.quantiles(values, n=4)
    return q1, q3


def spread_row(c):
    """Median, and the spread of the interleaved runs: lowest and highest."""
    print("  %-40s %8.3f s  [%.3f .. %.3f]  cpu %8.3f s"
          % (c.label, c.median, min(c.times), max(c.times), c.cpu))


def ratio_row(label, c, o, of=""):
    """c's time over o's of the same round, wall and CPU: the median and
    quartiles of those ratios, printed as label's row; of follows the
    median. Two runs next to each other meet about the same load, so on a
    busy machine these ratios spread far less than the times do."""
    walls = [a / b for a, b in zip(c.times, o.times)]
    cpus = [a / b for a, b in zip(c.cpu_times, o.cpu_times)]
    print("  %-40s %6.3f%s, quartiles [%.3f .. %.3f]   cpu %.3f [%.3f .. %.3f]"
          % (label, statistics.median(walls), of, *quartiles(walls),
             statistics.median(cpus), *quartiles(cpus)), flush=True)


def paired_rows(pairs):
    """With --against, each row's time over its twin's of the same round."""
    for c, o in pairs.items():
        ratio_row(c.label, c, o, " of [against]")


def with_against(args, contenders):
    """With --against DIR, each of the tool's contenders again with the CLI
    of DIR, in the same rounds: the figures before and after side by side."""
    if not args.against:
        return {}
    other_cli = os.path.join(args.against, "cli", "3do-strings-cli")
    pairs = {}
    for c in list(contenders):
        if c.argv[0].endswith("3do-strings-cli"):
            o = Contender(c.label + " [against]", [other_cli] + c.argv[1:],
                          stdout=c.stdout + ".against" if c.stdout else None, ok_codes=c.ok_codes)
            contenders.insert(contenders.index(c) + 1, o)
            pairs[c] = o
    return pairs


def peer_ratio(what, a, b, target, ok, pairs):
    ratio_line(what, a, b, target, ok)
    if a in pairs or b in pairs:
        pa, pb = pairs.get(a, a), pairs.get(b, b)
        print("  %-13s %6.2f  before (--against)   cpu: %.2f"
              % ("", pa.median / pb.median, pa.cpu / pb.cpu))


def bench_tree_peers(args, cli):
    """The tree against grep -r, -j 1 against -j 2, --unused against the plain
    run, and one folder against cat: what issue-level targets are about."""
    models = os.path.join(args.corpus, "tree-models")
    out = os.path.join(args.corpus, "out")
    ro1 = Contender("cli -r --no-report -j 1", [cli, "-r", "--no-report", "-j", "1", models],
                    stdout=out + ".ro1")
    ro2 = Contender("cli -r --no-report -j 2", [cli, "-r", "--no-report", "-j", "2", models],
                    stdout=out + ".ro2")
    w1 = Contender("cli -r -j 1 (writes reports)", [cli, "-r", "-j", "1", models])
    w2 = Contender("cli -r -j 2 (writes reports)", [cli, "-r", "-j", "2", models])
    un2 = Contender("cli -r --no-report --unused -j 2",
                    [cli, "-r", "--no-report", "--unused", "-j", "2", models], ok_codes=(0, 3))
    grep = Contender("grep -r -c -F NRTS --include='*.3do'",
                     ["grep", "-r", "-c", "-F", "NRTS", "--include=*.3do", models],
                     env={"LC_ALL": "C"})
    # What the machine gives two busy processes over small folders: -j 2
    # cannot beat this.
    groups = sorted(os.path.join(models, g) for g in os.listdir(models))
    half = len(groups) // 2
    pair = pair_contender("two cli -r --no-report -j 1, half each", cli, ["--no-report"], groups)
    # The same halves on two threads of one process, sharing nothing else:
    # what -j 2 can reach at best, the process's own costs included.
    threads = Contender("two -j 1 runs on two threads, half each",
                        [os.path.join(args.build, "bench", "two_runs_bench"), str(half)] + groups)
    contenders = [ro1, ro2, w1, w2, un2, grep, pair, threads]
    pairs = with_against(args, contenders)
    warm_tree(models)
    interleave(contenders, args.rounds)
    folders, files, names = totals(ro1.last_output)
    print("\ntree-models: %d folders, %d input files, %d names; %d cores; median [min .. max]"
          % (folders, files, names, os.cpu_count()))
    for c in contenders:
        spread_row(c)
    paired_rows(pairs)
    peer_ratio("ro -j 2/grep", ro2, grep, "<= 1.0", ro2.median <= grep.median, pairs)
    peer_ratio("ro -j 1/grep", ro1, grep, "-", True, pairs)
    peer_ratio("ro -j2 / -j1", ro2, ro1, "<= 0.59", ro2.median * 1.7 <= ro1.median, pairs)
    print("  two processes at once, half each: %.2f of -j 1, what the machine gives now"
          % (pair.median / ro1.median))
    print("  two threads of one process, half each: %.2f of -j 1, what two workers of one"
          " process get at best" % (threads.median / ro1.median))
    pair_line(ro2, pair, pairs)
    peer_ratio("wr -j2 / -j1", w2, w1, "<= 0.59", w2.median * 1.7 <= w1.median, pairs)
    peer_ratio("unused/plain", un2, ro2, "<= 1.1", un2.median <= 1.1 * ro2.median, pairs)
    print("  output of -j 2 %s that of -j 1"
          % ("equals" if ro1.last_output == ro2.last_output else "DIFFERS from"))

    big = os.path.join(args.corpus, "tree-models-100k")
    plain = Contender("cli -r --no-report -j 2, 100,000 folders",
                      [cli, "-r", "--no-report", "-j", "2", big])
    unused = Contender("cli -r --no-report --unused -j 2, 100,000",
                       [cli, "-r", "--no-report", "--unused", "-j", "2", big], ok_codes=(0, 3))
    contenders = [plain, unused]
    pairs = with_against(args, contenders)
    warm_tree(big)
    interleave(contenders, args.rounds)
    print("\ntree-models-100k: 100,000 folders of models; median [min .. max]")
    for c in contenders:
        spread_row(c)
    paired_rows(pairs)
    peer_ratio("unused/plain", unused, plain, "<= 1.1", unused.median <= 1.1 * plain.median, pairs)

    flat = os.path.join(args.corpus, "mip-flat")
    plain = Contender("cli --no-report, 1,000,000 .mip", [cli, "--no-report", flat])
    unused = Contender("cli --no-report --unused, 1,000,000 .mip",
                       [cli, "--no-report", "--unused", flat], ok_codes=(0, 3))
    contenders = [plain, unused]
    pairs = with_against(args, contenders)
    warm(flat)
    interleave(contenders, args.rounds)
    print("\nmip-flat: one folder of 1,000,000 .mip files; median [min .. max]")
    for c in contenders:
        spread_row(c)
    paired_rows(pairs)
    peer_ratio("unused/plain", unused, plain, "<= 1.1", unused.median <= 1.1 * plain.median, pairs)

    sparse = os.path.join(args.corpus, "sparse")
    files = inputs_of(sparse)
    one = Contender("cli --no-report -j 1, the sparse folder",
                    [cli, "--no-report", "-j", "1", sparse])
    two = Contender("cli --no-report -j 2, the sparse folder",
                    [cli, "--no-report", "-j", "2", sparse])
    cat = Contender("cat *.3do > /dev/null", ["cat"] + files)
    # What the machine gives two readers: two cats at once, half each.
    half = len(files) // 2
    cats = Contender("two cats at once, half each",
                     ["bash", "-c", 'cat "${@:1:%d}" >/dev/null & cat "${@:%d}" >/dev/null; wait'
                      % (half, half + 1), "cat"] + files)
    contenders = [one, two, cat, cats]
    pairs = with_against(args, contenders)
    warm(sparse)
    interleave(contenders, args.rounds)
    print("\nsparse: %d files, %d MiB; one reader (-j 1) and two (-j 2); median [min .. max]"
          % (len(files), sum(os.path.getsize(f) for f in files) // MIB))
    for c in contenders:
        spread_row(c)
    paired_rows(pairs)
    peer_ratio("-j 1 / cat", one, cat, "<= 1.0", one.median <= cat.median, pairs)
    peer_ratio("-j 2 / cat", two, cat, "<= 0.75", two.median <= 0.75 * cat.median, pairs)
    print("  two cats at once, half each: %.2f of cat, what the machine gives two readers now"
          % (cats.median / cat.median))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[1],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(REPO, "build-bench"))
    parser.add_argument("--no-build", action="store_true", help="use --build as it is")
    parser.add_argument("--corpus", default="/tmp/3do-strings-bench")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--python-rounds", type=int, default=3)
    parser.add_argument("--only", default="sparse,dense,lookups,large,methods,nested,tree")
    parser.add_argument("--no-scanner", action="store_true", help="skip the scanner benchmark")
    parser.add_argument("--against", metavar="DIR",
                        help="also time the CLI of another build tree, in the same rounds")
    args = parser.parse_args()
    only = args.only.split(",")
    subprocess.run([os.path.join(REPO, "scripts", "deps"), "bench"], check=True)

    if not args.no_build:
        print("building in %s ..." % args.build, file=sys.stderr, flush=True)
        build(args.build)
    cli = os.path.join(args.build, "cli", "3do-strings-cli")
    window = os.path.join(args.build, "bench", "form1_bench")
    window = window if os.path.exists(window) else None

    kinds = set(only) - {"methods"} | ({"sparse", "large"} if "methods" in only else set())
    kinds |= {"sparse"} if "tree" in only else set()
    subprocess.run([sys.executable, os.path.join(HERE, "corpus.py"), args.corpus] + sorted(kinds),
                   check=True)
    print("%d rounds, %d of them with the Python baseline; medians of wall time"
          % (args.rounds, min(args.rounds, args.python_rounds)))
    if "sparse" in only:
        bench_sparse(args, cli)
    if "dense" in only:
        bench_dense(args, cli, window)
    if "lookups" in only:
        bench_lookups(args, cli)
    if "large" in only:
        bench_large(args, cli)
    if "methods" in only:
        bench_read_methods(args)
    if "nested" in only:
        bench_nested(args, cli)
    if "tree" in only:
        bench_tree(args, cli)
        bench_tree_peers(args, cli)
    if not args.no_scanner:
        print("\nscanner alone (Google Benchmark):", flush=True)
        subprocess.run([os.path.join(args.build, "bench", "scanner_benchmark"),
                        "--benchmark_min_time=0.2"], check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
