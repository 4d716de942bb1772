// Benchmark pictures built in memory: whole BMP files of any size at 1, 4 or
// 8 bits, uncompressed or run-length coded, with noise or drawing content.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"  // the tests' BMP builder and row encoder

using BenchBytes = Bytes;

enum BenchContent {
    BENCH_NOISE,    // runs of 1 to 4 pixels of random values: short runs
    BENCH_DRAWING,  // bands and stripes: runs of about a hundred pixels
    BENCH_SHORT,    // run-length codes only: the shortest codes, mixed at random
};

// xorshift32 seeded by the row: the same picture on every run.
struct BenchRandom {
    uint32_t s;
    explicit BenchRandom(int32_t y) : s(2463534242u ^ (static_cast<uint32_t>(y) * 2654435761u)) {}
    uint32_t Next()
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
};

// Row y of a picture `width` wide. Pixels are 0 and 1 at every bit count,
// as in the monochrome pictures the converter is for, so that image.xes has
// its usual 103,740 bytes.
inline void BenchRow(BenchContent content, int32_t width, int32_t y, uint8_t *row)
{
    const uint32_t mask = 1;
    if (content == BENCH_DRAWING) {
        for (int32_t x = 0; x < width; x++) {
            const uint32_t band = static_cast<uint32_t>(x + y / 2) / 181 ^ static_cast<uint32_t>(y) / 97;
            row[x] = static_cast<uint8_t>((band * 5 + 1) & mask);
        }
        return;
    }
    BenchRandom rnd(y);
    for (int32_t x = 0; x < width;) {
        const uint32_t r = rnd.Next();
        int32_t n = 1 + static_cast<int32_t>(r & 3);
        if (n > width - x)
            n = width - x;
        memset(row + x, static_cast<int>((r >> 8) & mask), static_cast<size_t>(n));
        x += n;
    }
}

// The two headers and a grey palette of 2^bits entries; the pixel data
// follow at the returned offset. Sizes are filled in by BenchFinish.
inline size_t BenchHeaders(BenchBytes &b, int32_t width, int32_t height, int bits,
                           int32_t compression)
{
    b = MakeBMP(width, height, static_cast<int16_t>(bits), compression, {});
    return b.size();
}

inline void BenchFinish(BenchBytes &b, size_t off)
{
    Put32(b, 2, static_cast<uint32_t>(b.size()));
    Put32(b, 34, static_cast<uint32_t>(b.size() - off));
}

// Row y as the shortest codes, appended to `out`, as a dithered photo saved
// with run-length coding gives: encoded runs of 1 to 3 pixels mixed at
// random with absolute runs of 3 to 10 pixels, in BI_RLE8 (bits 8) or
// BI_RLE4 (bits 4) codes. Pixels are 0 and 1. No end-of-line code.
inline void BenchShortCodes(int32_t width, int32_t y, int bits, BenchBytes &out)
{
    BenchRandom rnd(y);
    for (int32_t x = 0; x < width;) {
        const uint32_t r = rnd.Next();
        const int32_t left = width - x;
        if ((r & 1) && left >= 3) {
            int32_t n = 3 + static_cast<int32_t>((r >> 1) % 8);
            if (n > left)
                n = left;
            out.push_back(0);
            out.push_back(static_cast<uint8_t>(n));
            size_t bytes = 0;
            for (int32_t k = 0; k < n; k += 8 / bits, bytes++) {
                const uint8_t hi = (r >> (8 + k)) & 1, lo = (r >> (9 + k)) & 1;
                out.push_back(bits == 8 ? hi : static_cast<uint8_t>(hi << 4 | (k + 1 < n ? lo : 0)));
            }
            if (bytes & 1)
                out.push_back(0);
            x += n;
        } else {
            int32_t n = 1 + static_cast<int32_t>((r >> 1) % 3);
            if (n > left)
                n = left;
            const uint8_t v = (r >> 8) & 1;
            out.push_back(static_cast<uint8_t>(n));
            out.push_back(bits == 8 ? v : static_cast<uint8_t>(v << 4 | v));
            x += n;
        }
    }
}

// A whole BMP file. compression 0 packs rows at `bits` (1, 4 or 8) padded
// to 4 bytes; 1 and 2 code them as BI_RLE8 and BI_RLE4 (bits 8 and 4).
inline BenchBytes BenchPicture(int32_t width, int32_t height, int bits, int32_t compression,
                               BenchContent content)
{
    BenchBytes b;
    const size_t off = BenchHeaders(b, width, height, bits, compression);
    std::vector<uint8_t> row(static_cast<size_t>(width));
    const size_t rowbytes = (static_cast<size_t>(width) * bits + 7) / 8;
    const size_t stride = (rowbytes + 3) & ~static_cast<size_t>(3);
    if (compression == 0)
        b.reserve(off + stride * static_cast<size_t>(height));
    for (int32_t y = 0; y < height; y++) {
        if (compression != 0) {
            if (content == BENCH_SHORT) {
                BenchShortCodes(width, y, bits, b);
            } else {
                BenchRow(content, width, y, row.data());
                EncodeRLERow(row.data(), width, bits, b);
            }
            b.push_back(0);
            b.push_back(y + 1 < height ? 0 : 1);  // end of line, end of bitmap
            continue;
        }
        BenchRow(content, width, y, row.data());
        const size_t at = b.size();
        b.resize(at + stride, 0);
        uint8_t *dst = b.data() + at;
        for (int32_t x = 0; x < width; x++) {
            const size_t bit = static_cast<size_t>(x) * bits;
            dst[bit / 8] |= static_cast<uint8_t>(row[x] << (8 - bits - bit % 8));
        }
    }
    BenchFinish(b, off);
    return b;
}
