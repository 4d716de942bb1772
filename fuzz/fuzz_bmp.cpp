// Fuzz target: arbitrary bytes as a whole BMP file through the loader core
// and the XES writer, both checked against the plain model in model.h.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bmp/bmp.h"
#include "model.h"
#include "xes/xes.h"

// Headers whose buffer would pass this many bytes are skipped, so that the
// fuzzer's memory limit catches leaks and runaway allocations rather than
// honest large pictures. The converter itself keeps no such limit.
static const int64_t FUZZ_MAX_BYTES = int64_t{64} << 20;
// The model decodes its own copy of pictures up to this size; larger ones
// are only checked for their shape, to keep executions fast.
static const int64_t FUZZ_MAX_MODEL = int64_t{4} << 20;

// The longest XES text: 455 records of 10 prefix characters, 72 fields of
// at most 5 and CRLF.
static char xestext[XES_RECORDS * (10 + XES_RECORD_BYTES * 5 + 2)];

static uint32_t Get32(const uint8_t *p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

static int HexDigit(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return -1;
}

// Parses the written image back and compares every field with the model's
// value of the same 8 pixels.
static void CheckXES(const char *text, size_t len, const uint8_t *buf, int64_t length, bool invert)
{
    size_t at = 0;
    for (int n = 0; n < XES_RECORDS; n++) {
        char prefix[16];
        snprintf(prefix, sizeof prefix, "- 48 %4x ", n * XES_RECORD_BYTES);
        if (len - at < 10 || memcmp(text + at, prefix, 10) != 0)
            ModelFail("XES record prefix");
        at += 10;
        for (int k = 0; k < XES_RECORD_BYTES; k++) {
            unsigned v = 0;
            int digits = 0, d;
            while (at < len && (d = HexDigit(text[at])) >= 0) {
                v = v * 16 + static_cast<unsigned>(d);
                digits++;
                at++;
            }
            const unsigned want = ModelXESValue(
                buf, length, (static_cast<int64_t>(n) * XES_RECORD_BYTES + k) * 8, invert);
            const int wantdigits = want > 0xFFF ? 4 : want > 0xFF ? 3 : 2;
            if (v != want || digits != wantdigits)
                ModelFail("XES field value");
            if (at >= len || text[at] != ' ')
                ModelFail("XES field separator");
            at++;
        }
        if (len - at < 2 || text[at] != '\r' || text[at + 1] != '\n')
            ModelFail("XES line end");
        at += 2;
    }
    if (at != len)
        ModelFail("XES text after the last record");
}

// The loader's result as the model sees it: the check, and for BMP_OK the
// buffer in `buf`.
static int ModelLoad(const uint8_t *data, size_t size, std::vector<uint8_t> &buf)
{
    uint8_t h[BMP_FILEHEADER_SIZE + BMP_INFOHEADER_SIZE] = {};
    memcpy(h, data, size < sizeof h ? size : sizeof h);
    const uint32_t off = Get32(h + 10);
    const int32_t width = static_cast<int32_t>(Get32(h + 18));
    const int32_t height = static_cast<int32_t>(Get32(h + 22));
    const int16_t bits = static_cast<int16_t>(h[28] | (h[29] << 8));
    const int32_t compression = static_cast<int32_t>(Get32(h + 30));

    const int64_t bytes = ModelBufferSize(width, height, bits);
    if (bytes < 0)
        return BMP_CHECK_BUFFER;
    if (compression != BI_RGB && compression != BI_RLE8 && compression != BI_RLE4)
        return BMP_CHECK_COMPRESSION;
    if (compression == BI_RGB && bits == 24)
        return BMP_CHECK_RGB24;
    if (compression == BI_RGB && bits != 1 && bits != 4 && bits != 8)
        return BMP_CHECK_BITCOUNT;

    buf.assign(static_cast<size_t>(bytes), 0);
    // A data offset past the end of the file leaves nothing to decode.
    ModelStream s{data, size, off <= size ? off : size};
    if (compression == BI_RGB)
        ModelReadRows(s, buf, width, height, bits);
    else
        ModelDecodeRLE(s, buf, width, compression == BI_RLE8 ? 8 : 4);
    ModelFlip(buf, width, height);
    return BMP_OK;
}

// libFuzzer's own mutations; absent (NULL) in the replay build, which never
// mutates.
extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t max) __attribute__((weak));

