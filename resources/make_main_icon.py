#!/usr/bin/python3
"""Writes MAINICON: one 32 x 32 image in 256 colours (8 bits per pixel).

The picture: a rounded square in the banner's blue gradient with a white
arrow pointing down into a tray, for "update". The same script always writes
the same bytes.

Usage: make_main_icon.py OUTPUT.ico
"""
import struct
import sys

SIZE = 32

# Palette indices.
TRANSPARENT = 0
GRADIENT_FIRST = 1  # 1 .. SIZE: one blue per row, light at the top
WHITE = SIZE + 1
BORDER = SIZE + 2


def palette():
    colours = [(0, 0, 0)] * 256
    for row in range(SIZE):
        blue = ((SIZE - row) * 255) // SIZE
        colours[GRADIENT_FIRST + row] = (0, 0, max(blue, 40))
    colours[WHITE] = (255, 255, 255)
    colours[BORDER] = (0, 0, 80)
    # RGBQUAD: blue, green, red, reserved
    return b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in colours)


def inside_rounded_square(x, y, left=1, top=1, right=30, bottom=30, radius=5):
    if x < left or x > right or y < top or y > bottom:
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def in_arrow(x, y):
    if 13 <= x <= 18 and 6 <= y <= 15:  # shaft
        return True
    if 15 <= y <= 22:  # head, narrowing to a point
        half = 22 - y
        return 15.5 - half - 0.5 <= x <= 15.5 + half + 0.5
    return False


def in_tray(x, y):
    return (8 <= x <= 23 and 24 <= y <= 25) or ((x in (8, 9, 22, 23)) and 20 <= y <= 25)


def pixel(x, y):
    if not inside_rounded_square(x, y):
        return TRANSPARENT
    if not inside_rounded_square(x - 1, y) or not inside_rounded_square(x + 1, y) or \
            not inside_rounded_square(x, y - 1) or not inside_rounded_square(x, y + 1):
        return BORDER
    if in_arrow(x, y) or in_tray(x, y):
        return WHITE
    return GRADIENT_FIRST + y


def image():
    rows = [[pixel(x, y) for x in range(SIZE)] for y in range(SIZE)]
    # Bitmaps are stored bottom row first.
    xor = b"".join(bytes(row) for row in reversed(rows))
    mask_rows = []
    for row in reversed(rows):
        bits = 0
        for x, index in enumerate(row):
            if index == TRANSPARENT:
                bits |= 1 << (31 - x)
        mask_rows.append(struct.pack(">I", bits))
    mask = b"".join(mask_rows)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 8, 0, len(xor) + len(mask),
                         0, 0, 0, 0)
    return header + palette() + xor + mask


def main():
    body = image()
    directory = struct.pack("<HHH", 0, 1, 1)
    # width, height, colour count (0: 256), reserved, planes, bits, size, offset
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 8, len(body), 6 + 16)
    with open(sys.argv[1], "wb") as out:
        out.write(directory + entry + body)


if __name__ == "__main__":
    main()
