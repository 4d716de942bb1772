// The preview file: the image's bytes are the board's 1-bit rows as the
// preview writer takes them; the PNG is written through io/outfile.
#include "xespng.h"

#include <cstring>
#include <vector>

#include "io/outfile.h"

bool XESWritePNG(const char *path, const unsigned char *image, int scale, std::string *error)
{
    std::vector<uint8_t> png;
    if (!PreviewPNG(image, XES_WIDTH, XES_HEIGHT, scale, &png, error))
        return false;
    // The PNG goes to a temporary file that replaces `path` once it is
    // whole, so a failed run leaves an old preview as it was.
    int err = 0;
    if (!OutFileWriteAll(path, png.data(), png.size(), &err)) {
        *error = strerror(err);
        return false;
    }
    return true;
}
