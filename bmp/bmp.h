// BMP reader: the file and info headers, the header report, the pixel buffer,
// the uncompressed and run-length-coded row decoders and the row flip.
#pragma once

#include <cstdint>
#include <cstdio>

// BITMAPFILEHEADER, 14 bytes at offset 0, little-endian on disk.
struct BMPFileHeader {
    unsigned char bfType[2];  // normally "BM"; reported, never checked
    int32_t bfSize;
    int16_t bfReserved1;
    int16_t bfReserved2;
    uint32_t bfOffBits;       // file offset of the pixel data
};

// The first 40 bytes of the info header (BITMAPINFOHEADER), at offset 14.
struct BMPInfoHeader {
    int32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    int16_t biPlanes;
    int16_t biBitCount;
    int32_t biCompression;
    int32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    int32_t biClrUsed;
    int32_t biClrImportant;
};

enum {
    BMP_FILEHEADER_SIZE = 14,
    BMP_INFOHEADER_SIZE = 40,
};

enum {
    BI_RGB = 0,
    BI_RLE8 = 1,
    BI_RLE4 = 2,
};

// The loader's checks, each beside the text its diagnostic names.
enum {
    BMP_OK = 0,
    BMP_CHECK_OPEN = 86,          // "f != NULL"
    BMP_CHECK_BUFFER = 129,       // "buffer != NULL"
    BMP_CHECK_RGB24 = 208,        // "0"
    BMP_CHECK_BITCOUNT = 211,     // "0"
    BMP_CHECK_COMPRESSION = 335,  // "0"
};

// The text of a check, "" for a number that is no check.
const char *BMPCheckText(int check);

// Filled by each load; the last load's headers stay here for the run.
extern BMPFileHeader bmfh;
extern BMPInfoHeader bmih;
extern int32_t bmnumcolors;

// A loaded picture. The buffer holds `size` bytes, one colour-table index a
// pixel, rows top to bottom: pixel (x, y) is at y * width + x. It comes from
// calloc and belongs to the caller (free it, or keep it to the end of the run).
struct BMPImage {
    unsigned char *buffer;
    int32_t width;
    int32_t height;
    int64_t size;
    bool truncated;  // the file ended before the decoder was done
};

// The loader core. Reads both headers from `f` (missing bytes read as 0),
// prints the header report on `report` unless it is NULL, allocates the
// zero-filled buffer, decodes the pixel data and puts the rows top to bottom.
// Returns BMP_OK with `img` filled, or the number of the check that failed
// with img->buffer NULL. Never exits, never stores outside the buffer.
int BMPReadStream(FILE *f, FILE *report, BMPImage *img);

// As BMPReadStream, opening `path` first; BMP_CHECK_OPEN when it cannot be
// opened (errno tells why). The file is closed on every path.
int BMPReadFile(const char *path, FILE *report, BMPImage *img);

// The program's loader: BMPReadFile with the report on stdout. On a failed
// check it prints the diagnostic on stderr and exits with status 2; a
// truncated file gives one warning line on stderr and loads.
unsigned char *LoadBMP(const char *path, int32_t *width, int32_t *height);

// Reverses the order of `height` rows of `width` bytes in place. Does
// nothing for a height below 2 or a width below 1. The loader does not call
// it: its row readers and decoders store each row in its top-down place
// (decoding and then flipping would touch every row, also those a short
// file never reaches).
void BMPBufferFlip(int32_t width, int32_t height, unsigned char *buffer);

// Run-length decoders (BI_RLE8, BI_RLE4). They read codes from `f` while the
// position lies below `size`, storing pixels in the coded order, rows bottom
// first; a pixel outside 0..size-1 is dropped, and the end of the file ends
// decoding. As they store, the first `height` rows of `width` pixels go top
// to bottom: the buffer ends as decoding in file order and then
// BMPBufferFlip(width, height) would leave it. With a height below 2, a
// width below 1 or more rows than `size` holds, rows stay in file order.
// Only the pixels the stream codes are written.
void BMPDecodeRLE8(FILE *f, unsigned char *buffer, int32_t size, int32_t width, int32_t height);
void BMPDecodeRLE4(FILE *f, unsigned char *buffer, int32_t size, int32_t width, int32_t height);
