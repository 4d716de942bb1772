#!/usr/bin/env python3
"""Writes the small generated seed pictures and streams of fuzz/corpus/.

The committed files are this script's output; run it again after a change:
    python3 fuzz/make_seeds.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def bmp(width, height, bits, compression, data, palette=None):
    if palette is None:
        palette = 1 << bits if 1 <= bits <= 8 else 0
    off = 54 + 4 * palette
    head = struct.pack('<2sIhhI', b'BM', off + len(data), 0, 0, off)
    info = struct.pack('<iiihhiiiiii', 40, width, height, 1, bits, compression,
                       len(data), 2835, 2835, 0, 0)
    pal = b''.join(bytes((v, v, v, 0)) for v in
                   (i * 255 // max(palette - 1, 1) for i in range(palette)))
    return head + info + pal + data


def rows(width, height, bits, pixel):
    """Uncompressed rows, bottom first, each padded to 4 bytes."""
    out = b''
    rowbytes = (width * bits + 7) // 8
    stride = (rowbytes + 3) & ~3
    for y in range(height - 1, -1, -1):
        row = bytearray(stride)
        for x in range(width):
            bit = x * bits
            row[bit // 8] |= pixel(x, y) << (8 - bits - bit % 8)
        out += bytes(row)
    return out


# Run-length streams that use every code: encoded runs, odd and even
# absolute runs, end of line, delta, a run past the row's end, end of bitmap.
RLE8 = bytes([3, 1, 0, 3, 2, 3, 4, 0, 0, 0,
              0, 4, 5, 6, 7, 8, 0, 2, 2, 1, 9, 1, 0, 0,
              2, 7, 0, 0, 0, 1])
RLE4 = bytes([5, 0x12, 0, 3, 0x45, 0x60, 0, 0,
              0, 5, 0x12, 0x34, 0x50, 0, 0, 2, 1, 1, 7, 0x9A, 0, 0,
              3, 0xF0, 0, 1])


def long_stream(bits, pixels):
    """Short encoded runs and an absolute run now and then, over 16 KiB."""
    out = bytearray()
    n = 0
    while n < pixels:
        if len(out) % 97 < 4:
            out += bytes([0, 7]) + bytes(range(1, 8 if bits == 8 else 5))
            if bits == 8:
                out += b'\0'
            n += 7
        else:
            out += bytes([2 + n % 3, n & 0xFF])
            n += 2 + n % 3
    return bytes(out) + bytes([0, 1])


def seeds_bmp():
    pix = lambda mask: (lambda x, y: (x * 7 + y * 3 + x * y // 5) & mask)
    yield 'pal1-13x5', bmp(13, 5, 1, 0, rows(13, 5, 1, pix(1)))
    yield 'pal4-7x3', bmp(7, 3, 4, 0, rows(7, 3, 4, pix(15)))
    yield 'pal8-5x4', bmp(5, 4, 8, 0, rows(5, 4, 8, pix(255)))
    yield 'pal1-576x455-stripes', bmp(576, 455, 1, 0, rows(576, 455, 1, lambda x, y: (x // 8 + y) & 1))
    yield 'rle8-6x5', bmp(6, 5, 8, 1, RLE8)
    yield 'rle4-7x5', bmp(7, 5, 4, 2, RLE4)
    yield 'rle8-negative', bmp(-6, -5, 8, 1, RLE8)
    yield 'rle8-24bit', bmp(4, 3, 24, 1, RLE8, palette=0)
    yield 'rgb24', bmp(2, 2, 24, 0, bytes(16), palette=0)
    yield 'bitcount16', bmp(2, 2, 16, 0, bytes(8), palette=0)
    yield 'compression3', bmp(2, 2, 1, 3, bytes(8))
    yield 'negative-height', bmp(4, -4, 1, 0, bytes(16))
    yield 'zero-width', bmp(0, 9, 8, 0, b'')
    yield 'offset-past-end', bmp(8, 2, 8, 0, bytes(16))[:10] + struct.pack('<I', 0x7FFFFFF0) + \
        bmp(8, 2, 8, 0, bytes(16))[14:]
    yield 'header-only', bmp(8000, 8000, 8, 0, b'')[:100]
    # Rows longer than the loader's 16 KiB read chunk, and run-length
    # streams longer than the decoders' 16 KiB input block.
    yield 'pal8-20000x2', bmp(20000, 2, 8, 0, rows(20000, 2, 8, pix(255)))
    yield 'pal1-140000x1', bmp(140000, 1, 1, 0, rows(140000, 1, 1, pix(1)))
    yield 'rle8-long-stream', bmp(256, 128, 8, 1, long_stream(8, 256 * 128))
    yield 'rle4-long-stream', bmp(256, 128, 4, 2, long_stream(4, 256 * 128))


def seeds_rle(code):
    # width (signed 16-bit), buffer size (16-bit), then the stream
    for w, size in ((6, 30), (7, 35), (4, 8), (-6, 30), (300, 1000), (1, 0)):
        yield 'w%d-s%d' % (w, size), struct.pack('<hH', w, size) + code
    for bits in (8, 4):
        yield 'long-stream-%d' % bits, struct.pack('<hH', 256, 65535) + long_stream(bits, 65535)
    # one long row: runs of 255 and a full absolute run
    yield 'long-runs', struct.pack('<hH', 600, 1200) + bytes([255, 1, 0, 255]) + \
        bytes(range(255)) + bytes([0, 255, 2, 0, 0, 2, 200, 0, 0, 1])


def write(folder, items):
    path = os.path.join(HERE, 'corpus', folder)
    os.makedirs(path, exist_ok=True)
    for name, data in items:
        with open(os.path.join(path, name), 'wb') as f:
            f.write(data)


write('fuzz_bmp', seeds_bmp())
write('fuzz_rle8', seeds_rle(RLE8))
write('fuzz_rle4', seeds_rle(RLE4))
