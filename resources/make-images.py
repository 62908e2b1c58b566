#!/usr/bin/env python3
"""Draws the program's own pictures as PNG files.

Run from anywhere: writes Settings.png, Install.png and Logo.png beside this script (the main
window's) and, into images/, the device viewer's tool bar pictures: pause.png, play.png and
pencil.png. Shapes are drawn at 4x4 samples per pixel, so their edges are smooth."""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SS = 4  # samples per pixel and axis


def write_png(path, width, height, pixels):
    raw = b"".join(b"\x00" + bytes(pixels[y * width * 4:(y + 1) * width * 4]) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def render(width, height, shapes, background=None):
    """shapes: list of (inside(x, y) -> bool, (r, g, b)) drawn in order over the background."""
    out = bytearray(width * height * 4)
    for py in range(height):
        for px in range(width):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SS):
                for sx in range(SS):
                    x = px + (sx + 0.5) / SS
                    y = py + (sy + 0.5) / SS
                    colour = background
                    for inside, c in shapes:
                        if inside(x, y):
                            colour = c
                    if colour is not None:
                        acc[0] += colour[0]
                        acc[1] += colour[1]
                        acc[2] += colour[2]
                        acc[3] += 1
            n = SS * SS
            i = (py * width + px) * 4
            if acc[3] > 0:
                out[i:i + 4] = bytes([round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]),
                                      round(255 * acc[3] / n)])
    return out


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x < x1 and y0 <= y < y1


def rounded(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x < x1 and y0 <= y < y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def gear(cx, cy, outer, inner, hole, teeth):
    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        if d <= hole:
            return False
        if d <= inner:
            return True
        if d > outer:
            return False
        angle = math.atan2(y - cy, x - cx) % (2 * math.pi / teeth)
        return angle < math.pi / teeth
    return inside


def polygon(points):
    def inside(x, y):
        c = False
        n = len(points)
        for i in range(n):
            x1, y1 = points[i]
            x2, y2 = points[(i + 1) % n]
            if (y1 > y) != (y2 > y) and x < (x2 - x1) * (y - y1) / (y2 - y1) + x1:
                c = not c
        return c
    return inside


# Block letters on a 5 x 7 grid.
LETTERS = {
    "T": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
    "O": [".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "R": ["####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"],
    "V": ["#...#", "#...#", "#...#", "#...#", ".#.#.", ".#.#.", "..#.."],
    "I": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "#####"],
    "X": ["#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"],
}


def word(text, x0, y0, cell):
    cells = []
    for k, ch in enumerate(text):
        for row, line in enumerate(LETTERS[ch]):
            for col, mark in enumerate(line):
                if mark == "#":
                    cells.append((x0 + (k * 6 + col) * cell, y0 + row * cell))

    def inside(x, y):
        for cx, cy in cells:
            if cx <= x < cx + cell and cy <= y < cy + cell:
                return True
        return False
    return inside


BLUE = (0x1F, 0x5F, 0xB4)
DARK = (0x24, 0x2C, 0x38)
GREY = (0x5A, 0x64, 0x70)
GREEN = (0x2E, 0x8B, 0x3E)
WHITE = (0xFF, 0xFF, 0xFF)


def toolbar_images(s):
    """The device viewer's tool bar: pause, play and a pencil."""
    images = os.path.join(HERE, "images")
    write_png(os.path.join(images, "pause.png"), s, s,
              render(s, s, [(rounded(8, 6, 13, 26, 1.5), DARK), (rounded(19, 6, 24, 26, 1.5), DARK)]))
    write_png(os.path.join(images, "play.png"), s, s, render(s, s, [(polygon([(10, 6), (26, 16), (10, 26)]), DARK)]))
    write_png(os.path.join(images, "pencil.png"), s, s,
              render(s, s, [(polygon([(21, 5), (27, 11), (12, 26), (6, 20)]), DARK),
                            (polygon([(6, 20), (12, 26), (4, 28)]), GREY),
                            (polygon([(19, 7), (25, 13), (23, 15), (17, 9)]), WHITE)]))


def main():
    s = 32
    toolbar_images(s)
    write_png(os.path.join(HERE, "Settings.png"), s, s,
              render(s, s, [(gear(16, 16, 14.5, 10.5, 4.5, 8), GREY)]))
    write_png(os.path.join(HERE, "Install.png"), s, s,
              render(s, s, [(rounded(3, 21, 29, 29, 2), GREEN),
                            (rect(13, 3, 19, 14), GREEN),
                            (polygon([(7, 12), (25, 12), (16, 22)]), GREEN)]))
    w, h = 728, 220
    cell = 12
    text_width = (6 * 6 - 1) * cell
    mark = 150
    gap = 36
    x0 = (w - (mark + gap + text_width)) // 2
    y_mark = (h - mark) // 2
    shapes = [
        (rounded(x0, y_mark, x0 + mark, y_mark + mark, 28), BLUE),
        # a screen with a pointer on it
        (rounded(x0 + 28, y_mark + 34, x0 + mark - 28, y_mark + 104, 6), WHITE),
        (rect(x0 + 36, y_mark + 42, x0 + mark - 36, y_mark + 96), BLUE),
        (rect(x0 + 66, y_mark + 104, x0 + 84, y_mark + 118), WHITE),
        (rounded(x0 + 48, y_mark + 116, x0 + 102, y_mark + 124, 3), WHITE),
        (polygon([(x0 + 62, y_mark + 52), (x0 + 62, y_mark + 86), (x0 + 71, y_mark + 77),
                  (x0 + 78, y_mark + 90), (x0 + 84, y_mark + 87), (x0 + 77, y_mark + 74), (x0 + 89, y_mark + 73)]),
         WHITE),
        (word("TORVIX", x0 + mark + gap, (h - 7 * cell) // 2, cell), DARK),
    ]
    write_png(os.path.join(HERE, "Logo.png"), w, h, render(w, h, shapes))


if __name__ == "__main__":
    main()
