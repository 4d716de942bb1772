// The preview writer: the PNG's kind and chunks, every pixel of pictures
// at every scale read back, the bytes of one preview, and what it refuses.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "greypng.h"
#include "preview.h"

namespace {

// A width x height picture of 1-bit rows with no pattern that lines up
// with bytes or scales.
std::vector<uint8_t> Noise(int width, int height, uint32_t seed)
{
    std::vector<uint8_t> bits((static_cast<size_t>(width) + 7) / 8 * height);
    for (uint8_t &b : bits) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    return bits;
}

int Bit(const std::vector<uint8_t> &bits, int width, int x, int y)
{
    return bits[(static_cast<size_t>(width) + 7) / 8 * y + x / 8] >> (7 - x % 8) & 1;
}

TEST(Preview, EveryPixelIsAScaleByScaleBlockOfItsSource)
{
    const struct {
        int width, height, scale;
    } cases[] = {
        {1, 1, 1},  {1, 1, 16}, {8, 2, 1},   {9, 3, 1},    {9, 3, 2},    {13, 5, 3},
        {7, 4, 16}, {576, 455, 1}, {576, 455, 5}, {576, 455, 16},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " at " << c.scale);
        const std::vector<uint8_t> bits = Noise(c.width, c.height, static_cast<uint32_t>(c.width));
        std::vector<uint8_t> png;
        std::string why;
        ASSERT_TRUE(PreviewPNG(bits.data(), c.width, c.height, c.scale, &png, &why)) << why;
        GreyPNG p;
        ASSERT_TRUE(ReadGreyPNG(png, &p, &why)) << why;
        EXPECT_EQ(p.depth, 1);
        EXPECT_EQ(p.colour, 0);
        EXPECT_EQ(p.chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
        ASSERT_EQ(p.width, c.width * c.scale);
        ASSERT_EQ(p.height, c.height * c.scale);
        long wrong = 0;
        for (int y = 0; y < p.height; y++)
            for (int x = 0; x < p.width; x++)
                wrong += p.At(x, y) != Bit(bits, c.width, x / c.scale, y / c.scale) * 255;
        EXPECT_EQ(wrong, 0);
    }
}

// Both colours whole: all black and all white at a large scale.
TEST(Preview, PlainPictures)
{
    for (const uint8_t fill : {0x00, 0xFF}) {
        SCOPED_TRACE(int{fill});
        const std::vector<uint8_t> bits(size_t{72} * 455, fill);
        std::vector<uint8_t> png;
        std::string why;
        ASSERT_TRUE(PreviewPNG(bits.data(), 576, 455, 16, &png, &why)) << why;
        GreyPNG p;
        ASSERT_TRUE(ReadGreyPNG(png, &p, &why)) << why;
        EXPECT_EQ(p.grey, std::vector<uint8_t>(p.grey.size(), fill));
        EXPECT_LT(png.size(), 100000u);  // the repeated rows are deflated
    }
}

// The bytes of one preview are the committed ones, on Linux and under wine
// alike: the writer and zlib depend on nothing of the platform.
TEST(Preview, SameBytesEverywhere)
{
    const std::vector<uint8_t> bits = Noise(37, 11, 7);
    std::vector<uint8_t> png;
    std::string why;
    ASSERT_TRUE(PreviewPNG(bits.data(), 37, 11, 3, &png, &why)) << why;
    std::ifstream f(PREVIEW_GOLDEN, std::ios::binary);
    ASSERT_TRUE(f) << PREVIEW_GOLDEN;
    const std::vector<uint8_t> want{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    EXPECT_TRUE(png == want) << "the preview differs from " << PREVIEW_GOLDEN;
}

TEST(Preview, Refusals)
{
    const struct {
        int width, height, scale;
        const char *why;
    } cases[] = {
        {576, 455, 0, "scale 0 is not in 1 to 16"},
        {576, 455, 17, "scale 17 is not in 1 to 16"},
        {576, 455, -1, "scale -1 is not in 1 to 16"},
        {0, 455, 1, "a 0 x 455 picture has no preview"},
        {576, 0, 1, "a 576 x 0 picture has no preview"},
        {1 << 27, 1, 2, "a 134217728 x 1 picture has no preview"},
    };
    const std::vector<uint8_t> bits(size_t{72} * 455, 0x55);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<uint8_t> png = {1, 2, 3};
        std::string why;
        EXPECT_FALSE(PreviewPNG(bits.data(), c.width, c.height, c.scale, &png, &why));
        EXPECT_EQ(why, c.why);
        EXPECT_TRUE(png.empty());
    }
}

}  // namespace
