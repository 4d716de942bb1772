// The PNG decoder, on libspng: every bit depth and colour type, palette and
// tRNS transparency, 16-bit and interlaced pictures, to 8-bit RGBA.
// A picture far larger than the board needs is shrunk row by row while it is
// decoded (prep/shrink.h), as a JPEG is decoded at a reduced DCT scale; its
// CRCs are checked and its rows relayed on threads of their own
// (decode_png_relay.h).
#include <spng.h>

#include <thread>

#include "decode.h"
#include "decode_png_relay.h"
#include "prep/shrink.h"

namespace {

std::string PNGReason(int err)
{
    switch (err) {
    case SPNG_IO_EOF:
    case SPNG_EOF:
        return DECODE_ENDED;
    case SPNG_ESIGNATURE:
        return "not a PNG file (bad signature)";
    case SPNG_ECHUNK_CRC:
        return "a chunk's checksum (CRC) is wrong: the file is damaged";
    case SPNG_EMEM:
        return DECODE_NO_MEMORY;
    default:
        break;
    }
    return std::string("damaged PNG data (") + spng_strerror(err) + ")";
}

// Decodes rows one block row at a time, which a second thread shrinks
// meanwhile: only 2 k rows of the full picture are held at once.
int PNGDecodeShrunk(spng_ctx *ctx, const spng_ihdr &ihdr, int k, PrepPicture *pic)
{
    PrepShrinker shrink;
    if (!shrink.Start(static_cast<int32_t>(ihdr.width), static_cast<int32_t>(ihdr.height), k))
        return SPNG_EMEM;
    // 8-bit RGB without tRNS, the common kind of photo, is taken as it is
    // stored: libspng then only undoes the row filters.
    spng_trns trns;
    const bool rgb = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR && ihdr.bit_depth == 8 &&
                     spng_get_trns(ctx, &trns) == SPNG_ECHUNKAVAIL;
    PNGRowRelay relay(static_cast<size_t>(ihdr.width) * (rgb ? 3 : 4), k, rgb);
    std::thread worker([&] { relay.Drain(&shrink); });
    int err = spng_decode_image(ctx, nullptr, 0, rgb ? SPNG_FMT_PNG : SPNG_FMT_RGBA8,
                                SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
    while (err == 0) {
        uint8_t *rows = relay.Fill();
        int n = 0;
        while (n < k && err == 0) {
            err = spng_decode_row(ctx, rows + relay.RowBytes() * static_cast<size_t>(n), relay.RowBytes());
            if (err == 0 || err == SPNG_EOI)
                n++;
        }
        if (n > 0)
            relay.Hand(n);
    }
    relay.Fill();
    relay.Hand(0);
    worker.join();
    if (err != SPNG_EOI)
        return err;
    *pic = shrink.Finish();
    return 0;
}

// Decodes the whole picture at once (interlaced pictures come in passes),
// shrinking it afterwards when k > 1.
int PNGDecodeWhole(spng_ctx *ctx, const spng_ihdr &ihdr, int k, PrepPicture *pic)
{
    size_t size = 0;
    int err = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
    if (err != 0)
        return err;
    pic->rgba.resize(size);
    err = spng_decode_image(ctx, pic->rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
    if (err != 0)
        return err;
    pic->width = static_cast<int32_t>(ihdr.width);
    pic->height = static_cast<int32_t>(ihdr.height);
    if (k > 1) {
        PrepPicture small;
        if (!PrepShrink(*pic, k, &small))
            return SPNG_EMEM;
        *pic = std::move(small);
    }
    return 0;
}

}  // namespace

bool DecodePNG(FILE *f, const DecodeRequest &req, PrepPicture *pic, std::string *why)
{
    spng_ctx *ctx = spng_ctx_new(0);
    if (ctx == nullptr) {
        *why = DECODE_NO_MEMORY;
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
        // PNG carries no orientation of its own here; the page shrinks a PNG
        // by the same rule, so both give the same bytes.
        const int k = req.options == nullptr ? 1 : PrepShrinkFactorFor(ihdr.width, ihdr.height, *req.options);
        PNGCRCCheck crc;
        const bool shrunk = k > 1 && ihdr.interlace_method == 0;
        if (shrunk && crc.Start(fileno(f)))
            err = spng_set_crc_action(ctx, SPNG_CRC_USE, SPNG_CRC_DISCARD);
        if (err == 0) {
            try {
                err = shrunk ? PNGDecodeShrunk(ctx, ihdr, k, pic) : PNGDecodeWhole(ctx, ihdr, k, pic);
            } catch (const std::bad_alloc &) {
                err = SPNG_EMEM;
            }
        }
        if (crc.Bad())
            err = SPNG_ECHUNK_CRC;
        if (err != 0) {
            *why = PNGReason(err);
        } else {
            pic->orientation = 1;
            ok = true;
        }
    }
    spng_ctx_free(ctx);
    if (!ok)
        *pic = PrepPicture();
    return ok;
}
