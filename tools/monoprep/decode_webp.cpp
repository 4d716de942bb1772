// The WebP decoder, on libwebp: lossy and lossless still pictures, with or
// without alpha. The header is checked against the file's length before the
// picture is allocated.
#include <webp/decode.h>

#include <memory>
#include <new>
#include <vector>

#include "decode.h"

namespace {

// The most pixels a byte of file can give. A lossy key frame spends at
// least 3.4 bits of its first partition on each 16 x 16 macroblock (the
// cheapest luma mode, DC, costs 2.57 bits and the cheapest chroma mode 0.85
// under the fixed key-frame probabilities), so at most about 600 pixels a
// byte; 1024 leaves room for the coder's rounding. Lossless data have no
// such floor (a code of one symbol costs no bits), so the bound is libwebp's
// own best: a flat 16383 x 16383 picture takes it 10,304 bytes (26,048
// pixels a byte) at its strongest setting; 131072 leaves five times that.
enum {
    WEBP_LOSSY_PIXELS_PER_BYTE = 1024,
    WEBP_LOSSLESS_PIXELS_PER_BYTE = 131072,
    // Above this many pixels a byte, more than libwebp ever gives, a picture
    // is decoded into memory that is written only as rows arrive, and then
    // copied: such a file, when cut, costs what it holds, not what it
    // declares. Files libwebp wrote are decoded in place, as before.
    WEBP_DENSE_PIXELS_PER_BYTE = 32768,
};

std::string WebPReason(VP8StatusCode status)
{
    switch (status) {
    case VP8_STATUS_NOT_ENOUGH_DATA: return DECODE_ENDED;
    case VP8_STATUS_OUT_OF_MEMORY: return DECODE_NO_MEMORY;
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "the WebP file uses a feature libwebp does not decode";
    default: break;
    }
    return "the WebP data are damaged";
}

// The reason for refusing a picture of `features` in a file of `bytes`
// bytes that could not hold it, or "".
std::string WebPCheckLength(const WebPBitstreamFeatures &features, size_t bytes)
{
    const bool lossless = features.format == 2;
    const int64_t per_byte = lossless ? WEBP_LOSSLESS_PIXELS_PER_BYTE : WEBP_LOSSY_PIXELS_PER_BYTE;
    const int64_t pixels = static_cast<int64_t>(features.width) * features.height;
    if (pixels <= static_cast<int64_t>(bytes) * per_byte)
        return "";
    return "the WebP file of " + std::to_string(bytes) + " bytes cannot hold the " +
           std::to_string(features.width) + " x " + std::to_string(features.height) +
           " picture it declares (a " + (lossless ? "lossless" : "lossy") +
           " WebP gives at most " + std::to_string(per_byte) + " pixels a byte)";
}

// Decodes `data` into `out` (size bytes, rows of `stride`); on failure the
// reason, telling a cut-off file from a damaged one by decoding again
// incrementally.
bool WebPDecodeInto(const std::vector<uint8_t> &data, uint8_t *out, size_t size, int stride,
                    std::string *why)
{
    if (WebPDecodeRGBAInto(data.data(), data.size(), out, size, stride) != nullptr)
        return true;
    WebPIDecoder *idec = WebPINewRGB(MODE_RGBA, out, size, stride);
    const VP8StatusCode status = idec != nullptr ? WebPIAppend(idec, data.data(), data.size())
                                                 : VP8_STATUS_OUT_OF_MEMORY;
    if (idec != nullptr)
        WebPIDelete(idec);
    *why = WebPReason(status == VP8_STATUS_SUSPENDED    ? VP8_STATUS_NOT_ENOUGH_DATA
                      : status == VP8_STATUS_OUT_OF_MEMORY ? status
                                                           : VP8_STATUS_BITSTREAM_ERROR);
    return false;
}

bool WebPDecodeAll(FILE *f, const DecodeRequest &req, PrepPicture *pic, std::string *why)
{
    std::vector<uint8_t> data;
    uint8_t block[65536];
    size_t n = fread(block, 1, sizeof block, f);
    data.assign(block, block + n);
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &features);
    if (status != VP8_STATUS_OK) {
        *why = WebPReason(status);
        return false;
    }
    if (features.has_animation) {
        *why = "an animated WebP file: monoprep reads still WebP pictures only";
        return false;
    }
    *why = DecodeCheckSize(features.width, features.height, req);
    if (!why->empty())
        return false;
    while ((n = fread(block, 1, sizeof block, f)) > 0)
        data.insert(data.end(), block, block + n);
    *why = WebPCheckLength(features, data.size());
    if (!why->empty())
        return false;
    const size_t stride = static_cast<size_t>(features.width) * 4;
    const size_t size = stride * static_cast<size_t>(features.height);
    const size_t pixels = size / 4;
    if (pixels <= data.size() * WEBP_DENSE_PIXELS_PER_BYTE) {
        pic->rgba.resize(size);
        if (!WebPDecodeInto(data, pic->rgba.data(), size, static_cast<int>(stride), why))
            return false;
    } else {
        // Left unwritten (new[] does not clear it), so only what libwebp
        // decodes takes memory.
        std::unique_ptr<uint8_t[]> rows(new uint8_t[size]);
        if (!WebPDecodeInto(data, rows.get(), size, static_cast<int>(stride), why))
            return false;
        std::vector<uint8_t>().swap(data);
        pic->rgba.assign(rows.get(), rows.get() + size);
    }
    pic->width = features.width;
    pic->height = features.height;
    pic->orientation = 1;
    return true;
}

}  // namespace

bool DecodeWebP(FILE *f, const DecodeRequest &req, PrepPicture *pic, std::string *why)
{
    bool ok = false;
    try {
        ok = WebPDecodeAll(f, req, pic, why);
    } catch (const std::bad_alloc &) {
        *why = DECODE_NO_MEMORY;
    }
    if (!ok)
        *pic = PrepPicture();
    return ok;
}
