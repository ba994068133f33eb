#!/usr/bin/env python3
"""Reads an X window dump (xwd, 32-bit ZPixmap, as Xvfb's 24-bit screens give) on standard input
and writes it as an 8-bit RGB PNG to the file named by the one argument."""
import struct
import sys
import zlib


def main():
    if len(sys.argv) != 2 or sys.argv[1] in ("-h", "--help"):
        print("usage: xwd_to_png.py OUT.png < window.xwd", file=sys.stderr if len(sys.argv) != 2 else sys.stdout)
        return 0 if len(sys.argv) == 2 else 2
    data = sys.stdin.buffer.read()
    if len(data) < 100:
        print("xwd_to_png: not a window dump", file=sys.stderr)
        return 1
    header = struct.unpack(">25I", data[:100])
    size, width, height = header[0], header[4], header[5]
    byte_order, bits, line, colours = header[7], header[11], header[12], header[19]
    if bits != 32 or width == 0 or height == 0:
        print(f"xwd_to_png: {bits}-bit dumps are not read", file=sys.stderr)
        return 1
    start = size + colours * 12
    if start + line * height > len(data):
        print("xwd_to_png: the dump is cut short", file=sys.stderr)
        return 1
    rows = []
    for y in range(height):
        pixels = data[start + y * line:start + y * line + width * 4]
        row = bytearray(b"\0")
        for x in range(width):
            p = pixels[x * 4:x * 4 + 4]
            row += bytes((p[2], p[1], p[0])) if byte_order == 0 else bytes((p[1], p[2], p[3]))
        rows.append(bytes(row))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    with open(sys.argv[1], "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                  chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
