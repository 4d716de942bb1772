// The BMP reader for pictures to be prepared: headers of every common
// version, the palette, bit fields, plain and run-length-coded rows, to RGBA.
#include "bmpdecode.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "bmp.h"

namespace {

enum {
    BMP_CORE_HEADER_SIZE = 12,   // BITMAPCOREHEADER (OS/2 1.x)
    BMP_OS2_SHORT_SIZE = 16,     // OS/2 2.x headers may stop after the bit count
    BMP_OS2_HEADER_SIZE = 64,    // OS/2 2.x, whose compressions 3 and 4 differ
    BMP_V2_HEADER_SIZE = 52,     // with the three colour masks
    BMP_V3_HEADER_SIZE = 56,     // with the alpha mask as well
    BMP_MAX_HEADER_SIZE = 124,   // BITMAPV5HEADER
    BMP_MAX_PALETTE = 256,
};

uint32_t U32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t U16(const unsigned char *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// One colour channel given by a bit mask: where its bits start and how many
// there are. An empty mask gives no bits.
struct BMPChannel {
    int shift = 0;
    int bits = 0;
    uint32_t max = 0;  // the mask shifted down: the channel's largest value
};

// False for a mask whose bits are not one run (such a file is damaged).
bool BMPMakeChannel(uint32_t mask, BMPChannel *ch)
{
    *ch = BMPChannel();
    if (mask == 0)
        return true;
    while (!(mask & 1)) {
        mask >>= 1;
        ch->shift++;
    }
    ch->max = mask;
    while (mask & 1) {
        mask >>= 1;
        ch->bits++;
    }
    return mask == 0;
}

// A channel's value in 0..255, rounded.
inline uint8_t BMPChannelValue(const BMPChannel &ch, uint32_t px)
{
    if (ch.bits == 0)
        return 0;
    const uint32_t v = (px >> ch.shift) & ch.max;
    if (ch.bits == 8)
        return static_cast<uint8_t>(v);
    return static_cast<uint8_t>((static_cast<uint64_t>(v) * 255 + ch.max / 2) / ch.max);
}

struct BMPLayout {
    int64_t width, height;  // height positive; topdown tells the order
    bool topdown;
    int bitcount;
    uint32_t compression;
    uint32_t offbits;
    uint8_t palette[BMP_MAX_PALETTE][4];  // R, G, B, 255; black past the entries read
    int colors;                           // palette entries read
    BMPChannel ch[4];                     // R, G, B, A
    bool alpha;                           // the alpha mask is to be used
};

const char *const BMP_ENDED = "the file ends before the picture does";

// Reads the headers, masks and palette; on failure sets *why.
bool BMPReadLayout(FILE *f, BMPLayout *L, std::string *why)
{
    unsigned char fh[BMP_FILEHEADER_SIZE] = {};
    unsigned char ih[BMP_MAX_HEADER_SIZE] = {};
    if (fread(fh, 1, sizeof fh, f) != sizeof fh || fread(ih, 1, 4, f) != 4) {
        *why = BMP_ENDED;
        return false;
    }
    if (fh[0] != 'B' || fh[1] != 'M') {
        *why = "not a BMP file";
        return false;
    }
    L->offbits = U32(fh + 10);
    const uint32_t size = U32(ih);
    if (size != BMP_CORE_HEADER_SIZE && (size < BMP_OS2_SHORT_SIZE || size > BMP_MAX_HEADER_SIZE)) {
        *why = "the info header's size, " + std::to_string(size) + ", is none of a known BMP version";
        return false;
    }
    if (fread(ih + 4, 1, size - 4, f) != size - 4) {
        *why = BMP_ENDED;
        return false;
    }
    const bool core = size == BMP_CORE_HEADER_SIZE;
    int64_t height;
    if (core) {
        L->width = U16(ih + 4);
        height = static_cast<int16_t>(U16(ih + 6));
        L->bitcount = U16(ih + 10);
        L->compression = BI_RGB;
    } else {
        L->width = static_cast<int32_t>(U32(ih + 4));
        height = static_cast<int32_t>(U32(ih + 8));
        L->bitcount = U16(ih + 14);
        L->compression = U32(ih + 16);
    }
    L->topdown = height < 0;
    L->height = height < 0 ? -height : height;  // in 64 bits: INT32_MIN has a twin here
    if (size == BMP_OS2_HEADER_SIZE && (L->compression == 3 || L->compression == 4)) {
        *why = "an OS/2 BMP with Huffman or 24-bit run-length coding, which monoprep does not read";
        return false;
    }
    switch (L->compression) {
    case BI_RGB:
        break;
    case BI_RLE8:
    case BI_RLE4:
        if (L->bitcount != (L->compression == BI_RLE8 ? 8 : 4)) {
            *why = "a run-length coded BMP of " + std::to_string(L->bitcount) +
                   " bits a pixel, which the coding does not allow";
            return false;
        }
        if (L->topdown) {
            *why = "a run-length coded BMP stored top-down, which the format does not allow";
            return false;
        }
        break;
    case BI_BITFIELDS:
    case BI_ALPHABITFIELDS:
        if (L->bitcount != 16 && L->bitcount != 32) {
            *why = "a BMP with bit fields at " + std::to_string(L->bitcount) +
                   " bits a pixel (16 or 32 expected)";
            return false;
        }
        break;
    case BI_JPEG:
    case BI_PNG:
        *why = std::string("a BMP that holds a ") + (L->compression == BI_JPEG ? "JPEG" : "PNG") +
               " picture, which monoprep does not read: convert the picture itself";
        return false;
    default:
        *why = "a BMP of compression " + std::to_string(L->compression) +
               ", which monoprep does not read (0, 1, 2, 3 and 6 are read)";
        return false;
    }
    const int bc = L->bitcount;
    if (bc != 1 && bc != 2 && bc != 4 && bc != 8 && bc != 16 && bc != 24 && bc != 32) {
        *why = "a BMP of " + std::to_string(bc) + " bits a pixel, which is none of 1, 2, 4, 8, 16, 24, 32";
        return false;
    }

    // Bit fields: in the header from version 2 on, else in the 12 or 16
    // bytes after a 40-byte header.
    uint32_t masks[4] = {0, 0, 0, 0};
    const bool fields = L->compression == BI_BITFIELDS || L->compression == BI_ALPHABITFIELDS;
    if (fields) {
        const int n = L->compression == BI_ALPHABITFIELDS ? 4 : 3;
        if (size >= BMP_V2_HEADER_SIZE) {
            for (int i = 0; i < 4; i++)
                masks[i] = U32(ih + 40 + static_cast<ptrdiff_t>(4) * i);
            if (size < BMP_V3_HEADER_SIZE && n == 3)
                masks[3] = 0;
            if (size < BMP_V3_HEADER_SIZE && n == 4) {
                *why = "a BMP with alpha bit fields but no alpha mask";
                return false;
            }
        } else {
            unsigned char m[16] = {};
            const size_t bytes = static_cast<size_t>(n) * 4;
            if (fread(m, 1, bytes, f) != bytes) {
                *why = BMP_ENDED;
                return false;
            }
            for (int i = 0; i < n; i++)
                masks[i] = U32(m + static_cast<ptrdiff_t>(4) * i);
        }
    } else if (bc == 16) {
        masks[0] = 0x7C00;
        masks[1] = 0x03E0;
        masks[2] = 0x001F;
    } else if (bc == 32) {
        masks[0] = 0xFF0000;
        masks[1] = 0x00FF00;
        masks[2] = 0x0000FF;
    }
    if (bc == 16)
        for (uint32_t &m : masks)
            m &= 0xFFFF;
    for (int i = 0; i < 4; i++) {
        if (!BMPMakeChannel(masks[i], &L->ch[i])) {
            *why = "a BMP whose colour bit masks are not contiguous runs of bits";
            return false;
        }
    }
    L->alpha = fields && masks[3] != 0;

    // The palette follows the headers and masks: 3 bytes an entry in a core
    // header, else 4 (blue, green, red, unused). Entries the file lacks are
    // black, and so is an index past the palette's end.
    L->colors = 0;
    memset(L->palette, 0, sizeof L->palette);
    for (auto &e : L->palette)
        e[3] = 255;
    if (bc <= 8) {
        const uint32_t used = core ? 0 : U32(ih + 32);
        int n = 1 << bc;
        if (used != 0 && used < static_cast<uint32_t>(n))
            n = static_cast<int>(used);
        const int entry = core ? 3 : 4;
        for (int i = 0; i < n; i++) {
            unsigned char e[4];
            if (fread(e, 1, static_cast<size_t>(entry), f) != static_cast<size_t>(entry))
                break;
            L->palette[i][0] = e[2];
            L->palette[i][1] = e[1];
            L->palette[i][2] = e[0];
            L->colors = i + 1;
        }
        if (L->colors == 0) {
            *why = "a palette BMP whose palette is missing";
            return false;
        }
    }
    return true;
}

// Uncompressed rows, row by row into the picture.
bool BMPReadPlain(FILE *f, const BMPLayout &L, BMPPicture *pic, std::string *why)
{
    const int64_t w = L.width, h = L.height;
    const int64_t stride = (w * L.bitcount + 31) / 32 * 4;
    std::vector<unsigned char> row(static_cast<size_t>(stride));
    bool any_alpha = false;
    for (int64_t r = 0; r < h; r++) {
        if (fread(row.data(), 1, row.size(), f) != row.size()) {
            *why = BMP_ENDED;
            return false;
        }
        const int64_t y = L.topdown ? r : h - 1 - r;
        uint8_t *out = pic->rgba.data() + y * w * 4;
        const unsigned char *in = row.data();
        const int bc = L.bitcount;
        for (int64_t x = 0; x < w; x++, out += 4) {
            if (bc <= 8) {
                const int per = 8 / bc;
                const int i = (in[x / per] >> ((per - 1 - x % per) * bc)) & ((1 << bc) - 1);
                memcpy(out, L.palette[i], 4);
            } else if (bc == 24) {
                out[0] = in[3 * x + 2];
                out[1] = in[3 * x + 1];
                out[2] = in[3 * x];
                out[3] = 255;
            } else {
                const uint32_t px = bc == 16 ? U16(in + 2 * x) : U32(in + 4 * x);
                out[0] = BMPChannelValue(L.ch[0], px);
                out[1] = BMPChannelValue(L.ch[1], px);
                out[2] = BMPChannelValue(L.ch[2], px);
                out[3] = L.alpha ? BMPChannelValue(L.ch[3], px) : 255;
                any_alpha = any_alpha || out[3] != 0;
            }
        }
    }
    // Many writers give an alpha mask and leave every alpha value 0: such a
    // picture is meant opaque.
    if (L.alpha && !any_alpha)
        for (size_t i = 3; i < pic->rgba.size(); i += 4)
            pic->rgba[i] = 255;
    return true;
}

// Run-length-coded rows through the converter's decoders, which store
// palette indices with the rows put top down; pixels the codes skip keep
// index 0.
bool BMPReadRLE(FILE *f, const BMPLayout &L, BMPPicture *pic, std::string *why)
{
    const int64_t n = L.width * L.height;
    if (n > INT32_MAX) {
        *why = "a run-length coded BMP of more than 2147483647 pixels";
        return false;
    }
    std::vector<unsigned char> index(static_cast<size_t>(n), 0);
    const int32_t w = static_cast<int32_t>(L.width), h = static_cast<int32_t>(L.height);
    if (L.compression == BI_RLE8)
        BMPDecodeRLE8(f, index.data(), static_cast<int32_t>(n), w, h);
    else
        BMPDecodeRLE4(f, index.data(), static_cast<int32_t>(n), w, h);
    // The decoders stop at the end of bitmap or the end of the buffer;
    // running into the end of the file means codes are missing.
    if (feof(f) || ferror(f)) {
        *why = BMP_ENDED;
        return false;
    }
    for (int64_t r = 0; r < L.height; r++) {
        const unsigned char *in = index.data() + r * L.width;
        uint8_t *out = pic->rgba.data() + r * L.width * 4;
        for (int64_t x = 0; x < L.width; x++, out += 4) {
            const int i = in[x];
            memcpy(out, L.palette[i], 4);
        }
    }
    return true;
}

}  // namespace

bool BMPDecodeRGBA(FILE *f, int64_t max_pixels, BMPPicture *pic, std::string *why)
{
    *pic = BMPPicture();
    BMPLayout L;
    if (!BMPReadLayout(f, &L, why))
        return false;
    if (L.width <= 0 || L.height <= 0) {
        *why = "the picture is " + std::to_string(L.width) + " x " + std::to_string(L.height) +
               " pixels: it has no pixels";
        return false;
    }
    if (L.width * L.height > max_pixels) {
        *why = "the picture is " + std::to_string(L.width) + " x " + std::to_string(L.height) +
               " pixels, more than the limit of " + std::to_string(max_pixels) + " (--max-pixels)";
        return false;
    }
    if (fseeko(f, static_cast<off_t>(L.offbits), SEEK_SET) != 0) {
        *why = "the pixel data's offset lies outside the file";
        return false;
    }
    bool ok;
    try {
        pic->rgba.resize(static_cast<size_t>(L.width * L.height * 4));
        ok = L.compression == BI_RLE8 || L.compression == BI_RLE4 ? BMPReadRLE(f, L, pic, why)
                                                                  : BMPReadPlain(f, L, pic, why);
    } catch (const std::bad_alloc &) {
        *why = "out of memory";
        ok = false;
    }
    if (!ok) {
        *pic = BMPPicture();
        return false;
    }
    pic->width = static_cast<int32_t>(L.width);
    pic->height = static_cast<int32_t>(L.height);
    return true;
}
