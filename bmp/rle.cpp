// Run-length decoders for BI_RLE8 and BI_RLE4 pixel data: two-byte codes,
// encoded and absolute runs, end of line, end of bitmap and delta.
#include "bmp.h"

#include <cstdint>
#include <cstring>

#include "bmp/rle_fast.h"
#include "port/port.h"

// The pixel data are two-byte codes (a, b), rows bottom first:
//   a > 0          an encoded run: a pixels of value b (RLE8), or a pixels
//                  taking b's high and low nibble in turn (RLE4);
//   a = 0, b = 0   end of line: the next pixel is the next row's first;
//   a = 0, b = 1   end of bitmap;
//   a = 0, b = 2   delta: the next two bytes move the position right and up;
//   a = 0, b > 2   an absolute run: b pixels in the next b bytes (RLE8) or
//                  (b + 1) / 2 bytes of two nibbles (RLE4), padded to an
//                  even number of bytes.
// The two codings share everything but what a run's bytes mean.
enum {
    RLE_ESCAPE = 0,         // a: the code is no encoded run
    RLE_END_OF_LINE = 0,    // b after the escape
    RLE_END_OF_BITMAP = 1,
    RLE_DELTA = 2,
    RLE_LONGEST_RUN = 255,  // pixels of one code at most
};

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

// Where decoded pixels go. Pixel p of the coded order (row p / width, rows
// bottom first) belongs at p; when the rows are put top to bottom, one of
// the first `height` rows goes to row height - 1 - p / width instead, as
// the flip after decoding in file order would move it. Only what the
// stream codes is ever written, so a header that asks for a huge buffer
// costs what its file holds, not what it declares.
struct RLEOutput {
    unsigned char *buffer;
    int64_t flipped;  // width * height pixels are put top down; 0: none
    int64_t width;
    int64_t height;
};

// Every pixel goes through a stage of the decoder's own: runs that follow
// one another in the buffer are collected there and copied to their places
// in one piece when the position jumps (end of line, delta, a run that
// starts before the buffer), when the stage is full, and at the end. The
// fast path (rle_fast.cpp) writes a run there with whole 16-byte stores that
// may pass its end (RLE_SLACK); the next run overwrites the surplus, and the
// surplus is never copied. A busy picture's runs are a few pixels long, each
// of a different length, and the stores then cost less than the branches
// and calls of an exact fill.
enum {
    RLE_STAGE = 16384,
};

struct RLEStage {
    int64_t at;      // the buffer index of the first staged pixel
    int64_t n;       // pixels staged, all inside the buffer
    unsigned char *pixels;
};

// Copies the staged pixels to their places: row by row into the rows put
// top down, in one piece past them.
static void RLEFlush(const RLEOutput &out, RLEStage *st)
{
    int64_t at = st->at, n = st->n;
    const unsigned char *px = st->pixels;
    while (n > 0 && at < out.flipped) {
        const int64_t row = at / out.width, col = at - row * out.width;
        const int64_t len = n < out.width - col ? n : out.width - col;
        memcpy(out.buffer + (out.height - 1 - row) * out.width + col, px,
               static_cast<size_t>(len));
        at += len;
        px += len;
        n -= len;
    }
    if (n > 0)
        memcpy(out.buffer + at, px, static_cast<size_t>(n));
    st->n = 0;
}

// Where the run that starts at buffer index pos (a run that lies inside the
// buffer) is staged, n pixels long; the stage holds RLE_STAGE pixels and
// one longest run (and the fast path's surplus) past them.
static inline unsigned char *RLEStageAt(const RLEOutput &out, RLEStage *st, int64_t pos,
                                        int64_t n)
{
    if (pos != st->at + st->n || st->n > RLE_STAGE) {
        RLEFlush(out, st);
        st->at = pos;
    }
    unsigned char *dst = st->pixels + st->n;
    st->n += n;
    return dst;
}

