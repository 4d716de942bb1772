// Decoding: the reasons and the size check every decoder shares (no
// decoder library needed here).
#include "decode.h"

#include "bounds.h"

const char *const DECODE_ENDED = "the file ends before the picture does";
const char *const DECODE_NO_MEMORY = "out of memory";

std::string DecodeCheckSize(int64_t width, int64_t height, const DecodeRequest &req)
{
    const std::string why = BoundsPixels(width, height, req.max_pixels);
    return why.empty() || width <= 0 || height <= 0 ? why : why + " (--max-pixels)";
}

int64_t DecodeBytesLeft(FILE *f)
{
    const long at = ftell(f);
    if (at < 0 || fseek(f, 0, SEEK_END) != 0)
        return -1;
    const long end = ftell(f);
    if (fseek(f, at, SEEK_SET) != 0)
        return -1;
    return end < at ? 0 : end - at;  // a position past the end has nothing left
}
