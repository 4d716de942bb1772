// The BMP Suite: real files from an independent author, good, questionable
// and bad. Every one must load or stop with the check its header calls for,
// and pictures that hold the same pixels in different codings must load to
// the same buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "xes/xes.h"

namespace {

namespace fs = std::filesystem;

std::string CorpusPath(const std::string &name)
{
    return std::string(MONOHEX_CORPUS_DIR) + "/" + name;
}

std::vector<std::string> CorpusFiles()
{
    std::vector<std::string> files;
    std::error_code ec;
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(MONOHEX_CORPUS_DIR, ec))
        if (e.is_regular_file() && e.path().extension() == ".bmp")
            files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// A signed 32-bit header field of the raw header bytes.
int32_t Field32(const std::string &b, size_t at)
{
    return static_cast<int32_t>(Get32(reinterpret_cast<const uint8_t *>(b.data()) + at));
}

int BitCount(const std::string &header)
{
    return static_cast<int16_t>(Get16(reinterpret_cast<const uint8_t *>(header.data()) + 28));
}

// The check a file's header calls for, worked out from the raw header bytes
// by the loader's rules: allocation, then compression, then bit count.
int ExpectedCheck(std::string header)
{
    header.resize(54, '\0');
    const int64_t width = Field32(header, 18), height = Field32(header, 22);
    const int bits = BitCount(header);
    const int32_t compression = Field32(header, 30);
    // Three times a product of two 32-bit numbers can pass 64 bits.
    int64_t size;
    if (__builtin_mul_overflow(width * height, int64_t{bits == 24 ? 3 : 1}, &size) || size < 0 ||
        size > INT32_MAX)
        return BMP_CHECK_BUFFER;
    if (compression == BI_RLE8 || compression == BI_RLE4)
        return BMP_OK;
    if (compression != BI_RGB)
        return BMP_CHECK_COMPRESSION;
    if (bits == 24)
        return BMP_CHECK_RGB24;
    if (bits != 1 && bits != 4 && bits != 8)
        return BMP_CHECK_BITCOUNT;
    return BMP_OK;
}

// A loaded picture; it frees its buffer.
struct Picture {
    int check = -1;
    BMPImage img{};
    std::string xes;
    std::string xesInverted;

