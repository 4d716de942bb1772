// XES writer: record layout, bit order, inversion, wide values of 4- and
// 8-bit pictures, short and long buffers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "fixtures.h"
#include "xes/xes.h"

namespace {

static std::string Write(const unsigned char *buffer, int32_t length, bool invert)
{
    return XesText(buffer, length, invert);
}

// The data fields of record n, without the prefix and the CRLF.
static std::string Fields(const std::string &xes, int n)
{
    size_t at = 0;
    for (int i = 0; i < n; i++)
        at = xes.find("\r\n", at) + 2;
    const size_t end = xes.find("\r\n", at);
    return xes.substr(at + 10, end - at - 10);
}

static std::string Repeat(const std::string &s, int n)
{
    std::string out;
    for (int i = 0; i < n; i++)
        out += s;
    return out;
}

TEST(XESLayout, RecordsAddressesAndLineEnds)
{
    const Bytes zero(XES_PIXELS, 0);
    const std::string xes = Write(zero.data(), XES_PIXELS, false);
    ASSERT_EQ(xes.size(), 103740u);
    const std::string data = Repeat("00 ", 72) + "\r\n";
    EXPECT_EQ(xes.substr(0, 228), "- 48    0 " + data);
    EXPECT_EQ(xes.substr(228, 228), "- 48   48 " + data);
    EXPECT_EQ(xes.substr(456, 228), "- 48   90 " + data);
    EXPECT_EQ(xes.substr(684, 228), "- 48   d8 " + data);
    EXPECT_EQ(xes.substr(103740 - 228), "- 48 7fb0 " + data);
    size_t lines = 0;
    for (size_t i = 0; i < xes.size(); i++)
        if (xes[i] == '\n') {
            lines++;
            EXPECT_EQ(xes[i - 1], '\r');
        }
    EXPECT_EQ(lines, 455u);
}

TEST(XESValues, EightPixelsAByteFirstPixelInBit7)
{
    const struct {
        Bytes px;
        const char *plain, *inverted;
    } cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 1}, "01", "FE"},
        {{1, 0, 0, 0, 0, 0, 0, 0}, "80", "7F"},
        {{1, 1, 1, 1, 1, 1, 1, 1}, "FF", "00"},
        {{0, 0, 0, 0, 0, 0, 0, 0}, "00", "FF"},
        {{1, 0, 1, 1, 0, 0, 1, 0}, "B2", "4D"},
        // 4- and 8-bit pixels are not clipped: 3 in bit 7 is 384.
        {{3, 0, 0, 0, 0, 0, 0, 0}, "180", "7F"},
        {{15, 15, 15, 15, 15, 15, 15, 15}, "EF1", "0E"},
        // Pixels count as signed bytes and the sum keeps 16 bits: 200 is -56.
        {{200, 0, 0, 0, 0, 0, 0, 0}, "E400", "FF"},
        {{0, 0, 0, 0, 0, 0, 0, 255}, "FFFF", "00"},
        {{128, 0, 0, 0, 0, 0, 0, 0}, "C000", "FF"},
    };
    for (const auto &c : cases) {
        Bytes buf(XES_PIXELS, 0);
        std::copy(c.px.begin(), c.px.end(), buf.begin() + 8);  // data byte 1
        for (bool invert : {false, true}) {
            SCOPED_TRACE(std::string(c.plain) + (invert ? " inverted" : ""));
            const std::string zero = invert ? "FF " : "00 ";
            const std::string want = zero + (invert ? c.inverted : c.plain) + " " + Repeat(zero, 70);
            EXPECT_EQ(Fields(Write(buf.data(), XES_PIXELS, invert), 0), want);
        }
    }
}

TEST(XESValues, BufferIsOneStreamInIndexOrder)
{
    // Pixel i set for one i in each of a few records; any width: records do
    // not follow picture rows, only buffer indices.
    Bytes buf(XES_PIXELS, 0);
    const int set[] = {0, 577, 576 * 200 + 63, XES_PIXELS - 1};
    for (int i : set)
        buf[i] = 1;
    const std::string xes = Write(buf.data(), XES_PIXELS, false);
    for (int i : set) {
        const int n = i / 576, k = (i % 576) / 8, bit = 7 - i % 8;
        char field[8];
        snprintf(field, sizeof field, "%02X", 1 << bit);
        EXPECT_EQ(Fields(xes, n).substr(static_cast<size_t>(k) * 3, 2), field) << i;
    }
}

