// Decoding: telling the format by the file's first bytes and the size
// checks every decoder shares (no decoder library needed here).
#include "decode.h"

#include <cstring>

const char *const DECODE_ENDED = "the file ends before the picture does";
const char *const DECODE_NO_MEMORY = "out of memory";

DecodeFormat DecodeSniff(const unsigned char *head, size_t n)
{
    static const unsigned char png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (n >= 8 && memcmp(head, png, 8) == 0)
        return DECODE_PNG;
    if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
        return DECODE_JPEG;
    if (n >= 6 && (memcmp(head, "GIF87a", 6) == 0 || memcmp(head, "GIF89a", 6) == 0))
        return DECODE_GIF;
    if (n >= 12 && memcmp(head, "RIFF", 4) == 0 && memcmp(head + 8, "WEBP", 4) == 0)
        return DECODE_WEBP;
    if (n >= 2 && head[0] == 'B' && head[1] == 'M')
        return DECODE_BMP;
    // "P1" to "P6" and a white-space character (or a comment) after them.
    if (n >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6' &&
        (head[2] == ' ' || head[2] == '\t' || head[2] == '\n' || head[2] == '\r' ||
         head[2] == '\v' || head[2] == '\f' || head[2] == '#'))
        return DECODE_PNM;
    return DECODE_UNKNOWN;
}

const char *DecodeFormatName(DecodeFormat format)
{
    switch (format) {
    case DECODE_PNG: return "PNG";
    case DECODE_JPEG: return "JPEG";
    case DECODE_GIF: return "GIF";
    case DECODE_WEBP: return "WebP";
    case DECODE_BMP: return "BMP";
    case DECODE_PNM: return "PNM";
    case DECODE_UNKNOWN: break;
    }
    return "unknown";
}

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
