// The PNG decoder, on libspng: every bit depth and colour type, palette and
// tRNS transparency, 16-bit and interlaced pictures, to 8-bit RGBA.
// A picture far larger than the board needs is shrunk row by row while it is
// decoded (prep/shrink.h), as a JPEG is decoded at a reduced DCT scale; its
// CRCs are checked and its rows relayed on threads of their own
// (decode_png_relay.h); an 8-bit one without palette is inflated and
// unfiltered by the decoder's own path (decode_png_stream.h).
#include <spng.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "decode.h"
#include "decode_png_relay.h"
#include "decode_png_stream.h"
#include "prep/shrink.h"

namespace {

uint32_t BE32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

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
    case SPNG_ECHUNK_LIMITS:
        return "a chunk is larger than 64 MiB, the most monoprep keeps of one";
    default:
        break;
    }
    return std::string("damaged PNG data (") + spng_strerror(err) + ")";
}

// Decodes rows with libspng, relayed in batches to a second thread that
// shrinks them meanwhile: only a batch or two of the full picture is held.
int PNGDecodeShrunk(spng_ctx *ctx, const spng_ihdr &ihdr, int k, PrepPicture *pic)
{
    PrepShrinker shrink;
    if (!shrink.Start(static_cast<int32_t>(ihdr.width), static_cast<int32_t>(ihdr.height), k))
        return SPNG_EMEM;
    // 8-bit RGB without tRNS is taken as it is stored.
    spng_trns trns;
    const bool rgb = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR && ihdr.bit_depth == 8 &&
                     spng_get_trns(ctx, &trns) == SPNG_ECHUNKAVAIL;
    const size_t row_bytes = static_cast<size_t>(ihdr.width) * (rgb ? 3 : 4);
    PNGRowRelay relay(row_bytes, [&](uint8_t *rows, int n) {
        for (int r = 0; r < n; r++) {
            const uint8_t *row = rows + row_bytes * static_cast<size_t>(r);
            if (rgb)
                shrink.AddRowRGB(row);
            else
                shrink.AddRow(row);
        }
    });
    relay.Start();  // else on this thread alone: the same bytes
    int err = spng_decode_image(ctx, nullptr, 0, rgb ? SPNG_FMT_PNG : SPNG_FMT_RGBA8,
                                SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
    while (err == 0) {
        uint8_t *rows = relay.Fill();
        int n = 0;
        while (n < relay.Batch() && err == 0) {
            err = spng_decode_row(ctx, rows + row_bytes * static_cast<size_t>(n), row_bytes);
            if (err == 0 || err == SPNG_EOI)
                n++;
        }
        if (n > 0)
            relay.Hand(n);
    }
    relay.Finish();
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

// libspng reads the file through this filter, which leaves out every
// ancillary chunk but tRNS (the only one the decoder uses): text, time,
// colour profiles and private chunks cost a seek each, so no count or size
// of them reaches libspng's limits. Critical chunks pass whole.
struct PNGChunkFilter {
    FILE *f;
    uint64_t pass = 8;  // bytes to pass before the next chunk header: the signature first
    unsigned char head[8] = {};
    int head_at = 8;  // bytes of head already passed

    static int Read(spng_ctx *, void *user, void *dest, size_t length)
    {
        auto *c = static_cast<PNGChunkFilter *>(user);
        auto *out = static_cast<unsigned char *>(dest);
        while (length > 0) {
            if (c->head_at < 8) {
                const size_t n = std::min<size_t>(length, static_cast<size_t>(8 - c->head_at));
                memcpy(out, c->head + c->head_at, n);
                c->head_at += static_cast<int>(n);
                out += n;
                length -= n;
            } else if (c->pass > 0) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(length, c->pass));
                if (fread(out, 1, n, c->f) != n)
                    return ferror(c->f) ? SPNG_IO_ERROR : SPNG_IO_EOF;
                c->pass -= n;
                out += n;
                length -= n;
            } else {
                if (fread(c->head, 1, 8, c->f) != 8)
                    return ferror(c->f) ? SPNG_IO_ERROR : SPNG_IO_EOF;
                const uint32_t len = BE32(c->head);
                const bool ancillary = (c->head[4] & 0x20) != 0;
                if (ancillary && len <= 0x7FFFFFFFu && memcmp(c->head + 4, "tRNS", 4) != 0) {
                    if (fseek(c->f, static_cast<long>(len) + 4, SEEK_CUR) != 0)
                        return SPNG_IO_EOF;
                    continue;
                }
                c->head_at = 0;
                c->pass = uint64_t{len} + 4;
            }
        }
        return 0;
    }
};