// Pixel k of an absolute run's bytes: byte k for RLE8; for RLE4 the high
// nibble of byte k / 2 when k is even, the low nibble when k is odd.
template <int BITS>
static inline unsigned char RLEPixel(const unsigned char *bytes, int64_t k)
{
    if (BITS == 8)
        return bytes[k];
    const unsigned char v = bytes[k >> 1];
    return (k & 1) ? (v & 0x0F) : (v >> 4);
}

// Pixel k of an encoded run of value b: b itself for RLE8; for RLE4 its
// high nibble when k is even, its low nibble when k is odd.
template <int BITS>
static inline unsigned char RLERunPixel(unsigned char b, int64_t k)
{
    if (BITS == 8)
        return b;
    return (k & 1) ? (b & 0x0F) : (b >> 4);
}

// Moves the bytes not yet taken to the front of the block, fills the rest
// and works out the fast path's code lengths for it.
template <int BITS>
static void RLERefill(FILE *f, RLEInput *v)
{
    unsigned char *block = const_cast<unsigned char *>(v->block);
    const size_t left = static_cast<size_t>(v->end - v->in);
    memmove(block, v->in, left);
    const size_t want = RLE_BLOCK - left;
    const size_t got = fread(block + left, 1, want, f);
    v->in = block;
    v->end = block + left + got;
    v->ended = got < want;
    RLESteps<BITS>(block, v->steps, left + got);
}

// For a decoder that stopped on its own (end of bitmap, or the position
// past the buffer): leaves the stream as reading byte by byte would have.
// The bytes read ahead go back, and an end-of-file or error mark set while
// reading ahead is cleared (`clean`: there was none when decoding began).
// A decoder that runs out of bytes just returns: reading byte by byte
// leaves the stream at its end, marked, as well.
static void RLEPutBack(FILE *f, const RLEInput &v, bool clean)
{
    if (clean)
        clearerr(f);
    if (v.in < v.end)
        PortSeek(f, -static_cast<int64_t>(v.end - v.in), SEEK_CUR);
}

// One decoding under way: the input, where its pixels go, and the position
// of the next pixel, row r (bottom first) and column c.
struct RLEState {
    RLEInput v;
    RLEOutput out;
    RLEStage st;
    int64_t size;
    int32_t width;
    int64_t r, c;
};

// What a code leaves: decoding goes on, has ended (end of bitmap), or has
// run out of bytes.
enum RLEStep {
    RLE_NEXT,
    RLE_END,
    RLE_RAN_OUT,
};

// The rows to put top down: the first `height` rows of `width` pixels when
// there are two or more and the buffer holds them, else none.
static RLEOutput RLEOutputFor(unsigned char *buffer, int32_t size, int32_t width, int32_t height)
{
    const int64_t rows = static_cast<int64_t>(width) * height;
    RLEOutput out = {buffer, 0, width, height};
    if (width >= 1 && height >= 2 && rows <= size)
        out.flipped = rows;
    return out;
}

// Hands the runs from the position on (at buffer index pos, inside the
// buffer) to the fast path, which stages them into the stage's room: what
// it holds past its RLE_STAGE pixels for one more run, and no more than the
// buffer takes. False when it took none.
template <int BITS>
static bool RLEStageBurst(RLEState *d, int64_t pos)
{
    unsigned char *dst = RLEStageAt(d->out, &d->st, pos, 0);
    const int64_t stage = RLE_STAGE + RLE_LONGEST_RUN - d->st.n;
    const int64_t room = stage < d->size - pos ? stage : d->size - pos;
    const int64_t n = RLEBurst<BITS>(&d->v, dst, room);
    d->st.n += n;
    d->c += n;
    return n > 0;
}

// A delta: the two bytes after the code move the position right and up.
static RLEStep RLEDelta(RLEState *d)
{
    if (d->v.end - d->v.in < 2)
        return RLE_RAN_OUT;
    d->c += d->v.in[0];
    d->r += d->v.in[1];
    d->v.in += 2;
    return RLE_NEXT;
}

