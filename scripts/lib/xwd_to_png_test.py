#!/usr/bin/env python3
"""Checks scripts/lib/xwd_to_png.py on dumps made here: a 32-bit dump, a 24-bit dump whose lines
are as long as four-byte pixels would make them (xwd's dump of a screen that shows windows of two
visuals) and a dump cut short, and the box two dumps differ in. Exits 0 when every case passed."""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xwd_to_png  # noqa: E402

RED, GREEN, BLUE = (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0x10, 0x20, 0x30)


def dump(pixels, bits, line_pad):
    """A little-endian true-colour dump of `pixels` (rows of RGB), `bits` a pixel, each line
    `line_pad` bytes longer than its pixels."""
    height, width = len(pixels), len(pixels[0])
    step = bits // 8
    line = width * step + line_pad
    header = [100, 7, 2, 24, width, height, 0, 0, 32, 0, 32, bits, line, 4, 0xFF0000, 0xFF00, 0xFF, 8, 256, 0,
              width, height, 0, 0, 0]
    body = bytearray()
    for row in pixels:
        for r, g, b in row:
            body += bytes((b, g, r)) + (b"\0" if step == 4 else b"")
        body += b"\0" * line_pad
    return struct.pack(">25I", *header) + bytes(body)


def main():
    picture = [[RED, GREEN, BLUE, RED], [BLUE, BLUE, GREEN, GREEN]]
    expected = [bytes(sum(row, ())) for row in picture]
    failures = []
    for name, data in (("32 bits a pixel", dump(picture, 32, 0)),
                       ("24 bits a pixel in lines of four-byte pixels", dump(picture, 24, 4)),
                       ("24 bits a pixel in packed lines", dump(picture, 24, 0))):
        width, height, rows = xwd_to_png.read_dump(data)
        if (width, height, rows) != (4, 2, expected):
            failures.append(f"{name}: read {rows}")
    try:
        xwd_to_png.read_dump(dump(picture, 32, 0)[:-5])
        failures.append("a dump cut short was read")
    except xwd_to_png.DumpError:
        pass
    # Where two screens differ: the box around every changed pixel, whatever channel changed.
    other = [[RED, GREEN, BLUE, RED], [BLUE, (0x10, 0x20, 0x31), GREEN, GREEN]]
    far = [[RED, (0, 0, 0), BLUE, RED], [BLUE, BLUE, GREEN, (0, 0, 0)]]
    for name, before, after, box in (("the same screen", picture, picture, None),
                                     ("one pixel's blue", picture, other, (1, 1, 1, 1)),
                                     ("pixels apart", picture, far, (1, 0, 3, 2)),
                                     ("another size", picture, picture[:1], (0, 0, 4, 1))):
        found = xwd_to_png.changed_box(dump(before, 32, 0), dump(after, 24, 4))
        if found != box:
            failures.append(f"the change in {name}: {found}, not {box}")
    for failure in failures:
        print(f"xwd_to_png_test: FAILED: {failure}", file=sys.stderr)
    if not failures:
        print("xwd_to_png_test: every case passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
