// Run-length decoders for BI_RLE8 and BI_RLE4 pixel data: two-byte codes,
// encoded and absolute runs, end of line, end of bitmap and delta.
#include "bmp.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Codes start at even offsets of the block: the stream starts with one,
// every code is an even number of bytes long, and a refill moves the first
// code not taken to the front. Beside the block, for each even offset, the
// length in 2-byte units of the code that would start there, if it were a
// run: 1 for an encoded run, 1 plus its bytes and pad for an absolute one;
// 0 for an end of line, end of bitmap or delta.
// They are worked out for a whole block at once, 16 at a time, none waiting
// for another; the burst below then moves from code to code with one load,
// where working out each length from the code's bytes would add its steps to
// the chain of dependent instructions that sets the pace.
struct RLEInput {
    const unsigned char *in;   // the next byte of the stream
    const unsigned char *end;  // the end of the bytes read so far
    bool ended;                // the stream has no more bytes
    const unsigned char *block;
    unsigned char *steps;      // RLE_BLOCK / 2 code lengths in 2-byte units
    bool encoded;              // the next burst expects encoded runs (RLEBurst)
};

// The length in 2-byte units of a code (a, b) as above: an absolute run of
// b pixels takes b bytes (RLE8) or (b + 1) / 2 (RLE4), padded to an even
// count.
template <int BITS>
static inline unsigned RLEUnits(unsigned a, unsigned b)
{
    if (a != 0)
        return 1;
    return b < 3 ? 0 : 1 + (BITS == 8 ? (b + 1) / 2 : (b + 3) / 4);
}

template <int BITS>
static void RLESteps(const unsigned char *block, unsigned char *steps, size_t n)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i one = _mm_set1_epi16(1), three = _mm_set1_epi16(3);
    const __m128i low8 = _mm_set1_epi16(0xFF), zero = _mm_setzero_si128();
    // 8 codes: each one's two bytes are a 16-bit lane, a in the low byte.
    auto units8 = [&](const unsigned char *p) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i a0 = _mm_cmpeq_epi16(_mm_and_si128(x, low8), zero);
        const __m128i b = _mm_srli_epi16(x, 8);
        const __m128i data = BITS == 8 ? _mm_srli_epi16(_mm_add_epi16(b, one), 1)
                                       : _mm_srli_epi16(_mm_add_epi16(b, three), 2);
        const __m128i units = _mm_add_epi16(one, _mm_and_si128(data, a0));
        const __m128i other = _mm_and_si128(a0, _mm_cmplt_epi16(b, three));
        return _mm_andnot_si128(other, units);
    };
    for (; 2 * i + 32 <= n; i += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(steps + i),
                         _mm_packus_epi16(units8(block + 2 * i), units8(block + 2 * i + 16)));
#endif
    for (; 2 * i + 1 < n; i++)
        steps[i] = static_cast<unsigned char>(RLEUnits<BITS>(block[2 * i], block[2 * i + 1]));
}

// Moves the bytes not yet taken to the front of the block and fills the
// rest.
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
        fseeko(f, -static_cast<off_t>(v.end - v.in), SEEK_CUR);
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
// starts before the buffer), when the stage is full, and at the end. In the stage a run is written with
// whole 16-byte stores that may pass its end; the next run overwrites the
// surplus, and the surplus is never copied. A busy picture's runs are a few
// pixels long, each of a different length, and the stores then cost less
// than the branches and calls of an exact fill.
enum {
    RLE_STAGE = 16384,
    RLE_SLACK = 255 + 16,  // the longest run and the surplus of its last store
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
// buffer) is staged, n pixels long.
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

// Each byte value sixteen times: the bytes an encoded run's pixels come
// from, read as an absolute run's bytes are.
using RLERepeats = std::array<std::array<unsigned char, 16>, 256>;

static constexpr RLERepeats RLEMakeRepeats()
{
    RLERepeats t{};
    for (int v = 0; v < 256; v++)
        for (int k = 0; k < 16; k++)
            t[v][k] = static_cast<unsigned char>(v);
    return t;
}

static constexpr RLERepeats rlerepeats = RLEMakeRepeats();

// Pixel k of a run's bytes: byte k for RLE8; for RLE4 the high nibble of
// byte k / 2 when k is even, the low nibble when k is odd.
template <int BITS>
static inline unsigned char RLEPixel(const unsigned char *bytes, int64_t k)
{
    if (BITS == 8)
        return bytes[k];
    const unsigned char v = bytes[k >> 1];
    return (k & 1) ? (v & 0x0F) : (v >> 4);
}

// Pixels 0 to 15 of the bytes at src into dst: 16 bytes for RLE8, the
// nibbles of 8 bytes for RLE4.
template <int BITS>
static inline void RLEPut16(unsigned char *dst, const unsigned char *src)
{
    if (BITS == 8) {
        memcpy(dst, src, 16);
        return;
    }
#if defined(__SSE2__)
    // Each byte's high nibble, then its low nibble: the two interleaved.
    long long x;
    memcpy(&x, src, 8);
    const __m128i v = _mm_cvtsi64_si128(x);
    const __m128i low4 = _mm_set1_epi8(0x0F);
    const __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), low4);
    const __m128i lo = _mm_and_si128(v, low4);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_unpacklo_epi8(hi, lo));
