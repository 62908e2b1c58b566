#!/usr/bin/env python3
"""Draws the file explorer's button pictures (refresh, up, new folder, upload, download) as
32 x 32 PNG files in images/, with the drawing helpers of make-images.py.

Run from anywhere: writes images/explorer-*.png beside this script."""
import importlib.util
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location("make_images", os.path.join(HERE, "make-images.py"))
mi = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(mi)

S = 32
BLUE = mi.BLUE
GREEN = mi.GREEN
FOLDER = (0xE3, 0xAE, 0x3C)
FOLDER_FRONT = (0xF2, 0xC4, 0x5A)


def ring_arc(cx, cy, r_in, r_out, start, end):
    """The part of a ring between two angles (degrees, counter-clockwise from the right)."""
    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        if d < r_in or d > r_out:
            return False
        a = math.degrees(math.atan2(cy - y, x - cx)) % 360
        return start <= a <= end if start <= end else (a >= start or a <= end)
    return inside


def arrow(shaft_top, shaft_bottom, head_y, tip_y):
    """A vertical arrow in the middle of the picture."""
    head = mi.polygon([(6.5, head_y), (25.5, head_y), (16, tip_y)])
    shaft = mi.rect(12.5, min(shaft_top, shaft_bottom), 19.5, max(shaft_top, shaft_bottom))
    return [(shaft, BLUE), (head, BLUE)]


def tray():
    return [(mi.rect(4, 23, 7, 29), BLUE), (mi.rect(25, 23, 28, 29), BLUE), (mi.rect(4, 26, 28, 29), BLUE)]


def main():
    out = os.path.join(HERE, "images")
    # Refresh: a ring open at the top right, its end an arrowhead pointing along the ring.
    refresh = [(ring_arc(16, 16, 8, 12, 80, 20), BLUE),
               (mi.polygon([(17, 1.5), (17, 14.5), (27.5, 8)]), BLUE)]
    # Up: an arrow pointing up.
    up = arrow(13, 29, 15, 3)
    # New folder: a folder with a green plus at its lower right.
    new_folder = [(mi.rounded(2, 7, 15, 13, 1.5), FOLDER),
                  (mi.rounded(2, 10, 28, 27, 2), FOLDER),
                  (mi.rounded(2, 13, 28, 27, 2), FOLDER_FRONT),
                  (mi.circle(24, 24, 7.5), (0xFF, 0xFF, 0xFF)),
                  (mi.circle(24, 24, 6.5), GREEN),
                  (mi.rect(23, 19.5, 25, 28.5), (0xFF, 0xFF, 0xFF)),
                  (mi.rect(19.5, 23, 28.5, 25), (0xFF, 0xFF, 0xFF))]
    # Upload: an arrow leaving a tray; download: an arrow going into it.
    upload = arrow(10, 22, 12, 1) + tray()
    download = [(mi.rect(12.5, 1, 19.5, 12), BLUE), (mi.polygon([(6.5, 11), (25.5, 11), (16, 22)]), BLUE)] + tray()
    for name, shapes in (("refresh", refresh), ("up", up), ("new-folder", new_folder), ("upload", upload),
                         ("download", download)):
        mi.write_png(os.path.join(out, "explorer-%s.png" % name), S, S, mi.render(S, S, shapes))


if __name__ == "__main__":
    main()
