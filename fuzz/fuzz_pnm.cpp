// Fuzz target: arbitrary bytes as a Netpbm file (P1 to P7) through monoprep's
// PNM reader, from a memory stream, checking the shape of what it returns.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "decode.h"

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
    const bool ok = DecodePNM(f, req, &pic, &why);
    fclose(f);
    if (ok) {
        if (pic.width <= 0 || pic.height <= 0 ||
            static_cast<int64_t>(pic.width) * pic.height > FUZZ_MAX_PIXELS)
            Fail("a size outside the limits");
        if (pic.rgba.size() != static_cast<size_t>(pic.width) * pic.height * 4)
            Fail("the pixels do not match the size");
        // Only PAM (P7) has an alpha sample.
        for (size_t i = 3; i < pic.rgba.size() && data[1] != '7'; i += 4)
            if (pic.rgba[i] != 255)
                Fail("a PBM, PGM or PPM pixel that is not opaque");
    } else {
        if (why.empty())
            Fail("no reason for a failure");
        if (!pic.rgba.empty())
            Fail("pixels left after a failure");
    }
    return 0;
}
