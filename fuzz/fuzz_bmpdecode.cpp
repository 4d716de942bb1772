// Fuzz target: arbitrary bytes as a whole BMP file through monoprep's BMP
// decoder (every header version, palettes, bit fields, RLE), from a memory
// stream, checking the shape of what it returns.
#include "decode_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    PrepPicture pic;
    if (FuzzDecode(data, size, DecodeBMP, nullptr, &pic) && pic.orientation != 1)
        FuzzFail("an orientation other than upright");
    return 0;
}
