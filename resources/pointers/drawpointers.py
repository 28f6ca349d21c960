#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes the two pointer files that sit beside the program, from the pixel
art below: HAND-M.CUR (the hand shown over push buttons) and drag.ico (the
list's pointer while an item is dragged).

Run it from anywhere after changing the art; it rewrites both files next to
itself. Only the standard library is used, so the files can be redrawn on any
machine, and the output is a plain Windows cursor/icon that Qt's ICO reader
(and every other reader) accepts: one 32x32 image, 32 bits a pixel, with the
1-bit mask that older readers want.
"""

import os
import struct

SIZE = 32

# "X" outline, "." fill, "o" shading, " " transparent.
COLOURS = {
    "X": (0, 0, 0, 255),
    ".": (255, 255, 255, 255),
    "o": (190, 196, 204, 255),
}

HAND = [
    "     XX",
    "    X..X",
    "    X..X",
    "    X..X",
    "    X..X",
    "    X..XXX",
    "    X..X..XXX",
    "    X..X..X..XX",
    "    X..X..X..X.X",
    "XXX X..X..X..X..X",
    "X..XX........X..X",
    "X...X...........X",
    " X..X...........X",
    "  X.............X",
    "  X............oX",
    "   X...........oX",
    "   X..........oX",
    "    X.........oX",
    "    X........ooX",
    "     X.......oX",
    "     X.......oX",
    "     XXXXXXXXXX",
]
HAND_HOT_SPOT = (5, 0)  # the tip of the pointing finger

# Centred on the middle pixel, because an icon made into a pointer points
# with its centre: a row lifted out of the list, with arrows up and down.
DRAG = [
    "",
    "",
    "",
    "",
    "               X",
    "              X.X",
    "             X...X",
    "            X.....X",
    "           X.......X",
    "          XXXX...XXXX",
    "             X...X",
    "             X...X",
    "     XXXXXXXXXXXXXXXXXXXXXX",
    "     X....................X",
    "     X.XXXXXXXXXXXXXXXXXX.X",
    "     X....................X",
    "     X.XXXXXXXXXXXXX......X",
    "     X....................X",
    "     XXXXXXXXXXXXXXXXXXXXXX",
    "             X...X",
    "             X...X",
    "          XXXX...XXXX",
    "           X.......X",
    "            X.....X",
    "             X...X",
    "              X.X",
    "               X",
]


def pixels(art):
    rows = [line.ljust(SIZE) for line in art] + [" " * SIZE] * (SIZE - len(art))
    assert len(rows) == SIZE and all(len(row) == SIZE for row in rows), "art must fit 32x32"
    return [[COLOURS.get(ch) for ch in row] for row in rows]


def image_data(art):
    grid = pixels(art)
    colour = bytearray()
    mask = bytearray()
    # Both planes are stored bottom row first.
    for row in reversed(grid):
        bits = 0
        for x, pixel in enumerate(row):
            if pixel is None:
                colour += bytes((0, 0, 0, 0))
                bits |= 1 << (31 - x)  # mask bit 1: see through
            else:
                r, g, b, a = pixel
                colour += bytes((b, g, r, a))
        mask += struct.pack(">I", bits)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, len(colour) + len(mask), 0, 0, 0, 0)
    return header + bytes(colour) + bytes(mask)


def icon_file(art, kind, hot_spot=None):
    data = image_data(art)
    if kind == 2:
        field1, field2 = hot_spot
    else:
        field1, field2 = 1, 32  # planes and bits per pixel
    directory = struct.pack("<HHH", 0, kind, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, field1, field2, len(data), 6 + 16)
    return directory + entry + data


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "HAND-M.CUR"), "wb") as out:
        out.write(icon_file(HAND, 2, HAND_HOT_SPOT))
    with open(os.path.join(here, "drag.ico"), "wb") as out:
        out.write(icon_file(DRAG, 1))


if __name__ == "__main__":
    main()
