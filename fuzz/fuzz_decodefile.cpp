// Fuzz target: arbitrary bytes as a picture file of any format through
// monoprep's whole decode path (the sniffer, then that format's decoder).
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
    PrepOptions opt;
    req.options = size % 2 ? &opt : nullptr;  // full size, or as small as the board allows
    PrepPicture pic;
    std::string why;
    const bool ok = DecodeStream(f, req, &pic, &why);
    fclose(f);
    if (ok) {
        if (pic.width <= 0 || pic.height <= 0 ||
            static_cast<int64_t>(pic.width) * pic.height > FUZZ_MAX_PIXELS)
            Fail("a size outside the limits");
        if (pic.rgba.size() != static_cast<size_t>(pic.width) * pic.height * 4)
            Fail("the pixels do not match the size");
        if (pic.orientation < 1 || pic.orientation > 8)
            Fail("an orientation outside 1 to 8");
    } else {
        if (why.empty())
            Fail("no reason for a failure");
        if (!pic.rgba.empty())
            Fail("pixels left after a failure");
    }
    return 0;
}
