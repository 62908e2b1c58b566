#!/usr/bin/env python3
"""Writes the VP8 test streams, coded by vpxenc.

usage: make_vp8_fixture.py <vpxenc> <quadrants.ivf> [<vpxdec> <camera.ivf> <camera.i420>]

quadrants.ivf: two 64 x 48 pictures of four flat quadrants; the colours (Y, U, V) must match
those in Vp8DecoderTest.cpp.
camera.ivf: five 320 x 240 pictures of four coloured quadrants, turned one step per picture,
with a diagonal gradient over the brightness; camera.i420 holds the five pictures as vpxdec
decodes them (planar I420, one picture after the other), which is what a decoder must give.
"""
import os
import subprocess
import sys
import tempfile

# Top-left, top-right, bottom-left, bottom-right; each picture turns them one step.
QUADRANTS = [(16, 128, 128), (235, 128, 128), (81, 90, 240), (145, 54, 34)]
TURNS = [[0, 1, 2, 3], [2, 0, 3, 1], [3, 2, 1, 0], [1, 3, 0, 2]]


def picture(width, height, order, gradient):
    def quadrant(row, col, rows, cols):
        return QUADRANTS[order[(row >= rows // 2) * 2 + (col >= cols // 2)]]

    y = bytearray()
    for row in range(height):
        for col in range(width):
            base = quadrant(row, col, height, width)[0]
            # Brighter towards the bottom right, darker quadrants lifted, bright ones lowered.
            shift = (row + col) * gradient // (width + height)
            y.append(base + shift if base < 128 else base - shift)
    planes = [y]
    for channel in (1, 2):
        p = bytearray()
        for row in range(height // 2):
            for col in range(width // 2):
                p.append(quadrant(row, col, height // 2, width // 2)[channel])
        planes.append(p)
    return b"".join(planes)


def encode(vpxenc, width, height, pictures, output, tmp):
    source = os.path.join(tmp, os.path.basename(output) + ".yuv")
    with open(source, "wb") as f:
        for p in pictures:
            f.write(p)
    subprocess.run([vpxenc, "--codec=vp8", "--ivf", "--i420", "-w", str(width), "-h", str(height),
                    "--min-q=0", "--max-q=8", "--good", "--passes=1", "--limit=%d" % len(pictures), "-D", "-q",
                    "-o", output, source], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    if len(sys.argv) not in (3, 6):
        sys.exit(__doc__)
    vpxenc, quadrants = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        encode(vpxenc, 64, 48, [picture(64, 48, TURNS[0], 0), picture(64, 48, TURNS[1], 0)], quadrants, tmp)
        if len(sys.argv) == 6:
            vpxdec, camera, decoded = sys.argv[3], sys.argv[4], sys.argv[5]
            pictures = [picture(320, 240, TURNS[k % 4], 24 + 8 * k) for k in range(5)]
            encode(vpxenc, 320, 240, pictures, camera, tmp)
            subprocess.run([vpxdec, "--i420", "-o", decoded, camera], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
