#!/usr/bin/env python3
"""Writes the VP8 test stream: two 64 x 48 pictures of four flat quadrants, coded by vpxenc.

usage: make_vp8_fixture.py <vpxenc> <output.ivf>
The quadrant colours (Y, U, V) must match those in Vp8DecoderTest.cpp.
"""
import os
import subprocess
import sys
import tempfile

WIDTH, HEIGHT = 64, 48
# Top-left, top-right, bottom-left, bottom-right; the second picture turns them one step.
QUADRANTS = [(16, 128, 128), (235, 128, 128), (81, 90, 240), (145, 54, 34)]


def picture(order):
    y = bytearray()
    for row in range(HEIGHT):
        for col in range(WIDTH):
            y.append(QUADRANTS[order[(row >= HEIGHT // 2) * 2 + (col >= WIDTH // 2)]][0])
    planes = [y]
    for channel in (1, 2):
        p = bytearray()
        for row in range(HEIGHT // 2):
            for col in range(WIDTH // 2):
                p.append(QUADRANTS[order[(row >= HEIGHT // 4) * 2 + (col >= WIDTH // 4)]][channel])
        planes.append(p)
    return b"".join(planes)


def main():
    vpxenc, output = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "source.yuv")
        with open(source, "wb") as f:
            f.write(picture([0, 1, 2, 3]))
            f.write(picture([2, 0, 3, 1]))
        subprocess.run([vpxenc, "--codec=vp8", "--ivf", "--i420", "-w", str(WIDTH), "-h", str(HEIGHT),
                        "--min-q=0", "--max-q=8", "--good", "--passes=1", "--limit=2", "-D", "-q",
                        "-o", output, source], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
