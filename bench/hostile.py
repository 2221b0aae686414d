#!/usr/bin/env python3
"""Hostile folders: wildcard names, an index aimed at, nested blocks. Prints figures.

    bench/hostile.py [--cli PATH] [--against PATH] [--root DIR] [--rounds N]
                     [--only CASE,...]

Runs the CLI (by default build-bench/cli/3do-strings-cli, a Release build
that bench/bench.py makes) over folders made to hurt it:

  wild-q      20,000 files model_NNNNN.mip; one input naming "*q" 10,000 times.
  wild-long   20,000 files of 240 'a', a number and ".zzz"; one input naming
              "*" + 230 'a' + "b" ten times.
  wild-many   the files of wild-q; one input of 100,000 distinct wildcard names.
  flood       20,000 companion files whose names share the low bits of an
              unkeyed FNV-1a hash, as an attacker who knew the index's hash
              would pick them; 300,000 lookups.
  flood-rand  the same, beside 20,000 random names of the same shape.
  sub-listing a subfolder of 70,000 files with 250-byte names; one
              input naming "sub/x" 100 times.
  wild-stars  20,000 .mip files with 245-byte names; one input of
              100 distinct 250-byte names that start and end with '*', many
              segments, some '?'.
  wild-stars-100k  the same files; 100,000 distinct 250-byte names
              "*...*" longer than the files' stems.
  nest-names  65,000 bytes: block headers every 12 bytes over the
              first half, each region reaching near the end, then "a\0" to
              the end; every nested block hands out the names after it again.
  nest-excl   98,000 bytes: headers 13 bytes apart over the first half, each
              region reaching as far as its length's bytes allow (< 64 KiB),
              then 0x7F 0x00 to the end: every name excluded.
  nest-excl-2m  2.1 MB: 40 headers 13 bytes apart, each L = 0x207F00 (its
              bytes read as an excluded name), then 0x7F 0x00 to the end.
  nest-empty  as nest-excl-2m, but 0x00 bytes after the headers: one (empty,
              excluded) name per region byte, the most names a byte can give.
  held        a tree of 600 folders whose --json output is about 1 MiB each,
              behind a first folder that takes twice as long as all of them;
              run with -r -j 2 --json inside it (peak memory by /usr/bin/time).
  wide        one folder of 1,000,000 entries of 12-byte names: 999,999 empty
              .mip files and one input naming the first of them; run with
              --no-report --missing --unused, and writing its report (peak
              memory). Made once (about a minute) and kept under --root.

and prints the median wall time of each (with --against, of another CLI too),
with the size of the nest-* reports and their figures from before nested
blocks were bounded, flood / flood-rand, the time (median, lowest and highest
of the rounds) and highest peak memory of held, and the peak memory of wide.
Nothing passes or fails: a figure over its target is marked MISS. --only
names the cases to run.
"""

import argparse
import os
import random
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)

# Finds names whose FNV-1a over lowered bytes, upper half, agree in the low
# 16 bits: what the index hashed before it was keyed. A few seconds in C++.
FLOOD_SOURCE = r"""
#include <cstdint>
#include <cstdio>
#include <cstdlib>
int main(int argc, char** argv) {
  long want = atol(argv[1]);
  long found = 0;
  char name[32];
  for (unsigned long i = 0; found < want; ++i) {
    int n = snprintf(name, sizeof name, "f%lx", i);
    uint64_t h = 14695981039346656037u;
    for (int k = 0; k < n; ++k) h = (h ^ (unsigned char)name[k]) * 1099511628211u;
    if (((h >> 32) & 0xFFFF) == 0x5A5A) { puts(name); ++found; }
  }
}
"""


def block(names):
    region = b"".join(n + b"\0" for n in names)
    return b"NRTS\0\0\0\0" + struct.pack("<i", len(region) + 1) + region


def blocks(names, per_block=250):
    return b"".join(block(names[i:i + per_block]) for i in range(0, len(names), per_block))


