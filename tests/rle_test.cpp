// Run-length decoders on raw streams, and run-length pictures through the
// loader core.
#include <gtest/gtest.h>

#include "fixtures.h"

namespace {

struct RLECase {
    const char *name;
    int bits;  // 8: BMPDecodeRLE8, 4: BMPDecodeRLE4
    int32_t width, size;
    Bytes stream;
    Bytes want;      // the whole buffer, rows in file order
    long consumed;   // stream bytes read, -1 for all of them
};

// Where a decoder left its stream.
struct After {
    long pos;   // ftell
    bool eof;   // feof
    int next;   // the next byte, EOF at the end
};

// Runs one decoder over the stream, into a buffer of `fill` bytes, with
// `height` rows put top down (1: rows in file order); returns the buffer
// and where it stopped.
static Bytes Decode(const RLECase &c, After *after, int32_t height = 1, uint8_t fill = 0)
{
    Bytes buf(static_cast<size_t>(c.size), fill);
    FILE *f = StreamOf(c.stream);
    if (c.bits == 8)
        BMPDecodeRLE8(f, buf.data(), c.size, c.width, height);
    else
        BMPDecodeRLE4(f, buf.data(), c.size, c.width, height);
    after->pos = ftell(f);
    after->eof = feof(f) != 0;
    after->next = getc(f);
    fclose(f);
    return buf;
}

static Bytes Seq(size_t n, int from)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(from + i);
    return b;
}

static Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

static Bytes Alternate(size_t n, uint8_t hi, uint8_t lo)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (i & 1) ? lo : hi;
    return b;
}

