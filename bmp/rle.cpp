// Run-length decoders for BI_RLE8 and BI_RLE4 pixel data: two-byte codes,
// encoded and absolute runs, end of line, end of bitmap and delta.
#include "bmp.h"

#include <array>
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

// The decoders read the stream through a block of their own. A byte then
// costs a load through a pointer kept in a register, where getc reloads the
// stream's read position from memory after every store into the buffer.
// Before each code, RLE_AHEAD bytes (the longest code: two code bytes, an
// absolute run of 255 bytes and its pad byte) are in the block unless the
// stream has ended.
enum {
    RLE_BLOCK = 16384,
    RLE_AHEAD = 258,
};

struct RLEInput {
    const unsigned char *in;   // the next byte of the stream
    const unsigned char *end;  // the end of the bytes read so far
    bool ended;                // the stream has no more bytes
};

// Moves the bytes not yet taken to the front of `block` and fills the rest.
static RLEInput RLERefill(FILE *f, unsigned char *block, RLEInput v)
{
    const size_t left = static_cast<size_t>(v.end - v.in);
    memmove(block, v.in, left);
    const size_t want = RLE_BLOCK - left;
    const size_t got = fread(block + left, 1, want, f);
    return {block, block + left + got, got < want};
}

// For a decoder that stopped on its own (end of bitmap, or the position
// past the buffer): leaves the stream as reading byte by byte would have.
// The bytes read ahead go back, and an end-of-file or error mark set while
// reading ahead is cleared (`clean`: there was none when decoding began).
// A decoder that runs out of bytes just returns: reading byte by byte
// leaves the stream at its end, marked, as well.
static void RLEPutBack(FILE *f, RLEInput v, bool clean)
{
    if (clean)
        clearerr(f);
    if (v.in < v.end)
        fseeko(f, -static_cast<off_t>(v.end - v.in), SEEK_CUR);
}

// Runs that follow one another in the buffer are collected in a stage of
// the decoder's own and copied into the buffer in one piece: when the
// position jumps (end of line, delta), when the stage is full, before a run
// that the buffer cuts and at the end. In the stage an encoded run is
// written with whole 16-byte stores that may pass its end; the next run
// overwrites the surplus, and the surplus is never copied. A busy picture's
// runs are a few pixels long, each of a different length, and the stores
// then cost less than the branches and calls of an exact fill.
enum {
    RLE_STAGE = 16384,
    RLE_SLACK = 255 + 16,  // the longest run and the surplus of its last store
};

struct RLEStage {
    int64_t at;      // the buffer index of the first staged pixel
    int64_t n;       // pixels staged
    unsigned char *pixels;
};

static void RLEFlush(unsigned char *buffer, RLEStage *st)
{
    if (st->n > 0)
        memcpy(buffer + st->at, st->pixels, static_cast<size_t>(st->n));
    st->n = 0;
}

// Where the run that starts at buffer index pos (a run that lies inside the
// buffer) is staged, n pixels long.
static inline unsigned char *RLEStageAt(unsigned char *buffer, RLEStage *st, int64_t pos,
                                        int64_t n)
{
    if (pos != st->at + st->n || st->n > RLE_STAGE) {
        RLEFlush(buffer, st);
        st->at = pos;
    }
    unsigned char *dst = st->pixels + st->n;
    st->n += n;
    return dst;
}

// The 16 pixels that an encoded run's value B starts with: B sixteen times
// for RLE8, the high and the low nibble of B in turn for RLE4.
using RLEPatterns = std::array<std::array<unsigned char, 16>, 256>;

static constexpr RLEPatterns RLEMakePatterns(int bits)
{
    RLEPatterns t{};
    for (int v = 0; v < 256; v++)
        for (int k = 0; k < 16; k++)
            t[v][k] = static_cast<unsigned char>(bits == 8 ? v : (k & 1) ? (v & 0x0F) : (v >> 4));
    return t;
}

static constexpr RLEPatterns rlepatterns8 = RLEMakePatterns(8);
static constexpr RLEPatterns rlepatterns4 = RLEMakePatterns(4);

// Stages the encoded runs (A > 0, B) that start at *in and follow one
// another, at most `room` pixels in all, into dst; stops at the first other
// code, at a run that would pass `room`, or when fewer than 2 bytes are left
// before `end`. Returns the pixels staged and moves *in past the codes taken.
// The common case of most pictures, so it is kept to a few instructions a run.
static inline int64_t RLEBurst(const unsigned char **in, const unsigned char *end,
                               unsigned char *dst, int64_t room, const RLEPatterns &patterns)
{
    const unsigned char *p = *in;
    int64_t n = 0;
    while (end - p >= 2 && p[0] != 0 && n + p[0] <= room) {
        const int a = p[0];
        const unsigned char *pattern = patterns[p[1]].data();
        int64_t k = 0;
        do {
            memcpy(dst + n + k, pattern, 16);
            k += 16;
        } while (k < a);
        n += a;
        p += 2;
    }
    *in = p;
    return n;
}

