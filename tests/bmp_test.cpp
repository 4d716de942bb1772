// Loader core: header report, uncompressed rows, row order, the checks and
// their order, short files.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fixtures.h"

namespace {

// Uncompressed pictures of each bit count, widths with and without padding.
struct RowCase {
    const char *name;
    int32_t width, height;
    int bits;
};

TEST(BMPRows, DecodesEveryBitCountTopRowFirst)
{
    const RowCase cases[] = {
        {"1 bit, 576 x 455, no pad", 576, 455, 1},
        {"1 bit, 10 wide: 2 data bytes and 2 pad", 10, 3, 1},
        {"1 bit, 1 wide", 1, 4, 1},
        {"1 bit, 33 wide", 33, 5, 1},
        {"4 bit, 5 wide: 3 data bytes and 1 pad", 5, 3, 4},
        {"4 bit, 8 wide", 8, 2, 4},
        {"4 bit, 1 wide", 1, 2, 4},
        {"4 bit, 3 wide", 3, 2, 4},
        {"4 bit, 7 wide", 7, 3, 4},
        {"4 bit, 9 wide", 9, 3, 4},
        {"4 bit, 577 wide", 577, 4, 4},
        {"1 bit, 7 wide", 7, 2, 1},
        {"1 bit, 1031 wide", 1031, 3, 1},
        {"8 bit, rows longer than a read block", 20011, 3, 8},
        {"8 bit, 3 x 3: 3 data bytes and 1 pad", 3, 3, 8},
        {"8 bit, 4 x 1", 4, 1, 8},
        {"8 bit, 1 wide, even height", 1, 6, 8},
    };
    for (const RowCase &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes want = Pattern(c.width, c.height, c.bits);
        const Loaded got = LoadBytes(MakePicture(c.width, c.height, c.bits, want));
        ASSERT_EQ(got.check, BMP_OK);
        EXPECT_FALSE(got.truncated);
        EXPECT_EQ(got.width, c.width);
        EXPECT_EQ(got.height, c.height);
        EXPECT_EQ(got.pixels, want);
    }
}

// The packing spelled out by hand for one row of each kind, so a mistake
// shared by the fixture builder and the loader cannot hide.
TEST(BMPRows, HandPackedRows)
{
    // 1 bit, 10 wide: 0xA5 gives 1 0 1 0 0 1 0 1, then the top 2 bits of 0xC0.
    Loaded got = LoadBytes(MakeBMP(10, 1, 1, BI_RGB, {0xA5, 0xC0, 0xFF, 0xFF}));
    EXPECT_EQ(got.pixels, (Bytes{1, 0, 1, 0, 0, 1, 0, 1, 1, 1}));
    // 4 bit, 5 wide: nibbles high then low; the last byte gives its high nibble.
    got = LoadBytes(MakeBMP(5, 1, 4, BI_RGB, {0x12, 0x34, 0x5F, 0xEE}));
    EXPECT_EQ(got.pixels, (Bytes{1, 2, 3, 4, 5}));
    // 8 bit, 3 x 2: the bottom row comes first in the file, pad after each row.
    got = LoadBytes(MakeBMP(3, 2, 8, BI_RGB, {7, 8, 9, 0xEE, 1, 2, 3, 0xEE}));
    EXPECT_EQ(got.pixels, (Bytes{1, 2, 3, 7, 8, 9}));
}

TEST(BMPReport, PrintsEveryFieldSigned)
{
    Bytes bmp = MakeBMP(2, 1, 8, BI_RGB, {5, 6, 0, 0});
    bmp[0] = 'X';
    bmp[1] = 'Y';
    Put16(bmp, 6, 0xFFFF);          // bfReserved1: -1
    Put16(bmp, 8, 0x8000);          // bfReserved2: -32768
    Put32(bmp, 2, 0xFFFFFFFEu);     // bfSize: -2
    Put16(bmp, 26, 0xFFFE);         // biPlanes: -2
    Put32(bmp, 38, 0x80000000u);    // biXPelsPerMeter: INT32_MIN
    Put32(bmp, 46, 7);
    Put32(bmp, 50, 0xFFFFFFFFu);
    std::string report;
    const Loaded got = LoadBytes(bmp, &report);
    EXPECT_EQ(got.check, BMP_OK);
    EXPECT_EQ(report,
              "\nType   : XY"
              "\nSize   : -2"
              "\nRes1   : -1"
              "\nRes2   : -32768"
              "\nOffBits: 1078\n"
              "\nSize       : 40"
              "\nWidth      : 2"
              "\nHeight     : 1"
              "\nPlanes     : -2"
              "\nBitCount   : 8"
              "\nCompression: 0"
              "\nSizeImage  : 4"
              "\nXPels      : -2147483648"
              "\nYPels      : 2835"
              "\nClrUsed    : 7"
              "\nClrImpor   : -1"
              "\n"
              "\nNumber of colors: 256\n");
}

TEST(BMPReport, OffsetOfTwoToThe31IsShownSigned)
{
    Bytes bmp = MakeBMP(1, 1, 8, BI_RGB, {1, 0, 0, 0});
    Put32(bmp, 10, 0x80000000u);
    std::string report;
    const Loaded got = LoadBytes(bmp, &report);
    EXPECT_NE(report.find("\nOffBits: -2147483648\n"), std::string::npos);
    // The offset is unsigned: far past the end, so nothing is decoded.
    EXPECT_EQ(got.check, BMP_OK);
    EXPECT_TRUE(got.truncated);
    EXPECT_EQ(got.pixels, (Bytes{0}));
}

TEST(BMPReport, NumberOfColorsShiftsByTheLowFiveBits)
{
    const struct {
        uint16_t bits;
        int32_t colors;
    } cases[] = {
        {1, 2}, {4, 16}, {8, 256}, {16, 65536}, {24, 16777216},
        {32, 1}, {31, INT32_MIN}, {0xFFFF, INT32_MIN}, {33, 2}, {0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bits);
        Bytes bmp = MakeBMP(1, 1, 8, BI_RGB, {0, 0, 0, 0});
        Put16(bmp, 28, c.bits);
        LoadBytes(bmp);
        EXPECT_EQ(bmnumcolors, c.colors);
    }
}

// Every stop, in the order the loader makes its checks: allocation,
// compression, then bit count; and the odd sizes that are no stop.
TEST(BMPChecks, EachStopHasItsNumber)
{
    const struct {
        const char *name;
        int32_t width, height;
        uint16_t bits;
        uint32_t compression;
        int check;
        size_t size;  // the buffer's size when it loads
    } cases[] = {
        {"24 bit uncompressed", 4, 4, 24, 0, BMP_CHECK_RGB24, 0},
        {"16 bit", 4, 4, 16, 0, BMP_CHECK_BITCOUNT, 0},
        {"32 bit", 4, 4, 32, 0, BMP_CHECK_BITCOUNT, 0},
        {"2 bit", 4, 4, 2, 0, BMP_CHECK_BITCOUNT, 0},
        {"0 bit", 4, 4, 0, 0, BMP_CHECK_BITCOUNT, 0},
        {"compression 3", 4, 4, 8, 3, BMP_CHECK_COMPRESSION, 0},
        {"24 bit with compression 3: compression first", 4, 4, 24, 3, BMP_CHECK_COMPRESSION, 0},
        {"compression -1", 4, 4, 1, 0xFFFFFFFFu, BMP_CHECK_COMPRESSION, 0},
        {"top-down: negative size", 4, -4, 1, 0, BMP_CHECK_BUFFER, 0},
        {"negative size before compression", 4, -4, 24, 3, BMP_CHECK_BUFFER, 0},
        {"negative width", -4, 4, 8, 1, BMP_CHECK_BUFFER, 0},
        {"product past 32 bits", 65536, 65536, 1, 0, BMP_CHECK_BUFFER, 0},
        {"product just past INT32_MAX", 46341, 46341, 8, 0, BMP_CHECK_BUFFER, 0},
        {"three times past INT32_MAX for 24 bits", 30000, 30000, 24, 1, BMP_CHECK_BUFFER, 0},
        {"most negative width and height", INT32_MIN, INT32_MIN, 8, 0, BMP_CHECK_BUFFER, 0},
        // 2^62 pixels fit 64 bits, three times that does not.
        {"most negative width and height at 24 bits", INT32_MIN, INT32_MIN, 24, 0, BMP_CHECK_BUFFER, 0},
        {"most negative width, largest height at 24 bits", INT32_MIN, INT32_MAX, 24, 1, BMP_CHECK_BUFFER, 0},
        {"largest width and height at 24 bits", INT32_MAX, INT32_MAX, 24, 0, BMP_CHECK_BUFFER, 0},
        {"three times just past INT32_MAX for 24 bits", 26755, 26755, 24, 1, BMP_CHECK_BUFFER, 0},
        {"most negative width, height -1: 2^31", INT32_MIN, -1, 8, 0, BMP_CHECK_BUFFER, 0},
        {"width 0, bad bit count", 0, 5, 24, 0, BMP_CHECK_RGB24, 0},
        {"width 0", 0, 5, 1, 0, BMP_OK, 0},
        {"height 0", 5, 0, 8, 0, BMP_OK, 0},
        {"width 0, huge height", 0, INT32_MAX, 8, 0, BMP_OK, 0},
        {"both negative: allocated, no row read", -3, -2, 8, 0, BMP_OK, 6},
        {"INT32_MAX pixels in one row is allowed, height 0", INT32_MAX, 0, 8, 0, BMP_OK, 0},
        {"RLE8 at 24 bits: three times the pixels", 3, 2, 24, 1, BMP_OK, 18},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bmp = MakeBMP(1, 1, 8, BI_RGB, Bytes(64, 0x11));
        Put32(bmp, 18, static_cast<uint32_t>(c.width));
        Put32(bmp, 22, static_cast<uint32_t>(c.height));
        Put16(bmp, 28, c.bits);
        Put32(bmp, 30, c.compression);
        std::string report;
        const Loaded got = LoadBytes(bmp, &report);
        EXPECT_EQ(got.check, c.check);
        // Stops and loads alike come after the whole report.
        EXPECT_NE(report.find("\nNumber of colors: "), std::string::npos);
        if (c.check == BMP_OK) {
            // No uncompressed row is read; as RLE8 the data are runs of 17
            // pixels of 0x11, which fill the buffer to its end.
            const uint8_t fill = c.compression == BI_RLE8 ? 0x11 : 0;
            EXPECT_EQ(got.pixels, Bytes(c.size, fill));
        } else {
            EXPECT_TRUE(got.pixels.empty());
        }
    }
}

TEST(BMPChecks, MissingFileIsCheck86)
{
    BMPImage img;
    EXPECT_EQ(BMPReadFile("/nonexistent/dir/picture.bmp", nullptr, &img), BMP_CHECK_OPEN);
    EXPECT_EQ(img.buffer, nullptr);
    EXPECT_STREQ(BMPCheckText(BMP_CHECK_OPEN), "f != NULL");
    EXPECT_STREQ(BMPCheckText(BMP_CHECK_BUFFER), "buffer != NULL");
    EXPECT_STREQ(BMPCheckText(BMP_CHECK_COMPRESSION), "0");
}

TEST(BMPShell, StopExitsWithStatus2AndNamesTheCheck)
{
    int32_t w = 0, h = 0;
    EXPECT_EXIT(LoadBMP("/nonexistent/picture.bmp", &w, &h),
        testing::ExitedWithCode(2),
        "monohex: cannot open '/nonexistent/picture.bmp': No such file or directory "
        "\\(check 86: f != NULL\\)");
#ifdef _WIN32
    // Windows does not open a folder as a file.
    EXPECT_EXIT(LoadBMP("/", &w, &h), testing::ExitedWithCode(BMP_STOP_STATUS),
        "^monohex: cannot open '/': Permission denied \\(check 86: f != NULL\\)\n$");
#else
    EXPECT_EXIT(LoadBMP("/", &w, &h), testing::ExitedWithCode(BMP_STOP_STATUS),
        "^monohex: cannot read '/': Is a directory \\(check 86: f != NULL\\)\n$");
#endif
}

TEST(BMPHeaders, LongerInfoHeaderLoadsThroughTheOffset)
{
    // A 124-byte info header: the extra 84 bytes sit before the palette.
    Bytes bmp = MakeBMP(3, 2, 8, BI_RGB, {1, 2, 3, 0, 4, 5, 6, 0});
    Put32(bmp, 14, 124);
    bmp.insert(bmp.begin() + 54, 84, 0x77);
    Put32(bmp, 10, 54 + 84 + 1024);
    const Loaded got = LoadBytes(bmp);
    ASSERT_EQ(got.check, BMP_OK);
    EXPECT_EQ(got.pixels, (Bytes{4, 5, 6, 1, 2, 3}));
}

TEST(BMPShortFiles, MissingHeaderBytesReadAsZero)
{
    Bytes bmp = MakeBMP(4, 4, 8, BI_RGB, {});
    for (size_t len : {size_t{0}, size_t{1}, size_t{14}, size_t{21}, size_t{53}}) {
        SCOPED_TRACE(len);
        std::string report;
        const Loaded got = LoadBytes(Bytes(bmp.begin(), bmp.begin() + static_cast<std::ptrdiff_t>(len)), &report);
        if (len <= 18) {
            // No width and no bit count: a bit count of 0 is refused.
            EXPECT_NE(report.find("\nWidth      : 0"), std::string::npos);
            EXPECT_EQ(got.check, BMP_CHECK_BITCOUNT);
        }
        if (len == 21) {
            // Three of the four width bytes: 4; the height is missing, so 0.
            EXPECT_NE(report.find("\nWidth      : 4\nHeight     : 0"), std::string::npos);
            EXPECT_EQ(got.check, BMP_CHECK_BITCOUNT);
        }
        if (len == 53) {
            // Only the last header byte is missing; there is no pixel data.
            EXPECT_EQ(got.check, BMP_OK);
            EXPECT_TRUE(got.truncated);
            EXPECT_EQ(got.pixels, Bytes(16, 0));
        }
    }
}

TEST(BMPShortFiles, DataEndingInsideARowKeepsWhatWasRead)
{
    const struct {
        const char *name;
        int32_t width;
        int bits;
        Bytes data;  // bottom row first
        Bytes want;  // top row first
    } cases[] = {
        // 8 bit, 3 x 2: the bottom row and one pixel of the top row.
        {"8 bit", 3, 8, {1, 2, 3, 0, 4}, {4, 0, 0, 1, 2, 3}},
        // 1 bit, 10 x 2: the first byte of the bottom row only.
        {"1 bit", 10, 1, {0xF0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0}},
        // 4 bit, 3 x 2: one byte of the bottom row.
        {"4 bit", 3, 4, {0x9A}, {0, 0, 0, 9, 10, 0}},
        // Everything but the last pad bytes: all pixels, still truncated.
        {"8 bit, pad missing", 3, 8, {1, 2, 3, 0, 4, 5, 6}, {4, 5, 6, 1, 2, 3}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Loaded got = LoadBytes(MakeBMP(c.width, 2, static_cast<int16_t>(c.bits), BI_RGB, c.data));
        ASSERT_EQ(got.check, BMP_OK);
        EXPECT_TRUE(got.truncated);
        EXPECT_EQ(got.pixels, c.want);
    }
}

TEST(BMPShortFiles, HugeHeaderWithTinyFileEndsAtTheEndOfTheFile)
{
    // 46340 x 46340 at 1 bit: a 2 GiB buffer on paper, but calloc'd pages
    // that nothing touches beyond the one row in the file.
    FILE *f = StreamOf(MakeBMP(46340, 46340, 1, BI_RGB, {0xFF, 0x00, 0x80}));
    BMPImage img;
    const int check = BMPReadStream(f, nullptr, &img);
    fclose(f);
    if (check == BMP_CHECK_BUFFER)
        GTEST_SKIP() << "no 2 GiB of address space here";
    ASSERT_EQ(check, BMP_OK);
    EXPECT_TRUE(img.truncated);
    const unsigned char *bottom = img.buffer + static_cast<size_t>(46339) * 46340;
    for (size_t x = 0; x < 8; x++)
        EXPECT_EQ(bottom[x], 1);
    EXPECT_EQ(bottom[8], 0);
    EXPECT_EQ(bottom[16], 1);
    EXPECT_EQ(bottom[17], 0);
    EXPECT_EQ(img.buffer[0], 0);
    free(img.buffer);
}

// The tests' oracle for rows put top down.
TEST(FlipRows, ReversesRows)
{
    const struct {
        int32_t width, height;
        Bytes in, out;
    } cases[] = {
        {2, 3, {1, 2, 3, 4, 5, 6}, {5, 6, 3, 4, 1, 2}},  // odd: middle row stays
        {3, 2, {1, 2, 3, 4, 5, 6}, {4, 5, 6, 1, 2, 3}},
        {1, 4, {1, 2, 3, 4}, {4, 3, 2, 1}},
        {4, 1, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {-2, -3, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}},  // negative sizes: no rows
    };
    for (const auto &c : cases) {
        Bytes b = c.in;
        FlipRows(c.width, c.height, b.data());
        EXPECT_EQ(b, c.out) << c.width << " x " << c.height;
    }
    // Wide rows.
    const int32_t w = 40000;
    Bytes b(static_cast<size_t>(w) * 2);
    for (size_t i = 0; i < b.size(); i++)
        b[i] = static_cast<uint8_t>(i * 31 / 7);
    Bytes want(b.begin() + w, b.end());
    want.insert(want.end(), b.begin(), b.begin() + w);
    FlipRows(w, 2, b.data());
    EXPECT_EQ(b, want);
}

// The reproducer of an overflow once found in the buffer size: a 54-byte
// 24-bit header with width and height -2^31, byte for byte as it was filed.
TEST(BMPChecks, SizeOverflowReproducerIsCheck129)
{
    const char *hex =
        "424d00000000000000003600000028000000000000800000008001001800000000000000"
        "000000000000000000000000000000000000";
    Bytes bmp;
    for (const char *p = hex; p[0] != '\0' && p[1] != '\0'; p += 2)
        bmp.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    ASSERT_EQ(bmp.size(), 54u);
    EXPECT_EQ(LoadBytes(bmp).check, BMP_CHECK_BUFFER);
}

// What the core learns for the warnings: how much of the headers the file
// held, and whether it is another kind of picture.
TEST(BMPHeaders, HeaderBytesAndPictureKind)
{
    const struct {
        const char *name;
        std::string head;  // the file's first bytes; the rest is 0 up to 54
        size_t length;     // the file's length
        SniffFormat kind;
    } cases[] = {
        {"BMP", "BM", 54, SNIFF_BMP},
        {"PNG", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), 60, SNIFF_PNG},
        {"PNG signature cut short", std::string("\x89PNG\r\n\x1a", 7), 7, SNIFF_UNKNOWN},
        {"JPEG", "\xff\xd8\xff\xe0", 100, SNIFF_JPEG},
        {"GIF87a", "GIF87a", 54, SNIFF_GIF},
        {"GIF89a", "GIF89a", 20, SNIFF_GIF},
        {"GIF of another version", "GIF90a", 54, SNIFF_UNKNOWN},
        {"WebP", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), 54, SNIFF_WEBP},
        {"RIFF of another kind", std::string("RIFF\x10\0\0\0WAVEfmt ", 16), 54, SNIFF_UNKNOWN},
        {"TIFF, little-endian", std::string("II*\0", 4), 54, SNIFF_TIFF},
        {"TIFF, big-endian", std::string("MM\0*", 4), 54, SNIFF_TIFF},
        {"PBM", "P1\n", 54, SNIFF_PNM},
        {"PPM", "P6 ", 54, SNIFF_PNM},
        {"PAM", "P7\n", 54, SNIFF_PNM},
        {"P8 is none", "P8\n", 54, SNIFF_UNKNOWN},
        {"P6 without white space", "P6x", 54, SNIFF_UNKNOWN},
        {"empty", "", 0, SNIFF_UNKNOWN},
        {"one byte", "P", 1, SNIFF_UNKNOWN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file(c.head.begin(), c.head.end());
        file.resize(c.length, 0);
        FILE *f = StreamOf(file);
        BMPImage img;
        BMPReadStream(f, nullptr, &img);
        fclose(f);
        free(img.buffer);
        EXPECT_EQ(img.headerbytes, static_cast<int>(c.length < 54 ? c.length : 54));
        EXPECT_EQ(img.kind, c.kind) << SniffName(img.kind);
    }
}

// The first two palette entries, found at 14 + biSize, for the header
// sizes that a palette follows.
TEST(BMPHeaders, FirstTwoPaletteEntries)
{
    const struct {
        const char *name;
        size_t length;  // the file cut to this many bytes; 0: whole
        uint32_t infosize;
        int entries;
    } cases[] = {
        {"40-byte info header", 0, 40, 2},
        {"52", 0, 52, 2},
        {"56", 0, 56, 2},
        {"108", 0, 108, 2},
        {"124", 0, 124, 2},
        {"64 (OS/2 2.x): no palette known to follow", 0, 64, 0},
        {"12 (OS/2 1.x, 3-byte entries): none", 0, 12, 0},
        {"0: none", 0, 0, 0},
        {"both colours in the file, entry 1's reserved byte not", 61, 40, 2},
        {"entry 1's red byte missing", 60, 40, 1},
        {"only entry 0's colours", 57, 40, 1},
        {"entry 0's red byte missing", 56, 40, 0},
        {"no palette bytes", 54, 40, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A 1-bit picture whose info header takes `infosize` bytes: the
        // palette goes right after it, entries blue, green, red, reserved.
        Bytes bmp = MakeBMP(8, 1, 1, BI_RGB, {0x55, 0, 0, 0}, 0);
        Put32(bmp, 14, c.infosize);
        const uint32_t at = 14 + (c.infosize < 40 ? 40 : c.infosize);
        bmp.resize(at, 0);
        const Bytes palette = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
        bmp.insert(bmp.end(), palette.begin(), palette.end());
        Put32(bmp, 10, static_cast<uint32_t>(bmp.size()));
        bmp.insert(bmp.end(), {0x55, 0, 0, 0});
        if (c.length > 0)
            bmp.resize(c.length);
        ASSERT_EQ(LoadBytes(bmp).check, BMP_OK);
        EXPECT_EQ(bmpalette.entries, c.entries);
        if (c.entries > 0) {
            EXPECT_EQ(bmpalette.rgbquad[0][0], 0x10);
            EXPECT_EQ(bmpalette.rgbquad[0][2], 0x30);
        }
        if (c.entries > 1) {
            EXPECT_EQ(bmpalette.rgbquad[1][0], 0x50);
            EXPECT_EQ(bmpalette.rgbquad[1][2], 0x70);
        }
    }
}

// Read errors through glibc's fopencookie, a folder read as a file and a
// pipe: POSIX's. Windows refuses to open a folder, tested below.
#ifndef _WIN32

// A stream that gives `good` bytes of `data` and then fails every read
// with EIO, or, with `eof`, ends there. It seeks like a file.
struct FailingStream {
    Bytes data;
    size_t good;
    bool eof;
    size_t at = 0;
};

static ssize_t FailingRead(void *cookie, char *buf, size_t size)
{
    FailingStream *s = static_cast<FailingStream *>(cookie);
    if (s->at >= s->good) {
        if (s->eof)
            return 0;
        errno = EIO;
        return -1;
    }
    size_t n = s->good - s->at;
    n = n < size ? n : size;
    memcpy(buf, s->data.data() + s->at, n);
    s->at += n;
    return static_cast<ssize_t>(n);
}

static int FailingSeek(void *cookie, off64_t *offset, int whence)
{
    FailingStream *s = static_cast<FailingStream *>(cookie);
    const off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<off64_t>(s->at)
                                                                     : static_cast<off64_t>(s->data.size());
    if (base + *offset < 0)
        return -1;
    s->at = static_cast<size_t>(base + *offset);
    *offset = base + *offset;
    return 0;
}

static int BMPLoadThrough(FailingStream *s, BMPImage *img)
{
    cookie_io_functions_t io = {};
    io.read = FailingRead;
    io.seek = FailingSeek;
    FILE *f = fopencookie(s, "rb", io);
    if (f == nullptr)
        return -1;
    const int check = BMPReadStream(f, nullptr, img);
    fclose(f);
    return check;
}

// A failed read is no end of file: wherever it strikes, the load stops
// with the open check and the system error, where the file's end at the
// same place loads what was read, as truncated.
TEST(BMPReadErrors, FailedReadIsCheck86WhereTheEndOfTheFileIsNot)
{
    Bytes rle8 = {4, 1, 0, 3, 2, 3, 1, 0, 0, 0, 5, 2, 0, 1};
    Bytes rle4 = {4, 0x12, 0, 3, 0x34, 0x50, 0, 0, 5, 0x21, 0, 1};
    const struct {
        const char *name;
        Bytes bmp;
        size_t good;  // bytes before the failure
        int atEnd;    // the check when the file ends there instead
    } cases[] = {
        {"the first header byte", MakePicture(8, 2, 1, Pattern(8, 2, 1)), 0, BMP_CHECK_BITCOUNT},
        {"inside the headers", MakePicture(8, 2, 1, Pattern(8, 2, 1)), 30, BMP_OK},
        {"the palette", MakePicture(8, 2, 1, Pattern(8, 2, 1)), 56, BMP_OK},
        {"1-bit rows", MakePicture(40, 3, 1, Pattern(40, 3, 1)), 62 + 9, BMP_OK},
        {"4-bit rows", MakePicture(9, 3, 4, Pattern(9, 3, 4)), 118 + 6, BMP_OK},
        {"8-bit rows", MakePicture(5, 3, 8, Pattern(5, 3, 8)), 1078 + 10, BMP_OK},
        {"RLE8 codes", MakeBMP(5, 2, 8, BI_RLE8, rle8), 1078 + 5, BMP_OK},
        {"RLE4 codes", MakeBMP(5, 2, 4, BI_RLE4, rle4), 118 + 4, BMP_OK},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FailingStream failing{c.bmp, c.good, false};
        BMPImage img;
        EXPECT_EQ(BMPLoadThrough(&failing, &img), BMP_CHECK_OPEN);
        EXPECT_TRUE(img.read_failed);
        EXPECT_EQ(img.error, EIO);
        EXPECT_EQ(img.buffer, nullptr);

        FailingStream ending{c.bmp, c.good, true};
        EXPECT_EQ(BMPLoadThrough(&ending, &img), c.atEnd);
        EXPECT_FALSE(img.read_failed);
        EXPECT_EQ(img.truncated, c.atEnd == BMP_OK);
        free(img.buffer);
    }
    // A failure past the data that decoding never reads is no stop.
    const Bytes bmp = MakeBMP(5, 2, 8, BI_RLE8, rle8);
    FailingStream past{bmp, bmp.size(), false};
    BMPImage img;
    EXPECT_EQ(BMPLoadThrough(&past, &img), BMP_OK);
    EXPECT_FALSE(img.truncated);
    free(img.buffer);
}

TEST(BMPReadErrors, DirectoryIsCheck86WithItsError)
{
    char tmpl[] = "/tmp/monohex_dir.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    BMPImage img;
    const int check = BMPReadFile(tmpl, nullptr, &img);
    rmdir(tmpl);
    EXPECT_EQ(check, BMP_CHECK_OPEN);
    EXPECT_TRUE(img.read_failed);
    EXPECT_EQ(img.error, EISDIR);
    EXPECT_EQ(img.buffer, nullptr);
    // A missing file is the same check, as a failed open.
    EXPECT_EQ(BMPReadFile("/nonexistent/picture.bmp", nullptr, &img), BMP_CHECK_OPEN);
    EXPECT_FALSE(img.read_failed);
    EXPECT_EQ(img.error, ENOENT);
}

// A pipe cannot seek: neither to the palette nor to the pixel data, and
// neither is a read error. The picture loads as zeros, truncated.
TEST(BMPReadErrors, PipeIsNoReadError)
{
    char tmpl[] = "/tmp/monohex_pipe.XXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd >= 0)
        close(fd);
    ASSERT_GE(fd, 0);
    WriteAll(tmpl, MakePicture(8, 2, 1, Bytes(16, 1)));
    FILE *f = popen((std::string("cat '") + tmpl + "'").c_str(), "r");
    ASSERT_NE(f, nullptr);
    BMPImage img;
    const int check = BMPReadStream(f, nullptr, &img);
    pclose(f);
    unlink(tmpl);
    ASSERT_EQ(check, BMP_OK);
    EXPECT_TRUE(img.truncated);
    EXPECT_EQ(bmpalette.entries, 0);
    EXPECT_EQ(Bytes(img.buffer, img.buffer + img.size), Bytes(16, 0));
    free(img.buffer);
}

#else

// Windows does not open a folder as a file: the open check, with the
// system's error, and no read error.
TEST(BMPReadErrors, DirectoryIsCheck86WithItsError)
{
    const std::string dir = std::filesystem::temp_directory_path().generic_u8string();
    BMPImage img;
    EXPECT_EQ(BMPReadFile(dir.c_str(), nullptr, &img), BMP_CHECK_OPEN);
    EXPECT_FALSE(img.read_failed);
    EXPECT_EQ(img.error, EACCES);
    EXPECT_EQ(img.buffer, nullptr);
}

#endif

}  // namespace
