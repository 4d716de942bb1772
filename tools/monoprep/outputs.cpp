// The outputs: the BMP from the pipeline's writer, the XES text from the
// converter's writer, the PNG through libspng's encoder, and the replacing
// write of each.
#include "outputs.h"

#include <spng.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "io/outfile.h"
#include "prep/prep.h"
#include "xes/xes.h"

namespace {

const struct {
    const char *name;
    OutputKind kind;
} output_kinds[] = {{"bmp", OUTPUT_BMP}, {"xes", OUTPUT_XES}, {"png", OUTPUT_PNG}};

// The board as 1-bit grey PNG rows (a 1 white), each pixel scale x scale.
std::vector<uint8_t> OutputPNGRows(const uint8_t *board, int scale)
{
    const size_t width = static_cast<size_t>(XES_WIDTH) * scale;
    const size_t stride = (width + 7) / 8;
    std::vector<uint8_t> rows(stride * XES_HEIGHT * scale, 0);
    for (int y = 0; y < XES_HEIGHT; y++) {
        uint8_t *row = rows.data() + stride * y * scale;
        const uint8_t *in = board + static_cast<size_t>(y) * XES_WIDTH;
        for (size_t x = 0; x < width; x++)
            if (in[x / scale])
                row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        for (int k = 1; k < scale; k++)
            memcpy(row + stride * k, row, stride);
    }
    return rows;
}

bool OutputPNG(const uint8_t *board, int scale, std::vector<uint8_t> *bytes, std::string *why)
{
    const std::vector<uint8_t> rows = OutputPNGRows(board, scale);
    spng_ctx *ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    if (ctx == nullptr) {
        *why = "out of memory";
        return false;
    }
    spng_ihdr ihdr = {};
    ihdr.width = static_cast<uint32_t>(XES_WIDTH * scale);
    ihdr.height = static_cast<uint32_t>(XES_HEIGHT * scale);
    ihdr.bit_depth = 1;
    ihdr.color_type = SPNG_COLOR_TYPE_GRAYSCALE;
    int err = spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    if (err == 0)
        err = spng_set_ihdr(ctx, &ihdr);
    if (err == 0)
        err = spng_encode_image(ctx, rows.data(), rows.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    size_t len = 0;
    void *png = err == 0 ? spng_get_png_buffer(ctx, &len, &err) : nullptr;
    if (png != nullptr) {
        const uint8_t *p = static_cast<const uint8_t *>(png);
        bytes->assign(p, p + len);
        free(png);
    } else {
        *why = std::string("cannot encode the PNG: ") + spng_strerror(err);
    }
    spng_ctx_free(ctx);
    return png != nullptr;
}

}  // namespace

bool OutputKindOfPath(const std::string &path, OutputKind *kind)
{
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    const std::string ext = path.substr(dot + 1);
    for (const auto &k : output_kinds)
        if (strcasecmp(ext.c_str(), k.name) == 0) {
            *kind = k.kind;
            return true;
        }
    return false;
}

bool OutputKindByName(const std::string &name, OutputKind *kind)
{
    for (const auto &k : output_kinds)
        if (name == k.name) {
            *kind = k.kind;
            return true;
        }
    return false;
}

const char *OutputKindName(OutputKind kind)
{
    for (const auto &k : output_kinds)
        if (k.kind == kind)
            return k.name;
    return "";
}

bool OutputBytes(OutputKind kind, const uint8_t *board, int scale, std::vector<uint8_t> *bytes,
                 std::string *why)
{
    switch (kind) {
    case OUTPUT_BMP:
        *bytes = PrepBoardBMP(board);
        return true;
    case OUTPUT_XES: {
        // The board's bytes are the pixels monohex reads from the board's
        // BMP (index 0 black, 1 white), so the text is the one it writes.
        std::vector<char> text(XES_MAX_TEXT);
        const size_t n = FormatXES(text.data(), board, XES_PIXELS, false);
        bytes->assign(text.begin(), text.begin() + static_cast<ptrdiff_t>(n));
        return true;
    }
    case OUTPUT_PNG:
        return OutputPNG(board, scale, bytes, why);
    }
    return false;
}

bool OutputWrite(const std::string &path, const std::vector<uint8_t> &bytes, std::string *why)
{
    int err = 0;
    if (!OutFileWriteAll(path.c_str(), bytes.data(), bytes.size(), &err)) {
        *why = strerror(err);
        return false;
    }
    return true;
}
