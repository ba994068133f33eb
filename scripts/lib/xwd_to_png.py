#!/usr/bin/env python3
"""Reads an X window dump (xwd, a true-colour ZPixmap of 24 or 32 bits per pixel, as Xvfb's 24-bit
screens give) on standard input and writes it as an 8-bit RGB PNG to the file named by the one
argument. The channels are found through the dump's own colour masks."""
import struct
import sys
import zlib


def shift_of(mask):
    shift = 0
    while mask and not mask & 1:
        mask >>= 1
        shift += 1
    return shift


def main():
    if len(sys.argv) != 2 or sys.argv[1] in ("-h", "--help"):
        print("usage: xwd_to_png.py OUT.png < window.xwd", file=sys.stderr if len(sys.argv) != 2 else sys.stdout)
        return 0 if len(sys.argv) == 2 else 2
    data = sys.stdin.buffer.read()
    if len(data) < 100:
        print("xwd_to_png: not a window dump", file=sys.stderr)
        return 1
    header = struct.unpack(">25I", data[:100])
    size, pixmap_format, width, height = header[0], header[2], header[4], header[5]
    byte_order, bits, line, visual_class = header[7], header[11], header[12], header[13]
    masks = header[14:17]
    colours = header[19]
    if pixmap_format != 2 or visual_class not in (4, 5) or width == 0 or height == 0:
        print("xwd_to_png: only true-colour pixmap dumps are read", file=sys.stderr)
        return 1
    # A 24-bit dump may still carry four bytes a pixel: its line length tells.
    if bits == 32 or (bits == 24 and line >= width * 4):
        step = 4
    elif bits == 24:
        step = 3
    else:
        print(f"xwd_to_png: {bits}-bit dumps are not read", file=sys.stderr)
        return 1
    if any(m == 0 or m >> shift_of(m) != 0xFF for m in masks):
        print("xwd_to_png: only 8 bits a colour are read", file=sys.stderr)
        return 1
    shifts = [shift_of(m) for m in masks]
    order = "little" if byte_order == 0 else "big"
    start = size + colours * 12
    if start + line * height > len(data):
        print("xwd_to_png: the dump is cut short", file=sys.stderr)
        return 1
    rows = []
    if all(shift % 8 == 0 for shift in shifts):
        # Each channel is one byte of the pixel: copied as slices, which keeps a screen quick.
        offsets = [shift // 8 if order == "little" else step - 1 - shift // 8 for shift in shifts]
        for y in range(height):
            pixels = data[start + y * line:start + y * line + width * step]
            row = bytearray(width * 3)
            for channel, offset in enumerate(offsets):
                row[channel::3] = pixels[offset::step]
            rows.append(b"\0" + bytes(row))
    else:
        for y in range(height):
            pixels = data[start + y * line:start + y * line + width * step]
            row = bytearray(b"\0")
            for x in range(width):
                value = int.from_bytes(pixels[x * step:x * step + step], order)
                row += bytes(((value >> shifts[0]) & 0xFF, (value >> shifts[1]) & 0xFF, (value >> shifts[2]) & 0xFF))
            rows.append(bytes(row))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    with open(sys.argv[1], "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                  chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