TEST(XESShortBuffers, MissingPixelsAreZeroAndNeverRead)
{
    // Exact-size heap buffers, so a read past the end is caught by ASan.
    const struct {
        int32_t length;
        const char *plain, *inverted;  // the first three fields
    } cases[] = {
        {10, "FF C0 00 ", "00 3F FF "},
        {8, "FF 00 00 ", "00 FF FF "},
        {1, "80 00 00 ", "7F FF FF "},
        {0, "00 00 00 ", "FF FF FF "},
        {-5, "00 00 00 ", "FF FF FF "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        const size_t n = c.length > 0 ? static_cast<size_t>(c.length) : 0;
        std::unique_ptr<unsigned char[]> buf(new unsigned char[n > 0 ? n : 1]);
        std::fill(buf.get(), buf.get() + n, 1);
        for (bool invert : {false, true}) {
            const std::string xes = Write(n > 0 ? buf.get() : nullptr, c.length, invert);
            EXPECT_EQ(xes.size(), 103740u);
            EXPECT_EQ(Fields(xes, 0).substr(0, 9), invert ? c.inverted : c.plain);
            EXPECT_EQ(Fields(xes, 454), Repeat(invert ? "FF " : "00 ", 72));
        }
    }
}

TEST(XESLongBuffers, PixelsPastTheImageAreNotWritten)
{
    Bytes buf(XES_PIXELS + 64, 0);
    std::fill(buf.begin() + XES_PIXELS, buf.end(), 1);
    buf[XES_PIXELS - 1] = 1;
    const std::string xes = Write(buf.data(), static_cast<int32_t>(buf.size()), false);
    EXPECT_EQ(xes.size(), 103740u);
    EXPECT_EQ(Fields(xes, 454), Repeat("00 ", 71) + "01 ");
}

// The image written field by field the plain way: each byte's sum of
// signed pixels with their bit weights, low 16 bits, or its complemented
// low byte.
static std::string Reference(const Bytes &px, int32_t length, bool invert)
{
    std::string out;
    char text[16];
    for (int n = 0; n < XES_RECORDS; n++) {
        snprintf(text, sizeof text, "- 48 %4x ", n * XES_RECORD_BYTES);
        out += text;
        for (int k = 0; k < XES_RECORD_BYTES; k++) {
            int32_t sum = 0;
            for (int j = 0; j < 8; j++) {
                const int32_t i = (n * XES_RECORD_BYTES + k) * 8 + j;
                const int32_t p = i < length ? static_cast<int8_t>(px[static_cast<size_t>(i)]) : 0;
                sum += p * (128 >> j);
            }
            const unsigned v = invert ? (~static_cast<unsigned>(sum)) & 0xFF : sum & 0xFFFF;
            snprintf(text, sizeof text, "%02X ", v);
            out += text;
        }
        out += "\r\n";
    }
    return out;
}

// Records of 0 and 1 beside records with wider values, and buffers that end
// inside a record: every field as the plain formula gives it.
TEST(XESValues, MixedRecordsMatchThePlainFormula)
{
    Bytes px(XES_PIXELS);
    uint32_t seed = 7;
    for (size_t i = 0; i < px.size(); i++) {
        seed = seed * 1664525u + 1013904223u;
        const size_t record = i / 576;
        // Every third record holds a few values above 1.
        px[i] = static_cast<uint8_t>(record % 3 == 1 && (seed >> 24) < 8 ? seed >> 8 : (seed >> 16) & 1);
    }
    for (int32_t length : {int32_t{XES_PIXELS}, 576 * 100 + 13, 576 * 7 + 576, 5}) {
        for (bool invert : {false, true}) {
            SCOPED_TRACE(std::to_string(length) + (invert ? " inverted" : ""));
            const std::string got = Write(px.data(), length, invert);
            const std::string want = Reference(px, length, invert);
            EXPECT_TRUE(got == want) << "sizes " << got.size() << " and " << want.size();
        }
    }
}

// The in-memory text is the file's text, for 0/1 pixels, wide values and a
// short buffer, with and without inversion.
TEST(XESFormat, SameTextAsWriteXES)
{
    Bytes px(XES_PIXELS);
    for (size_t i = 0; i < px.size(); i++)
        px[i] = static_cast<uint8_t>((i * 7 + i / 576) % 3 == 0);
    Bytes wide(1000);
    for (size_t i = 0; i < wide.size(); i++)
        wide[i] = static_cast<uint8_t>(i * 37);
    const struct {
        const Bytes *px;
        int32_t length;
    } cases[] = {{&px, XES_PIXELS}, {&wide, 1000}, {&px, 77}, {&px, -5}};
    static char text[XES_MAX_TEXT];
    for (const auto &c : cases)
        for (bool invert : {false, true}) {
            SCOPED_TRACE(testing::Message() << "length " << c.length << " invert " << invert);
            const size_t n = FormatXES(text, c.px->data(), c.length, invert);
            EXPECT_EQ(std::string(text, n), Write(c.px->data(), c.length, invert));
        }
    EXPECT_EQ(FormatXES(text, px.data(), XES_PIXELS, false), size_t{XES_MONO_TEXT});
}

}  // namespace
