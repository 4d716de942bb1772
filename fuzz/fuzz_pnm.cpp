// Fuzz target: arbitrary bytes as a Netpbm file (P1 to P7) through monoprep's
// PNM reader, from a memory stream, checking the shape of what it returns.
#include "decode_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    PrepPicture pic;
    if (!FuzzDecode(data, size, DecodePNM, nullptr, &pic))
        return 0;
    // Only PAM (P7) has an alpha sample.
    for (size_t i = 3; i < pic.rgba.size() && data[1] != '7'; i += 4)
        if (pic.rgba[i] != 255)
            FuzzFail("a PBM, PGM or PPM pixel that is not opaque");
    return 0;
}
