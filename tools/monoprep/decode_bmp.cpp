// The BMP decoder: headers of every common version, the palette, bit fields,
// plain and run-length-coded rows, to the pipeline's RGBA picture.
#include "decode.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include "bmp/bmp.h"  // the run-length decoders
#include "bmp/format.h"
#include "bounds.h"
#include "port/port.h"

namespace {

enum {
    BMP_MAX_PALETTE = 256,
};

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

// The info header as read: its size, and its bytes (0 past the size).
struct BMPInfo {
    uint32_t size = 0;
    unsigned char bytes[BMP_V5_HEADER_SIZE] = {};
    bool core() const { return size == BMP_COREHEADER_SIZE; }
};

// What the headers, masks and palette say about the pixel data.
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

// The file header and the info header, into *info and the size, order, bit
// count and compression of *L.
bool BMPReadHeaders(FILE *f, BMPInfo *info, BMPLayout *L, std::string *why)
{
    unsigned char fh[BMP_FILEHEADER_SIZE] = {};
    unsigned char *ih = info->bytes;
    if (fread(fh, 1, sizeof fh, f) != sizeof fh || fread(ih, 1, 4, f) != 4) {
        *why = DECODE_ENDED;
        return false;
    }
    if (memcmp(fh + BMP_BF_TYPE, BMP_SIGNATURE, sizeof BMP_SIGNATURE) != 0) {
        *why = "not a BMP file";
        return false;
    }
    L->offbits = BMPGet32(fh + BMP_BF_OFFBITS);
    const uint32_t size = BMPGet32(ih + BMP_BI_SIZE);
    if (size != BMP_COREHEADER_SIZE && (size < BMP_OS2_SHORT_SIZE || size > BMP_V5_HEADER_SIZE)) {
        *why = "the info header's size, " + std::to_string(size) + ", is none of a known BMP version";
        return false;
    }
    info->size = size;
    if (fread(ih + 4, 1, size - 4, f) != size - 4) {
        *why = DECODE_ENDED;
        return false;
    }
    int64_t height;
    if (info->core()) {
        L->width = BMPGet16(ih + BMP_BC_WIDTH);
        height = static_cast<int16_t>(BMPGet16(ih + BMP_BC_HEIGHT));
        L->bitcount = BMPGet16(ih + BMP_BC_BITCOUNT);
        L->compression = BI_RGB;
    } else {
        L->width = static_cast<int32_t>(BMPGet32(ih + BMP_BI_WIDTH));
        height = static_cast<int32_t>(BMPGet32(ih + BMP_BI_HEIGHT));
        L->bitcount = BMPGet16(ih + BMP_BI_BITCOUNT);
        L->compression = BMPGet32(ih + BMP_BI_COMPRESSION);
    }
    L->topdown = height < 0;
    L->height = height < 0 ? -height : height;  // in 64 bits: INT32_MIN has a twin here
    return true;
}

// The compressions monoprep reads, with the bit counts each allows.
bool BMPCheckCoding(const BMPInfo &info, const BMPLayout &L, std::string *why)
{
    const uint32_t c = L.compression;
    if (info.size == BMP_OS2_HEADER_SIZE && (c == BI_OS2_HUFFMAN || c == BI_OS2_RLE24)) {
        *why = "an OS/2 BMP with Huffman or 24-bit run-length coding, which monoprep does not read";
        return false;
    }
    switch (c) {
    case BI_RGB:
        break;
    case BI_RLE8:
    case BI_RLE4:
        if (L.bitcount != (c == BI_RLE8 ? 8 : 4)) {
            *why = "a run-length coded BMP of " + std::to_string(L.bitcount) +
                   " bits a pixel, which the coding does not allow";
            return false;
        }
        if (L.topdown) {
            *why = "a run-length coded BMP stored top-down, which the format does not allow";
            return false;
        }
        break;
    case BI_BITFIELDS:
    case BI_ALPHABITFIELDS:
        if (L.bitcount != 16 && L.bitcount != 32) {
            *why = "a BMP with bit fields at " + std::to_string(L.bitcount) +
                   " bits a pixel (16 or 32 expected)";
            return false;
        }
        break;
    case BI_JPEG:
    case BI_PNG:
        *why = std::string("a BMP that holds a ") + (c == BI_JPEG ? "JPEG" : "PNG") +
               " picture, which monoprep does not read: convert the picture itself";
        return false;
    default:
        *why = "a BMP of compression " + std::to_string(c) +
               ", which monoprep does not read (0, 1, 2, 3 and 6 are read)";
        return false;
    }
    const int bc = L.bitcount;
    if (bc != 1 && bc != 2 && bc != 4 && bc != 8 && bc != 16 && bc != 24 && bc != 32) {
        *why = "a BMP of " + std::to_string(bc) + " bits a pixel, which is none of 1, 2, 4, 8, 16, 24, 32";
        return false;
    }
    return true;
}

// The colour masks, red, green, blue and alpha, of bit-field pictures: in
// the header from version 2 on, else in the 12 or 16 bytes after a 40-byte
// header. Read from the stream in that case.
bool BMPFieldMasks(FILE *f, const BMPInfo &info, const BMPLayout &L, uint32_t masks[4],
                   std::string *why)
{
    const int n = L.compression == BI_ALPHABITFIELDS ? 4 : 3;
    if (info.size >= BMP_V2_HEADER_SIZE) {
        for (int i = 0; i < 4; i++)
            masks[i] = BMPGet32(info.bytes + BMP_BI_MASKS + static_cast<ptrdiff_t>(4) * i);
        // A header that ends before the alpha mask's last byte has none.
        if (info.size < BMP_V3_HEADER_SIZE) {
            if (n == 4) {
                *why = "a BMP with alpha bit fields but no alpha mask";
                return false;
            }
            masks[3] = 0;
        }
        return true;
    }
    unsigned char m[16] = {};
    const size_t bytes = static_cast<size_t>(n) * 4;
    if (fread(m, 1, bytes, f) != bytes) {
        *why = DECODE_ENDED;
        return false;
    }
    for (int i = 0; i < n; i++)
        masks[i] = BMPGet32(m + static_cast<ptrdiff_t>(4) * i);
    return true;
}

// The channels of 16- and 32-bit pictures: the bit fields' masks, or the
// format's 5-5-5 and 8-8-8 layouts without them.
bool BMPReadMasks(FILE *f, const BMPInfo &info, BMPLayout *L, std::string *why)
{
    uint32_t masks[4] = {0, 0, 0, 0};
    const bool fields = L->compression == BI_BITFIELDS || L->compression == BI_ALPHABITFIELDS;
    if (fields) {
        if (!BMPFieldMasks(f, info, *L, masks, why))
            return false;
    } else if (L->bitcount == 16) {
        masks[0] = 0x7C00;
        masks[1] = 0x03E0;
        masks[2] = 0x001F;
    } else if (L->bitcount == 32) {
        masks[0] = 0xFF0000;
        masks[1] = 0x00FF00;
        masks[2] = 0x0000FF;
    }
    if (L->bitcount == 16)
        for (uint32_t &m : masks)
            m &= 0xFFFF;
    for (int i = 0; i < 4; i++) {
        if (!BMPMakeChannel(masks[i], &L->ch[i])) {
            *why = "a BMP whose colour bit masks are not contiguous runs of bits";
            return false;
        }
    }
    L->alpha = fields && masks[3] != 0;
    return true;
}

// The palette follows the headers and masks: 3 bytes an entry in a core
// header, else 4 (blue, green, red, unused). Entries the file lacks are
// black, and so is an index past the palette's end.
bool BMPReadPalette(FILE *f, const BMPInfo &info, BMPLayout *L, std::string *why)
{
    L->colors = 0;
    memset(L->palette, 0, sizeof L->palette);
    for (auto &e : L->palette)
        e[3] = 255;
    if (L->bitcount > 8)
        return true;
    const uint32_t used = info.core() ? 0 : BMPGet32(info.bytes + BMP_BI_CLRUSED);
    int n = 1 << L->bitcount;
    if (used != 0 && used < static_cast<uint32_t>(n))
        n = static_cast<int>(used);
    const size_t entry = info.core() ? BMP_RGBTRIPLE_SIZE : BMP_RGBQUAD_SIZE;
    for (int i = 0; i < n; i++) {
        unsigned char e[BMP_RGBQUAD_SIZE];
        if (fread(e, 1, entry, f) != entry)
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
    return true;
}

// Everything before the pixel data, in the order the file holds it.
bool BMPReadLayout(FILE *f, BMPLayout *L, std::string *why)
{
    BMPInfo info;
    return BMPReadHeaders(f, &info, L, why) && BMPCheckCoding(info, *L, why) &&
           BMPReadMasks(f, info, L, why) && BMPReadPalette(f, info, L, why);
}

// One uncompressed row of `w` pixels to RGBA; true when a pixel's alpha is
// other than 0.
bool BMPConvertRow(const BMPLayout &L, const unsigned char *in, int64_t w, uint8_t *out)
{
    const int bc = L.bitcount;
    bool any_alpha = false;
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
            const uint32_t px = bc == 16 ? BMPGet16(in + 2 * x) : BMPGet32(in + 4 * x);
            out[0] = BMPChannelValue(L.ch[0], px);
            out[1] = BMPChannelValue(L.ch[1], px);
            out[2] = BMPChannelValue(L.ch[2], px);
            out[3] = L.alpha ? BMPChannelValue(L.ch[3], px) : 255;
            any_alpha = any_alpha || out[3] != 0;
        }
    }
    return any_alpha;
}

