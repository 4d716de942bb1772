// A plain model of the loader and the writer, one byte and one pixel at a
// time, that the fuzz targets compare the converter's faster code against.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// The stream being decoded: bytes [at, n) of `data`; a read past the end
// gives -1.
struct ModelStream {
    const uint8_t *data;
    size_t n;
    size_t at;

    int Get()
    {
        return at < n ? data[at++] : -1;
    }
};

// The pixel buffer's size in bytes: width x height, three times that for 24
// bits, or -1 when it does not lie in 0..INT32_MAX. Each product is tested
// for overflow as it is made, where the converter bounds the product first.
static inline int64_t ModelBufferSize(int32_t width, int32_t height, int bits)
{
    int64_t bytes;
    if (__builtin_mul_overflow(static_cast<int64_t>(width), static_cast<int64_t>(height), &bytes) ||
        __builtin_mul_overflow(bytes, static_cast<int64_t>(bits == 24 ? 3 : 1), &bytes))
        return -1;
    return bytes < 0 || bytes > INT32_MAX ? -1 : bytes;
}

// Stores pixel `v` at flat index `pos` when it lies inside the buffer.
static inline void ModelStore(std::vector<uint8_t> &buf, int64_t pos, int v)
{
    if (pos >= 0 && pos < static_cast<int64_t>(buf.size()))
        buf[static_cast<size_t>(pos)] = static_cast<uint8_t>(v);
}

// BI_RLE8 (bits 8) or BI_RLE4 (bits 4) into `buf`, rows bottom first, each
// pixel at row * width + column; pixels outside the buffer are dropped and
// the end of the stream ends decoding. Rows and columns grow by at most 255
// a code, so with the fuzzers' bounded inputs the index fits 64 bits.
static inline void ModelDecodeRLE(ModelStream &s, std::vector<uint8_t> &buf, int32_t width,
                                  int bits)
{
    const int64_t size = static_cast<int64_t>(buf.size());
    int64_t r = 0, c = 0;
    while (r * width + c < size) {
        const int a = s.Get();
        const int b = s.Get();
        if (a < 0 || b < 0)
            return;
        if (a > 0) {
            for (int k = 0; k < a; k++) {
                const int v = bits == 8 ? b : (k & 1) ? (b & 0x0F) : (b >> 4);
                ModelStore(buf, r * width + c, v);
                c++;
            }
        } else if (b == 0) {
            c = 0;
            r++;
        } else if (b == 1) {
            return;
        } else if (b == 2) {
            const int dx = s.Get();
            const int dy = s.Get();
            if (dx < 0 || dy < 0)
                return;
            c += dx;
            r += dy;
        } else if (bits == 8) {
            for (int k = 0; k < b; k++) {
                const int v = s.Get();
                if (v < 0)
                    return;
                ModelStore(buf, r * width + c, v);
                c++;
            }
            if ((b & 1) && s.Get() < 0)
                return;
        } else {
            const int bytes = (b + 1) / 2;
            for (int k = 0; k < bytes; k++) {
                const int v = s.Get();
                if (v < 0)
                    return;
                ModelStore(buf, r * width + c, v >> 4);
                c++;
                if (2 * k + 1 < b) {
                    ModelStore(buf, r * width + c, v & 0x0F);
                    c++;
                }
            }
            if ((bytes & 1) && s.Get() < 0)
                return;
        }
    }
}

// Uncompressed rows of 1, 4 or 8 bits, bottom first, each padded to 4 bytes;
// the end of the stream ends reading.
static inline void ModelReadRows(ModelStream &s, std::vector<uint8_t> &buf, int32_t width,
                                 int32_t height, int bits)
{
    if (width <= 0 || height <= 0)
        return;
    const int per = 8 / bits;
    for (int64_t r = 0; r < height; r++) {
        int64_t count = 0;
        for (int64_t x = 0; x < width; x += per) {
            const int v = s.Get();
            if (v < 0)
                return;
            count++;
            for (int j = 0; j < per && x + j < width; j++) {
                const int shift = 8 - bits * (j + 1);
                buf[static_cast<size_t>(r * width + x + j)] =
                    static_cast<uint8_t>((v >> shift) & ((1 << bits) - 1));
            }
        }
        while (count % 4 != 0) {
            if (s.Get() < 0)
                return;
            count++;
        }
    }
}

static inline void ModelFlip(std::vector<uint8_t> &buf, int32_t width, int32_t height)
{
    if (width <= 0 || height < 2)
        return;
    for (int64_t i = 0; i < height / 2; i++)
        for (int64_t x = 0; x < width; x++) {
            const size_t a = static_cast<size_t>(i * width + x);
            const size_t b = static_cast<size_t>((height - 1 - i) * width + x);
            const uint8_t t = buf[a];
            buf[a] = buf[b];
            buf[b] = t;
        }
}

// The number one XES data field holds: pixels at `at` .. at + 7 of a buffer
// of `length` pixels (those past the end count as 0), each a signed 8-bit
// number weighted 128 down to 1, the sum kept to 16 bits; with `invert` the
// complement of that, kept to 8 bits.
static inline unsigned ModelXESValue(const uint8_t *buf, int64_t length, int64_t at, bool invert)
{
    int32_t sum = 0;
    for (int j = 0; j < 8; j++)
        if (at + j < length)
            sum += static_cast<int8_t>(buf[at + j]) * (128 >> j);
    const unsigned v = static_cast<unsigned>(sum) & 0xFFFF;
    return invert ? ~v & 0xFF : v;
}

// Reports a broken invariant and aborts, so the fuzzer keeps the input.
[[noreturn]] static inline void ModelFail(const char *what)
{
    fprintf(stderr, "monohex fuzz: %s\n", what);
    abort();
}
