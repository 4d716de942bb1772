// Fuzz target: arbitrary bytes as the data of a JPEG APP1 block through
// monoprep's EXIF Orientation parser.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "exif.h"

static void Fail(const char *what)
{
    fprintf(stderr, "monoprep fuzz: %s\n", what);
    abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int orientation = -1;
    std::string why;
    const bool ok = ExifOrientation(data, size, &orientation, &why);
    if (orientation < 1 || orientation > 8)
        Fail("orientation outside 1..8");
    if (ok != why.empty())
        Fail("a reason given with success, or none with failure");
    if (!ok && orientation != 1)
        Fail("a damaged block gave an orientation");
    // The parser reads only the bytes it is given: the same bytes followed
    // by others give the same answer whenever the first answer did not
    // depend on where the block ends.
    if (ok && orientation != 1) {
        std::vector<uint8_t> longer(data, data + size);
        longer.resize(size + 64, 0xAB);
        int again = -1;
        std::string why2;
        if (!ExifOrientation(longer.data(), longer.size(), &again, &why2) || again != orientation)
            Fail("a longer block read differently");
    }
    return 0;
}