// Pixel k of an absolute run: byte k for RLE8; for RLE4 the high nibble of
// byte k / 2 when k is even, the low nibble when k is odd.
template <int BITS>
static inline unsigned char RLEPixel(const unsigned char *bytes, int64_t k)
{
    if (BITS == 8)
        return bytes[k];
    const unsigned char v = bytes[k >> 1];
    return (k & 1) ? (v & 0x0F) : (v >> 4);
}

// The decoding loop both codings share. They differ only in what a code's
// bytes mean: an encoded run's value B is one pixel for RLE8 and a pair of
// nibbles for RLE4, an absolute run of B pixels takes B bytes or (B + 1) / 2,
// and the pad byte after it keeps an even number of bytes either way.
template <int BITS>
static void RLEDecode(FILE *f, unsigned char *buffer, int32_t size, int32_t width)
{
    const RLEPatterns &patterns = BITS == 8 ? rlepatterns8 : rlepatterns4;
    alignas(64) unsigned char block[RLE_BLOCK];
    alignas(16) unsigned char pixels[RLE_STAGE + RLE_SLACK];
    RLEInput v = {block, block, false};
    RLEStage st = {0, 0, pixels};
    const bool clean = !feof(f) && !ferror(f);
    bool ran_out = false;
    int64_t r = 0, c = 0;
    int64_t pos;
    while ((pos = RLEPosition(r, c, width)) < size) {
        if (v.end - v.in < RLE_AHEAD && !v.ended)
            v = RLERefill(f, block, v);
        if (v.end - v.in < 2) {
            ran_out = true;
            break;
        }
        if (v.in[0] > 0 && pos >= 0 && pos + v.in[0] <= size) {
            unsigned char *dst = RLEStageAt(buffer, &st, pos, 0);
            const int64_t room = RLE_STAGE + 255 - st.n < size - pos ? RLE_STAGE + 255 - st.n
                                                                     : size - pos;
            const int64_t n = RLEBurst(&v.in, v.end, dst, room, patterns);
            st.n += n;
            c += n;
            continue;
        }
        const int a = v.in[0];
        const int b = v.in[1];
        v.in += 2;
        int64_t first, last;
        if (a > 0) {
            // A run the buffer cuts.
            const unsigned char *pattern = patterns[b].data();
            RLEFlush(buffer, &st);
            RLEClip(pos, a, size, &first, &last);
            for (int64_t i = first; i < last; i++)
                buffer[i] = pattern[(i - pos) & 1];
            c += a;
        } else if (b == 0) {
            c = 0;
            r++;
        } else if (b == 1) {
            break;
        } else if (b == 2) {
            if (v.end - v.in < 2) {
                ran_out = true;
                break;
            }
            c += v.in[0];
            r += v.in[1];
            v.in += 2;
        } else {
            const int64_t want = BITS == 8 ? b : (b + 1) / 2;
            const int64_t got = v.end - v.in < want ? v.end - v.in : want;
            if (got == want && pos >= 0 && pos + b <= size) {
                unsigned char *dst = RLEStageAt(buffer, &st, pos, b);
                if (BITS == 8) {
                    memcpy(dst, v.in, static_cast<size_t>(b));
                } else {
                    for (int64_t k = 0; k < b; k++)
                        dst[k] = RLEPixel<BITS>(v.in, k);
                }
            } else {
                const int64_t n = got < want ? got * (8 / BITS) : b;
                RLEFlush(buffer, &st);
                RLEClip(pos, n, size, &first, &last);
                for (int64_t i = first; i < last; i++)
                    buffer[i] = RLEPixel<BITS>(v.in, i - pos);
            }
            v.in += got;
            if (got < want) {
                ran_out = true;
                break;
            }
            c += b;
            // The run's bytes are padded to an even count. For RLE4 that is
            // not the same as an odd pixel count: 3 pixels take 2 bytes, no pad.
            if (want & 1) {
                if (v.in == v.end) {
                    ran_out = true;
                    break;
                }
                v.in++;
            }
        }
    }
    RLEFlush(buffer, &st);
    if (!ran_out)
        RLEPutBack(f, v, clean);
}

void BMPDecodeRLE8(FILE *f, unsigned char *buffer, int32_t size, int32_t width)
{
    RLEDecode<8>(f, buffer, size, width);
}

void BMPDecodeRLE4(FILE *f, unsigned char *buffer, int32_t size, int32_t width)
{
    RLEDecode<4>(f, buffer, size, width);
}
