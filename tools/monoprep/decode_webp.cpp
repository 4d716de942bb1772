// The WebP decoder, on libwebp: lossy and lossless still pictures, with or
// without alpha. The header is checked before the rest of the file is read.
#include <webp/decode.h>

#include <vector>

#include "decode.h"

namespace {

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

}  // namespace

bool DecodeWebP(FILE *f, const DecodeRequest &req, PrepPicture *pic, std::string *why)
{
    std::vector<uint8_t> data;
    uint8_t block[65536];
    size_t n = fread(block, 1, sizeof block, f);
    data.assign(block, block + n);
    WebPBitstreamFeatures features;
    VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &features);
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
    try {
        while ((n = fread(block, 1, sizeof block, f)) > 0)
            data.insert(data.end(), block, block + n);
        const size_t stride = static_cast<size_t>(features.width) * 4;
        pic->rgba.resize(stride * static_cast<size_t>(features.height));
        if (WebPDecodeRGBAInto(data.data(), data.size(), pic->rgba.data(), pic->rgba.size(),
                               static_cast<int>(stride)) == nullptr) {
            // Tell a cut-off file from a damaged one by decoding incrementally.
            WebPIDecoder *idec = WebPINewRGB(MODE_RGBA, pic->rgba.data(), pic->rgba.size(),
                                             static_cast<int>(stride));
            status = idec != nullptr ? WebPIAppend(idec, data.data(), data.size())
                                     : VP8_STATUS_OUT_OF_MEMORY;
            if (idec != nullptr)
                WebPIDelete(idec);
            *why = WebPReason(status == VP8_STATUS_SUSPENDED ? VP8_STATUS_NOT_ENOUGH_DATA
                                                              : VP8_STATUS_BITSTREAM_ERROR);
            *pic = PrepPicture();
            return false;
        }
    } catch (const std::bad_alloc &) {
        *why = DECODE_NO_MEMORY;
        *pic = PrepPicture();
        return false;
    }
    pic->width = features.width;
    pic->height = features.height;
    pic->orientation = 1;
    return true;
}