    Picture() = default;
    Picture(Picture &&o) noexcept
        : check(o.check), img(o.img), xes(std::move(o.xes)), xesInverted(std::move(o.xesInverted))
    {
        o.img.buffer = nullptr;
    }
    Picture(const Picture &) = delete;
    Picture &operator=(const Picture &) = delete;
    Picture &operator=(Picture &&) = delete;
    ~Picture() { free(img.buffer); }
};

std::string Xes(const BMPImage &img, bool invert)
{
    const int64_t pixels = static_cast<int64_t>(img.width) * img.height;
    return XesText(img.buffer, static_cast<int32_t>(pixels), invert);
}

Picture Load(const std::string &path)
{
    Picture p;
    p.check = BMPReadFile(path.c_str(), nullptr, &p.img);
    if (p.check == BMP_OK) {
        p.xes = Xes(p.img, false);
        p.xesInverted = Xes(p.img, true);
    }
    return p;
}

// The suite's files, or a skip where the folder is missing.
class Corpus : public testing::Test {
protected:
    void SetUp() override
    {
        files = CorpusFiles();
        if (files.empty())
            GTEST_SKIP() << "no BMP files in " << MONOHEX_CORPUS_DIR;
    }
    std::vector<std::string> files;
};

TEST_F(Corpus, EveryFileLoadsOrStopsWithTheCheckItsHeaderCallsFor)
{
    int loaded = 0;
    for (const std::string &path : files) {
        SCOPED_TRACE(path);
        Picture p = Load(path);
        std::string header = ReadAll(path).substr(0, 54);
        header.resize(54, '\0');
        EXPECT_EQ(p.check, ExpectedCheck(header));
        if (p.check == BMP_OK) {
            loaded++;
            EXPECT_TRUE(p.img.size == 0 || p.img.buffer != nullptr);
            // Inverted, every field is one byte: 455 lines of 228 bytes.
            EXPECT_EQ(p.xesInverted.size(), 103740u);
            // Indices stay within what the coding can hold.
            const int32_t compression = Field32(header, 30);
            const int bits = compression == BI_RLE4 ? 4 : compression == BI_RLE8 ? 8 : BitCount(header);
            const int most = (1 << bits) - 1;
            const int64_t n = std::min<int64_t>(p.img.size, int64_t{p.img.width} * p.img.height);
            for (int64_t i = 0; i < n; i++) {
                ASSERT_LE(p.img.buffer[i], most) << "pixel " << i;
            }
            if (bits == 1) {
                EXPECT_EQ(p.xes.size(), 103740u);
            }
        } else {
            EXPECT_EQ(p.img.buffer, nullptr);
        }
    }
    EXPECT_GT(loaded, 30);
}

// The suite draws one picture in many codings; where the palette is the same
// the indices are too, so the buffers must agree byte for byte.
TEST_F(Corpus, SamePictureInOtherCodingsGivesTheSameBuffer)
{
    const struct {
        const char *reference;
        std::vector<const char *> same;
    } groups[] = {
        {"g/pal8.bmp",
         {"g/pal8rle.bmp", "g/pal8-0.bmp", "g/pal8v4.bmp", "g/pal8v5.bmp", "q/pal8offs.bmp",
          "q/pal8oversizepal.bmp", "q/pal8os2v2.bmp"}},
        {"g/pal4.bmp", {"g/pal4rle.bmp"}},
        {"g/pal1.bmp", {"g/pal1bg.bmp", "b/badplanes.bmp", "b/badheadersize.bmp"}},
    };
    for (const auto &g : groups) {
        Picture ref = Load(CorpusPath(g.reference));
        ASSERT_EQ(ref.check, BMP_OK) << g.reference;
        EXPECT_FALSE(ref.img.truncated) << g.reference;
        for (const char *name : g.same) {
            SCOPED_TRACE(name);
            Picture p = Load(CorpusPath(name));
            ASSERT_EQ(p.check, BMP_OK);
            ASSERT_EQ(p.img.size, ref.img.size);
            EXPECT_TRUE(std::equal(p.img.buffer, p.img.buffer + p.img.size, ref.img.buffer));
            EXPECT_FALSE(p.img.truncated);
        }
    }
}

// pal1wb stores the picture with the palette's two entries swapped, so its
// indices are the complement of pal1's, and -i gives pal1's image as far as
// the picture reaches.
TEST_F(Corpus, SwappedPaletteInvertedMatchesThePlainPicture)
{
    Picture plain = Load(CorpusPath("g/pal1.bmp"));
    Picture swapped = Load(CorpusPath("g/pal1wb.bmp"));
    ASSERT_EQ(plain.check, BMP_OK);
    ASSERT_EQ(swapped.check, BMP_OK);
    // Only the 127 x 64 pixels are complements; the zero fill after them is not.
    const size_t picture = size_t{127} * 64;
    for (size_t i = 0; i < picture; i++)
        ASSERT_EQ(plain.img.buffer[i], 1 - swapped.img.buffer[i]) << "pixel " << i;
    const size_t records = picture / 8 / 72, line = 228;
    EXPECT_EQ(swapped.xesInverted.substr(0, records * line), plain.xes.substr(0, records * line));
    EXPECT_NE(swapped.xes.substr(0, records * line), plain.xes.substr(0, records * line));
}

TEST_F(Corpus, ShortFilesAreTruncatedAndKeepWhatWasRead)
{
    Picture whole = Load(CorpusPath("g/pal1.bmp"));
    Picture cut = Load(CorpusPath("b/shortfile.bmp"));
    ASSERT_EQ(cut.check, BMP_OK);
    EXPECT_TRUE(cut.img.truncated);
    // The file holds the bottom rows; after the flip they are the last rows.
    const size_t width = 127, rows = 64;
    size_t sameRows = 0;
    for (size_t r = 0; r < rows; r++)
        if (std::equal(cut.img.buffer + (rows - 1 - r) * width,
                       cut.img.buffer + (rows - r) * width,
                       whole.img.buffer + (rows - 1 - r) * width))
            sameRows++;
        else
            break;
    EXPECT_GT(sameRows, 0u);
    EXPECT_LT(sameRows, rows);
}

}  // namespace
