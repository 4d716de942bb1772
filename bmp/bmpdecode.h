// The BMP reader for pictures to be prepared: every common kind of BMP to
// 8-bit RGBA, colours looked up in the palette (monohex's LoadBMP keeps the
// indices instead and stays as it is).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bmp.h"  // BI_RGB, BI_RLE8, BI_RLE4 and the header records

// A decoded BMP: width * height pixels of 4 bytes (red, green, blue, alpha;
// alpha straight, 255 opaque), rows top first.
struct BMPPicture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgba;
};

enum {
    BI_BITFIELDS = 3,
    BI_JPEG = 4,
    BI_PNG = 5,
    BI_ALPHABITFIELDS = 6,
};

// Reads a whole BMP file from `f`, positioned at its first byte: the core
// (12-byte), OS/2 2.x and 40- to 124-byte info headers; 1-, 2-, 4- and 8-bit
// palette pictures, uncompressed or BI_RLE8 / BI_RLE4; 16- and 32-bit
// pictures, plain or with bit fields (with alpha where a mask gives it and
// the picture uses it); 24-bit pictures; bottom-up and top-down rows.
// A picture of more than `max_pixels` pixels is refused before anything is
// allocated for it. A file that ends before its last pixel is refused.
// Returns true with *pic filled, or false with *pic empty and the reason in
// plain words in *why. Reads only through `f` (which may be a memory stream),
// never stores outside its buffers.
bool BMPDecodeRGBA(FILE *f, int64_t max_pixels, BMPPicture *pic, std::string *why);
