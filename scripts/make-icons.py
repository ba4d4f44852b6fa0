#!/usr/bin/env python3
"""Draws the program icons (common/res/icons/icon-NNxNN.png) with the standard
library only: a rounded dark tile with a lens and a light vane across it."""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "common", "res", "icons")


def png(width, height, pixels):
    raw = b"".join(b"\x00" + bytes(pixels[y * width * 4:(y + 1) * width * 4]) for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def coverage(size, fx, fy):
    """Colour of one point of the icon in a unit square, or None outside."""
    r = 0.18  # corner radius of the tile
    cx, cy = min(max(fx, r), 1 - r), min(max(fy, r), 1 - r)
    if math.hypot(fx - cx, fy - cy) > r:
        return None
    d = math.hypot(fx - 0.5, fy - 0.5)
    if d < 0.30:
        # the lens: a teal disc with a light vane sweeping across it
        vane = abs((fy - 0.5) - 0.55 * (fx - 0.5)) < 0.07
        if vane:
            return (250, 236, 170, 255)
        shade = int(120 + 100 * (0.30 - d) / 0.30)
        return (20, shade, shade + 20, 255)
    if d < 0.36:
        return (230, 230, 235, 255)
    return (34, 40, 52, 255)


def draw(size, samples=4):
    pixels = []
    for y in range(size):
        for x in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    c = coverage(size, (x + (sx + 0.5) / samples) / size, (y + (sy + 0.5) / samples) / size)
                    if c:
                        for i in range(4):
                            acc[i] += c[i]
            n = samples * samples
            alpha = acc[3] / n
            if alpha == 0:
                pixels += [0, 0, 0, 0]
            else:
                pixels += [int(acc[i] / (alpha * n / 255)) if i < 3 else int(alpha) for i in range(4)]
    return png(size, size, pixels)


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    for s in (16, 32, 48):
        with open(os.path.join(OUT, "icon-%dx%d.png" % (s, s)), "wb") as f:
            f.write(draw(s))