// Uncompressed rows, row by row into the picture.
bool BMPReadPlain(FILE *f, const BMPLayout &L, PrepPicture *pic, std::string *why)
{
    const int64_t w = L.width, h = L.height;
    std::vector<unsigned char> row(static_cast<size_t>(BMPRowStride(w, L.bitcount)));
    bool any_alpha = false;
    for (int64_t r = 0; r < h; r++) {
        if (fread(row.data(), 1, row.size(), f) != row.size()) {
            *why = DECODE_ENDED;
            return false;
        }
        const int64_t y = L.topdown ? r : h - 1 - r;
        any_alpha = BMPConvertRow(L, row.data(), w, pic->rgba.data() + y * w * 4) || any_alpha;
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
bool BMPReadRLE(FILE *f, const BMPLayout &L, PrepPicture *pic, std::string *why)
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
        *why = DECODE_ENDED;
        return false;
    }
    for (int64_t i = 0; i < n; i++)
        memcpy(pic->rgba.data() + i * 4, L.palette[index[static_cast<size_t>(i)]], 4);
    return true;
}

}  // namespace

bool DecodeBMP(FILE *f, const DecodeRequest &req, PrepPicture *pic, std::string *why)
{
    *pic = PrepPicture();
    BMPLayout L;
    if (!BMPReadLayout(f, &L, why))
        return false;
    *why = DecodeCheckSize(L.width, L.height, req);
    if (!why->empty())
        return false;
    if (PortSeek(f, L.offbits, SEEK_SET) != 0) {
        *why = "the pixel data's offset lies outside the file";
        return false;
    }
    // The pixel data's least length, before a picture is allocated for it.
    const int64_t left = DecodeBytesLeft(f);
    if (left >= 0 && !(*why = BoundsBMP(L.width, L.height, L.bitcount, L.compression, left)).empty())
        return false;
    bool ok;
    try {
        pic->rgba.resize(static_cast<size_t>(L.width * L.height * 4));
        ok = L.compression == BI_RLE8 || L.compression == BI_RLE4 ? BMPReadRLE(f, L, pic, why)
                                                                  : BMPReadPlain(f, L, pic, why);
    } catch (const std::bad_alloc &) {
        *why = DECODE_NO_MEMORY;
        ok = false;
    }
    if (!ok) {
        *pic = PrepPicture();
        return false;
    }
    pic->width = static_cast<int32_t>(L.width);
    pic->height = static_cast<int32_t>(L.height);
    return true;
}
