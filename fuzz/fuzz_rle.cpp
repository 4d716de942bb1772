// Fuzz target for one run-length decoder (MONOHEX_RLE_BITS 8 or 4): a width
// and a buffer size from the first 4 bytes, the rest as the coded stream,
// decoded into a buffer of exactly that size and compared with the model:
// decoding in file order, then the flip of the whole rows the buffer holds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bmp/bmp.h"
#include "model.h"

#ifndef MONOHEX_RLE_BITS
#error "MONOHEX_RLE_BITS must be 8 or 4"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return -1;
    // A signed 16-bit width (negative widths reach the decoders when the
    // height is negative too) and a buffer of 0 to 65535 bytes.
    const int32_t width = static_cast<int16_t>(data[0] | (data[1] << 8));
    const int32_t bytes = data[2] | (data[3] << 8);
    // As many whole rows as the buffer holds are put top down; the bytes
    // after them stay in file order, like the tail of a 24-bit buffer.
    const int32_t height = width > 0 ? bytes / width : 0;
    const uint8_t *code = data + 4;
    const size_t n = size - 4;

    // Exactly `bytes` bytes, so that any store outside the buffer is a heap
    // overflow to AddressSanitizer.
    unsigned char *buffer = static_cast<unsigned char *>(malloc(static_cast<size_t>(bytes)));
    if (buffer == nullptr && bytes > 0)
        ModelFail("malloc");
    if (bytes > 0)
        memset(buffer, 0, static_cast<size_t>(bytes));

    FILE *f = fmemopen(const_cast<uint8_t *>(code), n, "rb");
    if (f == nullptr)
        ModelFail("fmemopen");
#if MONOHEX_RLE_BITS == 8
    BMPDecodeRLE8(f, buffer, bytes, width, height);
#else
    BMPDecodeRLE4(f, buffer, bytes, width, height);
#endif
    const long used = ftell(f);
    fclose(f);

    std::vector<uint8_t> want(static_cast<size_t>(bytes), 0);
    ModelStream s{code, n, 0};
    ModelDecodeRLE(s, want, width, MONOHEX_RLE_BITS);
    ModelFlip(want, width, height);
    if (bytes > 0 && memcmp(want.data(), buffer, want.size()) != 0)
        ModelFail("pixels differ from the model");
    // Both stop at the same code: the bytes after it belong to nobody.
    if (used != static_cast<long>(s.at))
        ModelFail("decoder stopped at another byte than the model");
    free(buffer);
    return 0;
}
