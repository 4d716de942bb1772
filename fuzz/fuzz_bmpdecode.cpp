// Fuzz target: arbitrary bytes as a whole BMP file through monoprep's BMP
// decoder (every header version, palettes, bit fields, RLE), from a memory
// stream, checking the shape of what it returns.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "decode.h"

// Pictures above this many pixels are refused by the reader's own limit,
// so that the fuzzer's memory limit catches runaway allocations rather than
// honest large pictures.
static const int64_t FUZZ_MAX_PIXELS = int64_t{4} << 20;

static void Fail(const char *what)
{
    fprintf(stderr, "monoprep fuzz: %s\n", what);
    abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;  // fmemopen takes no empty buffer
    FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (f == nullptr)
        return 0;
    DecodeRequest req;
    req.max_pixels = FUZZ_MAX_PIXELS;
    PrepPicture pic;
    std::string why;
    const bool ok = DecodeBMP(f, req, &pic, &why);
    fclose(f);
    if (ok) {
        if (!why.empty())
            Fail("a reason given with success");
        if (pic.width <= 0 || pic.height <= 0 ||
            static_cast<int64_t>(pic.width) * pic.height > FUZZ_MAX_PIXELS)
            Fail("a size outside the limits");
        if (pic.rgba.size() != static_cast<size_t>(pic.width) * pic.height * 4)
            Fail("the pixels do not match the size");
        if (pic.orientation != 1)
            Fail("an orientation other than upright");
    } else {
        if (why.empty())
            Fail("no reason for a failure");
        if (!pic.rgba.empty() || pic.width != 0 || pic.height != 0)
            Fail("pixels left after a failure");
    }
    return 0;
}
