#!/usr/bin/env python3
"""Draws the web page's images with the standard library only:
common/res/www/logo.gif (145 x 80: the lens tile above the name) and
common/res/www/favicon.ico (16 x 16: the lens tile)."""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "common", "res", "www")

WHITE = (255, 255, 255)
DARK = (34, 40, 52)

# 5 x 7 capitals for the name
GLYPHS = {
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "I": ["11111", "00100", "00100", "00100", "00100", "00100", "11111"],
    "V": ["10001", "10001", "10001", "10001", "01010", "01010", "00100"],
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
}


def tile(fx, fy):
    """Colour of a point of the lens tile in a unit square, or None outside it."""
    r = 0.18
    cx, cy = min(max(fx, r), 1 - r), min(max(fy, r), 1 - r)
    if math.hypot(fx - cx, fy - cy) > r:
        return None
    d = math.hypot(fx - 0.5, fy - 0.5)
    if d < 0.30:
        if abs((fy - 0.5) - 0.55 * (fx - 0.5)) < 0.07:
            return (250, 236, 170)
        shade = int(120 + 100 * (0.30 - d) / 0.30)
        return (20, shade, shade + 20)
    if d < 0.36:
        return (230, 230, 235)
    return DARK


def sample(fn, x, y, w, h, background, samples=4):
    """Averages fn over one pixel of a w x h area; None outside counts as background."""
    acc = [0, 0, 0]
    for sy in range(samples):
        for sx in range(samples):
            c = fn((x + (sx + 0.5) / samples) / w, (y + (sy + 0.5) / samples) / h) or background
            for i in range(3):
                acc[i] += c[i]
    return tuple(int(v / (samples * samples) + 0.5) for v in acc)


def logo():
    width, height = 145, 80
    pixels = [[WHITE] * width for _ in range(height)]
    size, top = 48, 6
    left = (width - size) // 2
    for y in range(size):
        for x in range(size):
            pixels[top + y][left + x] = sample(tile, x, y, size, size, WHITE)
    text, scale = "LUMIVANE", 2
    advance = 6 * scale
    x0 = (width - (len(text) * advance - scale)) // 2
    y0 = top + size + 8
    for n, ch in enumerate(text):
        for gy, row in enumerate(GLYPHS[ch]):
            for gx, bit in enumerate(row):
                if bit == "1":
                    for dy in range(scale):
                        for dx in range(scale):
                            pixels[y0 + gy * scale + dy][x0 + n * advance + gx * scale + dx] = DARK
    return width, height, pixels


def quantize(c):
    return tuple(min(5, (v * 6) // 256) for v in c)


def gif(width, height, pixels):
    """An 8-bit GIF89a with a 6 x 6 x 6 colour cube."""
    palette = b"".join(bytes((r * 51, g * 51, b * 51)) for r in range(6) for g in range(6) for b in range(6))
    palette += b"\x00" * (768 - len(palette))
    indices = []
    for row in pixels:
        for c in row:
            r, g, b = quantize(c)
            indices.append(r * 36 + g * 6 + b)

    # LZW with a clear code whenever the table is full
    min_size = 8
    clear, end = 1 << min_size, (1 << min_size) + 1
    codes = []
    table = {bytes([i]): i for i in range(clear)}
    next_code, code_size = end + 1, min_size + 1
    sizes = []
    codes.append(clear)
    sizes.append(code_size)
    current = b""
    for index in indices:
        candidate = current + bytes([index])
        if candidate in table:
            current = candidate
            continue
        codes.append(table[current])
        sizes.append(code_size)
        if next_code < 4096:
            table[candidate] = next_code
            next_code += 1
            if next_code > (1 << code_size) and code_size < 12:
                code_size += 1
        else:
            codes.append(clear)
            sizes.append(code_size)
            table = {bytes([i]): i for i in range(clear)}
            next_code, code_size = end + 1, min_size + 1
        current = bytes([index])
    codes.append(table[current])
    sizes.append(code_size)
    codes.append(end)
    sizes.append(code_size)

    data, acc, bits = bytearray(), 0, 0
    for code, size in zip(codes, sizes):
        acc |= code << bits
        bits += size
        while bits >= 8:
            data.append(acc & 0xFF)
            acc >>= 8
            bits -= 8
    if bits:
        data.append(acc & 0xFF)
    blocks = b"".join(bytes([len(data[i:i + 255])]) + bytes(data[i:i + 255]) for i in range(0, len(data), 255))

    header = b"GIF89a" + struct.pack("<HHBBB", width, height, 0xF7, 0, 0) + palette
    image = b"," + struct.pack("<HHHHB", 0, 0, width, height, 0) + bytes([min_size]) + blocks + b"\x00"
    return header + image + b";"


def favicon():
    """A 16 x 16, 32-bit icon with a transparent outside."""
    size = 16
    rows = []
    for y in reversed(range(size)):  # bitmaps are stored bottom-up
        row = b""
        for x in range(size):
            inside = 0
            for sy in range(4):
                for sx in range(4):
                    if tile((x + (sx + 0.5) / 4) / size, (y + (sy + 0.5) / 4) / size):
                        inside += 1
            r, g, b = sample(tile, x, y, size, size, DARK)
            row += bytes((b, g, r, inside * 255 // 16))
        rows.append(row)
    mask = b"\x00" * (4 * size)  # the alpha channel decides; the AND mask is all opaque
    bitmap = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(b"".join(rows)) + len(mask), 0, 0, 0, 0)
    bitmap += b"".join(rows) + mask
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(bitmap), 22)
    return directory + bitmap


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    with open(os.path.join(OUT, "logo.gif"), "wb") as f:
        f.write(gif(*logo()))
    with open(os.path.join(OUT, "favicon.ico"), "wb") as f:
        f.write(favicon())