// The bytes of image data (filter bytes included) a picture's rows take
// before compression, through the seven passes when interlaced.
uint64_t PNGImageDataBytes(const spng_ihdr &ihdr)
{
    static const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
    const uint64_t bits = static_cast<uint64_t>(channels[ihdr.color_type % 7]) * ihdr.bit_depth;
    const auto rows = [&](uint64_t w, uint64_t h) { return w == 0 ? 0 : h * (1 + (w * bits + 7) / 8); };
    if (ihdr.interlace_method == 0)
        return rows(ihdr.width, ihdr.height);
    static const int adam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                    {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    uint64_t sum = 0;
    for (const auto &p : adam7) {
        const uint64_t w = ihdr.width > static_cast<uint32_t>(p[0]) ? (ihdr.width - p[0] + p[2] - 1) / p[2] : 0;
        const uint64_t h = ihdr.height > static_cast<uint32_t>(p[1]) ? (ihdr.height - p[1] + p[3] - 1) / p[3] : 0;
        sum += rows(w, h);
    }
    return sum;
}

// The reason to refuse a picture larger than a file of `length` bytes can
// hold, or "". Deflate gives at most 258 bytes (a longest match) for two
// bits (the shortest codes), 1032 for a byte; and of the file, the
// signature, IHDR, one IDAT's length, type and CRC, and the zlib header and
// Adler-32 (51 bytes) hold no deflate data. So a valid file's image data
// are at most 1032 x (length - 51) bytes: a valid 10000 x 10000 grey PNG of
// zeros (100 MB of rows) is about 97 KB and passes.
std::string PNGCheckLength(const spng_ihdr &ihdr, int64_t length)
{
    const uint64_t need = PNGImageDataBytes(ihdr);
    const uint64_t most = 1032 * static_cast<uint64_t>(std::max<int64_t>(0, length - 51));
    if (length < 0 || need <= most)
        return "";
    const uint64_t least = (need + 1031) / 1032 + 51;
    char text[320];
    snprintf(text, sizeof text,
             "%s: its %lld bytes cannot hold the %llu bytes of image data of the %u x %u picture it "
             "declares (deflate's best ratio is 1032:1, so a valid file has at least %llu)",
             DECODE_ENDED, static_cast<long long>(length), static_cast<unsigned long long>(need), ihdr.width,
             ihdr.height, static_cast<unsigned long long>(least));
    return text;
}

// Reads the chunks before the image data (a damaged header chunk's CRC
// shows here): 0, or libspng's error.
int PNGReadHeaderChunks(spng_ctx *ctx)
{
    spng_trns trns;
    const int err = spng_get_trns(ctx, &trns);
    return err == SPNG_ECHUNKAVAIL ? 0 : err;
}

// The file's length from its start, or -1 when it cannot be told; the
// position is kept.
int64_t PNGFileLength(FILE *f, long start)
{
    if (start < 0 || fseek(f, 0, SEEK_END) != 0)
        return -1;
    const long end = ftell(f);
    if (fseek(f, start, SEEK_SET) != 0)
        return -1;
    return end < start ? -1 : end - start;
}

// The samples a pixel of an 8-bit picture PNGDecodeStream takes, or 0 when
// it is left to libspng (palette, other depths, tRNS, interlaced).
int PNGStreamChannels(spng_ctx *ctx, const spng_ihdr &ihdr)
{
    if (ihdr.bit_depth != 8 || ihdr.interlace_method != 0)
        return 0;
    spng_trns trns;
    const bool no_trns = spng_get_trns(ctx, &trns) == SPNG_ECHUNKAVAIL;
    switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE: return no_trns ? 1 : 0;
    case SPNG_COLOR_TYPE_TRUECOLOR: return no_trns ? 3 : 0;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA: return 2;
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA: return 4;
    default: return 0;
    }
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
    const long start = ftell(f);
    const int64_t length = PNGFileLength(f, start);
    PNGChunkFilter filter;
    filter.f = f;
    int err = spng_set_png_stream(ctx, PNGChunkFilter::Read, &filter);
    // The chunks that pass the filter are not kept beyond this bound.
    if (err == 0)
        err = spng_set_chunk_limits(ctx, 1 << 26, 1 << 26);
    spng_ihdr ihdr = {};
    if (err == 0)
        err = spng_get_ihdr(ctx, &ihdr);
    // The reason to refuse the picture before its pixels are allocated, or "".
    const auto refusal = [&]() -> std::string {
        if (err != 0)
            return PNGReason(err);
        std::string reason = DecodeCheckSize(ihdr.width, ihdr.height, req);
        if (reason.empty() && (err = PNGReadHeaderChunks(ctx)) != 0)
            reason = PNGReason(err);
        return reason.empty() ? PNGCheckLength(ihdr, length) : reason;
    };
    *why = refusal();
    if (why->empty()) {
        // PNG carries no orientation of its own here; the page shrinks a PNG
        // by the same rule, so both give the same bytes.
        const int k = req.options == nullptr ? 1 : PrepShrinkFactorFor(ihdr.width, ihdr.height, *req.options);
        PNGCRCCheck crc;
        const bool shrunk = k > 1 && ihdr.interlace_method == 0;
        const int channels = shrunk && start >= 0 ? PNGStreamChannels(ctx, ihdr) : 0;
        const bool crc_beside = shrunk && crc.Start(fileno(f));
        if (crc_beside && channels == 0)
            err = spng_set_crc_action(ctx, SPNG_CRC_USE, SPNG_CRC_DISCARD);
        if (err == 0) {
            try {
                if (channels > 0)
                    err = PNGDecodeStream(f, start, ihdr.width, ihdr.height, channels, k, !crc_beside, pic);
                else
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
