// The shrinker and the size the board needs: block means in linear light
// weighted by alpha, the block size rule, and the needed size for each
// geometry, rotation and orientation.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "prep/prep.h"
#include "prep/prep_internal.h"
#include "prep/shrink.h"

namespace {

TEST(PrepShrinker, BlocksAveragedInLinearLightWeightedByAlpha)
{
    // 3 x 2, blocks of 2: a 2 x 2 block, a 1 x 2 block at the right edge.
    const uint8_t rows[2][12] = {
        {255, 255, 255, 255, 0, 0, 0, 255, 255, 0, 0, 255},
        {0, 0, 0, 255, 0, 0, 0, 255, 0, 255, 0, 0},
    };
    PrepShrinker s;
    ASSERT_TRUE(s.Start(3, 2, 2));
    s.AddRow(rows[0]);
    s.AddRow(rows[1]);
    const PrepPicture p = s.Finish();
    ASSERT_EQ(p.width, 2);
    ASSERT_EQ(p.height, 1);
    // One white pixel of four: a quarter of the light, sRGB 137.
    EXPECT_EQ(p.rgba[0], 137);
    EXPECT_EQ(p.rgba[1], 137);
    EXPECT_EQ(p.rgba[2], 137);
    EXPECT_EQ(p.rgba[3], 255);
    // Opaque red over transparent green: red, half opaque.
    EXPECT_EQ(p.rgba[4], 255);
    EXPECT_EQ(p.rgba[5], 0);
    EXPECT_EQ(p.rgba[6], 0);
    EXPECT_EQ(p.rgba[7], 128);
}

// A 7 x 5 picture of varied opaque colours: shrinking it whole, row by row
// as RGBA, and row by row as RGB gives the same bytes; a last block row and
// column of fewer pixels are means of what is there.
TEST(PrepShrinker, WholeRGBAAndRGBRowsAgree)
{
    const int w = 7, h = 5, k = 3;
    PrepPicture pic;
    pic.width = w;
    pic.height = h;
    pic.orientation = 6;
    std::vector<uint8_t> rgb;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const uint8_t px[4] = {static_cast<uint8_t>(x * 30 + y * 5), static_cast<uint8_t>(y * 60),
                                   static_cast<uint8_t>(255 - x * 30), 255};
            pic.rgba.insert(pic.rgba.end(), px, px + 4);
            rgb.insert(rgb.end(), px, px + 3);
        }
    PrepPicture whole;
    ASSERT_TRUE(PrepShrink(pic, k, &whole));
    EXPECT_EQ(whole.width, 3);
    EXPECT_EQ(whole.height, 2);
    EXPECT_EQ(whole.orientation, 6);
    PrepShrinker s;
    ASSERT_TRUE(s.Start(w, h, k));
    for (int y = 0; y < h; y++)
        s.AddRowRGB(rgb.data() + static_cast<size_t>(y) * w * 3);
    EXPECT_EQ(s.Finish().rgba, whole.rgba);
    // The corner block holds only the pixels (6, 3) and (6, 4): each channel
    // is the mean of the two in linear light.
    const uint8_t *corner = &whole.rgba[size_t{1 * 3 + 2} * 4];
    const auto mean = [](int a, int b) {
        return 255 * PrepSRGBEncode((PrepSRGBDecode(a / 255.0) + PrepSRGBDecode(b / 255.0)) / 2);
    };
    EXPECT_NEAR(corner[0], mean(195, 200), 0.5);
    EXPECT_NEAR(corner[1], mean(180, 240), 0.5);  // 213, above the sRGB mean 210
    EXPECT_EQ(corner[2], 255 - 6 * 30);
    EXPECT_EQ(corner[3], 255);

    // k = 1 copies; an inconsistent picture is refused.
    PrepPicture same;
    ASSERT_TRUE(PrepShrink(pic, 1, &same));
    EXPECT_EQ(same.rgba, pic.rgba);
    pic.rgba.pop_back();
    EXPECT_FALSE(PrepShrink(pic, k, &same));
    EXPECT_TRUE(same.rgba.empty());

