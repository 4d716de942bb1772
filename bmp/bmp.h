// monohex's BMP loader: the file and info headers, the header report, the
// pixel buffer, the checks and the run-length decoders (the format's facts: format.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "bmp/format.h"
#include "tools/monoprep/sniff.h"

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

// The loader's checks, by the number its diagnostic names. BMPCheckText
// gives each one's text.
enum {
    BMP_OK = 0,
    BMP_CHECK_OPEN = 86,          // the file cannot be opened or read
    BMP_CHECK_BUFFER = 129,       // no pixel buffer for the size
    BMP_CHECK_RGB24 = 208,        // uncompressed 24-bit data
    BMP_CHECK_BITCOUNT = 211,     // uncompressed data of another bit count
    BMP_CHECK_COMPRESSION = 335,  // a compression other than 0, 1 and 2
};

// The exit status of the loader's stop (LoadBMP).
enum {
    BMP_STOP_STATUS = 2,
};

// The text of a check, "" for a number that is no check.
const char *BMPCheckText(int check);

// Filled by each load; the last load's headers stay here for the run.
extern BMPFileHeader bmfh;
extern BMPInfoHeader bmih;
extern int32_t bmnumcolors;

// The first two colour-table entries, blue, green, red and reserved, as the
// file holds them at offset 14 + biSize. `entries` counts those whose three
// colour bytes lie inside the file: 0 when the info header size is none of
// 40, 52, 56, 108 and 124 (no table known to follow it), when the stream
// cannot seek there, or when the load stopped before it. Filled by each load.
struct BMPPalette {
    unsigned char rgbquad[2][4];
    int entries;
};
extern BMPPalette bmpalette;

// A loaded picture. The buffer holds `size` bytes, one colour-table index a
// pixel, rows top to bottom: pixel (x, y) is at y * width + x. It comes from
// calloc and belongs to the caller (free it, or keep it to the end of the run).
// headerbytes, kind, error and read_failed are filled when a check fails
// too, as far as the load got.
struct BMPImage {
    unsigned char *buffer;
    int32_t width;
    int32_t height;
    int64_t size;
    bool truncated;     // the file ended before the decoder was done
    int headerbytes;    // how many of the 54 header bytes the file held
    SniffFormat kind;   // the format the header bytes announce (Sniff)
    int error;          // check 86: errno of the failed open or read
    bool read_failed;    // check 86: the file opened, but a read failed
};

// The loader core. Reads both headers from `f` (missing bytes read as 0),
// prints the header report on `report` unless it is NULL, allocates the
// zero-filled buffer, decodes the pixel data and puts the rows top to bottom.
// Returns BMP_OK with `img` filled, or the number of the check that failed
// with img->buffer NULL. A read error (not the end of the file) is check 86
// with img->read_failed set. Never exits, never stores outside the buffer.
int BMPReadStream(FILE *f, FILE *report, BMPImage *img);

// As BMPReadStream, opening `path` first; BMP_CHECK_OPEN with img->error
// when it cannot be opened. The file is closed on every path.
int BMPReadFile(const char *path, FILE *report, BMPImage *img);

// The program's loader: BMPReadFile with the report on stdout. It warns on
// stderr of a file that does not start with "BM", and on a failed check it
// prints the diagnostic on stderr and exits with BMP_STOP_STATUS; a
// truncated file gives one warning line on stderr and loads.
unsigned char *LoadBMP(const char *path, int32_t *width, int32_t *height);


// Run-length decoders (BI_RLE8, BI_RLE4). They read codes from `f` while the
// position lies below `size`, storing pixels in the coded order, rows bottom
// first; a pixel outside 0..size-1 is dropped, and the end of the file ends
// decoding. As they store, the first `height` rows of `width` pixels go top
// to bottom: the buffer ends as decoding in file order and then reversing
// the order of those rows would leave it (storing each row in its place
// touches only the rows the stream reaches). With a height below 2, a width
// below 1 or more rows than `size` holds, rows stay in file order. Only the
// pixels the stream codes are written.
void BMPDecodeRLE8(FILE *f, unsigned char *buffer, int32_t size, int32_t width, int32_t height);
void BMPDecodeRLE4(FILE *f, unsigned char *buffer, int32_t size, int32_t width, int32_t height);
