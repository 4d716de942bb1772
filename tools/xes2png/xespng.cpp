// The preview writer, on stb_image_write (Debian: libstb-dev): one header of
// plain C, the same on every platform, so the PNG has the same bytes
// wherever xes2png runs. It encodes 8-bit grey from a picture in memory.
#include "xespng.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "io/outfile.h"
#include "xes/xes.h"

#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace {

// stb_image_write hands the encoded PNG over in pieces; they are collected
// in memory and written in one piece.
void Collect(void *context, void *data, int n)
{
    const unsigned char *p = static_cast<const unsigned char *>(data);
    if (n > 0)
        static_cast<std::vector<unsigned char> *>(context)->insert(
            static_cast<std::vector<unsigned char> *>(context)->end(), p, p + n);
}

// The scaled picture, one byte a pixel: 255 for a 1 bit, 0 for a 0 bit.
std::vector<unsigned char> Expand(const unsigned char *image, int scale)
{
    const size_t width = static_cast<size_t>(XES_WIDTH) * scale;
    std::vector<unsigned char> grey(width * XES_HEIGHT * scale);
    for (int y = 0; y < XES_HEIGHT; y++) {
        unsigned char *row = grey.data() + static_cast<size_t>(y) * scale * width;
        const unsigned char *src = image + static_cast<ptrdiff_t>(y) * XES_RECORD_BYTES;
        for (size_t x = 0; x < width; x++) {
            const size_t sx = x / scale;
            row[x] = ((src[sx / 8] >> (7 - sx % 8)) & 1) != 0 ? 255 : 0;
        }
        for (int i = 1; i < scale; i++)
            memcpy(row + i * width, row, width);
    }
    return grey;
}

}  // namespace

bool XESWritePNG(const char *path, const unsigned char *image, int scale, std::string *error)
{
    if (scale < 1 || scale > XES_MAX_SCALE) {
        *error = "scale " + std::to_string(scale) + " is not in 1 to " + std::to_string(XES_MAX_SCALE);
        return false;
    }
    const std::vector<unsigned char> grey = Expand(image, scale);
    const int width = XES_WIDTH * scale, height = XES_HEIGHT * scale;
    std::vector<unsigned char> png;
    if (stbi_write_png_to_func(Collect, &png, width, height, 1, grey.data(), width) == 0) {
        *error = "out of memory";
        return false;
    }
    // The PNG goes to a temporary file that replaces `path` once it is
    // whole, so a failed run leaves an old preview as it was.
    int err = 0;
    if (!OutFileWriteAll(path, png.data(), png.size(), &err)) {
        *error = strerror(err);
        return false;
    }
    return true;
}