    // Blocks wider than a one-pixel strip take the one column there is.
    PrepPicture strip;
    strip.width = 1;
    strip.height = 8;
    for (int y = 0; y < 8; y++)
        for (int c = 0; c < 4; c++)
            strip.rgba.push_back(c == 3 || y % 2 ? 255 : 0);
    ASSERT_TRUE(PrepShrink(strip, 4, &same));
    EXPECT_EQ(same.width, 1);
    EXPECT_EQ(same.height, 2);
    EXPECT_NEAR(same.rgba[0], 255 * PrepSRGBEncode(0.5), 0.5);
    EXPECT_EQ(same.rgba[4], same.rgba[0]);
    EXPECT_EQ(same.rgba[7], 255);
}

TEST(PrepShrinkFactor, LeavesTwiceTheNeededSize)
{
    EXPECT_EQ(PrepShrinkFactor(5640, 3172, 576, 324), 4);
    EXPECT_EQ(PrepShrinkFactor(2000, 2000, 576, 455), 1);
    EXPECT_EQ(PrepShrinkFactor(100000, 100000, 455, 455), 64);
    EXPECT_EQ(PrepShrinkFactor(2304, 1000, 576, 250), 2);  // exactly twice: still 2
    EXPECT_EQ(PrepShrinkFactor(2303, 1000, 576, 250), 1);
    EXPECT_EQ(PrepShrinkFactor(5000, 5000, 0, 455), 1);
    // A strip one pixel wide (or high) is shrunk along its length alone.
    EXPECT_EQ(PrepShrinkFactor(1, 100000000, 1, 455), 64);
    EXPECT_EQ(PrepShrinkFactor(100000000, 1, 576, 1), 64);
    EXPECT_EQ(PrepShrinkFactor(1, 2730, 1, 455), 3);
    EXPECT_EQ(PrepShrinkFactor(2, 100000000, 2, 455), 1);
}

// The needed size (as stored) for each geometry, rotation and orientation,
// and the block size monoprep's PNG decoder and the page use.
TEST(PrepNeededSize, EachGeometryRotationAndOrientation)
{
    struct Case {
        const char *name;
        int64_t w, h;
        int orientation;
        PrepGeometry geometry;
        int rotate;
        int k;  // PrepShrinkFactorFor, orientation 1
        int64_t need_w, need_h;
    } cases[] = {
        {"landscape fit", 2600, 1900, 1, PREP_FIT, 0, 2, 576, 421},
        {"landscape fill", 2600, 1900, 1, PREP_FILL, 0, 2, 623, 455},
        {"landscape fit, rotate 90", 2600, 1900, 1, PREP_FIT, 90, 2, 455, 333},
        {"landscape fit, EXIF 6", 2600, 1900, 6, PREP_FIT, 0, 2, 455, 333},
        {"EXIF 6 and rotate 90 cancel", 2600, 1900, 6, PREP_FIT, 90, 2, 576, 421},
        {"portrait fit", 1200, 3600, 1, PREP_FIT, 0, 3, 152, 455},
        {"portrait fill", 1200, 3600, 1, PREP_FILL, 0, 1, 576, 1728},
        {"portrait fit, rotate 270", 1200, 3600, 1, PREP_FIT, 270, 3, 192, 576},
        {"stretch", 4000, 2000, 1, PREP_STRETCH, 0, 2, 576, 455},
        {"stretch, rotate 90", 4000, 2000, 1, PREP_STRETCH, 90, 1, 455, 576},
        {"smaller than the board", 300, 200, 1, PREP_FILL, 0, 1, 300, 200},
        {"a strip one pixel wide, stretch", 1, 100000000, 1, PREP_STRETCH, 0, 64, 1, 455},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PrepOptions opt;
        opt.geometry = c.geometry;
        opt.rotate = c.rotate;
        int64_t nw = 0, nh = 0;
        PrepNeededSize(c.w, c.h, c.orientation, opt, &nw, &nh);
        EXPECT_EQ(nw, c.need_w);
        EXPECT_EQ(nh, c.need_h);
        EXPECT_EQ(PrepShrinkFactorFor(c.w, c.h, opt), c.k);
    }
}

}  // namespace
