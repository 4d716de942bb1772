// The preview writer: the PNG signature and its IHDR, IDAT and IEND chunks
// written here, the pixel rows deflated and the chunks' CRCs computed by zlib.
#include "preview.h"

#include <zlib.h>

#include <cstring>
#include <new>

namespace {

const unsigned char PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

enum {
    PNG_DEPTH_1 = 1,
    PNG_GREYSCALE = 0,  // colour type
    PNG_FILTER_NONE = 0,
};

void Put32(std::vector<uint8_t> *out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out->push_back(static_cast<uint8_t>(v >> shift));
}

// One chunk: length, type, data, and the CRC of type and data.
void PutChunk(std::vector<uint8_t> *out, const char type[4], const std::vector<uint8_t> &data)
{
    Put32(out, static_cast<uint32_t>(data.size()));
    const size_t at = out->size();
    out->insert(out->end(), type, type + 4);
    out->insert(out->end(), data.begin(), data.end());
    uLong crc = crc32(0L, nullptr, 0);
    crc = crc32(crc, out->data() + at, static_cast<uInt>(out->size() - at));
    Put32(out, static_cast<uint32_t>(crc));
}

// A row of the picture `scale` times as wide, after its filter byte: each
// source bit repeated `scale` times, the bits past the last pixel 0.
void ScaleRow(const uint8_t *src, int width, int scale, uint8_t *row, size_t stride)
{
    memset(row, 0, stride);
    row[0] = PNG_FILTER_NONE;
    uint8_t *bits = row + 1;
    const size_t n = static_cast<size_t>(width) * scale;
    for (size_t x = 0; x < n; x++) {
        const size_t sx = x / scale;
        if ((src[sx / 8] >> (7 - sx % 8)) & 1)
            bits[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
}

// Runs deflate over `n` bytes (none for Z_FINISH), appending its output to
// *out. False on a zlib failure (only memory can fail here).
bool Feed(z_stream *z, const uint8_t *data, size_t n, int flush, std::vector<uint8_t> *out)
{
    uint8_t buf[1 << 16];
    z->next_in = const_cast<Bytef *>(data);
    z->avail_in = static_cast<uInt>(n);
    for (;;) {
        z->next_out = buf;
        z->avail_out = sizeof buf;
        const int err = deflate(z, flush);
        out->insert(out->end(), buf, buf + (sizeof buf - z->avail_out));
        if (err == Z_STREAM_END)
            return true;
        if (err != Z_OK && !(err == Z_BUF_ERROR && flush == Z_NO_FLUSH))
            return false;
        if (flush == Z_NO_FLUSH && z->avail_out != 0)
            return true;  // every input byte taken
    }
}

// The zlib stream of the picture's rows, each `scale` times. False when
// zlib runs out of memory.
bool Deflate(const uint8_t *bits, int width, int height, int scale, std::vector<uint8_t> *out)
{
    z_stream z = {};
    // zlib's defaults written out: the bytes depend on these and zlib alone.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    const size_t in_stride = (static_cast<size_t>(width) + 7) / 8;
    const size_t stride = 1 + (static_cast<size_t>(width) * scale + 7) / 8;
    std::vector<uint8_t> row(stride);
    bool ok = true;
    for (int y = 0; y < height && ok; y++) {
        ScaleRow(bits + in_stride * static_cast<size_t>(y), width, scale, row.data(), stride);
        for (int k = 0; k < scale && ok; k++)
            ok = Feed(&z, row.data(), stride, Z_NO_FLUSH, out);
    }
    ok = ok && Feed(&z, nullptr, 0, Z_FINISH, out);
    deflateEnd(&z);
    return ok;
}

}  // namespace

bool PreviewPNG(const uint8_t *bits, int width, int height, int scale, std::vector<uint8_t> *png,
                std::string *why)
{
    png->clear();
    if (scale < 1 || scale > PREVIEW_MAX_SCALE) {
        *why = "scale " + std::to_string(scale) + " is not in 1 to " + std::to_string(PREVIEW_MAX_SCALE);
        return false;
    }
    // A PNG's sides are below 2^31; a row's bytes must fit zlib's counts.
    if (width <= 0 || height <= 0 || width > (1 << 27) / scale || height > (1 << 27) / scale) {
        *why = "a " + std::to_string(width) + " x " + std::to_string(height) +
               " picture has no preview";
        return false;
    }
    try {
        png->assign(PNG_SIGNATURE, PNG_SIGNATURE + sizeof PNG_SIGNATURE);
        std::vector<uint8_t> ihdr;
        Put32(&ihdr, static_cast<uint32_t>(width * scale));
        Put32(&ihdr, static_cast<uint32_t>(height * scale));
        // Bit depth, colour type, then compression, filter method and
        // interlace, each the standard's only or plain choice: 0.
        ihdr.insert(ihdr.end(), {PNG_DEPTH_1, PNG_GREYSCALE, 0, 0, 0});
        PutChunk(png, "IHDR", ihdr);
        std::vector<uint8_t> idat;
        if (!Deflate(bits, width, height, scale, &idat))
            throw std::bad_alloc();
        PutChunk(png, "IDAT", idat);
        PutChunk(png, "IEND", {});
    } catch (const std::bad_alloc &) {
        png->clear();
        *why = "out of memory";
        return false;
    }
    return true;
}
