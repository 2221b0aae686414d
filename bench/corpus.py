#!/usr/bin/env python3
"""Seeded benchmark corpora: the same seed always gives the same bytes.

    corpus.py ROOT [sparse|dense|lookups|large|nested|tree ...]

makes, under ROOT:
  sparse/       200 files of 5 MiB of random bytes, ~50 string blocks of ~30
                names each, scattered.
  dense/        2,000 files of 64 KiB made mostly of string blocks, ~11 million
                names drawn from a pool, plus a few thousand companion files.
  lookups-big/  100 input files holding a million names, beside 30,000
                companion files.
  lookups-small/ the same input files beside 200 companion files (300 files).
  lookups-big-0/, lookups-small-0/  the same folders with input files of the
                same sizes that hold no name: what a run costs besides its names.
  tree/         the dense corpus spread over 400 folders (20 groups of 20),
                five input files each, its companions dealt out among them.
  tree-small/   10,000 folders (100 groups of 100) of one small input file.
  flat-small/   the same 10,000 input files (renamed) in one folder.
  tree-models/  10,000 folders (100 groups of 100) of two models of 3 KiB
                and three .mip files each, which the models name.
  tree-models-100k/  the same kind of folders, 100,000 of them (1,000 groups
                of 100).
  mip-flat/     one folder of 1,000,000 empty .mip files and two models
                naming 10,000 of them.
  large/        one file of 1,900 MiB, holes but for 500 string blocks of ~30
                names spread through it: on disk it takes a few hundred KiB.
  nested-x/     one file of 16 MiB: 200 block headers back to back whose
                length field 0x01010101 holds no 0x00, then one region's worth
                of `x`, so that every region runs through the ones after it: a
                name that kept every byte would grow by 16 MiB a block.
  nested-x-ended/ the same with a 0x00 as the file's last byte: that name ends
                in the last block, 3.2 GiB long, and is refused.
  nested-path/  one file of 514 MiB: 8 headers whose length field 0x20202020
                (four spaces) and filler are bytes a path may hold, then
                `a/a/a/...` without 0x00: a name of legal bytes, 4 GiB if kept.

A corpus already made with the same version and seed is left alone.
"""

import argparse
import itertools
import os
import random
import shutil
import struct
import sys

VERSION = 2
SEED = 20240601
MIB = 1 << 20
TAG = b"NRTS"

# What ROOT may hold; each kind is made on its own.
KINDS = ("sparse", "dense", "lookups", "large", "nested", "tree")

# Names the report never shows; the dense corpus carries some, as real files do.
EXCLUDED = [b"mirror", b"shadow", b"cockpit", b"car", b"head", b"steer", b"collision"]


def make_names(rng, count, prefix=b""):
    """count distinct names of 4 to 16 bytes (mean ~10), letters, digits and '_'."""
    alphabet = b"abcdefghijklmnopqrstuvwxyz0123456789_"
    names = set()
    while len(names) < count:
        length = rng.choice((4, 5, 6, 7, 8, 8, 9, 10, 10, 11, 12, 13, 14, 16))
        body = bytes(rng.choices(alphabet, k=length - len(prefix)))
        if rng.random() < 0.2:
            body = body[:1].upper() + body[1:]
        names.add(prefix + body)
    return sorted(names)


def block(names):
    """A string block whose length field makes the scanner read exactly its names."""
    region = b"".join(n + b"\0" for n in names)
    return TAG + b"\0\0\0\0" + struct.pack("<i", len(region) + 1) + region


def filler(rng, size):
    # Random bytes never hold a tag by accident.
    return rng.randbytes(size).replace(TAG, b"nRTS")


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def touch_companions(folder, names_and_exts):
    for name, ext in names_and_exts:
        write(os.path.join(folder, (name + ext).decode()), b"")


