// The least bytes a picture file needs for the size it declares, and the caps
// on what it may ask: monoprep's decoders and the page ask the same. Standard library only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum {
    // Progressive JPEG scans read at most; libjpeg-turbo's guard against
    // files of endless small scans stops at 500 as well. Real files have about 10.
    BOUNDS_MAX_SCANS = 500,
    // Pictures of at most this many pixels (16 MiB of RGBA) are decoded
    // whatever their file's length: coded formats may rightly leave most of
    // such a picture to skip codes or the background.
    BOUNDS_FREE_PIXELS = 1 << 22,
};

// The reason for refusing a `width` x `height` picture, or "": a size of 0,
// or more pixels than `max_pixels`.
std::string BoundsPixels(int64_t width, int64_t height, int64_t max_pixels);

// A Netpbm raster (`kind` '1' to '7', `depth` samples a pixel) in the
// `bytes` after its header: a binary raster has a fixed size, a plain one at
// least a digit and a separator a sample, and a plain PBM (P1) a digit a
// pixel. The reason for refusing it, or "".
std::string BoundsPNM(int kind, int64_t width, int64_t height, int depth, int64_t maxval, int64_t bytes);

// A BMP's pixel data in the `bytes` from its pixel offset to its end: whole
// rows for an uncompressed picture; for a run-length coded one (RLE8, RLE4)
// at most 255 pixels for each 2-byte code, delta and end codes storing
// none, unless the picture has at most BOUNDS_FREE_PIXELS. The reason, or "".
std::string BoundsBMP(int64_t width, int64_t height, int bitcount, uint32_t compression, int64_t bytes);

// A Huffman-coded JPEG of `mcus` MCUs (of `mcu_width` x `mcu_height`
// pixels) in a file of `bytes`: every block of a scan costs at least one
// bit, and the first scan holds a block of every MCU. Arithmetic coding
// has no least cost and is not bound. The reason, or "".
std::string BoundsJPEG(int64_t width, int64_t height, int mcu_width, int mcu_height, bool arithmetic,
                       int64_t bytes);

// A GIF's logical screen in a file of `bytes`: an LZW code of at least 3
// bits gives at most 4096 pixels, unless the screen has at most
// BOUNDS_FREE_PIXELS. The reason, or "".
std::string BoundsGIF(int64_t width, int64_t height, int64_t bytes);

// The page's check of a whole file before the browser decodes it: its
// format by its first bytes, the size its header declares against
// `max_pixels` and against the bounds above, and a JPEG's scans (at most
// BOUNDS_MAX_SCANS). The reason for refusing it in plain words, or "" when
// it may be decoded (also for a format it does not know: the browser
// decides).
std::string BoundsCheckFile(const uint8_t *data, size_t n, int64_t max_pixels);
