#!/usr/bin/env python3
"""The dictionary banner's artwork (scripts/dictionary-banner) as committed in the kit's assets: its
wash from left to right spans only a few dozen colour levels, which plain rounding draws as
stripes across the banner. Each picture's quiet part (no cards) must change from pixel to pixel
(dithered), while its columns still follow the wash from start to end."""
import os
import struct
import sys
import unittest
import zlib

ASSETS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "Views", "Shared", "Controls",
                      "WinUI", "assets", "Illustrations", "Dictionary")


def read_png(path):
    """Width, height and rows of RGBA bytes of an 8-bit RGBA PNG (the script's own form)."""
    with open(path, "rb") as f:
        data = f.read()
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert (depth, colour) == (8, 6), "an 8-bit RGBA picture"
        elif kind == b"IDAT":
            idat += body
    raw, stride, rows, previous = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - 4] if x >= 4 else 0
            b = previous[x]
            c = previous[x - 4] if x >= 4 else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + ((a + b) >> 1)) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        previous = line
    return width, height, rows


class DictionaryBannerArtwork(unittest.TestCase):
    def test_the_wash_is_dithered_and_keeps_its_direction(self):
        for theme in ("light", "dark"):
            with self.subTest(theme=theme):
                width, height, rows = read_png(os.path.join(ASSETS, "dictionary-banner-%s.png" % theme))
                self.assertEqual((width, height), (1600, 360))
                for y in (20, 180, 340):  # the quiet left part, above, beside and below the cards
                    row = [tuple(rows[y][x * 4:x * 4 + 3]) for x in range(0, 900)]
                    longest, run = 1, 1
                    for x in range(1, len(row)):
                        run = run + 1 if row[x] == row[x - 1] else 1
                        longest = max(longest, run)
                    self.assertLess(longest, 16, "row %d: %d pixels of one colour form a stripe" % (y, longest))
                # Dithering moves single pixels, not the wash: the first and last hundred columns
                # of the quiet part still differ as the wash's ends do.
                def mean(x0, x1):
                    values = [rows[y][x * 4 + 2] for y in range(0, 40) for x in range(x0, x1)]
                    return sum(values) / len(values)
                self.assertGreater(mean(800, 900) - mean(0, 100), 0.5, "the wash's blue grows to the right")


if __name__ == "__main__":
    sys.exit(0 if unittest.main(exit=False).result.wasSuccessful() else 1)
