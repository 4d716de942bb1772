// What the decoders' fuzz targets share: the bytes through one decoder from a
// memory stream, and the checks every decoder's result must pass.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "decode.h"

// Pictures above this many pixels are refused by the decoders' own limit,
// so that the fuzzer's memory limit catches runaway allocations rather than
// honest large pictures.
static const int64_t FUZZ_MAX_PIXELS = int64_t{4} << 20;

using FuzzDecoder = bool (*)(FILE *f, const DecodeRequest &req, PrepPicture *pic, std::string *why);

[[noreturn]] inline void FuzzFail(const char *what)
{
    fprintf(stderr, "monoprep fuzz: %s\n", what);
    abort();
}

// Decodes `data` with `decode` (`options` as DecodeRequest takes them) and
// checks the result's shape: a picture within the limit whose pixels match
// its size and whose orientation is 1 to 8, or no pixels and a reason.
// True when it decoded; an empty input is not tried (fmemopen takes none).
inline bool FuzzDecode(const uint8_t *data, size_t size, FuzzDecoder decode, const PrepOptions *options,
                       PrepPicture *pic)
{
    if (size == 0)
        return false;
    FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (f == nullptr)
        return false;
    DecodeRequest req;
    req.max_pixels = FUZZ_MAX_PIXELS;
    req.options = options;
    std::string why;
    const bool ok = decode(f, req, pic, &why);
    fclose(f);
    if (ok) {
        if (pic->width <= 0 || pic->height <= 0 ||
            static_cast<int64_t>(pic->width) * pic->height > FUZZ_MAX_PIXELS)
            FuzzFail("a size outside the limits");
        if (pic->rgba.size() != static_cast<size_t>(pic->width) * pic->height * 4)
            FuzzFail("the pixels do not match the size");
        if (pic->orientation < 1 || pic->orientation > 8)
            FuzzFail("an orientation outside 1 to 8");
    } else {
        if (why.empty())
            FuzzFail("no reason for a failure");
        if (!pic->rgba.empty() || pic->width != 0 || pic->height != 0)
            FuzzFail("pixels left after a failure");
    }
    return ok;
}
