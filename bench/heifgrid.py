#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Joins HEIC tiles into one grid image, as phones write large photos.

    heifgrid.py OUTPUT WIDTH HEIGHT COLUMNS TILE...

Each TILE is a HEIC file holding one picture of the same tile size (made, for
example, by `convert big.png -crop 512x512 +repage tile_%03d.heic`), listed row
by row. The output shows WIDTH x HEIGHT pixels of the tiles' mosaic.
"""
import struct
import sys


def boxes(data, start=0, end=None):
    end = len(data) if end is None else end
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        header = 8
        if size == 1:
            size = struct.unpack(">Q", data[at + 8:at + 16])[0]
            header = 16
        elif size == 0:
            size = end - at
        yield kind.decode("latin-1"), data[at + header:at + size], data[at:at + size]
        at += size


def child(payload, kind, skip=0):
    for k, body, whole in boxes(payload, skip):
        if k == kind:
            return body, whole
    raise ValueError("no %s box" % kind)


def read_tile(path):
    """The tile's hvcC box and its coded picture."""
    data = open(path, "rb").read()
    meta, _ = child(data, "meta")
    meta = meta[4:]  # full box
    primary = struct.unpack(">H", child(meta, "pitm")[0][4:6])[0]
    iprp, _ = child(meta, "iprp")
    ipco, _ = child(iprp, "ipco")
    _, hvcc = child(ipco, "hvcC")
    iloc, _ = child(meta, "iloc")
    version = iloc[0]
    sizes = iloc[4] << 8 | iloc[5]
    offset_size, length_size, base_size = sizes >> 12, (sizes >> 8) & 15, (sizes >> 4) & 15
    index_size = sizes & 15 if version in (1, 2) else 0
    at = 6
    count_format = ">H" if version < 2 else ">I"
    count = struct.unpack(count_format, iloc[at:at + struct.calcsize(count_format)])[0]
    at += struct.calcsize(count_format)

    def number(n):
        nonlocal at
        value = int.from_bytes(iloc[at:at + n], "big") if n else 0
        at += n
        return value

    for _ in range(count):
        item = number(2 if version < 2 else 4)
        if version in (1, 2):
            number(2)  # construction method
        number(2)  # data reference index
        base = number(base_size)
        extents = []
        for _ in range(number(2)):
            if index_size:
                number(index_size)
            extents.append((base + number(offset_size), number(length_size)))
        if item == primary:
            return hvcc, b"".join(data[o:o + n] for o, n in extents)
    raise ValueError("no primary item in " + path)


def box(kind, payload):
    return struct.pack(">I4s", 8 + len(payload), kind.encode()) + payload


def full_box(kind, version, flags, payload):
    return box(kind, struct.pack(">I", version << 24 | flags) + payload)


def main():
    output, width, height, columns = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    tiles = [read_tile(p) for p in sys.argv[5:]]
    rows = len(tiles) // columns
    # The tile size, from the first tile's SPS is hard to read: take it from the mosaic.
    tile_w = -(-width // columns)
    tile_h = -(-height // rows)
    grid_id = 1
    tile_ids = list(range(2, 2 + len(tiles)))

    configs = []
    for hvcc, _ in tiles:
        if hvcc not in configs:
            configs.append(hvcc)
    properties = configs + [full_box("ispe", 0, 0, struct.pack(">II", tile_w, tile_h)),
                            full_box("ispe", 0, 0, struct.pack(">II", width, height))]
    tile_ispe, grid_ispe = len(configs) + 1, len(configs) + 2
    ipma = struct.pack(">I", 1 + len(tiles)) + struct.pack(">HBB", grid_id, 1, grid_ispe)
    for tile_id, (hvcc, _) in zip(tile_ids, tiles):
        ipma += struct.pack(">HBBB", tile_id, 2, 0x80 | (configs.index(hvcc) + 1), tile_ispe)
    iprp = box("iprp", box("ipco", b"".join(properties)) + full_box("ipma", 0, 0, ipma))

    infe = full_box("infe", 2, 0, struct.pack(">HH4s", grid_id, 0, b"grid") + b"\0")
    for tile_id in tile_ids:
        infe += full_box("infe", 2, 1, struct.pack(">HH4s", tile_id, 0, b"hvc1") + b"\0")
    iinf = full_box("iinf", 0, 0, struct.pack(">H", 1 + len(tiles)) + infe)
    iref = full_box("iref", 0, 0, box("dimg", struct.pack(">HH", grid_id, len(tiles))
                                       + b"".join(struct.pack(">H", t) for t in tile_ids)))
    grid = struct.pack(">BBBBHH", 0, 0, rows - 1, columns - 1, width, height)
    payloads = [grid] + [coded for _, coded in tiles]

    def layout(mdat_start):
        entries = b""
        at = mdat_start + 8
        for item, payload in zip([grid_id] + tile_ids, payloads):
            entries += struct.pack(">HHHII", item, 0, 1, at, len(payload))
            at += len(payload)
        iloc = full_box("iloc", 0, 0, struct.pack(">BBH", 0x44, 0x00, len(payloads)) + entries)
        hdlr = full_box("hdlr", 0, 0, struct.pack(">I4sIII", 0, b"pict", 0, 0, 0) + b"\0")
        pitm = full_box("pitm", 0, 0, struct.pack(">H", grid_id))
        meta = full_box("meta", 0, 0, hdlr + pitm + iloc + iinf + iref + iprp)
        ftyp = box("ftyp", b"heic" + struct.pack(">I", 0) + b"mif1heic")
        return ftyp + meta

    head = layout(0)
    head = layout(len(head))
    mdat = box("mdat", b"".join(payloads))
    with open(output, "wb") as out:
        out.write(head + mdat)


if __name__ == "__main__":
    main()
