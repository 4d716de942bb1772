// The preview writer, on libpng. libpng reports errors by longjmp: nothing
// that needs a destructor lives between the setjmp and the end of writing.
#include "xespng.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <vector>

#include "xes/xes.h"

namespace {

struct Sink {
    FILE *f;
    int err;               // errno of the failed write, 0 if none
    char message[128];     // libpng's own message
};

void SinkWrite(png_structp png, png_bytep data, png_size_t n)
{
    Sink *s = static_cast<Sink *>(png_get_io_ptr(png));
    if (fwrite(data, 1, n, s->f) != n) {
        s->err = errno;
        png_error(png, "write failed");
    }
}

void SinkFlush(png_structp png)
{
    Sink *s = static_cast<Sink *>(png_get_io_ptr(png));
    if (fflush(s->f) != 0) {
        s->err = errno;
        png_error(png, "write failed");
    }
}

void SinkError(png_structp png, png_const_charp msg)
{
    Sink *s = static_cast<Sink *>(png_get_error_ptr(png));
    snprintf(s->message, sizeof s->message, "%s", msg);
    png_longjmp(png, 1);
}

void SinkWarning(png_structp, png_const_charp) {}

// Row y of the scaled picture, packed 8 pixels a byte, leftmost in bit 7.
void ScaleRow(const unsigned char *src, int scale, unsigned char *dst)
{
    const int width = XES_WIDTH * scale;
    memset(dst, 0, static_cast<size_t>((width + 7) / 8));
    for (int x = 0; x < width; x++) {
        const int sx = x / scale;
        if ((src[sx / 8] >> (7 - sx % 8)) & 1)
            dst[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
    }
}

// Encodes into the open file; false with s->message or s->err set.
bool Encode(Sink *s, const unsigned char *image, int scale, unsigned char *row)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, s, SinkError, SinkWarning);
    if (png == nullptr) {
        snprintf(s->message, sizeof s->message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        snprintf(s->message, sizeof s->message, "out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, s, SinkWrite, SinkFlush);
    const png_uint_32 width = static_cast<png_uint_32>(XES_WIDTH * scale);
    const png_uint_32 height = static_cast<png_uint_32>(XES_HEIGHT * scale);
    png_set_IHDR(png, info, width, height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < XES_HEIGHT; y++) {
        ScaleRow(image + static_cast<ptrdiff_t>(y) * XES_RECORD_BYTES, scale, row);
        for (int i = 0; i < scale; i++)
            png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool IsRegularFile(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool XESWritePNG(const char *path, const unsigned char *image, int scale, std::string *error)
{
    if (scale < 1 || scale > XES_MAX_SCALE) {
        *error = "scale " + std::to_string(scale) + " is not in 1 to " + std::to_string(XES_MAX_SCALE);
        return false;
    }
    FILE *f = fopen(path, "wb");
    if (f == nullptr) {
        *error = strerror(errno);
        return false;
    }
    std::vector<unsigned char> row(static_cast<size_t>((XES_WIDTH * scale + 7) / 8));
    Sink s = {f, 0, ""};
    bool ok = Encode(&s, image, scale, row.data());
    if (ok && (fflush(f) != 0 || ferror(f))) {
        s.err = errno;
        ok = false;
    }
    if (fclose(f) != 0 && ok) {
        s.err = errno;
        ok = false;
    }
    if (!ok) {
        *error = s.err != 0 ? strerror(s.err) : s.message;
        if (IsRegularFile(path))
            remove(path);
    }
    return ok;
}