def fresh(root, name):
    folder = os.path.join(root, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def touch(folder, names):
    for n in names:
        open(os.path.join(folder, n), "wb").close()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def flood_names(count, root):
    source = os.path.join(root, "flood-names.cpp")
    exe = os.path.join(root, "flood-names")
    write(source, FLOOD_SOURCE.encode())
    subprocess.run(["g++", "-O2", "-o", exe, source], check=True)
    out = subprocess.run([exe, str(count)], check=True, stdout=subprocess.PIPE).stdout
    return out.split()


def make_lookup_cases(root, rng, folders):
    """Cases 7 and 8: a listing past the kept-listing budget; distinct *...* names."""
    f = folders["sub-listing"] = fresh(root, "sub-listing")
    os.makedirs(os.path.join(f, "sub"))
    touch(os.path.join(f, "sub"), ["%06d" % i + "f" * 244 for i in range(70000)])
    write(os.path.join(f, "in.3do"), blocks([b"sub/x"] * 100))

    alphabet = "abcdefghijklmnop"
    stems = ["".join(rng.choice(alphabet) for _ in range(236)) + "%05d" % i for i in range(20000)]

    def star_name(i):
        # Segments of 1 to 12 bytes, some '?', 250 bytes in all: never
        # narrowed by a prefix or suffix, short enough for the files, rarely
        # a match.
        name = ""
        while len(name) < 236:
            name += "*" + "".join(rng.choice(alphabet + "?") for _ in range(rng.randint(1, 12)))
        return (name[:236] + "*%d*" % i).ljust(250, "*").encode()

    def long_name(i):
        # Longer than any file's stem: each name is refused by every file.
        body = "".join(rng.choice(alphabet + "?") for _ in range(242))
        return ("*%s%06d*" % (body, i)).encode()

    for kind, shape, count in (("wild-stars", star_name, 100),
                               ("wild-stars-100k", long_name, 100000)):
        f = folders[kind] = fresh(root, kind)
        touch(f, [s + ".mip" for s in stems])
        write(os.path.join(f, "in.3do"), blocks([shape(i) for i in range(count)]))


# The nest-* figures before nested blocks were bounded: a Release build of
# main at a97a2d2, median wall time of 3 runs on a 2-core machine shared by
# other jobs (load about 10), and its report.
BEFORE_BOUND = {
    "nest-names": (5.769, "1.66 GB"),
    "nest-excl": (3.612, "89.6 KB"),
    "nest-excl-2m": (2.069, "969 bytes"),
    "nest-empty": (2.867, "969 bytes"),
}


def plain_length(limit):
    """The largest L <= limit whose bytes, up to the first 0x00, make a name
    a lookup takes (no control byte, separator or wildcard), 0x00 after."""
    for length in range(limit, 0, -1):
        data = struct.pack("<i", length)
        end = data.index(0) if 0 in data else 4
        if all(b >= 0x20 and b not in b"/\\*?" for b in data[:end]) and not any(data[end:]):
            return length
    return 0


def nest_names(size=65000):
    data = bytearray()
    for p in range(0, size // 2, 12):
        data += b"NRTS\0\0\0\0" + struct.pack("<i", plain_length(size - p - 12))
    while len(data) < size:
        data += b"a\0"
    return bytes(data[:size])


# A header after an excluded lead byte: a region that starts at the next one
# reads 0x7F "NRTS" 0x7F... and the length's bytes as one excluded name.
EXCLUDED_HEADER = b"\x7fNRTS\x7f\x7f\x7f\x7f"


def nest_excl(size=98000):
    data = bytearray()
    for p in range(0, size // 2, 13):
        data += EXCLUDED_HEADER + struct.pack("<i", plain_length(size - p - 15))
    while len(data) < size:
        data += b"\x7f\0"
    return bytes(data[:size])


def nest_fixed(fill, headers=40, length=0x207F00):
    data = bytearray()
    for _ in range(headers):
        data += EXCLUDED_HEADER + struct.pack("<i", length)
    size = 13 * headers + 10 + length
    while len(data) < size:
        data += fill
    return bytes(data[:size])


def make_nested_cases(root, folders):
    """Case 6: nested blocks that hand out the same names again and again."""
    for kind, data in (("nest-names", nest_names), ("nest-excl", nest_excl),
                       ("nest-excl-2m", lambda: nest_fixed(b"\x7f\0")),
                       ("nest-empty", lambda: nest_fixed(b"\0"))):
        f = folders[kind] = fresh(root, kind)
        write(os.path.join(f, "in.3do"), data())


def make(root):
    rng = random.Random(20261213)
    folders = {}
    models = ["model_%05d.mip" % i for i in range(20000)]

    f = folders["wild-q"] = fresh(root, "wild-q")
    touch(f, models)
    write(os.path.join(f, "in.3do"), blocks([b"*q"] * 10000))

    f = folders["wild-long"] = fresh(root, "wild-long")
    touch(f, ["a" * 240 + str(i) + ".zzz" for i in range(20000)])
    write(os.path.join(f, "in.3do"), blocks([b"*" + b"a" * 230 + b"b"] * 10))

    f = folders["wild-many"] = fresh(root, "wild-many")
    touch(f, models)
    shapes = (b"*%d", b"model_%d*", b"m?del_%05d", b"*el_%d?", b"*%d*q")
    many = [shapes[i % len(shapes)] % (i // len(shapes)) for i in range(100000)]
    rng.shuffle(many)
    write(os.path.join(f, "in.3do"), blocks(many))

    crafted = flood_names(20000, root)
    randoms = [b"f%x" % rng.getrandbits(36) for _ in range(20000)]
    for kind, names in (("flood", crafted), ("flood-rand", randoms)):
        f = folders[kind] = fresh(root, kind)
        touch(f, [n.decode() + ".mip" for n in names])
        lookups = [rng.choice(names) if rng.random() < 0.5 else b"g%x" % rng.getrandbits(36)
                   for _ in range(300000)]
        write(os.path.join(f, "in.3do"), blocks(lookups))
    make_lookup_cases(root, rng, folders)
    make_nested_cases(root, folders)
    return folders


def make_held(root, folders=600, names=10000):
    """The tree of the held case; its first folder, "000", holds twice as
    many names as all the others together."""
    top = fresh(root, "held")
    chatty = blocks([b"name_%05d" % i for i in range(names)])
    first = os.path.join(top, "000")
    os.makedirs(first)
    with open(os.path.join(first, "m.3do"), "wb") as f:
        for _ in range(2 * folders):
            f.write(chatty)
    model = os.path.join(top, "model.3do.src")
    write(model, chatty)
    for k in range(1, folders + 1):
        folder = os.path.join(top, "%03d" % k)
        os.makedirs(folder)
        os.link(model, os.path.join(folder, "m.3do"))
    return top


WIDE_ENTRIES = 1000000


def make_wide(root, entries=WIDE_ENTRIES):
    """The wide folder, kept from an earlier run when it is whole: entries - 1
    empty files "00000000.mip" on and "m0000000.3do" naming the first."""
    top = os.path.join(root, "wide")
    model = os.path.join(top, "m0000000.3do")
    if os.path.isfile(model) and len(os.listdir(top)) == entries:
        return top
    top = fresh(root, "wide")
    touch(top, ("%08d.mip" % i for i in range(entries - 1)))
    write(model, blocks([b"00000000"]))
    return top


def peak_memory(cli, args, cwd, codes=(0,)):
    """Wall time and peak resident memory (MiB) of one run, which exits with
    one of codes. GNU time starts it: a child of this process would count
    this process's memory too."""
    with tempfile.NamedTemporaryFile("r") as peak:
        start = time.perf_counter()
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name, cli] + args,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=cwd)
        elapsed = time.perf_counter() - start
        if done.returncode not in codes:
            raise subprocess.CalledProcessError(done.returncode, [cli] + args)
        return elapsed, int(peak.read().split()[-1]) / 1024


def human_size(size):
    for unit in ("bytes", "KB", "MB"):
        if size < 1000:
            return "%d %s" % (size, unit) if unit == "bytes" else "%.1f %s" % (size, unit)
        size /= 1000
    return "%.2f GB" % size


def time_runs(cli, folder, rounds):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        # The nest-* inputs fail (exit status 4, or 0 from CLIs that did not
        # tell): their reasons on stderr are not figures. 1 and 2 are.
        done = subprocess.run([cli, folder], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        if done.returncode not in (0, 3, 4):
            raise subprocess.CalledProcessError(done.returncode, [cli, folder])
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[1])
    parser.add_argument("--cli", default=os.path.join(REPO, "build-bench", "cli", "3do-strings-cli"))
    parser.add_argument("--against", help="another CLI, timed on the same folders")
    parser.add_argument("--root", default=os.path.join(tempfile.gettempdir(), "3do-strings-hostile"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--only", help="comma-separated cases to time, e.g. sub-listing,wild-stars")
    args = parser.parse_args()
    subprocess.run([os.path.join(REPO, "scripts", "deps"), "bench"], check=True)
    os.makedirs(args.root, exist_ok=True)
    print("making the folders under %s ..." % args.root, file=sys.stderr, flush=True)
    folders = make(args.root)
    targets = {"wild-q": 0.3, "wild-long": 0.3, "sub-listing": 0.5, "wild-stars": 0.5,
               "nest-names": 0.2, "nest-excl": 0.2, "nest-excl-2m": 0.2, "nest-empty": 0.2}
    clis = [("tool", args.cli)] + ([("--against", args.against)] if args.against else [])
    print("%-16s %s" % ("", "  ".join("%12s" % label for label, _ in clis)))
    figures = {}
    for kind, folder in folders.items():
        if args.only and kind not in args.only.split(","):
            continue
        line = "%-16s" % kind
        for label, cli in clis:
            t = time_runs(cli, folder, args.rounds)
            figures[(label, kind)] = t
            line += "  %10.3f s" % t
            if kind.startswith("nest-"):
                report = os.path.getsize(os.path.join(folder, "strings.txt"))
                line += " (report %s)" % human_size(report)
        if kind in targets:
            ok = figures[("tool", kind)] <= targets[kind]
            line += "   (target <= %.1f s) %s" % (targets[kind], "ok" if ok else "MISS")
        if kind in BEFORE_BOUND:
            line += "   before the bound: %.3f s (report %s)" % BEFORE_BOUND[kind]
        print(line, flush=True)
    for label, _ in clis:
        if ("tool", "flood") not in figures:
            break
        ratio = figures[(label, "flood")] / figures[(label, "flood-rand")]
        print("%s: flood / flood-rand %.2f  (target <= 2)  %s"
              % (label, ratio, "ok" if ratio <= 2 else "MISS"))
    if not args.only or "held" in args.only.split(","):
        held = make_held(args.root)
        for jobs in ("1", "2"):
            runs = {label: [] for label, _ in clis}
            # Interleaved, round after round: both CLIs meet the same load.
            for _ in range(args.rounds):
                for label, cli in clis:
                    # Run inside: the records' paths stay short enough to be held.
                    runs[label].append(
                        peak_memory(os.path.abspath(cli), ["-r", "-j", jobs, "--json"], held))
            for label, _ in clis:
                times = [elapsed for elapsed, _ in runs[label]]
                peak = max(p for _, p in runs[label])
                line = "%s: held -j %s  %7.1f MiB peak  %6.2f s [%.2f .. %.2f]" % (
                    label, jobs, peak, statistics.median(times), min(times), max(times))
                if jobs == "2":
                    line += "   (target <= 32 MiB) %s" % ("ok" if peak <= 32 else "MISS")
                print(line, flush=True)
            if args.against:
                # Runs next to each other meet about the same load: their
                # ratios spread less than the times.
                ratios = [a[0] / b[0] for a, b in zip(runs["tool"], runs["--against"])]
                q1, _, q3 = statistics.quantiles(ratios, n=4) if len(ratios) > 1 else ratios * 3
                print("tool / --against: held -j %s  %.3f per round, quartiles [%.3f .. %.3f]"
                      % (jobs, statistics.median(ratios), q1, q3), flush=True)
    if not args.only or "wide" in args.only.split(","):
        print("making the wide folder (%d entries) ..." % WIDE_ENTRIES, file=sys.stderr,
              flush=True)
        wide = make_wide(args.root)
        for label, cli in clis:
            for what, flags in (("--missing --unused", ["--no-report", "--missing", "--unused"]),
                                ("a report", [])):
                elapsed, peak = peak_memory(os.path.abspath(cli), flags + ["wide"], args.root,
                                            codes=(0, 3))
                # Kept whole for the next run: the folder is made once.
                if not flags:
                    os.remove(os.path.join(wide, "strings.txt"))
                line = "%s: wide, %s  %7.1f MiB peak  %6.2f s" % (label, what, peak, elapsed)
                if flags:
                    line += "   (target <= 64 MiB) %s" % ("ok" if peak <= 64 else "MISS")
                print(line, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
