#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Pillow as a benchmark peer of vellumdrop-convert: shrink one image by a
percentage and save it in its own format, the way Image.thumbnail would
(DCT scaling for JPEG, then Lanczos with a reducing gap).

    converter_pillow.py PERCENT INPUT OUTPUT
"""
import sys

from PIL import Image

percent, source, target = float(sys.argv[1]), sys.argv[2], sys.argv[3]
image = Image.open(source)
size = (max(1, int(image.width * percent / 100 + 0.5)),
        max(1, int(image.height * percent / 100 + 0.5)))
kind = image.format
options = {}
if kind == "JPEG":
    image.draft(image.mode, size)
    options["quality"] = 90
image = image.resize(size, Image.LANCZOS, reducing_gap=2.0)
image.save(target, kind, **options)
