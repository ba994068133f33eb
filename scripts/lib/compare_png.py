#!/usr/bin/env python3
"""Compares two PNG pictures of one size pixel by pixel (8-bit RGB or RGBA, not interlaced).

    compare_png.py A.png B.png LEVELS SHARE [--skip-rows FIRST-LAST]

A pixel differs when one of its colour channels differs by more than LEVELS; the pictures match
when at most SHARE (a fraction, 0.001 = 0.1 %) of the pixels differ. --skip-rows leaves a band
of rows out of the comparison (something one picture shows and the other cannot). Prints what it found; exits
0 on a match, 1 otherwise, 2 for bad arguments or files it cannot read."""
import struct
import sys
import zlib


def read_png(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path} is not a PNG")
    at, idat, width, height, kind = 8, b"", 0, 0, 0
    while at < len(data):
        length, name = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if name == b"IHDR":
            width, height, depth, kind, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or kind not in (2, 6) or interlace:
                raise ValueError(f"{path}: only 8-bit RGB or RGBA, not interlaced")
        elif name == b"IDAT":
            idat += body
        at += 12 + length
    channels = 3 if kind == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind_of_filter = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind_of_filter == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind_of_filter == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind_of_filter == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind_of_filter == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(bytes(line))
        previous = line
    return width, height, channels, rows


def main():
    if len(sys.argv) == 2 and sys.argv[1] in ("-h", "--help"):
        print(__doc__)
        return 0
    skip = range(0)
    if len(sys.argv) == 7 and sys.argv[5] == "--skip-rows":
        try:
            first, last = (int(v) for v in sys.argv[6].split("-"))
            skip = range(first, last + 1)
        except ValueError:
            print("compare_png: --skip-rows takes FIRST-LAST", file=sys.stderr)
            return 2
    elif len(sys.argv) != 5:
        print("usage: compare_png.py A.png B.png LEVELS SHARE [--skip-rows FIRST-LAST]", file=sys.stderr)
        return 2
    try:
        levels, share = int(sys.argv[3]), float(sys.argv[4])
        wa, ha, ca, a = read_png(sys.argv[1])
        wb, hb, cb, b = read_png(sys.argv[2])
    except (ValueError, OSError, zlib.error) as e:
        print(f"compare_png: {e}", file=sys.stderr)
        return 2
    if (wa, ha) != (wb, hb):
        print(f"compare_png: sizes differ: {wa}x{ha} and {wb}x{hb}")
        return 1
    differing = 0
    for y in range(ha):
        if y in skip:
            continue
        ra, rb = a[y], b[y]
        for x in range(wa):
            pa, pb = ra[x * ca:x * ca + 3], rb[x * cb:x * cb + 3]
            if any(abs(pa[i] - pb[i]) > levels for i in range(3)):
                differing += 1
    total = wa * (ha - len([y for y in skip if y < ha]))
    print(f"compare_png: {differing} of {total} pixels differ by more than {levels} levels "
          f"({differing / total:.4%}; allowed {share:.4%})")
    return 0 if differing <= share * total else 1


if __name__ == "__main__":
    sys.exit(main())
