// Run-length decoders for BI_RLE8 and BI_RLE4 pixel data: two-byte codes,
// encoded and absolute runs, end of line, end of bitmap and delta.
#include "bmp.h"

#include <cstdint>
#include <cstring>

// The decoding position is one flat index, row * width + column, so a run
// that passes the end of a row goes on into the next row's storage. Rows and
// columns only grow, by at most 255 for each code read, so they stay far
// below 2^62; the product is the one value that can leave 64 bits (a huge
// row count times a wide picture). It then lies far outside the buffer on
// the side the width's sign gives, and is pinned there.
static int64_t RLEPosition(int64_t r, int64_t c, int32_t width)
{
    int64_t p;
    if (__builtin_mul_overflow(r, static_cast<int64_t>(width), &p))
        p = width > 0 ? INT64_MAX / 2 : INT64_MIN / 2;
    return p + c;
}

// The part of the n positions from pos that lies inside 0..size-1, as
// [*first, *last); empty when first >= last. Pixels outside are dropped.
static void RLEClip(int64_t pos, int64_t n, int32_t size, int64_t *first, int64_t *last)
{
    *first = pos < 0 ? 0 : pos;
    *last = pos + n > size ? size : pos + n;
}

void BMPDecodeRLE8(FILE *f, unsigned char *buffer, int32_t size, int32_t width)
{
    unsigned char run[255];
    int64_t r = 0, c = 0;
    int64_t pos;
    while ((pos = RLEPosition(r, c, width)) < size) {
        const int a = getc(f);
        const int b = getc(f);
        if (a == EOF || b == EOF)
            return;
        int64_t first, last;
        if (a > 0) {
            RLEClip(pos, a, size, &first, &last);
            if (first < last)
                memset(buffer + first, b, static_cast<size_t>(last - first));
            c += a;
        } else if (b == 0) {
            c = 0;
            r++;
        } else if (b == 1) {
            return;
        } else if (b == 2) {
            const int dx = getc(f);
            const int dy = getc(f);
            if (dx == EOF || dy == EOF)
                return;
            c += dx;
            r += dy;
        } else {
            const size_t got = fread(run, 1, static_cast<size_t>(b), f);
            RLEClip(pos, static_cast<int64_t>(got), size, &first, &last);
            if (first < last)
                memcpy(buffer + first, run + (first - pos), static_cast<size_t>(last - first));
            if (got < static_cast<size_t>(b))
                return;
            c += b;
            // An odd run is padded to keep codes on 16-bit boundaries.
            if ((b & 1) && getc(f) == EOF)
                return;
        }
    }
}

// Pixel k of a 4-bit run takes the high nibble of its byte when k is even,
// the low nibble when k is odd.
static unsigned char RLENibble(const unsigned char *bytes, int64_t k)
{
    const unsigned char v = bytes[k >> 1];
    return (k & 1) ? (v & 0x0F) : (v >> 4);
}

void BMPDecodeRLE4(FILE *f, unsigned char *buffer, int32_t size, int32_t width)
{
    unsigned char run[128];
    int64_t r = 0, c = 0;
    int64_t pos;
    while ((pos = RLEPosition(r, c, width)) < size) {
        const int a = getc(f);
        const int b = getc(f);
        if (a == EOF || b == EOF)
            return;
        int64_t first, last;
        if (a > 0) {
            const unsigned char pair = static_cast<unsigned char>(b);
            RLEClip(pos, a, size, &first, &last);
            for (int64_t i = first; i < last; i++)
                buffer[i] = ((i - pos) & 1) ? (pair & 0x0F) : (pair >> 4);
            c += a;
        } else if (b == 0) {
            c = 0;
            r++;
        } else if (b == 1) {
            return;
        } else if (b == 2) {
            const int dx = getc(f);
            const int dy = getc(f);
            if (dx == EOF || dy == EOF)
                return;
            c += dx;
            r += dy;
        } else {
            const size_t want = static_cast<size_t>((b + 1) / 2);
            const size_t got = fread(run, 1, want, f);
            const int64_t n = got < want ? static_cast<int64_t>(got) * 2 : b;
            RLEClip(pos, n, size, &first, &last);
            for (int64_t i = first; i < last; i++)
                buffer[i] = RLENibble(run, i - pos);
            if (got < want)
                return;
            c += b;
            // The run's bytes are padded to an even count, which is not the
            // same as an odd pixel count: 3 pixels take 2 bytes, no pad.
            if ((want & 1) && getc(f) == EOF)
                return;
        }
    }
}
