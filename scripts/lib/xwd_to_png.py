#!/usr/bin/env python3
"""Reads an X window dump (xwd, a true-colour ZPixmap of 24 or 32 bits per pixel, as Xvfb's 24-bit
screens give) on standard input and writes it as an 8-bit RGB PNG to the file named by the one
argument. The channels are found through the dump's own colour masks; a pixel takes as many bytes
as the header's bits per pixel say (xwd's dumps of a screen showing windows of more than one visual
pack 24-bit pixels in three bytes inside lines as long as four-byte pixels would make them)."""
import struct
import sys
import zlib


class DumpError(Exception):
    pass


def shift_of(mask):
    shift = 0
    while mask and not mask & 1:
        mask >>= 1
        shift += 1
    return shift


def read_dump(data):
    """(width, height, rows) of a dump: each row the RGB bytes of its pixels, three a pixel."""
    if len(data) < 100:
        raise DumpError("not a window dump")
    header = struct.unpack(">25I", data[:100])
    size, pixmap_format, width, height = header[0], header[2], header[4], header[5]
    byte_order, bits, line, visual_class = header[7], header[11], header[12], header[13]
    masks = header[14:17]
    colours = header[19]
    if pixmap_format != 2 or visual_class not in (4, 5) or width == 0 or height == 0:
        raise DumpError("only true-colour pixmap dumps are read")
    if bits not in (24, 32):
        raise DumpError(f"{bits}-bit dumps are not read")
    step = bits // 8
    if line < width * step:
        raise DumpError("the dump's lines are shorter than its pixels")
    if any(m == 0 or m >> shift_of(m) != 0xFF for m in masks):
        raise DumpError("only 8 bits a colour are read")
    shifts = [shift_of(m) for m in masks]
    order = "little" if byte_order == 0 else "big"
    start = size + colours * 12
    if start + line * height > len(data):
        raise DumpError("the dump is cut short")
    rows = []
    if all(shift % 8 == 0 for shift in shifts):
        # Each channel is one byte of the pixel: copied as slices, which keeps a screen quick.
        offsets = [shift // 8 if order == "little" else step - 1 - shift // 8 for shift in shifts]
        for y in range(height):
            pixels = data[start + y * line:start + y * line + width * step]
            row = bytearray(width * 3)
            for channel, offset in enumerate(offsets):
                row[channel::3] = pixels[offset::step]
            rows.append(bytes(row))
    else:
        for y in range(height):
            pixels = data[start + y * line:start + y * line + width * step]
            row = bytearray()
            for x in range(width):
                value = int.from_bytes(pixels[x * step:x * step + step], order)
                row += bytes(((value >> shifts[0]) & 0xFF, (value >> shifts[1]) & 0xFF, (value >> shifts[2]) & 0xFF))
            rows.append(bytes(row))
    return width, height, rows


def changed_box(before, after):
    """The box (x, y, width, height) holding every pixel two dumps differ in, or None; the whole
    of `after` when their sizes differ."""
    width, height, rows_before = read_dump(before)
    if read_dump(after)[:2] != (width, height):
        return 0, 0, *read_dump(after)[:2]
    rows_after = read_dump(after)[2]
    left = right = top = bottom = None
    for y, (was, now) in enumerate(zip(rows_before, rows_after)):
        if was == now:
            continue
        first = next(i for i in range(len(now)) if now[i] != was[i]) // 3
        last = next(i for i in range(len(now) - 1, -1, -1) if now[i] != was[i]) // 3
        left = first if left is None else min(left, first)
        right = last if right is None else max(right, last)
        top = y if top is None else top
        bottom = y
    if top is None:
        return None
    return left, top, right - left + 1, bottom - top + 1


def png_bytes(width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(b"".join(b"\0" + row for row in rows))) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 2 or sys.argv[1] in ("-h", "--help"):
        print("usage: xwd_to_png.py OUT.png < window.xwd", file=sys.stderr if len(sys.argv) != 2 else sys.stdout)
        return 0 if len(sys.argv) == 2 else 2
    try:
        width, height, rows = read_dump(sys.stdin.buffer.read())
    except DumpError as error:
        print(f"xwd_to_png: {error}", file=sys.stderr)
        return 1
    with open(sys.argv[1], "wb") as out:
        out.write(png_bytes(width, height, rows))
    return 0


if __name__ == "__main__":
    sys.exit(main())