// Writes `v` at `p` little-endian, as the header holds its fields.
static void FuzzPut32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Header-aware mutation. The loader's arithmetic turns on a few header
// fields, and its edges lie at values a byte-wise mutation seldom builds,
// least of all in two fields at once (-2^31 in both the width and the
// height, for one). So one mutation in four writes such values, whole, into
// one field, into the width and the height together, or into the bit
// count; the others are libFuzzer's, which include the dictionary's words.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t max, unsigned seed)
{
    std::minstd_rand rng(seed);
    if (size < BMP_FILEHEADER_SIZE + BMP_INFOHEADER_SIZE || rng() % 4 != 0)
        return LLVMFuzzerMutate(data, size, max);
    // bfSize, bfOffBits, biSize, biWidth, biHeight, biCompression, biSizeImage.
    static const size_t fields[] = {2, 10, 14, 18, 22, 30, 34};
    static const uint32_t values[] = {
        0, 1, 2, 0xFFFFFFFFu, 0xFFFFFFFEu, 0x80000000u, 0x80000001u, 0x7FFFFFFFu, 0x7FFFFFFEu,
        46340, 46341, 0xFFFF4AFBu, 26754, 26755, 65535, 65536,
        0x2AAAAAAAu, 0x2AAAAAABu, 0xD5555556u, 0x40000000u, 0xC0000000u,
        576, 455, 3, 4, 40, 124, 1078};
    const size_t nvalues = sizeof values / sizeof values[0];
    static const uint16_t bitcounts[] = {0, 1, 4, 8, 16, 24, 32, 0xFFFF};
    switch (rng() % 3) {
    case 0:
        FuzzPut32(data + fields[rng() % (sizeof fields / sizeof fields[0])], values[rng() % nvalues]);
        break;
    case 1:
        FuzzPut32(data + 18, values[rng() % nvalues]);
        FuzzPut32(data + 22, values[rng() % nvalues]);
        break;
    default: {
        const uint16_t v = bitcounts[rng() % (sizeof bitcounts / sizeof bitcounts[0])];
        data[28] = static_cast<uint8_t>(v);
        data[29] = static_cast<uint8_t>(v >> 8);
        break;
    }
    }
    return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t h[BMP_FILEHEADER_SIZE + BMP_INFOHEADER_SIZE] = {};
    memcpy(h, data, size < sizeof h ? size : sizeof h);
    // A size the loader refuses costs nothing and goes through; one it would
    // allocate is skipped when it is large.
    const int64_t bytes = ModelBufferSize(static_cast<int32_t>(Get32(h + 18)),
                                          static_cast<int32_t>(Get32(h + 22)),
                                          static_cast<int16_t>(h[28] | (h[29] << 8)));
    if (bytes > FUZZ_MAX_BYTES)
        return -1;  // not added to the corpus
    const bool invert = size > 0 && (data[size - 1] & 1);

    static FILE *report = fopen("/dev/null", "w");
    FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (f == nullptr)
        ModelFail("fmemopen");
    BMPImage img;
    const int check = BMPReadStream(f, report, &img);
    fclose(f);

    if (check != BMP_OK) {
        if (img.buffer != nullptr)
            ModelFail("buffer left after a failed check");
        if (BMPCheckText(check)[0] == '\0')
            ModelFail("unknown check number");
    } else {
        if (img.buffer == nullptr)
            ModelFail("no buffer after BMP_OK");
        if (img.size != bytes)
            ModelFail("buffer size");
    }
    if (img.size <= FUZZ_MAX_MODEL) {
        std::vector<uint8_t> want;
        const int wantcheck = ModelLoad(data, size, want);
        if (wantcheck != check)
            ModelFail("check number differs from the model");
        if (check == BMP_OK &&
            (want.size() != static_cast<size_t>(img.size) ||
             (img.size > 0 && memcmp(want.data(), img.buffer, want.size()) != 0)))
            ModelFail("pixels differ from the model");
    }
    if (check != BMP_OK)
        return 0;

    // The pixel count as the program hands it to the writer, modulo 2^32.
    const int32_t length = static_cast<int32_t>(static_cast<uint32_t>(img.width) *
                                                static_cast<uint32_t>(img.height));
    FILE *out = fmemopen(xestext, sizeof xestext, "wb");
    if (out == nullptr)
        ModelFail("fmemopen");
    WriteXES(out, img.buffer, length, invert);
    const long len = ftell(out);
    fclose(out);
    if (len < 0)
        ModelFail("XES text longer than its longest form");
    CheckXES(xestext, static_cast<size_t>(len), img.buffer, length < 0 ? 0 : length, invert);
    free(img.buffer);
    return 0;
}
