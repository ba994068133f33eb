# What the pages' picture scripts (src/Views/*/pictures.py) share: PNG writing and the coverage
# of simple shapes, so original pictures are drawn pixel by pixel without an image library.
import math, struct, zlib

def png(path, w, h, pixel):
    raw = bytearray()
    for y in range(h):
        raw.append(0)
        for x in range(w):
            raw.extend(pixel(x, y))
    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xffffffff)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))

def blend(base, top, a):
    return tuple(int(base[i] * (1 - a) + top[i] * a) for i in range(3))

def disc(x, y, cx, cy, r):
    return max(0.0, min(1.0, r - math.hypot(x - cx, y - cy) + 0.5))

def rounded(x, y, w, h, r):
    # Coverage of a rounded rectangle, so a picture stretched over a card keeps its corners.
    cx = min(max(x + 0.5, r), w - r)
    cy = min(max(y + 0.5, r), h - r)
    return max(0.0, min(1.0, r - math.hypot(x + 0.5 - cx, y + 0.5 - cy) + 0.5))
