#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/seeds/ (or the folder
given), one small .3do file per shape the scanner and the run must handle.
Run it again after changing a seed; the output is the same every time."""
import os
import struct
import sys


def block(region: bytes, length=None) -> bytes:
    """Tag, 4 filler bytes, little-endian length (region size + 1 by
    default, which makes the scanner read exactly the region), region."""
    if length is None:
        length = len(region) + 1
    return b"NRTS" + b"\xee" * 4 + struct.pack("<i", length) + region


def names(*items: bytes) -> bytes:
    return b"".join(item + b"\0" for item in items)


SEEDS = {
    "empty": b"",
    "no-block": b"plain bytes, no tag here",
    "one-block": block(names(b"a", b"b", b"zzz")),
    "two-blocks": block(names(b"x"), 3) + b"...." + block(names(b"yy", b"z")),
    "offset-block": b"." * 100 + block(b"a" * 259 + b"\0"),
    "carry-over": block(b"ab\0cd") + block(b"ef\0"),
    "dropped-tail": block(b"ab\0cd") + b"......",
    "region-past-end": block(names(b"ab", b"cd"), 100),
    "length-field-cut": b"0123NRTS\0\0\0",
    "tag-near-end": b"01234NRTS5",
    "l-zero-one": block(names(b"a"), 0) + block(names(b"b"), 1),
    "l-negative": block(names(b"a"), -1) + block(names(b"b"), -(2**31)),
    "l-huge": block(names(b"a"), 2**31 - 1),
    "tag-in-region": block(names(b"x") + block(names(b"y"))),
    "empty-names": block(names(b"a", b"", b"b")),
    "excluded": block(names(b"head", b"Head", b"collision", b"\x7fa", b"mirror")),
    "companions": block(names(b"a", b"b", b"fixed", b"input", b"c", b"ra", b"fifo")),
    "subfolders": block(names(b"sub/d", b"SUB\\nested\\e", b"./a", b"sub//d", b"lnk/d",
                              b"missing/a", b"SUB2/x", b"dir")),
    "wildcards": block(names(b"*", b"?", b"a*", b"*b", b"su?/d", b"sub/*", b"*.*")),
    "refused-parent": block(names(b"a", b"../x")),
    "refused-root": block(names(b"/etc/x")),
    "refused-backslash": block(names(b"\\x")),
    "refused-control": block(names(b"a\tb")),
    "refused-long": block(names(b"a" * 256)),
    "refused-wild-folder": block(names(b"s*b/d")),
    "refused-long-file": block(names(b"a" * 252)),
    "long-component": block(names(b"a" * 251, b"sub/" + b"b" * 251, b"c" * 255 + b"/x")),
    "dot-file-parts": block(names(b"..", b".", b"sub/..", b"sub\\.", b".hidden")),
    "hidden-folders": block(names(b".hid/d", b".HID\\D", b".hid/.d", b".hid/?", b"sub/.hid/f",
                                  b".hidlink/d", b"?hidden", b"*", b".hidden")),
    "high-bytes": block(names(b"\xe4\xff\x7f", b"\x80")),
    # The first byte sets the piece size of the piecewise scans (1 + byte % 29).
    "long-name-pieces": b"\x03" + block(b"q\0" + b"n" * 90) + block(b"m" * 70 + b"\0"),
    "nested-across-pieces": b"\x07" + block(names(b"a" * 40) + block(names(b"in", b"y" * 30))
                                           + names(b"out")) + b"...",
    "headers-back-to-back": b"\x0a" + b"".join(block(names(bytes([97 + i]))) for i in range(12)),
    # The report target reads the last two bytes: the one before the last
    # sets helpers (1 or 2, with the bytes before choosing who reads which
    # file), the last the read pieces.
    "one-helper": block(names(b"a", b"sub/d", b"../x")) + b"\x01\x85",
    "two-helpers": block(names(b"*", b"b")) + block(names(b"c"), 40) + b"\x02\x04",
}


def main() -> None:
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "seeds")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