#else
    for (int k = 0; k < 16; k++)
        dst[k] = RLEPixel<BITS>(src, k);
#endif
}

// Takes the run (encoded, or absolute of 3 and more pixels) at code q of
// the block into d, moving q and d past it; false, with nothing taken, for
// an end of line, end of bitmap or delta, and for a run longer than the
// room left before dend.
//
// No branch here depends on the kind of run: a busy picture mixes short
// encoded and absolute runs at random, and a mispredicted branch a code
// would cost more than the rest of the work. Both kinds are one 16-byte
// store from bytes chosen by a select, the stream's own for an absolute
// run and the value repeated for an encoded one; only runs over 16 pixels
// loop.
template <int BITS>
static inline bool RLETake(const unsigned char *block, const unsigned char *steps, size_t *q,
                           unsigned char **d, const unsigned char *dend)
{
    const size_t units = steps[*q];
    const size_t a = block[2 * *q], b = block[2 * *q + 1];
    // All ones for an absolute run, all zeros for an encoded one. The
    // choices are made with it in plain arithmetic, which the compiler keeps
    // as it is, where it turns a conditional into a branch.
    const size_t absolute = static_cast<size_t>(0) - (a == 0);
    const size_t len = a | (b & absolute);
    if ((units == 0) | (len > static_cast<size_t>(dend - *d)))
        return false;
    const uintptr_t repeat = reinterpret_cast<uintptr_t>(rlerepeats[b].data());
    const uintptr_t own = reinterpret_cast<uintptr_t>(block + 2 * *q + 2);
    const unsigned char *src =
        reinterpret_cast<const unsigned char *>(repeat ^ ((repeat ^ own) & absolute));
#if defined(__SSE2__)
    if (BITS == 8) {
        // Both candidates loaded at once and blended: neither load waits
        // for the select.
        const __m128i m = _mm_set1_epi8(static_cast<char>(absolute));
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(block + 2 * *q + 2));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rlerepeats[b].data()));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(*d),
                         _mm_or_si128(_mm_and_si128(m, x), _mm_andnot_si128(m, y)));
    } else
#endif
        RLEPut16<BITS>(*d, src);
    if (len > 16) {
        const size_t step = 16 * BITS / 8 & absolute;
        for (size_t k = 16; k < len; k += 16)
            RLEPut16<BITS>(*d + k, src + k / 16 * step);
    }
    *d += len;
    *q += units;
    return true;
}

// Stages the runs that start at v->in and follow one another into dst, at
// most `room` pixels in all; stops where RLETake does, or when fewer than
// RLE_AHEAD bytes are left. Returns the pixels staged and moves v->in past
// the codes taken.
//
// Most pictures' codes are nearly all encoded runs. Where the last burst
// found so, this one takes encoded runs in a loop of its own, with one test
// of the kind that is nearly always right and no table; other codes go
// through RLETake one at a time. Elsewhere every code goes through RLETake.
template <int BITS>
static inline int64_t RLEBurst(RLEInput *v, unsigned char *dst, int64_t room)
{
    if (v->end - v->in < RLE_AHEAD)
        return 0;
    const unsigned char *block = v->block, *steps = v->steps;
    // Codes are taken while 2 * q + RLE_AHEAD <= end - block.
    size_t q = static_cast<size_t>(v->in - block) / 2;
    const size_t first = q;
    const size_t last = static_cast<size_t>(v->end - block - RLE_AHEAD) / 2;
    unsigned char *d = dst;
    unsigned char *const dend = dst + room;
    size_t codes = 0;
    if (v->encoded) {
        while (q <= last) {
            const size_t from = q;
            while (q <= last) {
                const size_t a = block[2 * q];
                if (a == 0 || a > static_cast<size_t>(dend - d))
                    break;
                const unsigned char *src = rlerepeats[block[2 * q + 1]].data();
                RLEPut16<BITS>(d, src);
                for (size_t k = 16; k < a; k += 16)
                    RLEPut16<BITS>(d + k, src);
                d += a;
                q++;
            }
            codes += q - from;
            if (q > last || !RLETake<BITS>(block, steps, &q, &d, dend))
                break;
            codes++;
        }
    } else {
        while (q <= last && RLETake<BITS>(block, steps, &q, &d, dend))
            codes++;
    }
    // The next burst expects encoded runs when the bytes of absolute runs
    // took fewer 2-byte units than a quarter of the codes: few codes were
    // absolute runs, and a mispredicted test now and then costs less than
    // the select on every code. (Each code's own bytes are 1 unit; the units
    // past them are the absolute runs' bytes.)
    if (codes >= 64)
        v->encoded = 4 * (q - first - codes) < codes;
    v->in = block + 2 * q;
    return d - dst;
}

