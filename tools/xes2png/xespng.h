// The preview writer: the frame buffer of an XES image as a PNG file.
#pragma once

#include <string>

#include "xes/xes.h"

enum {
    XES_MAX_SCALE = 8,
};

// Writes the XES_BYTES bytes of `image` (8 pixels a byte, bit 7 leftmost, a
// 1 bit white, a 0 bit black) to `path` as an 8-bit grayscale PNG of
// 576 x 455 pixels times `scale` (1 to XES_MAX_SCALE), each pixel a
// scale x scale block. A regular file (or none) at `path` is replaced whole
// through a temporary file (io/outfile.h). Returns true when the PNG is in
// place; else false with the reason in *error (the system's when it gave
// one), an old file at `path` as it was and no temporary file left.
bool XESWritePNG(const char *path, const unsigned char *image, int scale, std::string *error);