// A run of code (a, b) starting at pixel pos, one the fast path left: one
// the buffer cuts, one from a negative position, or one in the last bytes
// of the stream, which may end inside it. Its pixels inside the buffer are
// staged one by one; those outside are dropped.
template <int BITS>
static RLEStep RLERun(RLEState *d, int a, int b, int64_t pos)
{
    RLEInput &v = d->v;
    const bool absolute = a == RLE_ESCAPE;
    const int64_t len = absolute ? b : a;
    const int64_t want = absolute ? (BITS == 8 ? b : (b + 1) / 2) : 0;  // bytes after the code
    const int64_t got = v.end - v.in < want ? v.end - v.in : want;
    // A stream that ends inside the run gives the pixels of the bytes it has.
    const int64_t n = got < want ? got * (8 / BITS) : len;
    const int64_t first = pos < 0 ? 0 : pos;
    const int64_t last = pos + n > d->size ? d->size : pos + n;
    if (first < last) {
        unsigned char *dst = RLEStageAt(d->out, &d->st, first, last - first);
        for (int64_t i = first; i < last; i++)
            dst[i - first] = absolute ? RLEPixel<BITS>(v.in, i - pos)
                                      : RLERunPixel<BITS>(static_cast<unsigned char>(b), i - pos);
    }
    v.in += got;
    if (got < want)
        return RLE_RAN_OUT;
    d->c += len;
    // The pad byte that keeps an absolute run's bytes even.
    if (want & 1) {
        if (v.in == v.end)
            return RLE_RAN_OUT;
        v.in++;
    }
    return RLE_NEXT;
}

// Takes the code at the input, whose first pixel would be at pos.
template <int BITS>
static RLEStep RLECode(RLEState *d, int64_t pos)
{
    const int a = d->v.in[0];
    const int b = d->v.in[1];
    d->v.in += 2;
    if (a != RLE_ESCAPE || b > RLE_DELTA)
        return RLERun<BITS>(d, a, b, pos);
    if (b == RLE_END_OF_LINE) {
        d->c = 0;
        d->r++;
        return RLE_NEXT;
    }
    if (b == RLE_END_OF_BITMAP)
        return RLE_END;
    return RLEDelta(d);
}

// The decoding loop both codings share: codes are taken while the position
// lies below the buffer's end, runs in bulk by the fast path where it can,
// every other code one at a time.
template <int BITS>
static void RLEDecode(FILE *f, unsigned char *buffer, int32_t size, int32_t width,
                      int32_t height)
{
    alignas(64) unsigned char block[RLE_BLOCK];
    unsigned char steps[RLE_BLOCK / 2];
    alignas(16) unsigned char pixels[RLE_STAGE + RLE_SLACK];
    RLEState d = {{block, block, false, block, steps, false},
                  RLEOutputFor(buffer, size, width, height),
                  {0, 0, pixels},
                  size, width, 0, 0};
    const bool clean = !feof(f) && !ferror(f);
    RLEStep step = RLE_NEXT;
    while (step == RLE_NEXT) {
        const int64_t pos = RLEPosition(d.r, d.c, width);
        if (pos >= size)
            break;
        if (d.v.end - d.v.in < RLE_AHEAD && !d.v.ended)
            RLERefill<BITS>(f, &d.v);
        if (d.v.end - d.v.in < 2)
            step = RLE_RAN_OUT;
        else if (pos < 0 || !RLEStageBurst<BITS>(&d, pos))
            step = RLECode<BITS>(&d, pos);
    }
    RLEFlush(d.out, &d.st);
    if (step != RLE_RAN_OUT)
        RLEPutBack(f, d.v, clean);
}

void BMPDecodeRLE8(FILE *f, unsigned char *buffer, int32_t size, int32_t width, int32_t height)
{
    RLEDecode<8>(f, buffer, size, width, height);
}

void BMPDecodeRLE4(FILE *f, unsigned char *buffer, int32_t size, int32_t width, int32_t height)
{
    RLEDecode<4>(f, buffer, size, width, height);
}
