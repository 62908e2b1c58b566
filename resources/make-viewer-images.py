#!/usr/bin/env python3
"""Draws the viewer tool bar's pictures (screens, full screen, folder, view, keyboard) as
512 x 512 PNG files in images/, with the shapes of make-images.py.

Run from anywhere: writes images/viewer-*.png beside this script. Shapes are drawn at 2x2
samples per pixel; a shape of colour None cuts a hole."""
import importlib.util
import os

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("images", os.path.join(HERE, "make-images.py"))
images = importlib.util.module_from_spec(spec)
spec.loader.exec_module(images)
images.SS = 2

S = 512
INK = (0x3A, 0x44, 0x52)
rounded, rect, polygon = images.rounded, images.rect, images.polygon


def monitor(x0, y0, x1, y1, line=34):
    """A screen outline on a foot."""
    cx = (x0 + x1) / 2
    return [
        (rounded(x0, y0, x1, y1, 36), INK),
        (rounded(x0 + line, y0 + line, x1 - line, y1 - line, 14), None),
        (rect(cx - 30, y1 - 2, cx + 30, y1 + 56), INK),
        (rounded(cx - 100, y1 + 50, cx + 100, y1 + 84, 16), INK),
    ]


def screens():
    back = [(rounded(200, 60, 492, 270, 30), INK), (rounded(230, 90, 462, 240, 10), None)]
    front = [(rounded(14, 150, 356, 390, 36), (0xFF, 0xFF, 0xFF))] + monitor(20, 156, 350, 384)
    return back + front


def full_screen():
    shapes = []
    a, t = 150, 44  # arm length and thickness of each corner
    for (x, y, dx, dy) in [(40, 40, 1, 1), (472, 40, -1, 1), (40, 472, 1, -1), (472, 472, -1, -1)]:
        shapes.append((rect(min(x, x + dx * a), min(y, y + dy * t), max(x, x + dx * a), max(y, y + dy * t)), INK))
        shapes.append((rect(min(x, x + dx * t), min(y, y + dy * a), max(x, x + dx * t), max(y, y + dy * a)), INK))
    return shapes


def folder():
    return [
        (polygon([(40, 110), (200, 110), (240, 160), (472, 160), (472, 420), (40, 420)]), INK),
        (polygon([(76, 146), (186, 146), (226, 196), (436, 196), (436, 384), (76, 384)]), None),
        (rect(76, 230, 436, 262), INK),
    ]


def view():
    return monitor(40, 70, 472, 360)


def keyboard():
    shapes = [(rounded(20, 130, 492, 390, 34), INK), (rounded(50, 160, 462, 360, 16), None)]
    key, gap = 40, 14
    for row, (count, inset) in enumerate([(7, 0), (6, 27), (7, 0)]):
        y = 180 + row * (key + gap)
        for k in range(count):
            x = 76 + inset + k * (key + gap)
            if x + key <= 440:
                shapes.append((rounded(x, y, x + key, y + key, 6), INK))
    shapes.append((rounded(140, 180 + 3 * (key + gap) - 8, 372, 180 + 3 * (key + gap) + 26, 8), INK))
    return shapes


def main():
    for name, shapes in [("viewer-screens", screens()), ("viewer-full-screen", full_screen()),
                         ("viewer-folder", folder()), ("viewer-view", view()), ("viewer-keyboard", keyboard())]:
        images.write_png(os.path.join(HERE, "images", name + ".png"), S, S, images.render(S, S, shapes))


if __name__ == "__main__":
    main()
