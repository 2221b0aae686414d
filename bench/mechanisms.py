#!/usr/bin/env python3
"""Times the CLIs of several build trees on the workloads that the tree
engine's mechanisms exist for, in the same interleaved rounds, and prints
each one's time over the first's, round by round.

    bench/mechanisms.py [--corpus DIR] [--rounds N] [--only W,...]
                        NAME=BUILD NAME=BUILD...

Each NAME=BUILD is a build tree holding cli/3do-strings-cli; the first is the
one the others are compared with (say, main=build-release, and a build of a
branch without the mechanism). The workloads, on bench/bench.py's corpus
(made by bench/bench.py --only tree):

  small-j1        -r -j 1 over 10,000 folders of one small model
  small-j2        the same at -j 2
  models-ro-j2    -r --no-report -j 2 over 10,000 folders of models
  100k-j2         -r --no-report -j 2 over 100,000 folders of models
  100k-unused-j2  the same with --unused
  mip-unused      --no-report --unused over one folder of 1,000,000 .mip

Prints, per workload, each CLI's median [min .. max] wall and CPU time, and
each CLI's time over the first's of the same round: the median and the
quartiles of those ratios. Figures, not tests: nothing passes or fails.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402

WORKLOADS = {
    "small-j1": (["-r", "-j", "1"], "tree-small", (0,)),
    "small-j2": (["-r", "-j", "2"], "tree-small", (0,)),
    "models-ro-j2": (["-r", "--no-report", "-j", "2"], "tree-models", (0,)),
    "100k-j2": (["-r", "--no-report", "-j", "2"], "tree-models-100k", (0,)),
    "100k-unused-j2": (["-r", "--no-report", "--unused", "-j", "2"], "tree-models-100k", (0, 3)),
    "mip-unused": (["--no-report", "--unused"], "mip-flat", (0, 3)),
}


def main():
    parser = argparse.ArgumentParser(
        usage=__doc__.split("\n\n")[1].strip("\n"),
        description="Times several builds' CLIs on the workloads of the tree engine's mechanisms.")
    parser.add_argument("--corpus", default="/tmp/3do-strings-bench")
    parser.add_argument("--rounds", type=int, default=21)
    parser.add_argument("--only", default=",".join(WORKLOADS),
                        help="the workloads, comma-separated: " + ", ".join(WORKLOADS))
    parser.add_argument("builds", nargs="+", metavar="NAME=BUILD")
    args = parser.parse_args()
    builds = []
    for given in args.builds:
        name, sep, build = given.partition("=")
        cli = os.path.join(build, "cli", "3do-strings-cli")
        if not sep or not name or not os.access(cli, os.X_OK):
            parser.error("%s: want NAME=BUILD, a build tree with cli/3do-strings-cli" % given)
        builds.append((name, cli))
    if len(builds) < 2:
        parser.error("give at least two builds to compare")
    workloads = [w for w in args.only.split(",") if w]
    for w in workloads:
        if w not in WORKLOADS:
            parser.error("unknown workload %r (known: %s)" % (w, ", ".join(WORKLOADS)))
        if not os.path.isdir(os.path.join(args.corpus, WORKLOADS[w][1])):
            parser.error("%s: no %s in %s (make it with bench/bench.py --only tree)"
                         % (w, WORKLOADS[w][1], args.corpus))

    for w in workloads:
        options, corpus, ok = WORKLOADS[w]
        folder = os.path.join(args.corpus, corpus)
        contenders = [bench.Contender("%s %s" % (w, name), [cli] + options + [folder], ok_codes=ok)
                      for name, cli in builds]
        if corpus == "mip-flat":
            bench.warm(folder)
        else:
            bench.warm_tree(folder)
        bench.interleave(contenders, args.rounds)
        print("\n%s, %d rounds; median [min .. max]" % (w, args.rounds))
        for c in contenders:
            bench.spread_row(c)
        first = contenders[0]
        for (name, _), c in zip(builds[1:], contenders[1:]):
            bench.ratio_row("%s / %s" % (name, builds[0][0]), c, first)


if __name__ == "__main__":
    main()
