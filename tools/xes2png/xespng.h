// The preview file: the frame buffer of an XES image through the preview
// writer (tools/preview) to a PNG file that replaces the old one whole.
#pragma once

#include <string>

#include "preview.h"
#include "xes/xes.h"

// Writes the XES_BYTES bytes of `image` (8 pixels a byte, bit 7 leftmost, a
// 1 bit white, a 0 bit black) to `path` as the board's preview: a 1-bit
// greyscale PNG of 576 x 455 pixels times `scale` (1 to PREVIEW_MAX_SCALE),
// each pixel a scale x scale block. A regular file (or none) at `path` is
// replaced whole through a temporary file (io/outfile.h). Returns true when
// the PNG is in place; else false with the reason in *error (the system's
// when it gave one), an old file at `path` as it was and no temporary file
// left.
bool XESWritePNG(const char *path, const unsigned char *image, int scale, std::string *error);
