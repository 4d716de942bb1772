#!/usr/bin/env python3
"""Writes the generated seeds of monoprep's parsers into fuzz/corpus/:
EXIF APP1 blocks (fuzz_exif), BMP files of every kind the reader takes
(fuzz_bmpdecode) and PNM files (fuzz_pnm).

The committed files are this script's output; run it again after a change:
    python3 fuzz/make_monoprep_seeds.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def exif(orientation, big, entries=None, ifd=8):
    e = '>' if big else '<'
    body = (b'MM' if big else b'II') + struct.pack(e + 'HI', 42, ifd)
    ents = entries if entries is not None else [(0x010F, 2, 4, b'cam\0'),
                                                (0x0112, 3, 1, struct.pack(e + 'HH', orientation, 0))]
    body += struct.pack(e + 'H', len(ents))
    for tag, typ, count, value in ents:
        body += struct.pack(e + 'HHI', tag, typ, count) + value
    return b'Exif\0\0' + body + struct.pack(e + 'I', 0)


def bmp(width, height, bits, compression, data, palette=(), header=40, masks=()):
    entry = 3 if header == 12 else 4
    extra = 4 * len(masks) if header == 40 else 0
    off = 14 + header + extra + entry * len(palette)
    out = struct.pack('<2sIhhI', b'BM', off + len(data), 0, 0, off)
    if header == 12:
        out += struct.pack('<IHHHH', 12, width, height, 1, bits)
    else:
        info = struct.pack('<IiiHHIIiiII', header, width, height, 1, bits, compression, len(data),
                           2835, 2835, len(palette), 0)
        if header > 40:
            info += b''.join(struct.pack('<I', m) for m in masks).ljust(header - 40, b'\0')[:header - 40]
        else:
            info += b''.join(struct.pack('<I', m) for m in masks)
        out += info
    for c in palette:
        out += bytes((c & 0xFF, c >> 8 & 0xFF, c >> 16 & 0xFF)) + (b'' if entry == 3 else b'\0')
    return out + data


def rows(width, height, bits, value):
    stride = (width * bits + 31) // 32 * 4
    out = b''
    for y in range(height - 1, -1, -1):
        row = bytearray(stride)
        for x in range(width):
            v = value(x, y)
            if bits <= 8:
                row[x * bits // 8] |= v << (8 - bits - x * bits % 8)
            else:
                row[x * bits // 8: x * bits // 8 + bits // 8] = v.to_bytes(bits // 8, 'little')
        out += bytes(row)
    return out


def main():
    pal = (0xFFFFFF, 0x000000, 0x336699, 0xFF0000) * 64
    seeds = {
        'fuzz_exif': {
            'ii-6': exif(6, False), 'mm-3': exif(3, True), 'ii-9': exif(9, False),
            'ifd-outside': exif(6, False, ifd=4000), 'count-past-end': exif(1, True)[:20],
            'long-type': exif(0, False, [(0x0112, 4, 1, struct.pack('<I', 6))]),
            'xmp': b'http://ns.adobe.com/xap/1.0/\0<x/>', 'header-only': b'Exif\0\0II*\0',
        },
        'fuzz_bmpdecode': {
            'pal1-9x3': bmp(9, 3, 1, 0, rows(9, 3, 1, lambda x, y: (x + y) & 1), pal[:2]),
            'pal2-5x2': bmp(5, 2, 2, 0, rows(5, 2, 2, lambda x, y: x % 4), pal[:4]),
            'pal4-7x3-top-down': bmp(7, -3, 4, 0, rows(7, 3, 4, lambda x, y: x), pal[:16]),
            'pal8-core-4x2': bmp(4, 2, 8, 0, rows(4, 2, 8, lambda x, y: x * y), pal[:8], header=12),
            'rgb16-3x2': bmp(3, 2, 16, 0, rows(3, 2, 16, lambda x, y: x * 0x421 + y)),
            'rgb16-565-3x2': bmp(3, 2, 16, 3, rows(3, 2, 16, lambda x, y: x * 0x841), masks=(0xF800, 0x7E0, 0x1F)),
            'rgb24-3x3': bmp(3, 3, 24, 0, rows(3, 3, 24, lambda x, y: x * 0x10203 + y)),
            'rgb32-v5-alpha': bmp(2, 2, 32, 3, rows(2, 2, 32, lambda x, y: 0x80102030 + x),
                                  header=124, masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000)),
            'rle8-4x2': bmp(4, 2, 8, 1, bytes([4, 2, 0, 0, 0, 3, 0, 1, 2, 0, 0, 2, 1, 0, 0, 1]), pal[:3]),
            'rle4-4x2': bmp(4, 2, 4, 2, bytes([4, 0x10, 0, 0, 4, 0x22, 0, 1]), pal[:3]),
            'huffman-os2': bmp(1, 1, 1, 3, b'\0\0\0\0', pal[:2], header=64),
        },
        'fuzz_pnm': {
            'p1': b'P1\n# c\n3 2\n1 0 1\n0 1 0\n', 'p2': b'P2 3 2 10\n0 5 10\n1 2 3\n',
            'p3': b'P3 2 1 255 1 2 3 4 5 6\n', 'p4': b'P4\n3 2\n\xa0\x40',
            'p5-16': b'P5 2 1 65535\n\x00\x01\xff\xff', 'p6': b'P6\n2 1\n255\n\x01\x02\x03\x04\x05\x06',
            'p5-cut': b'P5 3 3 255\n\x01',
        },
    }
    for target, files in seeds.items():
        d = os.path.join(HERE, 'corpus', target)
        os.makedirs(d, exist_ok=True)
        for name, data in files.items():
            with open(os.path.join(d, name), 'wb') as f:
                f.write(data)
        r = os.path.join(HERE, 'regressions', target)
        os.makedirs(r, exist_ok=True)
        open(os.path.join(r, '.gitkeep'), 'a').close()


if __name__ == '__main__':
    main()
