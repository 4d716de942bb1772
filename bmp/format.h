// The BMP format's facts, written once: the signature, the header sizes of
// each version, the field offsets, the compression codes and the readers.
#pragma once

#include <cstdint>

// Every BMP file starts with these two bytes (bfType).
constexpr char BMP_SIGNATURE[2] = {'B', 'M'};

// Sizes of the headers. The file header comes first; the info header after
// it opens with its own size (biSize), which tells its version.
enum {
    BMP_FILEHEADER_SIZE = 14,  // BITMAPFILEHEADER
    BMP_COREHEADER_SIZE = 12,  // BITMAPCOREHEADER (OS/2 1.x): 16-bit sizes, no compression
    BMP_OS2_SHORT_SIZE = 16,   // OS/2 2.x headers may stop after the bit count
    BMP_INFOHEADER_SIZE = 40,  // BITMAPINFOHEADER
    BMP_V2_HEADER_SIZE = 52,   // with the red, green and blue masks
    BMP_V3_HEADER_SIZE = 56,   // with the alpha mask as well
    BMP_OS2_HEADER_SIZE = 64,  // OS/2 2.x in full, whose compressions 3 and 4 differ
    BMP_V4_HEADER_SIZE = 108,  // BITMAPV4HEADER: colour space and end points
    BMP_V5_HEADER_SIZE = 124,  // BITMAPV5HEADER: rendering intent and profile
};

// Where the file header's fields lie, from the start of the file.
enum {
    BMP_BF_TYPE = 0,
    BMP_BF_SIZE = 2,
    BMP_BF_RESERVED1 = 6,
    BMP_BF_RESERVED2 = 8,
    BMP_BF_OFFBITS = 10,
};

// Where the info header's fields lie, from the start of the info header.
// A core header holds 16-bit fields instead: width, height, planes and bit
// count at the BMP_BC_* offsets.
enum {
    BMP_BI_SIZE = 0,
    BMP_BI_WIDTH = 4,
    BMP_BI_HEIGHT = 8,
    BMP_BI_PLANES = 12,
    BMP_BI_BITCOUNT = 14,
    BMP_BI_COMPRESSION = 16,
    BMP_BI_SIZEIMAGE = 20,
    BMP_BI_XPELSPERMETER = 24,
    BMP_BI_YPELSPERMETER = 28,
    BMP_BI_CLRUSED = 32,
    BMP_BI_CLRIMPORTANT = 36,
    BMP_BI_MASKS = 40,  // red, green, blue and alpha masks, 4 bytes each (V2 on)
    BMP_BC_WIDTH = 4,
    BMP_BC_HEIGHT = 6,
    BMP_BC_PLANES = 8,
    BMP_BC_BITCOUNT = 10,
};

// biCompression. An OS/2 2.x header gives 3 and 4 meanings of its own.
enum {
    BI_RGB = 0,             // uncompressed
    BI_RLE8 = 1,            // run-length coded, 8 bits a pixel
    BI_RLE4 = 2,            // run-length coded, 4 bits a pixel
    BI_BITFIELDS = 3,       // 16 or 32 bits a pixel through red, green and blue masks
    BI_JPEG = 4,            // the pixel data are a JPEG file
    BI_PNG = 5,             // the pixel data are a PNG file
    BI_ALPHABITFIELDS = 6,  // bit fields with an alpha mask
    BI_OS2_HUFFMAN = 3,     // OS/2 2.x: 1-bit Huffman coding
    BI_OS2_RLE24 = 4,       // OS/2 2.x: 24-bit run-length coding
};

// Colour-table entries: blue, green, red and a reserved byte (RGBQUAD); after
// a core header, blue, green and red only (RGBTRIPLE).
enum {
    BMP_RGBQUAD_SIZE = 4,
    BMP_RGBTRIPLE_SIZE = 3,
};

// Little-endian numbers at p, as every field of the format is stored.
inline uint16_t BMPGet16(const unsigned char *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t BMPGet32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Bytes of pixel data in a row of `width` pixels of `bits` each, and the
// row's stride on disk: rows are padded to a multiple of 4 bytes. For a
// width of at least 0.
inline int64_t BMPRowBytes(int64_t width, int bits)
{
    return (width * bits + 7) / 8;
}

inline int64_t BMPRowStride(int64_t width, int bits)
{
    return (BMPRowBytes(width, bits) + 3) & ~static_cast<int64_t>(3);
}