static std::vector<RLECase> CodeCases()
{
    return {
        // 8 bit
        {"encoded run", 8, 8, 8, {5, 7, 0, 1}, {7, 7, 7, 7, 7, 0, 0, 0}, -1},
        {"absolute run of 3 drops one byte", 8, 8, 8, {0, 3, 1, 2, 3, 0xEE, 1, 9, 0, 1},
         {1, 2, 3, 9, 0, 0, 0, 0}, -1},
        {"absolute run of 4 drops none", 8, 8, 8, {0, 4, 1, 2, 3, 4, 1, 9, 0, 1},
         {1, 2, 3, 4, 9, 0, 0, 0}, -1},
        {"run of 255", 8, 255, 255, {255, 1}, Bytes(255, 1), -1},
        {"absolute run of 200", 8, 200, 200, Cat({{0, 200}, Seq(200, 3)}), Seq(200, 3), -1},
        {"end of line mid row", 8, 4, 8, {2, 5, 0, 0, 1, 6, 0, 1}, {5, 5, 0, 0, 6, 0, 0, 0}, -1},
        {"delta 3 right, 1 up", 8, 4, 12, {1, 1, 0, 2, 3, 1, 1, 2, 0, 1},
         {1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}, -1},
        {"end of bitmap before the last row", 8, 4, 8, {1, 1, 0, 1, 1, 2}, {1, 0, 0, 0, 0, 0, 0, 0}, 4},
        {"run spills into the next row, end of line overwrites", 8, 4, 8,
         {6, 9, 0, 0, 2, 5, 0, 1}, {9, 9, 9, 9, 5, 5, 0, 0}, -1},
        {"full buffer: the codes after it are not read", 8, 2, 4, {4, 3, 2, 7, 0, 1},
         {3, 3, 3, 3}, 2},
        {"encoded run past the end is cut", 8, 4, 6, {10, 1, 0, 1}, Bytes(6, 1), 2},
        {"absolute run past the end is cut", 8, 4, 3, {0, 5, 1, 2, 3, 4, 5, 0, 0, 1},
         {1, 2, 3}, 8},
        {"delta to exactly the end", 8, 4, 8, {0, 2, 0, 2, 1, 9}, Bytes(8, 0), 4},
        {"delta far past the end", 8, 4, 8, {0, 2, 255, 255, 1, 9}, Bytes(8, 0), 4},
        {"stream ends inside a code", 8, 4, 8, {2, 4, 5}, {4, 4, 0, 0, 0, 0, 0, 0}, -1},
        {"stream ends inside an absolute run", 8, 4, 8, {0, 5, 1, 2}, {1, 2, 0, 0, 0, 0, 0, 0}, -1},
        {"stream ends inside a delta", 8, 4, 8, {1, 3, 0, 2, 3}, {3, 0, 0, 0, 0, 0, 0, 0}, -1},
        {"empty stream", 8, 4, 8, {}, Bytes(8, 0), -1},
        // A negative width (with a negative height) makes the position go
        // below 0 after an end of line; those pixels are dropped.
        {"negative width", 8, -2, 6, {2, 4, 0, 0, 2, 5, 3, 6, 0, 1}, {6, 6, 6, 0, 0, 0}, -1},
        // Four rows of -2^30 are -2^32: a 32-bit position would wrap to 0.
        {"position beyond 32 bits", 8, -(1 << 30), 8, {0, 0, 0, 0, 0, 0, 0, 0, 3, 7},
         Bytes(8, 0), -1},
        // 4 bit
        {"4-bit encoded run", 4, 8, 8, {5, 0x12, 0, 1}, {1, 2, 1, 2, 1, 0, 0, 0}, -1},
        {"4-bit absolute 4: 2 bytes, no pad", 4, 8, 8, {0, 4, 0x12, 0x34, 1, 0xF0, 0, 1},
         {1, 2, 3, 4, 15, 0, 0, 0}, -1},
        {"4-bit absolute 3: 2 bytes, no pad", 4, 8, 8, {0, 3, 0x12, 0x30, 1, 0xF0, 0, 1},
         {1, 2, 3, 15, 0, 0, 0, 0}, -1},
        {"4-bit absolute 5: 3 bytes and a pad", 4, 8, 8, {0, 5, 0x12, 0x34, 0x50, 0xEE, 1, 0xF0, 0, 1},
         {1, 2, 3, 4, 5, 15, 0, 0}, -1},
        {"4-bit absolute 6: 3 bytes and a pad", 4, 8, 8, {0, 6, 0x12, 0x34, 0x56, 0xEE, 1, 0x70, 0, 1},
         {1, 2, 3, 4, 5, 6, 7, 0}, -1},
        {"4-bit run of 200", 4, 200, 200, {200, 0xAB}, Alternate(200, 0xA, 0xB), -1},
        {"4-bit absolute 255: 128 bytes, no pad", 4, 255, 256,
         Cat({{0, 255}, Bytes(128, 0xCD), {1, 0x10}}),
         Cat({Alternate(255, 0xC, 0xD), {1}}), -1},
        {"4-bit spill", 4, 4, 8, {6, 0x99, 0, 0, 2, 0x55, 0, 1}, {9, 9, 9, 9, 5, 5, 0, 0}, -1},
        {"4-bit end of line, delta, end of bitmap", 4, 4, 12,
         {1, 0x10, 0, 0, 0, 2, 1, 1, 2, 0x23, 0, 1, 7, 0x77},
         {1, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 0}, 12},
        {"4-bit full buffer ends before the next code", 4, 2, 4, {4, 0x56, 2, 0x77},
         {5, 6, 5, 6}, 2},
        {"4-bit absolute past the end", 4, 4, 3, {0, 4, 0x12, 0x34, 0, 1}, {1, 2, 3}, 4},
        {"4-bit run past the end", 4, 4, 3, {9, 0x12}, {1, 2, 1}, 2},
        {"4-bit stream ends inside an absolute run", 4, 4, 8, {0, 5, 0x12},
         {1, 2, 0, 0, 0, 0, 0, 0}, -1},
        {"4-bit negative width", 4, -2, 6, {2, 0x45, 0, 0, 2, 0x55, 3, 0x66, 0, 1},
         {6, 6, 6, 0, 0, 0}, -1},
    };
}

