// The board's preview: its 1-bit pixels as a 1-bit greyscale PNG, each
// pixel a scale x scale block; xes2png and monoprep both write it here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum {
    PREVIEW_MAX_SCALE = 16,  // --scale of both programs: 1 to this
};

// The PNG file of a `width` x `height` picture of 1-bit pixels, `bits` its
// rows top first, (width + 7) / 8 bytes a row, bit 7 the leftmost pixel,
// a 1 white and a 0 black (the layout of the board's memory). The PNG is
// 1-bit greyscale, not interlaced, width x scale by height x scale pixels,
// in one IDAT chunk of rows without filters, deflated by zlib at its best
// compression: the same bytes for the same pixels on every platform with
// the same zlib. False with the reason in *why, and *png empty, for a scale
// outside 1 to PREVIEW_MAX_SCALE, a size of 0 or too large for a PNG, or
// when memory runs out.
bool PreviewPNG(const uint8_t *bits, int width, int height, int scale, std::vector<uint8_t> *png,
                std::string *why);
