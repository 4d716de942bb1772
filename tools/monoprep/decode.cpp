// Decoding: the reasons and the size check every decoder shares (no
// decoder library needed here).
#include "decode.h"

const char *const DECODE_ENDED = "the file ends before the picture does";
const char *const DECODE_NO_MEMORY = "out of memory";

std::string DecodeCheckSize(int64_t width, int64_t height, const DecodeRequest &req)
{
    if (width <= 0 || height <= 0)
        return "the picture is " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels: it has no pixels";
    // Both come from 32-bit header fields at most, so the product fits.
    if (width > INT32_MAX || height > INT32_MAX || width * height > req.max_pixels)
        return "the picture is " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels, more than the limit of " + std::to_string(req.max_pixels) +
               " (--max-pixels)";
    return "";
}