TEST(RLEDecoders, CodeTable)
{
    for (const RLECase &c : CodeCases()) {
        SCOPED_TRACE(c.name);
        After after;
        EXPECT_EQ(Decode(c, &after), c.want);
        if (c.consumed < 0) {
            EXPECT_EQ(after.pos, static_cast<long>(c.stream.size()));
        } else {
            // Stopped on its own: the stream is where reading byte by byte
            // leaves it, not at the end of a block read ahead.
            EXPECT_EQ(after.pos, c.consumed);
            EXPECT_FALSE(after.eof);
            EXPECT_EQ(after.next, static_cast<size_t>(c.consumed) < c.stream.size()
                                      ? c.stream[static_cast<size_t>(c.consumed)]
                                      : EOF);
        }
    }
}

// The decoders put rows top down as they store them. That must leave the
// buffer exactly as decoding in file order and then flipping does, for every
// code, cut, spill and truncation, and leave every pixel the stream does not
// code as it was: buffers start filled with a byte no stream stores.
TEST(RLEDecoders, RowsPutTopDownAsTheFlipAfterDecoding)
{
    for (const RLECase &c : CodeCases()) {
        const int32_t rows = c.width > 0 ? c.size / c.width : 0;
        for (const int32_t height : {-3, 0, 2, 3, rows, rows + 1, INT32_MAX}) {
            SCOPED_TRACE(std::string(c.name) + ", height " + std::to_string(height));
            After plainAfter, after;
            Bytes want = Decode(c, &plainAfter, 1, 0xEE);
            // Rows that do not fit the buffer stay in file order.
            if (static_cast<int64_t>(c.width) * height <= c.size)
                FlipRows(c.width, height, want.data());
            EXPECT_EQ(Decode(c, &after, height, 0xEE), want);
            EXPECT_EQ(after.pos, plainAfter.pos);
            EXPECT_EQ(after.eof, plainAfter.eof);
        }
    }
}

TEST(RLEPictures, RowsComeBackTopDown)
{
    // 3 x 2, bottom row 1 2 3 then top row 4 4 4.
    const Bytes rle8 = {0, 3, 1, 2, 3, 0, 0, 0, 3, 4, 0, 1};
    Loaded got = LoadBytes(MakeBMP(3, 2, 8, BI_RLE8, rle8));
    ASSERT_EQ(got.check, BMP_OK);
    EXPECT_FALSE(got.truncated);
    EXPECT_EQ(got.pixels, (Bytes{4, 4, 4, 1, 2, 3}));

    const Bytes rle4 = {0, 3, 0x12, 0x30, 0, 0, 3, 0x44, 0, 1};
    got = LoadBytes(MakeBMP(3, 2, 4, BI_RLE4, rle4));
    ASSERT_EQ(got.check, BMP_OK);
    EXPECT_EQ(got.pixels, (Bytes{4, 4, 4, 1, 2, 3}));
}

TEST(RLEPictures, BitCountIsNotConsulted)
{
    // Compression picks the decoder: RLE8 data in a "1-bit" picture.
    Loaded got = LoadBytes(MakeBMP(4, 1, 1, BI_RLE8, {4, 200}));
    ASSERT_EQ(got.check, BMP_OK);
    EXPECT_EQ(got.pixels, Bytes(4, 200));
    // 24 bits: the buffer is three times the pixels, the decoder fills all
    // of it, and the flip moves only the first width x height bytes.
    got = LoadBytes(MakeBMP(2, 2, 24, BI_RLE8, {2, 1, 2, 2, 8, 3, 0, 1}));
    ASSERT_EQ(got.check, BMP_OK);
    EXPECT_EQ(got.pixels, (Bytes{2, 2, 1, 1, 3, 3, 3, 3, 3, 3, 3, 3}));
}

TEST(RLEPictures, CutStreamIsTruncatedButKeepsItsPixels)
{
    Loaded got = LoadBytes(MakeBMP(4, 2, 8, BI_RLE8, {2, 9, 0}));
    ASSERT_EQ(got.check, BMP_OK);
    EXPECT_TRUE(got.truncated);
    EXPECT_EQ(got.pixels, (Bytes{0, 0, 0, 0, 9, 9, 0, 0}));
    // A full last row ends decoding without reading the end codes: no warning.
    got = LoadBytes(MakeBMP(2, 1, 4, BI_RLE4, {2, 0x12}));
    EXPECT_FALSE(got.truncated);
    EXPECT_EQ(got.pixels, (Bytes{1, 2}));
}