// The decoding loop both codings share. They differ only in what a code's
// bytes mean: an encoded run's value B is one pixel for RLE8 and a pair of
// nibbles for RLE4, an absolute run of B pixels takes B bytes or (B + 1) / 2,
// and the pad byte after it keeps an even number of bytes either way.
template <int BITS>
static void RLEDecode(FILE *f, unsigned char *buffer, int32_t size, int32_t width,
                      int32_t height)
{
    const int64_t rows = static_cast<int64_t>(width) * height;
    RLEOutput out = {buffer, 0, width, height};
    if (width >= 1 && height >= 2 && rows <= size)
        out.flipped = rows;
    alignas(64) unsigned char block[RLE_BLOCK];
    unsigned char steps[RLE_BLOCK / 2];
    alignas(16) unsigned char pixels[RLE_STAGE + RLE_SLACK];
    RLEInput v = {block, block, false, block, steps, false};
    RLEStage st = {0, 0, pixels};
    const bool clean = !feof(f) && !ferror(f);
    bool ran_out = false;
    int64_t r = 0, c = 0;
    int64_t pos;
    while ((pos = RLEPosition(r, c, width)) < size) {
        if (v.end - v.in < RLE_AHEAD && !v.ended)
            RLERefill<BITS>(f, &v);
        if (v.end - v.in < 2) {
            ran_out = true;
            break;
        }
        if (pos >= 0) {
            unsigned char *dst = RLEStageAt(out, &st, pos, 0);
            const int64_t room = RLE_STAGE + 255 - st.n < size - pos ? RLE_STAGE + 255 - st.n
                                                                     : size - pos;
            const int64_t n = RLEBurst<BITS>(&v, dst, room);
            if (n > 0) {
                st.n += n;
                c += n;
                continue;
            }
        }
        const int a = v.in[0];
        const int b = v.in[1];
        v.in += 2;
        if (a == 0 && b == 0) {
            c = 0;
            r++;
        } else if (a == 0 && b == 1) {
            break;
        } else if (a == 0 && b == 2) {
            if (v.end - v.in < 2) {
                ran_out = true;
                break;
            }
            c += v.in[0];
            r += v.in[1];
            v.in += 2;
        } else {
            // A run the burst left: one the buffer cuts, one from a negative
            // position, or one in the last bytes of the stream, which may
            // end inside it. Its pixels inside the buffer are staged one by
            // one; those outside are dropped.
            const bool absolute = a == 0;
            const int64_t len = absolute ? b : a;
            const int64_t want = absolute ? (BITS == 8 ? b : (b + 1) / 2) : 0;
            const int64_t got = v.end - v.in < want ? v.end - v.in : want;
            const unsigned char *src = absolute ? v.in : rlerepeats[b].data();
            const int64_t n = got < want ? got * (8 / BITS) : len;
            const int64_t first = pos < 0 ? 0 : pos;
            const int64_t last = pos + n > size ? size : pos + n;
            if (first < last) {
                unsigned char *dst = RLEStageAt(out, &st, first, last - first);
                for (int64_t i = first; i < last; i++)
                    dst[i - first] = RLEPixel<BITS>(src, absolute ? i - pos : (i - pos) & 15);
            }
            v.in += got;
            if (got < want) {
                ran_out = true;
                break;
            }
            c += len;
            if (want & 1) {
                if (v.in == v.end) {
                    ran_out = true;
                    break;
                }
                v.in++;
            }
        }
    }
    RLEFlush(out, &st);
    if (!ran_out)
        RLEPutBack(f, v, clean);
}

void BMPDecodeRLE8(FILE *f, unsigned char *buffer, int32_t size, int32_t width, int32_t height)
{
    RLEDecode<8>(f, buffer, size, width, height);
}

void BMPDecodeRLE4(FILE *f, unsigned char *buffer, int32_t size, int32_t width, int32_t height)
{
    RLEDecode<4>(f, buffer, size, width, height);
}
