#!/usr/bin/env python3
"""Writes the Windows icon and cursor files from the shared pictures.

  res/icons/128-{16,32,48}.png  ->  res/win32/128.ico  (icon 128)
  res/cursors/129.xpm           ->  res/win32/129.cur  (hand cursor 129)

Both outputs are committed, so that a build needs no image tools; run this
again after changing a picture. Images are stored as classic 32-bit DIBs with
an AND mask, which every Windows version and Wine load.
"""
import os
import re
import struct
import sys
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


def read_png_rgba(path):
    """Decodes an 8-bit RGBA, non-interlaced PNG into rows of (r, g, b, a)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"{path}: not a PNG file")
    pos, idat, width = 8, b"", 0
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour != 6 or interlace != 0:
                sys.exit(f"{path}: only 8-bit RGBA non-interlaced PNGs are handled")
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, prev, i = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - 4] if x >= 4 else 0
            b = prev[x]
            c = prev[x - 4] if x >= 4 else 0
            if kind == 1:
                line[x] = (line[x] + a) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + b) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[x] = (line[x] + pred) & 0xFF
        rows.append([tuple(line[x:x + 4]) for x in range(0, stride, 4)])
        prev = line
    return rows


def read_xpm(path):
    """Reads a 32x32 XPM with one character per pixel and its hot spot."""
    with open(path) as f:
        strings = re.findall(r'"([^"]*)"', f.read())
    header = strings[0].split()
    width, height, ncolours, cpp = map(int, header[:4])
    hot = (int(header[4]), int(header[5])) if len(header) >= 6 else (0, 0)
    if cpp != 1:
        sys.exit(f"{path}: only one character per pixel is handled")
    colours = {}
    for line in strings[1:1 + ncolours]:
        key, fields = line[0], line[1:].split()
        value = fields[fields.index("c") + 1]
        if value.lower() == "none":
            colours[key] = (0, 0, 0, 0)
        else:
            colours[key] = (int(value[1:3], 16), int(value[3:5], 16), int(value[5:7], 16), 255)
    rows = [[colours[ch] for ch in line[:width]] for line in strings[1 + ncolours:1 + ncolours + height]]
    return rows, hot


def dib(rows):
    """A 32-bit DIB with its AND mask, as an icon or cursor directory entry holds it."""
    height, width = len(rows), len(rows[0])
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_stride = ((width + 31) // 32) * 4
    mask = b""
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    return header + pixels + mask


def write_directory(path, kind, images):
    """kind 1: icon (planes, bit count), 2: cursor (hot spot x, y)."""
    out = struct.pack("<HHH", 0, kind, len(images))
    offset = 6 + 16 * len(images)
    bodies = b""
    for rows, extra in images:
        body = dib(rows)
        width, height = len(rows[0]), len(rows)
        out += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, extra[0], extra[1],
                           len(body), offset)
        offset += len(body)
        bodies += body
    with open(path, "wb") as f:
        f.write(out + bodies)


def main():
    out_dir = os.path.join(ROOT, "res", "win32")
    os.makedirs(out_dir, exist_ok=True)
    icons = [(read_png_rgba(os.path.join(ROOT, "res", "icons", f"128-{size}.png")), (1, 32))
             for size in (16, 32, 48)]
    write_directory(os.path.join(out_dir, "128.ico"), 1, icons)
    rows, hot = read_xpm(os.path.join(ROOT, "res", "cursors", "129.xpm"))
    write_directory(os.path.join(out_dir, "129.cur"), 2, [(rows, hot)])


if __name__ == "__main__":
    main()