// Pixels of random values in runs of random lengths: short encoded runs
// and absolute runs, values over the whole range of the coding.
static Bytes RandomRuns(size_t n, int bits, uint32_t seed, uint32_t differ = 2)
{
    Bytes p(n);
    for (size_t i = 0; i < n;) {
        seed = seed * 1664525u + 1013904223u;
        size_t len = 1 + (seed >> 28);
        if (len > n - i)
            len = n - i;
        // One run in `differ` (a power of 2 up to 32) differs from pixel to
        // pixel (absolute runs), the others hold one value (encoded runs).
        const bool same = (seed >> 27) < 32 - 32 / differ;
        for (size_t k = 0; k < len; k++)
            p[i + k] = static_cast<uint8_t>((seed >> (same ? 8 : 8 + k)) & ((1 << bits) - 1));
        i += len;
    }
    return p;
}

// Streams far longer than the decoders' read-ahead block and runs of codes
// far longer than their staging area: the coded picture must load to the
// same buffer as the same pixels uncompressed.
TEST(RLEPictures, LongStreamsMatchTheUncompressedPicture)
{
    const struct {
        const char *name;
        int bits;
        int32_t width, height;
        bool lines;  // an end of line after each row; else one long stream
        // One run in `differ` is absolute; 0: one in 32 in the top half of
        // the rows, one in 2 in the bottom half, so that the decoders meet
        // both kinds of stream they take runs from differently, and the
        // change from one to the other.
        uint32_t differ;
    } cases[] = {
        {"RLE8, rows with end of line", 8, 1001, 67, true, 2},
        {"RLE4, rows with end of line", 4, 999, 71, true, 2},
        {"RLE8, one stream over all rows", 8, 30011, 3, false, 2},
        {"RLE4, one stream over all rows", 4, 30011, 3, false, 2},
        {"RLE8, few absolute runs", 8, 1001, 201, true, 32},
        {"RLE4, few absolute runs", 4, 30011, 9, false, 32},
        {"RLE8, few absolute runs, then many", 8, 1001, 135, true, 0},
        {"RLE4, few absolute runs, then many", 4, 999, 143, true, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t pixels = static_cast<size_t>(c.width) * c.height;
        const uint32_t seed = 12345u + static_cast<uint32_t>(c.width);
        Bytes px = RandomRuns(pixels, c.bits, seed, c.differ != 0 ? c.differ : 2);
        if (c.differ == 0) {
            const size_t top = static_cast<size_t>(c.height / 2) * c.width;
            const Bytes few = RandomRuns(top, c.bits, seed + 1, 32);
            std::copy(few.begin(), few.end(), px.begin());
        }
        Bytes stream;
        if (c.lines) {
            for (int32_t r = c.height - 1; r >= 0; r--) {
                EncodeRLERow(px.data() + static_cast<size_t>(r) * c.width, c.width, c.bits, stream);
                stream.push_back(0);
                stream.push_back(0);
            }
        } else {
            // Rows bottom first, as one run of pixels: no end-of-line code.
            Bytes bottomUp;
            for (int32_t r = c.height - 1; r >= 0; r--)
                bottomUp.insert(bottomUp.end(), px.begin() + static_cast<long>(r) * c.width,
                                px.begin() + static_cast<long>(r + 1) * c.width);
            EncodeRLERow(bottomUp.data(), static_cast<int32_t>(pixels), c.bits, stream);
        }
        stream.push_back(0);
        stream.push_back(1);
        ASSERT_GT(stream.size(), 40000u);
        const int32_t compression = c.bits == 8 ? BI_RLE8 : BI_RLE4;
        const Loaded coded = LoadBytes(MakeBMP(c.width, c.height, static_cast<int16_t>(c.bits),
                                               compression, stream));
        const Loaded plain = LoadBytes(MakePicture(c.width, c.height, c.bits, px));
        ASSERT_EQ(coded.check, BMP_OK);
        EXPECT_FALSE(coded.truncated);
        EXPECT_TRUE(coded.pixels == plain.pixels);
        EXPECT_TRUE(coded.pixels == px);
    }
}

}  // namespace
