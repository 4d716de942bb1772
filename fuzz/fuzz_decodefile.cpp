// Fuzz target: arbitrary bytes as a picture file of any format through
// monoprep's whole decode path (the sniffer, then that format's decoder).
#include "decode_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    PrepOptions opt;
    PrepPicture pic;
    // Full size, or as small as the board allows.
    FuzzDecode(data, size, DecodeStream, size % 2 ? &opt : nullptr, &pic);
    return 0;
}
