// The Netpbm reader: PBM, PGM and PPM, plain (P1 to P3) and binary (P4 to
// P6), and PAM (P7); maximum values from 1 to 65535, comments in the header.
#include <cstring>
#include <vector>

#include "bounds.h"
#include "decode.h"
#include "io/console.h"

namespace {

enum {
    PNM_MAX_MAXVAL = 65535,
    PNM_MAX_DEPTH = 4,        // samples a pixel: grey, alpha, RGB, RGB and alpha
    PNM_MAX_LINE = 256,       // characters of a PAM header line, comments aside
    PNM_SHOWN = 32,           // characters of a header word a message shows
};

// What a header says about the samples that follow it.
struct PNMHeader {
    int64_t width = 0;
    int64_t height = 0;
    int64_t maxval = 1;
    int depth = 1;        // samples a pixel in the file
    bool plain = false;   // P1 to P3: samples as decimal text
    bool bitmap = false;  // P1 and P4: one bit a pixel, 1 for black, rows in whole bytes (P4)
    bool pam = false;     // P7
    bool alpha = false;   // PAM: the last sample of a pixel is its opacity, straight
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
    *big = false;
    if (c < '0' || c > '9')
        return false;
    int64_t v = 0;
    while (c >= '0' && c <= '9') {
        if (v <= limit)
            v = v * 10 + (c - '0');
        c = getc(f);
    }
    // The character after a number is white space, a comment or the end;
    // a plain PBM's digits are read one by one, not through here.
    if (c != EOF)
        ungetc(c, f);
    *big = v > limit;
    *value = v;
    return !*big;
}

// P1 to P6: width, height and (but for a bitmap) the maximum value.
bool PNMReadClassicHeader(FILE *f, int kind, PNMHeader *h, std::string *why)
{
    h->plain = kind <= '3';
    h->bitmap = kind == '1' || kind == '4';
    h->depth = kind == '3' || kind == '6' ? 3 : 1;
    bool big = false;
    if (!PNMNumber(f, INT32_MAX, &h->width, &big) || !PNMNumber(f, INT32_MAX, &h->height, &big)) {
        *why = big ? "the header's width or height is too large"
                   : "the header is damaged: no width and height where they belong";
        return false;
    }
    if (!h->bitmap && !PNMNumber(f, PNM_MAX_MAXVAL, &h->maxval, &big)) {
        *why = big ? "the header's maximum value is above 65535"
                   : "the header is damaged: no maximum value where it belongs";
        return false;
    }
    return true;
}

// Exactly one white-space character ends a binary P4 to P6 header; PAM's
// ENDHDR line is read with its header.
bool PNMReadHeaderEnd(FILE *f, const PNMHeader &h, std::string *why)
{
    if (!h.plain && !h.pam && !PNMSpace(getc(f))) {
        *why = "the header is damaged: no white space before the pixel data";
        return false;
    }
    return true;
}

// One PAM header line without its end, comments and blank lines passed
// over. False at the end of the file or for a line longer than PNM_MAX_LINE.
bool PAMLine(FILE *f, std::string *line)
{
    for (;;) {
        line->clear();
        int c;
        while ((c = getc(f)) != EOF && c != '\n') {
            if (line->size() < PNM_MAX_LINE + 1)
                *line += static_cast<char>(c);
        }
        while (!line->empty() && PNMSpace(static_cast<unsigned char>(line->back())))
            line->pop_back();
        size_t start = 0;
        while (start < line->size() && PNMSpace(static_cast<unsigned char>((*line)[start])))
            start++;
        line->erase(0, start);
        if (!line->empty() && (*line)[0] != '#')
            return line->size() <= PNM_MAX_LINE;
        if (c == EOF)
            return false;
    }
}

// `text` as a whole decimal number from 0 to `limit`.
bool PAMNumber(const std::string &text, int64_t limit, int64_t *value)
{
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *value = std::stoll(text);
    return *value <= limit;
}

// A header word as a message shows it: short, its control characters escaped.
std::string PAMShown(const std::string &word)
{
    return "'" + ConsoleEscape(word.substr(0, PNM_SHOWN)) + (word.size() > PNM_SHOWN ? "...'" : "'");
}

// The tuple types this reader takes, each with its samples a pixel.
struct PAMTuple {
    const char *name;
    int depth;
    bool alpha;
};

const PAMTuple PAM_TUPLES[] = {
    {"BLACKANDWHITE", 1, false},
    {"GRAYSCALE", 1, false},
    {"GRAYSCALE_ALPHA", 2, true},
    {"RGB", 3, false},
    {"RGB_ALPHA", 4, true},
};

// Sets the header's alpha from its tuple type, checking the depth (and for
// BLACKANDWHITE the maximum value) against it. No TUPLTYPE line: the depth
// alone tells, 1 to 4 read as the types above but BLACKANDWHITE.
bool PAMCheckTuple(const std::string &tupltype, PNMHeader *h, std::string *why)
{
    for (const PAMTuple &t : PAM_TUPLES) {
        if (tupltype.empty() ? t.depth != h->depth || strcmp(t.name, "BLACKANDWHITE") == 0
                             : tupltype != t.name)
            continue;
        if (t.depth != h->depth) {
            *why = std::string("the PAM header's DEPTH is ") + std::to_string(h->depth) + ", and " + t.name +
                   " has " + std::to_string(t.depth);
            return false;
        }
        if (strcmp(t.name, "BLACKANDWHITE") == 0 && h->maxval != 1) {
            *why = "the PAM header's MAXVAL is " + std::to_string(h->maxval) + ", and BLACKANDWHITE has 1";
            return false;
        }
        h->alpha = t.alpha;
        return true;
    }
    *why = tupltype.empty() ? "the PAM header's DEPTH is " + std::to_string(h->depth) +
                                  ", and no TUPLTYPE says what its samples are"
                            : "the PAM tuple type " + PAMShown(tupltype) +
                                  " is none of BLACKANDWHITE, GRAYSCALE, GRAYSCALE_ALPHA, RGB and RGB_ALPHA";
    return false;
}

// One "KEYWORD value" line of a PAM header into *h (TUPLTYPE into
// *tupltype); false with *why for a keyword or value it does not take.
bool PAMField(const std::string &line, PNMHeader *h, std::string *tupltype, std::string *why)
{
    const size_t end = line.find_first_of(" \t\v\f\r");
    const std::string key = line.substr(0, end);
    std::string value = end == std::string::npos ? "" : line.substr(line.find_first_not_of(" \t\v\f\r", end));
    int64_t depth = 0;
    bool ok = true;
    if (key == "WIDTH")
        ok = PAMNumber(value, INT32_MAX, &h->width);
    else if (key == "HEIGHT")
        ok = PAMNumber(value, INT32_MAX, &h->height);
    else if (key == "MAXVAL")
        ok = PAMNumber(value, PNM_MAX_MAXVAL, &h->maxval) && h->maxval > 0;
    else if (key == "DEPTH")
        ok = PAMNumber(value, PNM_MAX_DEPTH, &depth) && depth > 0;
    else if (key == "TUPLTYPE")
        *tupltype += (tupltype->empty() ? "" : " ") + value;  // several lines join, as Netpbm reads them
    else {
        *why = "the PAM header holds an unknown line starting " + PAMShown(key);
        return false;
    }
    if (!ok) {
        *why = "the PAM header's " + key + " " + PAMShown(value) + " is no number in its range";
        return false;
    }
    if (key == "DEPTH")
        h->depth = static_cast<int>(depth);
    return true;
}

// P7: "KEYWORD value" lines up to ENDHDR; WIDTH, HEIGHT, DEPTH and MAXVAL
// are needed, TUPLTYPE names the samples.
bool PNMReadPAMHeader(FILE *f, PNMHeader *h, std::string *why)
{
    // The magic's line holds nothing else.
    int c = getc(f);
    while (c == ' ' || c == '\t' || c == '\r')
        c = getc(f);
    if (c == '#') {
        while (c != EOF && c != '\n')
            c = getc(f);
    }
    if (c != '\n') {
        *why = "the PAM header is damaged: the line of P7 holds more";
        return false;
    }
    // Values no line can give stand for a line not seen.
    h->pam = true;
    h->width = h->height = -1;
    h->depth = 0;
    h->maxval = 0;
    std::string line, tupltype;
    for (;;) {
        if (!PAMLine(f, &line)) {
            *why = feof(f) ? DECODE_ENDED
                           : "the PAM header has a line of more than " + std::to_string(PNM_MAX_LINE) +
                                 " characters";
            return false;
        }
        if (line == "ENDHDR")
            break;
        if (!PAMField(line, h, &tupltype, why))
            return false;
    }
    const char *missing = h->width < 0 ? "WIDTH" : h->height < 0 ? "HEIGHT" : h->depth == 0 ? "DEPTH"
                          : h->maxval == 0 ? "MAXVAL" : nullptr;
    if (missing != nullptr) {
        *why = std::string("the PAM header gives no ") + missing;
        return false;
    }
    return PAMCheckTuple(tupltype, h, why);
}

// The magic number and the header after it.
bool PNMReadHeader(FILE *f, PNMHeader *h, std::string *why)
{
    const int p = getc(f), kind = getc(f);
    if (p != 'P' || kind < '1' || kind > '7') {
        *why = "not a PNM file";
        return false;
    }
    if (!(kind == '7' ? PNMReadPAMHeader(f, h, why) : PNMReadClassicHeader(f, kind, h, why)))
        return false;
    if (h->maxval < 1) {
        *why = "the header's maximum value is 0";
        return false;
    }
    return true;
}

// Sample v of 0..maxval to 0..255, rounded; values above maxval are taken
// as maxval.
uint8_t PNMScale(int64_t v, int64_t maxval)
{
    if (v > maxval)
        v = maxval;
    return static_cast<uint8_t>((v * 255 + maxval / 2) / maxval);
}

// One pixel's samples (grey or RGB, then alpha) as RGBA at `out`.
void PNMStorePixel(const PNMHeader &h, const int64_t *s, uint8_t *out)
{
    const int colours = h.depth - (h.alpha ? 1 : 0);
    out[0] = PNMScale(s[0], h.maxval);
    out[1] = colours == 3 ? PNMScale(s[1], h.maxval) : out[0];
    out[2] = colours == 3 ? PNMScale(s[2], h.maxval) : out[0];
    out[3] = h.alpha ? PNMScale(s[h.depth - 1], h.maxval) : 255;
}

// In PBM a 1 is black.
void PNMStoreBit(int bit, uint8_t *out)
{
    out[0] = out[1] = out[2] = bit ? 0 : 255;
    out[3] = 255;
}

// A row of a plain picture (P1 to P3) as RGBA at `out`.
bool PNMReadPlainRow(FILE *f, const PNMHeader &h, uint8_t *out, std::string *why)
{
    for (int64_t x = 0; x < h.width; x++, out += 4) {
        if (h.bitmap) {
            const int c = PNMSkip(f);
            if (c != '0' && c != '1') {
                *why = c == EOF ? DECODE_ENDED : "a plain PBM pixel is neither 0 nor 1";
                return false;
            }
            PNMStoreBit(c - '0', out);
            continue;
        }
        int64_t s[PNM_MAX_DEPTH] = {};
        for (int c = 0; c < h.depth; c++) {
            bool big = false;
            if (!PNMNumber(f, PNM_MAX_MAXVAL, &s[c], &big)) {
                *why = big ? "a sample is above 65535" : feof(f) ? DECODE_ENDED : "a sample is no number";
                return false;
            }
        }
        PNMStorePixel(h, s, out);
    }
    return true;
}

// A row of a binary picture (P4 to P7), read whole into `row`, as RGBA at `out`.
bool PNMReadBinaryRow(FILE *f, const PNMHeader &h, std::vector<uint8_t> *row, uint8_t *out,
                      std::string *why)
{
    if (fread(row->data(), 1, row->size(), f) != row->size()) {
        *why = DECODE_ENDED;
        return false;
    }
    const uint8_t *b = row->data();
    const int bytes = h.maxval > 255 ? 2 : 1;
    for (int64_t x = 0; x < h.width; x++, out += 4) {
        if (h.bitmap) {
            PNMStoreBit((b[x / 8] >> (7 - x % 8)) & 1, out);
            continue;
        }
        int64_t s[PNM_MAX_DEPTH] = {};
        for (int c = 0; c < h.depth; c++, b += bytes)
            s[c] = bytes == 2 ? (b[0] << 8 | b[1]) : b[0];
        PNMStorePixel(h, s, out);
    }
    return true;
}

// The bytes of one binary row.
size_t PNMRowBytes(const PNMHeader &h)
{
    const size_t w = static_cast<size_t>(h.width);
    return h.bitmap ? (w + 7) / 8 : w * static_cast<size_t>(h.depth) * (h.maxval > 255 ? 2 : 1);
}

// Every row of the picture into pic->rgba, which holds width x height pixels.
bool PNMReadRows(FILE *f, const PNMHeader &h, PrepPicture *pic, std::string *why)
{
    std::vector<uint8_t> row;
    try {
        pic->rgba.resize(static_cast<size_t>(h.width) * static_cast<size_t>(h.height) * 4);
        row.resize(h.plain ? 0 : PNMRowBytes(h));
    } catch (const std::bad_alloc &) {
        *why = DECODE_NO_MEMORY;
        return false;
    }
    const size_t stride = static_cast<size_t>(h.width) * 4;
    for (int64_t y = 0; y < h.height; y++) {
        uint8_t *out = pic->rgba.data() + static_cast<size_t>(y) * stride;
        if (!(h.plain ? PNMReadPlainRow(f, h, out, why) : PNMReadBinaryRow(f, h, &row, out, why)))
            return false;
    }
    return true;
}

}  // namespace

bool DecodePNM(FILE *f, const DecodeRequest &req, PrepPicture *pic, std::string *why)
{
    *pic = PrepPicture();
    PNMHeader h;
    if (!PNMReadHeader(f, &h, why))
        return false;
    *why = DecodeCheckSize(h.width, h.height, req);
    if (!why->empty() || !PNMReadHeaderEnd(f, h, why))
        return false;
    // The raster's least length, before a picture is allocated for it.
    const int64_t left = DecodeBytesLeft(f);
    const int kind = h.pam ? '7' : h.plain ? (h.bitmap ? '1' : '2') : h.bitmap ? '4' : '5';
    if (left >= 0 && !(*why = BoundsPNM(kind, h.width, h.height, h.depth, h.maxval, left)).empty())
        return false;
    if (!PNMReadRows(f, h, pic, why)) {
        *pic = PrepPicture();
        return false;
    }
    pic->width = static_cast<int32_t>(h.width);
    pic->height = static_cast<int32_t>(h.height);
    pic->orientation = 1;
    return true;
}
