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

struct Sink {
    FILE *f;
    int err;  // errno of the failed write, 0 if none
};

void SinkWrite(void *context, void *data, int n)
{
    Sink *s = static_cast<Sink *>(context);
    if (s->err != 0)
        return;
    errno = 0;
    if (fwrite(data, 1, static_cast<size_t>(n), s->f) != static_cast<size_t>(n))
        s->err = errno != 0 ? errno : EIO;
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
    // The PNG goes to a temporary file that replaces `path` once it is
    // whole, so a failed run leaves an old preview as it was.
    OutFile out;
    if (!OutFileOpen(path, &out)) {
        *error = strerror(errno);
        return false;
    }
    const std::vector<unsigned char> grey = Expand(image, scale);
    const int width = XES_WIDTH * scale, height = XES_HEIGHT * scale;
    Sink s = {out.f, 0};
    if (stbi_write_png_to_func(SinkWrite, &s, width, height, 1, grey.data(), width) == 0 ||
        s.err != 0) {
        *error = s.err != 0 ? strerror(s.err) : "out of memory";
        OutFileAbandon(&out);
        return false;
    }
    int err = 0;
    if (!OutFileCommit(&out, &err)) {
        *error = strerror(err);
        return false;
    }
    return true;
}
