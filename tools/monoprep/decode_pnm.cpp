// The PNM reader: PBM, PGM and PPM, plain (P1, P2, P3) and binary (P4, P5,
// P6), any maximum value from 1 to 65535, comments in the header.
#include <vector>

#include "decode.h"

namespace {

enum {
    PNM_MAX_MAXVAL = 65535,
};

bool PNMSpace(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Skips white space and comments (from '#' to the end of the line); returns
// the first other character, or EOF.
int PNMSkip(FILE *f)
{
    int c = getc(f);
    for (;;) {
        if (c == '#') {
            while (c != EOF && c != '\n' && c != '\r')
                c = getc(f);
        } else if (PNMSpace(c)) {
            c = getc(f);
        } else {
            return c;
        }
    }
}

// A decimal number of the header or of a plain picture's samples. False at
// the end of the file or at a character that is no digit; numbers above
// `limit` are refused with *big set.
bool PNMNumber(FILE *f, int64_t limit, int64_t *value, bool *big)
{
    int c = PNMSkip(f);
    if (c < '0' || c > '9')
        return false;
    int64_t v = 0;
    *big = false;
    while (c >= '0' && c <= '9') {
        if (v <= limit)
            v = v * 10 + (c - '0');
        c = getc(f);
    }
    // The character after a number is white space, a comment or the end;
    // a plain PBM's digits are read one by one, not through here.
    if (c != EOF)
        ungetc(c, f);
    if (v > limit)
        *big = true;
    *value = v;
    return !*big;
}

}  // namespace

bool DecodePNM(FILE *f, const DecodeRequest &req, PrepPicture *pic, std::string *why)
{
    const int p = getc(f), kind = getc(f);
    if (p != 'P' || kind < '1' || kind > '6') {
        *why = "not a PNM file";
        return false;
    }
    const bool plain = kind <= '3';
    const int channels = (kind == '3' || kind == '6') ? 3 : 1;
    const bool bitmap = kind == '1' || kind == '4';
    int64_t width = 0, height = 0, maxval = 1;
    bool big = false;
    if (!PNMNumber(f, INT32_MAX, &width, &big) || !PNMNumber(f, INT32_MAX, &height, &big)) {
        *why = big ? "the header's width or height is too large"
                   : "the header is damaged: no width and height where they belong";
        return false;
    }
    if (!bitmap && !PNMNumber(f, PNM_MAX_MAXVAL, &maxval, &big)) {
        *why = big ? "the header's maximum value is above 65535"
                   : "the header is damaged: no maximum value where it belongs";
        return false;
    }
    if (maxval < 1) {
        *why = "the header's maximum value is 0";
        return false;
    }
    *why = DecodeCheckSize(width, height, req);
    if (!why->empty())
        return false;
    // Exactly one white-space character ends a binary header.
    if (!plain && !PNMSpace(getc(f))) {
        *why = "the header is damaged: no white space before the pixel data";
        return false;
    }

    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    try {
        pic->rgba.resize(w * h * 4);
    } catch (const std::bad_alloc &) {
        *why = "out of memory";
        return false;
    }
    const int bytes = maxval > 255 ? 2 : 1;
    const size_t row_bytes = bitmap ? (w + 7) / 8 : w * static_cast<size_t>(channels * bytes);
    std::vector<uint8_t> row(plain ? 0 : row_bytes);
    // Sample v of 0..maxval to 0..255, rounded; values above maxval are
    // taken as maxval.
    auto scale = [maxval](int64_t v) {
        if (v > maxval)
            v = maxval;
        return static_cast<uint8_t>((v * 255 + maxval / 2) / maxval);
    };
    const char *const ended = "the file ends before the picture does";
    for (size_t y = 0; y < h; y++) {
        uint8_t *out = pic->rgba.data() + y * w * 4;
        if (!plain && fread(row.data(), 1, row_bytes, f) != row_bytes) {
            *why = ended;
            *pic = PrepPicture();
            return false;
        }
        for (size_t x = 0; x < w; x++, out += 4) {
            if (bitmap) {
                int bit;
                if (plain) {
                    const int c = PNMSkip(f);
                    if (c != '0' && c != '1') {
                        *why = c == EOF ? ended : "a plain PBM pixel is neither 0 nor 1";
                        *pic = PrepPicture();
                        return false;
                    }
                    bit = c - '0';
                } else {
                    bit = (row[x / 8] >> (7 - x % 8)) & 1;
                }
                // In PBM a 1 is black.
                out[0] = out[1] = out[2] = bit ? 0 : 255;
            } else {
                uint8_t v[3] = {0, 0, 0};
                for (int c = 0; c < channels; c++) {
                    int64_t s;
                    if (plain) {
                        if (!PNMNumber(f, PNM_MAX_MAXVAL, &s, &big)) {
                            *why = big ? "a sample is above 65535" : feof(f) ? ended : "a sample is no number";
                            *pic = PrepPicture();
                            return false;
                        }
                    } else {
                        const uint8_t *b = row.data() + (x * channels + c) * bytes;
                        s = bytes == 2 ? (b[0] << 8 | b[1]) : b[0];
                    }
                    v[c] = scale(s);
                }
                out[0] = v[0];
                out[1] = v[channels == 3 ? 1 : 0];
                out[2] = v[channels == 3 ? 2 : 0];
            }
            out[3] = 255;
        }
    }
    pic->width = static_cast<int32_t>(width);
    pic->height = static_cast<int32_t>(height);
    pic->orientation = 1;
    return true;
}