def make_sparse(folder, rng):
    pool = make_names(rng, 5000)
    for i in range(200):
        data = bytearray(filler(rng, 5 * MIB))
        # ~50 blocks at distinct 100 KiB slots, each at a random offset inside its slot.
        slots = rng.sample(range(5 * MIB // (100 * 1024)), 50)
        for slot in slots:
            b = block(rng.choices(pool, k=rng.randint(20, 40)))
            at = slot * 100 * 1024 + rng.randrange(100 * 1024 - len(b))
            data[at:at + len(b)] = b
        write(os.path.join(folder, "sparse%03d.3do" % i), bytes(data))
    touch_companions(folder, [(n, rng.choice((b".mip", b".srb"))) for n in pool[::10]])


def dense_files(rng):
    """The dense corpus: its input files as (name, bytes) and its companions
    as (name, extension)."""
    files = 2000
    inputs = [b"dense%04d" % i for i in range(files)]
    others = make_names(rng, 20000)
    pool = inputs + others + EXCLUDED
    # A few thousand companions besides the input files themselves.
    companions = [(n, b".mip") for n in others[:2500]] + [(n, b".srb") for n in others[1500:4000]]
    # Common names recur far more often than rare ones, as in real models.
    weights = [1.0 / (1 + (k % 997)) for k in range(len(pool))]
    cum = list(itertools.accumulate(weights))
    size = 64 * 1024
    made = []
    for name in inputs:
        data = bytearray(filler(rng, rng.randint(16, 64)))
        while True:
            b = block(rng.choices(pool, cum_weights=cum, k=rng.randint(100, 400)))
            gap = filler(rng, rng.randint(0, 24))
            if len(data) + len(b) + len(gap) > size:
                break
            data += b + gap
        data += filler(rng, size - len(data))
        made.append((name.decode() + ".3do", bytes(data)))
    return made, companions


def make_dense(folder, rng):
    inputs, companions = dense_files(rng)
    touch_companions(folder, companions)
    for name, data in inputs:
        write(os.path.join(folder, name), data)


TREE_FOLDERS = 400
TREE_PER_GROUP = 20


def tree_folder(root, k, per_group):
    """Folder k of a tree of groups of per_group folders."""
    return os.path.join(root, "g%03d" % (k // per_group), "f%05d" % k)


def make_tree(folder, rng):
    inputs, companions = dense_files(rng)
    for k in range(TREE_FOLDERS):
        os.makedirs(tree_folder(folder, k, TREE_PER_GROUP))
    for k, (name, data) in enumerate(inputs):
        write(os.path.join(tree_folder(folder, k % TREE_FOLDERS, TREE_PER_GROUP), name), data)
    for k, (name, ext) in enumerate(companions):
        touch_companions(tree_folder(folder, k % TREE_FOLDERS, TREE_PER_GROUP), [(name, ext)])


SMALL_FOLDERS = 10000
SMALL_PER_GROUP = 100


def make_small(tree, flat, rng):
    data = filler(rng, 64) + block(make_names(rng, 8)) + filler(rng, 64)
    for k in range(SMALL_FOLDERS):
        folder = tree_folder(tree, k, SMALL_PER_GROUP)
        os.makedirs(folder)
        write(os.path.join(folder, "m.3do"), data)
        write(os.path.join(flat, "m%05d.3do" % k), data)


MODEL_SIZE = 3 * 1024
MODELS_100K = 100000
MIP_FLAT_FILES = 1000000
MIP_FLAT_NAMED = 10000


def make_model(rng, names):
    """A model of MODEL_SIZE bytes: filler around one block of names."""
    head = filler(rng, 512) + block(names)
    return head + filler(rng, MODEL_SIZE - len(head))


def make_models(tree, rng, folders=SMALL_FOLDERS):
    for k in range(folders):
        folder = tree_folder(tree, k, SMALL_PER_GROUP)
        os.makedirs(folder)
        textures = make_names(rng, 3)
        for m in range(2):
            write(os.path.join(folder, "m%d.3do" % m), make_model(rng, textures + make_names(rng, 5)))
        touch_companions(folder, [(t, b".mip") for t in textures])


def make_mip_flat(folder, rng):
    for k in range(MIP_FLAT_FILES):
        open(os.path.join(folder, "t%07d.mip" % k), "wb").close()
    named = [b"t%07d" % k for k in range(0, MIP_FLAT_FILES, MIP_FLAT_FILES // MIP_FLAT_NAMED)]
    half = len(named) // 2
    write(os.path.join(folder, "a.3do"), block(named[:half]))
    write(os.path.join(folder, "b.3do"), block(named[half:]))


LARGE_SIZE = 1900 * MIB


def make_large(folder, rng):
    pool = make_names(rng, 5000)
    path = os.path.join(folder, "large.3do")
    with open(path, "wb") as f:
        f.truncate(LARGE_SIZE)
        slot = LARGE_SIZE // 500
        for i in range(500):
            b = block(rng.choices(pool, k=rng.randint(20, 40)))
            f.seek(i * slot + rng.randrange(slot - len(b)))
            f.write(b)
    touch_companions(folder, [(n, rng.choice((b".mip", b".srb"))) for n in pool[::10]])


def write_nested(path, blocks, length, fill, ended):
    """blocks headers of the given length, then the fill up to the end of the
    last block's region, ended by a 0x00 when ended. Written a MiB at a time."""
    with open(path, "wb") as f:
        f.write((TAG + b"aaaa" + struct.pack("<i", length)) * blocks)
        chunk = fill * (MIB // len(fill))
        left = length - 1  # the last region's bytes
        while left > 0:
            piece = chunk[:left]
            left -= len(piece)
            if ended and left == 0:
                piece = piece[:-1] + b"\0"
            f.write(piece)


def make_nested(x, x_ended, path):
    write_nested(os.path.join(x, "nested.3do"), 200, 0x01010101, b"x", False)
    write_nested(os.path.join(x_ended, "nested.3do"), 200, 0x01010101, b"x", True)
    write_nested(os.path.join(path, "nested.3do"), 8, 0x20202020, b"a/", False)


def lookup_inputs(rng):
    pool = make_names(rng, 250000)
    inputs = []
    for i in range(100):
        names = rng.choices(pool, k=10000)
        data = b"".join(block(names[j:j + 250]) for j in range(0, len(names), 250))
        inputs.append(("lookup%03d.3do" % i, data))
    return pool, inputs


def make_lookups(big, small, big0, small0, rng):
    pool, inputs = lookup_inputs(rng)
    for folder in (big, small):
        for name, data in inputs:
            write(os.path.join(folder, name), data)
    chosen = rng.sample(pool, 30000)
    exts = (b".mip", b".srb", b".MIP", b".SRB")
    for folder, count in ((big, 30000), (small, 200), (big0, 30000), (small0, 200)):
        touch_companions(folder, [(n, exts[k % 4]) for k, n in enumerate(chosen[:count])])
    for name, data in inputs:
        empty = filler(rng, len(data))
        for folder in (big0, small0):
            write(os.path.join(folder, name), empty)


def ensure(root, kind):
    folders = {"sparse": ["sparse"], "dense": ["dense"], "lookups": ["lookups-big", "lookups-small", "lookups-big-0", "lookups-small-0"],
               "large": ["large"], "nested": ["nested-x", "nested-x-ended", "nested-path"],
               "tree": ["tree", "tree-small", "flat-small", "tree-models", "mip-flat",
                        "tree-models-100k"]}
    paths = [os.path.join(root, f) for f in folders[kind]]
    stamp = os.path.join(root, kind + ".stamp")
    want = "version %d seed %d\n" % (VERSION, SEED)
    if os.path.exists(stamp) and open(stamp).read() == want and all(map(os.path.isdir, paths)):
        return
    print("generating the %s corpus under %s ..." % (kind, root), file=sys.stderr, flush=True)
    for p in paths:
        shutil.rmtree(p, ignore_errors=True)
        os.makedirs(p)
    rng = random.Random("%d-%s" % (SEED, kind))
    if kind == "sparse":
        make_sparse(paths[0], rng)
    elif kind == "dense":
        make_dense(paths[0], rng)
    elif kind == "large":
        make_large(paths[0], rng)
    elif kind == "nested":
        make_nested(*paths)
    elif kind == "tree":
        make_tree(paths[0], random.Random("%d-dense" % SEED))
        make_small(paths[1], paths[2], rng)
        make_models(paths[3], random.Random("%d-models" % SEED))
        make_mip_flat(paths[4], rng)
        make_models(paths[5], random.Random("%d-models-100k" % SEED), MODELS_100K)
    else:
        make_lookups(*paths, rng)
    write(stamp, want.encode())


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     epilog=__doc__.split("\n\n", 2)[2],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("root", metavar="ROOT", help="the folder the corpora go under")
    parser.add_argument("kinds", metavar="KIND", nargs="*",
                        help="corpora to make: %s (default: sparse dense lookups)"
                        % " ".join(KINDS))
    args = parser.parse_args(argv[1:])
    for kind in args.kinds:
        if kind not in KINDS:
            parser.error("unknown kind %r (choose from %s)" % (kind, ", ".join(KINDS)))
    os.makedirs(args.root, exist_ok=True)
    for kind in args.kinds or ["sparse", "dense", "lookups"]:
        ensure(args.root, kind)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
