// The PNG decoder, on libspng: every bit depth and colour type, palette and
// tRNS transparency, 16-bit and interlaced pictures, to 8-bit RGBA.
#include <spng.h>

#include "decode.h"

namespace {

std::string PNGReason(int err)
{
    switch (err) {
    case SPNG_IO_EOF:
    case SPNG_EOF:
        return "the file ends before the picture does";
    case SPNG_ESIGNATURE:
        return "not a PNG file (bad signature)";
    case SPNG_ECHUNK_CRC:
        return "a chunk's checksum (CRC) is wrong: the file is damaged";
    default:
        break;
    }
    return std::string("damaged PNG data (") + spng_strerror(err) + ")";
}

}  // namespace

bool DecodePNG(FILE *f, const DecodeRequest &req, PrepPicture *pic, std::string *why)
{
    spng_ctx *ctx = spng_ctx_new(0);
    if (ctx == nullptr) {
        *why = "out of memory";
        return false;
    }
    bool ok = false;
    int err = spng_set_png_file(ctx, f);
    // Chunks other than the picture's own are not kept beyond this bound.
    if (err == 0)
        err = spng_set_chunk_limits(ctx, 1 << 26, 1 << 26);
    spng_ihdr ihdr = {};
    if (err == 0)
        err = spng_get_ihdr(ctx, &ihdr);
    if (err != 0) {
        *why = PNGReason(err);
    } else if (!(*why = DecodeCheckSize(ihdr.width, ihdr.height, req)).empty()) {
        // refused before the pixels are allocated
    } else {
        size_t size = 0;
        err = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
        if (err == 0) {
            try {
                pic->rgba.resize(size);
            } catch (const std::bad_alloc &) {
                err = SPNG_EMEM;
            }
        }
        if (err == 0)
            err = spng_decode_image(ctx, pic->rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
        if (err != 0) {
            *why = err == SPNG_EMEM ? "out of memory" : PNGReason(err);
        } else {
            pic->width = static_cast<int32_t>(ihdr.width);
            pic->height = static_cast<int32_t>(ihdr.height);
            pic->orientation = 1;
            ok = true;
        }
    }
    spng_ctx_free(ctx);
    if (!ok)
        *pic = PrepPicture();
    return ok;
}
