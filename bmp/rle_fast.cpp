// The run-length decoders' fast path: the table of code lengths, worked out
// a block at a time, and the burst that stores runs with whole 16-byte writes.
#include "bmp/rle_fast.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The length in 2-byte units of the code (a, b), were it a run: an encoded
// run is its two bytes; an absolute run of b pixels takes b bytes (RLE8) or
// (b + 1) / 2 (RLE4) after them, padded to an even count; 0 for b below 3
// after a 0 (end of line, end of bitmap, delta).
template <int BITS>
static inline unsigned RLEUnits(unsigned a, unsigned b)
{
    if (a != 0)
        return 1;
    return b < 3 ? 0 : 1 + (BITS == 8 ? (b + 1) / 2 : (b + 3) / 4);
}

// The lengths are worked out for a whole block at once, 16 at a time, none
// waiting for another; the burst then moves from code to code with one load, where
// working out each length from the code's bytes would add its steps to the
// chain of dependent instructions that sets the pace.
template <int BITS>
void RLESteps(const unsigned char *block, unsigned char *steps, size_t n)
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
        dst[k] = (k & 1) ? (src[k >> 1] & 0x0F) : (src[k >> 1] >> 4);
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

// Most pictures' codes are nearly all encoded runs. Where the last burst
// found so, this one takes encoded runs in a loop of its own, with one test
// of the kind that is nearly always right and no table; other codes go
// through RLETake one at a time. Elsewhere every code goes through RLETake.
template <int BITS>
int64_t RLEBurst(RLEInput *v, unsigned char *dst, int64_t room)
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

template void RLESteps<8>(const unsigned char *, unsigned char *, size_t);
template void RLESteps<4>(const unsigned char *, unsigned char *, size_t);
template int64_t RLEBurst<8>(RLEInput *, unsigned char *, int64_t);
template int64_t RLEBurst<4>(RLEInput *, unsigned char *, int64_t);
