#!/usr/bin/env python3
"""Writes the seeds of the whole-decode-path and pipeline fuzz targets:
small pictures of every format monoprep reads (fuzz/corpus/fuzz_decodefile,
PNG, GIF, WebP and JPEG through ImageMagick's convert), small files that
declare huge pictures (fuzz/regressions/fuzz_decodefile), and pipeline
inputs (fuzz/corpus/fuzz_pipeline: 14 bytes of sizes and options, then pixels).

The committed files are this script's output; run it again after a change:
    python3 fuzz/make_decode_seeds.py
"""
import os
import shutil
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def bmp(width, height, bits, compression, data, palette=()):
    off = 14 + 40 + 4 * len(palette)
    out = struct.pack('<2sIhhI', b'BM', off + len(data), 0, 0, off)
    out += struct.pack('<IiiHHIIiiII', 40, width, height, 1, bits, compression, len(data), 2835, 2835,
                       len(palette), 0)
    out += b''.join(struct.pack('<I', c) for c in palette)
    return out + data


def bombs():
    return {
        'pgm-19-bytes-10000x10000': b'P5 10000 10000 255\n',
        'ppm-plain-5000x5000': b'P3 5000 5000 255\n0 0 0\n',
        'pam-3000x3000-rgba': b'P7\nWIDTH 3000\nHEIGHT 3000\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n',
        'bmp-24-bit-10000x10000': bmp(10000, 10000, 24, 0, b''),
        'bmp-rle8-10000x10000-ends-at-once': bmp(10000, 10000, 8, 1, b'\0\1', (0, 0xFFFFFF)),
        'gif-10000x10000-screen': b'GIF89a\x10\x27\x10\x27\x80\0\0\0\0\0\xff\xff\xff'
                                  b',\0\0\0\0\1\0\1\0\0\2\2\x4c\1\0;',
    }


def pictures(work):
    w, h = 8, 6
    ppm = os.path.join(work, 'p.ppm')
    with open(ppm, 'wb') as f:
        f.write(b'P6 %d %d 255\n' % (w, h) + bytes((x * 31 + y * 7 + c * 80) % 256
                                                   for y in range(h) for x in range(w) for c in range(3)))
    out = {}
    for name, args in [('png', []), ('png-interlaced', ['-interlace', 'PNG']), ('gif', []),
                       ('webp-lossless', ['-define', 'webp:lossless=true']), ('webp', []),
                       ('jpeg', []), ('jpeg-progressive', ['-interlace', 'JPEG'])]:
        ext = name.split('-')[0]
        dest = os.path.join(work, name + '.' + ext)
        subprocess.run(['convert', ppm] + args + [dest], check=True)
        out[name] = open(dest, 'rb').read()
    out['ppm'] = open(ppm, 'rb').read()
    out['bmp-rle8'] = bmp(4, 2, 8, 1, b'\4\1\0\0\2\0\0\1', (0, 0xFFFFFF))
    return out


def pipeline():
    out = {}
    for i, (w, h, orient, geo, flags, rot, dither) in enumerate([
            (8, 6, 1, 0, 0, 0, 0), (1, 5000, 6, 2, 1, 1, 1), (3000, 2, 3, 1, 2, 3, 3), (577, 455, 8, 0, 4, 2, 4)]):
        head = struct.pack('<HHBBBBBBbbBB', w - 1, h - 1, orient, geo, flags, rot, dither, 128, 10, -20, 100, 7)
        out['pipeline-%d' % i] = head + bytes(range(0, 256, 3))
    return out


def write(folder, files):
    d = os.path.join(HERE, folder)
    os.makedirs(d, exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(d, name), 'wb') as f:
            f.write(data)


def main():
    work = tempfile.mkdtemp()
    try:
        write('corpus/fuzz_decodefile', pictures(work))
    finally:
        shutil.rmtree(work)
    write('regressions/fuzz_decodefile', bombs())
    write('corpus/fuzz_pipeline', pipeline())
    open(os.path.join(HERE, 'regressions/fuzz_pipeline/.gitkeep'), 'a').close()


if __name__ == '__main__':
    main()
