#!/usr/bin/env python3
"""Writes resources/editorBackgroundImage.png: the editor's dark backdrop at 994 x 735 (deterministic)."""
import math
import random
import struct
import sys
import zlib

W, H = 994, 735


def pixel(x, y, rnd):
    # Vertical dark gradient, a soft blue glow behind the logo band, a darker lower area and fine grain.
    t = y / (H - 1)
    base = 30 - 14 * t
    glow = 18 * math.exp(-(((x - W / 2) / 420) ** 2 + ((y - 70) / 90) ** 2))
    grain = rnd.uniform(-1.5, 1.5)
    r = base + 0.35 * glow + grain
    g = base + 0.5 * glow + 1 + grain
    b = base + glow + 5 + grain
    if 705 <= y:  # footer strip
        r, g, b = r - 5, g - 5, b - 4
    return tuple(max(0, min(255, int(round(c)))) for c in (r, g, b))


def main(path):
    rnd = random.Random(994735)
    rows = bytearray()
    for y in range(H):
        rows.append(0)
        for x in range(W):
            rows.extend(pixel(x, y, rnd))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "resources/editorBackgroundImage.png")
