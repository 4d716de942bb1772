// The picture pipeline: option names, geometry, orientation, alpha,
// luminance, resampling, tone, the ditherers' golden outputs, and the
// board's BMP as monohex reads it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "prep/prep.h"
#include "prep/prep_internal.h"
#include "xes/xes.h"

namespace {

const int W = XES_WIDTH, H = XES_HEIGHT;
const size_t PIXELS = static_cast<size_t>(W) * H;

struct RGBA {
    uint8_t r, g, b, a;
};

// A picture of one colour.
PrepPicture Flat(int w, int h, RGBA c)
{
    PrepPicture p;
    p.width = w;
    p.height = h;
    p.rgba.resize(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < p.rgba.size(); i += 4) {
        p.rgba[i] = c.r;
        p.rgba[i + 1] = c.g;
        p.rgba[i + 2] = c.b;
        p.rgba[i + 3] = c.a;
    }
    return p;
}

void Set(PrepPicture *p, int x, int y, RGBA c)
{
    uint8_t *q = p->rgba.data() + (static_cast<size_t>(y) * p->width + x) * 4;
    q[0] = c.r, q[1] = c.g, q[2] = c.b, q[3] = c.a;
}

const RGBA BLACK = {0, 0, 0, 255}, WHITE = {255, 255, 255, 255};

std::vector<uint16_t> Layout(const PrepPicture &p, const PrepOptions &opt = PrepOptions())
{
    std::vector<uint16_t> luma;
    EXPECT_TRUE(PrepLayout(p, opt, &luma));
    EXPECT_EQ(luma.size(), static_cast<size_t>(W) * H);
    return luma;
}

uint16_t At(const std::vector<uint16_t> &luma, int x, int y)
{
    return luma[static_cast<size_t>(y) * W + x];
}

// The smallest rectangle holding every luminance below half of white.
struct Box {
    int x0, y0, x1, y1;  // inclusive; x0 > x1 when nothing is dark
};
Box DarkBox(const std::vector<uint16_t> &luma)
{
    Box b = {W, H, -1, -1};
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            if (At(luma, x, y) < 32768) {
                b.x0 = std::min(b.x0, x), b.x1 = std::max(b.x1, x);
                b.y0 = std::min(b.y0, y), b.y1 = std::max(b.y1, y);
            }
    return b;
}

TEST(PrepNames, EveryNameAndNoOther)
{
    const struct {
        const char *name;
        PrepGeometry g;
    } geos[] = {{"fit", PREP_FIT}, {"fill", PREP_FILL}, {"stretch", PREP_STRETCH}};
    for (const auto &c : geos) {
        PrepGeometry g = PREP_STRETCH == c.g ? PREP_FIT : PREP_STRETCH;
        EXPECT_TRUE(PrepGeometryByName(c.name, &g)) << c.name;
        EXPECT_EQ(g, c.g) << c.name;
    }
    const struct {
        const char *name;
        PrepDither d;
    } dithers[] = {{"auto", PREP_DITHER_AUTO},     {"fs", PREP_DITHER_FS},   {"atkinson", PREP_DITHER_ATKINSON},
                   {"stucki", PREP_DITHER_STUCKI}, {"bayer", PREP_DITHER_BAYER},
                   {"none", PREP_DITHER_NONE}};
    for (const auto &c : dithers) {
        PrepDither d = c.d == PREP_DITHER_NONE ? PREP_DITHER_FS : PREP_DITHER_NONE;
        EXPECT_TRUE(PrepDitherByName(c.name, &d)) << c.name;
        EXPECT_EQ(d, c.d) << c.name;
    }
    PrepGeometry g = PREP_FILL;
    PrepDither d = PREP_DITHER_BAYER;
    for (const char *bad : {"", "Fit", "fit ", "crop", "FS", "floyd", "none\n"}) {
        EXPECT_FALSE(PrepGeometryByName(bad, &g)) << bad;
        EXPECT_FALSE(PrepDitherByName(bad, &d)) << bad;
    }
    EXPECT_EQ(g, PREP_FILL);
    EXPECT_EQ(d, PREP_DITHER_BAYER);
}

TEST(PrepLayout, RefusesEmptyOrInconsistentPictures)
{
    std::vector<uint16_t> luma;
    PrepPicture empty;
    EXPECT_FALSE(PrepLayout(empty, PrepOptions(), &luma));
    PrepPicture p = Flat(3, 2, WHITE);
    p.rgba.pop_back();
    EXPECT_FALSE(PrepLayout(p, PrepOptions(), &luma));
    p = Flat(3, 2, WHITE);
    p.width = -3;
    p.height = -2;
    EXPECT_FALSE(PrepLayout(p, PrepOptions(), &luma));
    p = Flat(3, 2, WHITE);
    PrepOptions opt;
    opt.rotate = 45;
    EXPECT_FALSE(PrepLayout(p, opt, &luma));
    uint8_t board[W * H];
    memset(board, 7, sizeof board);
    EXPECT_FALSE(PrepRun(empty, PrepOptions(), board));
    EXPECT_EQ(board[0], 7);
    EXPECT_EQ(board[W * H - 1], 7);
}

// Fit, fill and stretch of black pictures on a white background (and the
// other way round): where the picture lands, the rest is background.
TEST(PrepGeometry, WhereThePictureLands)
{
    const struct {
        const char *name;
        int w, h;
        PrepGeometry g;
        Box box;
    } cases[] = {
        {"fit wide", 200, 100, PREP_FIT, {0, 83, 575, 370}},       // 576 x 288
        {"fit tall", 50, 100, PREP_FIT, {174, 0, 401, 454}},       // 228 x 455
        {"fit same shape", 576, 455, PREP_FIT, {0, 0, 575, 454}},
        {"fit tiny", 1, 1, PREP_FIT, {60, 0, 514, 454}},           // 455 x 455
        {"fit a line", 4000, 1, PREP_FIT, {0, 227, 575, 227}},     // 576 x 1
        {"fill wide", 200, 100, PREP_FILL, {0, 0, 575, 454}},
        {"fill tall", 50, 100, PREP_FILL, {0, 0, 575, 454}},
        {"stretch", 50, 100, PREP_STRETCH, {0, 0, 575, 454}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PrepOptions opt;
        opt.geometry = c.g;
        const std::vector<uint16_t> luma = Layout(Flat(c.w, c.h, BLACK), opt);
        const Box b = DarkBox(luma);
        EXPECT_EQ(b.x0, c.box.x0);
        EXPECT_EQ(b.y0, c.box.y0);
        EXPECT_EQ(b.x1, c.box.x1);
        EXPECT_EQ(b.y1, c.box.y1);
        // Inside: exactly black; outside: exactly the background.
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                const bool in = x >= c.box.x0 && x <= c.box.x1 && y >= c.box.y0 && y <= c.box.y1;
                ASSERT_EQ(At(luma, x, y), in ? 0 : 65535) << x << "," << y;
            }
        // A white picture on black shows the same rectangle.
        opt.background_black = true;
        const std::vector<uint16_t> inv = Layout(Flat(c.w, c.h, WHITE), opt);
        for (size_t i = 0; i < inv.size(); i++)
            ASSERT_EQ(inv[i], 65535 - luma[i]) << i;
    }
}

// Every size, shape, orientation and geometry: a flat picture comes out
// exactly flat where it lands (the weights of each output add up), the
// background elsewhere, and its area is the one the geometry asks for.
TEST(PrepGeometry, FlatPicturesOfEveryShapeStayFlat)
{
    const int sizes[] = {1, 2, 3, 5, 17, 455, 576, 577, 1153, 5003};
    const uint16_t grey = PrepSRGBToLinearTable()[90];
    for (int w : sizes)
        for (int h : sizes)
            for (int v = 1; v <= 8; v++)
                for (PrepGeometry g : {PREP_FIT, PREP_FILL, PREP_STRETCH}) {
                    // Each shape upright and turned; a few with all eight
                    // orientations; of the large ones only the long and thin.
                    const bool all = (w == 3 || w == 17) && (h == 3 || h == 17);
                    if (w * h > 600000 || (!all && v != 1 && v != 6))
                        continue;
                    SCOPED_TRACE(::testing::Message() << w << " x " << h << " exif " << v
                                                      << " geometry " << g);
                    PrepPicture p = Flat(w, h, {90, 90, 90, 255});
                    p.orientation = v;
                    PrepOptions opt;
                    opt.geometry = g;
                    const std::vector<uint16_t> luma = Layout(p, opt);
                    size_t inside = 0;
                    for (uint16_t l : luma) {
                        ASSERT_TRUE(l == grey || l == 65535) << l;
                        inside += l == grey;
                    }
                    const int64_t ow = v >= 5 ? h : w, oh = v >= 5 ? w : h;
                    if (g != PREP_FIT)
                        EXPECT_EQ(inside, static_cast<size_t>(W) * H);
                    else if (ow * H >= oh * W)  // full width
                        EXPECT_EQ(inside % W, 0u);
                    else  // full height
                        EXPECT_EQ(inside % H, 0u);
                }
}

// Fill crops the centre: of three bands, black | white | black, a wide
// picture shows only the white middle; fit shows all three.
TEST(PrepGeometry, FillCropsTheCentre)
{
    PrepPicture p = Flat(300, 50, WHITE);
    for (int y = 0; y < 50; y++)
        for (int x = 0; x < 300; x++)
            if (x < 100 || x >= 200)
                Set(&p, x, y, BLACK);
    PrepOptions opt;
    opt.geometry = PREP_FILL;
    const std::vector<uint16_t> fill = Layout(p, opt);
    for (uint16_t v : fill)
        ASSERT_EQ(v, 65535);
    opt.geometry = PREP_FIT;
    const std::vector<uint16_t> fit = Layout(p, opt);
    EXPECT_EQ(At(fit, 10, 227), 0);
    EXPECT_EQ(At(fit, 288, 227), 65535);
    EXPECT_EQ(At(fit, 565, 227), 0);
    opt.geometry = PREP_STRETCH;
    const std::vector<uint16_t> st = Layout(p, opt);
    EXPECT_EQ(At(st, 10, 10), 0);
    EXPECT_EQ(At(st, 288, 10), 65535);
    EXPECT_EQ(At(st, 565, 444), 0);
}

// A square picture with its top-left quadrant black: where that quadrant
// shows for each EXIF orientation, rotation and mirror.
TEST(PrepOrientation, WhereTheTopLeftCornerGoes)
{
    PrepPicture p = Flat(64, 64, WHITE);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++)
            Set(&p, x, y, BLACK);
    enum { TL, TR, BR, BL };
    const struct {
        int exif, rotate;
        bool mirror;
        int corner;
    } cases[] = {
        {1, 0, false, TL},   {2, 0, false, TR},   {3, 0, false, BR},  {4, 0, false, BL},
        {5, 0, false, TL},   {6, 0, false, TR},   {7, 0, false, BR},  {8, 0, false, BL},
        {1, 90, false, TR},  {1, 180, false, BR}, {1, 270, false, BL}, {1, 0, true, TR},
        {1, 90, true, TL},   {6, 90, false, BR},  {6, 90, true, BL},   {8, 90, false, TL},
        {3, 180, true, TR},  {2, 270, false, TL}, {0, 0, false, TL},   {9, 0, false, TL},
    };
    // The square lands at 60..514 across, 0..454 down; quadrant centres:
    const int cx[4] = {173, 401, 401, 173}, cy[4] = {113, 113, 341, 341};
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "exif " << c.exif << " rotate " << c.rotate
                                          << " mirror " << c.mirror);
        p.orientation = c.exif;
        PrepOptions opt;
        opt.rotate = c.rotate;
        opt.mirror = c.mirror;
        const std::vector<uint16_t> luma = Layout(p, opt);
        for (int q = 0; q < 4; q++)
            EXPECT_EQ(At(luma, cx[q], cy[q]), q == c.corner ? 0 : 65535) << "quadrant " << q;
    }
}

// Each EXIF orientation gives exactly the picture turned by hand, also for
// a shape that is not square and a size that scales by no whole number.
TEST(PrepOrientation, SameAsThePictureTurnedByHand)
{
    const int w = 7, h = 5;
    PrepPicture s = Flat(w, h, WHITE);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            Set(&s, x, y, {static_cast<uint8_t>(x * 36), static_cast<uint8_t>(y * 60),
                           static_cast<uint8_t>((x * y * 17) & 255), 255});
    auto pixel = [&](int x, int y) {
        const uint8_t *q = s.rgba.data() + (static_cast<size_t>(y) * w + x) * 4;
        return RGBA{q[0], q[1], q[2], q[3]};
    };
    for (int v = 1; v <= 8; v++) {
        SCOPED_TRACE(::testing::Message() << "exif " << v);
        const bool t = v >= 5;
        PrepPicture d = Flat(t ? h : w, t ? w : h, WHITE);
        for (int y = 0; y < d.height; y++)
            for (int x = 0; x < d.width; x++) {
                RGBA c{};
                switch (v) {
                case 1: c = pixel(x, y); break;
                case 2: c = pixel(w - 1 - x, y); break;
                case 3: c = pixel(w - 1 - x, h - 1 - y); break;
                case 4: c = pixel(x, h - 1 - y); break;
                case 5: c = pixel(y, x); break;
                case 6: c = pixel(y, h - 1 - x); break;
                case 7: c = pixel(w - 1 - y, h - 1 - x); break;
                case 8: c = pixel(w - 1 - y, x); break;
                }
                Set(&d, x, y, c);
            }
        for (PrepGeometry g : {PREP_FIT, PREP_FILL, PREP_STRETCH}) {
            SCOPED_TRACE(::testing::Message() << "geometry " << g);
            PrepOptions opt;
            opt.geometry = g;
            s.orientation = v;
            const std::vector<uint16_t> a = Layout(s, opt), b = Layout(d, opt);
            if (!t) {
                EXPECT_EQ(a, b);  // mirrors resample exactly mirrored
                continue;
            }
            // A transposed picture is filtered down before across: the
            // rounding between the passes may differ by one step.
            for (size_t i = 0; i < a.size(); i++)
                ASSERT_LE(std::abs(a[i] - b[i]), 1) << i;
        }
    }
}

// The pipeline's own powers (the same bits on every machine) agree with the
// library's, and the two sRGB transfer functions undo each other.
TEST(PrepMath, PowersAndTransferFunctions)
{
    for (double x : {1e-6, 0.001, 0.04, 0.2, 0.5, 0.7071, 0.99, 1.0, 1.5, 7.0, 1000.0})
        for (double y : {-2.0, -0.5, 0.01, 1.0 / 2.4, 1.0, 2.4, 10.0}) {
            const double want = std::pow(x, y);
            EXPECT_NEAR(PrepPow(x, y), want, 1e-13 * want) << x << "^" << y;
        }
    EXPECT_EQ(PrepPow(0.0, 2.0), 0.0);
    EXPECT_EQ(PrepPow(-1.0, 2.0), 0.0);
    EXPECT_EQ(PrepExp2(3.0), 8.0);
    EXPECT_NEAR(PrepLog2(1024.0), 10.0, 1e-14);
    for (int i = 0; i <= 1000; i++) {
        const double x = i / 1000.0;
        ASSERT_NEAR(PrepSRGBDecode(PrepSRGBEncode(x)), x, 1e-12) << x;
    }
    EXPECT_NEAR(PrepSRGBEncode(0.5), 0.735357, 1e-6);
    EXPECT_NEAR(PrepSRGBDecode(0.5), 0.214041, 1e-6);
}

// Luminance in linear light with Rec. 709 weights; alpha composited in
// linear light onto either background.
TEST(PrepLuminance, LinearLightRec709AndAlpha)
{
    const uint16_t *lin = PrepSRGBToLinearTable();
    EXPECT_EQ(lin[0], 0);
    EXPECT_EQ(lin[255], 65535);
    EXPECT_EQ(lin[128], 14146);  // 0.21586 of white
    EXPECT_EQ(lin[10], 199);     // the straight part: 10 / 255 / 12.92
    for (int i = 1; i < 256; i++)
        ASSERT_LT(lin[i - 1], lin[i]);
    const struct {
        const char *name;
        RGBA c;
        bool black;
        int want;
    } cases[] = {
        {"red", {255, 0, 0, 255}, false, 13933},
        {"green", {0, 255, 0, 255}, false, 46870},
        {"blue", {0, 0, 255, 255}, false, 4732},
        {"grey 128", {128, 128, 128, 255}, false, 14146},
        {"transparent black on white", {0, 0, 0, 0}, false, 65535},
        {"transparent white on black", {255, 255, 255, 0}, true, 0},
        {"half black on white", {0, 0, 0, 128}, false, 32639},   // 127/255 of white
        {"half white on black", {255, 255, 255, 128}, true, 32896},
        {"half grey on black", {128, 128, 128, 128}, true, 7101},  // 14146 * 128/255
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PrepOptions opt;
        opt.background_black = c.black;
        const std::vector<uint16_t> luma = Layout(Flat(W, H, c.c), opt);
        EXPECT_EQ(At(luma, 0, 0), c.want);
        EXPECT_EQ(At(luma, 300, 200), c.want);
        EXPECT_EQ(At(luma, W - 1, H - 1), c.want);
    }
}

// At the board's size the filter passes every pixel through; shrinking a
// fine checkerboard gives its mean light, not a pattern.
TEST(PrepResample, IdentityAtBoardSizeAndNoAliasingWhenShrinking)
{
    PrepPicture p = Flat(W, H, WHITE);
    const uint16_t *lin = PrepSRGBToLinearTable();
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            Set(&p, x, y, {static_cast<uint8_t>((x * 7 + y * 13) & 255), 0, 0, 255});
    const std::vector<uint16_t> same = Layout(p);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            ASSERT_EQ(At(same, x, y), (13933u * lin[(x * 7 + y * 13) & 255] + 32768) >> 16) << x << "," << y;

    for (int factor : {3, 10}) {
        SCOPED_TRACE(factor);
        PrepPicture c = Flat(W * factor, H * factor, WHITE);
        for (int y = 0; y < c.height; y++)
            for (int x = 0; x < c.width; x++)
                if ((x + y) & 1)
                    Set(&c, x, y, BLACK);
        const std::vector<uint16_t> luma = Layout(c);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                ASSERT_NEAR(At(luma, x, y), 32768, 400) << x << "," << y;
    }
}

// A long, thin picture (a few rows, weights computed where they are used)
// and the same picture standing (weights tabled) give the same board,
// turned, to a step of rounding; both average a fine pattern to its light.
TEST(PrepResample, LongThinPicturesEitherWayRound)
{
    const int n = 9000, k = 6;
    PrepPicture lying = Flat(n, k, WHITE), standing = Flat(k, n, WHITE);
    for (int a = 0; a < n; a++)
        for (int b = 0; b < k; b++) {
            const uint8_t v = static_cast<uint8_t>(a % 2 ? 0 : (a / 1000) * 28);
            Set(&lying, a, b, {v, v, v, 255});
            Set(&standing, b, a, {v, v, v, 255});
        }
    standing.orientation = 8;  // turned back to lying by its EXIF orientation
    const std::vector<uint16_t> x = Layout(lying), y = Layout(standing);
    for (size_t i = 0; i < x.size(); i++)
        ASSERT_LE(std::abs(x[i] - y[i]), 1) << i;
    // 9000 x 6 fits as 576 x 1 at row 227; each board pixel averages
    // 15.6 columns, half of them black.
    const uint16_t *lin = PrepSRGBToLinearTable();
    for (int c = 40; c < 576; c += 64) {
        const int block = c * n / 576 / 1000;
        EXPECT_NEAR(At(x, c, 227), lin[static_cast<size_t>(block * 28)] / 2.0, 60) << c;
    }
    EXPECT_EQ(At(x, 300, 226), 65535);
    EXPECT_EQ(At(x, 300, 228), 65535);
}

// A picture of `w` x `h` pseudo-random colours and alphas, and the same
// picture transposed (rows as columns) with the EXIF orientation 5 that
// shows it as the first.
PrepPicture Noise(int w, int h, uint32_t seed)
{
    PrepPicture p = Flat(w, h, WHITE);
    for (uint8_t &b : p.rgba) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    return p;
}
PrepPicture Transposed(const PrepPicture &p)
{
    PrepPicture t = Flat(p.height, p.width, WHITE);
    for (int y = 0; y < p.height; y++)
        for (int x = 0; x < p.width; x++)
            memcpy(&t.rgba[(static_cast<size_t>(x) * t.width + y) * 4],
                   &p.rgba[(static_cast<size_t>(y) * p.width + x) * 4], 4);
    t.orientation = 5;
    return t;
}

// Stretching a long strip costs its pixels plus the board's, not the board's
// width for every source row: a strip standing in memory is filtered down
// first, which gives bit for bit what the strip lying in memory (filtered
// across first, as every other picture is) gives.
TEST(PrepResample, StretchedStripsStandingOrLyingGiveTheSameBits)
{
    const struct {
        int w, h, rotate;
        bool mirror;
    } cases[] = {
        {1, 3000, 0, false}, {3, 2500, 0, true}, {100, 1900, 180, false},
        {2, 2400, 90, false}, {7, 5000, 270, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " rotate " << c.rotate);
        const PrepPicture standing = Noise(c.w, c.h, static_cast<uint32_t>(c.w * 7919 + c.h));
        PrepOptions opt;
        opt.geometry = PREP_STRETCH;
        opt.rotate = c.rotate;
        opt.mirror = c.mirror;
        EXPECT_EQ(Layout(standing, opt), Layout(Transposed(standing), opt));
    }
    // A 1 x 2,000,000 strip: about 5 s when each source row was filtered
    // to the board's 576 columns, a few hundredths now.
    PrepPicture strip = Noise(1, 2000000, 1);
    PrepOptions opt;
    opt.geometry = PREP_STRETCH;
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<uint16_t> luma;
    ASSERT_TRUE(PrepLayout(strip, opt, &luma));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.5);
}

// One bit a pixel, packed as a binary PBM (1 is black there).
std::string PBM(const std::vector<uint8_t> &board)
{
    std::string s = "P4\n576 455\n";
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x += 8) {
            uint8_t b = 0;
            for (int k = 0; k < 8; k++)
                if (!board[static_cast<size_t>(y) * W + x + k])
                    b |= static_cast<uint8_t>(0x80 >> k);
            s += static_cast<char>(b);
        }
    return s;
}

// The golden picture: a grey ramp, a colour ramp, a dark and a light disc,
// fine lines and a transparent corner, 120 x 90.
PrepPicture GoldenPicture()
{
    PrepPicture p = Flat(120, 90, WHITE);
    for (int y = 0; y < 90; y++)
        for (int x = 0; x < 120; x++) {
            RGBA c;
            if (y < 30)
                c = {static_cast<uint8_t>(x * 255 / 119), static_cast<uint8_t>(x * 255 / 119),
                     static_cast<uint8_t>(x * 255 / 119), 255};
            else if (y < 45)
                c = {static_cast<uint8_t>(255 - x * 2), static_cast<uint8_t>(x * 2), 90, 255};
            else
                c = {200, 200, 200, 255};
            const int d1 = (x - 30) * (x - 30) + (y - 68) * (y - 68);
            const int d2 = (x - 75) * (x - 75) + (y - 68) * (y - 68);
            if (d1 < 18 * 18)
                c = {40, 30, 30, 255};
            if (d2 < 15 * 15)
                c = {250, 250, 240, 255};
            if (x >= 100 && y >= 50 && (x % 3 == 0))
                c = BLACK;
            if (x < 12 && y > 80)
                c = {0, 0, 0, static_cast<uint8_t>(x * 20)};
            Set(&p, x, y, c);
        }
    return p;
}

// Byte-exact outputs of every ditherer (and of the tone options), checked
// in once. PREP_UPDATE_GOLDEN=1 writes them anew.
TEST(PrepGolden, EachDitherer)
{
    const struct {
        const char *file;
        PrepDither d;
        int brightness, contrast, gamma, threshold;
        bool invert;
    } cases[] = {
        {"fs.pbm", PREP_DITHER_FS, 0, 0, 100, 128, false},
        {"atkinson.pbm", PREP_DITHER_ATKINSON, 0, 0, 100, 128, false},
        {"stucki.pbm", PREP_DITHER_STUCKI, 0, 0, 100, 128, false},
        {"bayer.pbm", PREP_DITHER_BAYER, 0, 0, 100, 128, false},
        {"none-100.pbm", PREP_DITHER_NONE, 0, 0, 100, 100, false},
        {"fs-tone-invert.pbm", PREP_DITHER_FS, 15, 30, 140, 128, true},
    };
    const PrepPicture pic = GoldenPicture();
    const bool update = getenv("PREP_UPDATE_GOLDEN") != nullptr;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        PrepOptions opt;
        opt.dither = c.d;
        opt.brightness = c.brightness;
        opt.contrast = c.contrast;
        opt.gamma = c.gamma;
        opt.threshold = c.threshold;
        opt.invert = c.invert;
        std::vector<uint8_t> board(PIXELS, 9);
        ASSERT_TRUE(PrepRun(pic, opt, board.data()));
        for (uint8_t b : board)
            ASSERT_LE(b, 1);
        const std::string got = PBM(board);
        const std::string path = std::string(PREP_GOLDEN_DIR) + "/" + c.file;
        if (update) {
            std::ofstream(path, std::ios::binary) << got;
            continue;
        }
        const std::string want = ReadAll(path);
        ASSERT_EQ(want.size(), got.size()) << path;
        for (size_t i = 0; i < got.size(); i++)
            ASSERT_EQ(want[i], got[i]) << "first difference at byte " << i << ", row "
                                       << (i - 11) / 72;
    }
}

// A flat luminance comes out with its own share of white light, for every
// method that dithers. Error diffusion holds the error it passes on within
// 1/8 of white beyond black and white, which lifts the deepest shadows (and
// darkens the lightest highlights) by a little of their own light.
TEST(PrepDither, KeepsTheMeanLight)
{
    for (PrepDither d : {PREP_DITHER_FS, PREP_DITHER_ATKINSON, PREP_DITHER_STUCKI, PREP_DITHER_BAYER}) {
        for (int level : {1000, 3000, 6554, 20000, 32768, 50000, 60000, 64000}) {
            // Atkinson passes on 6/8 of the error, so the darkest and the
            // lightest eighth of the range come out flat black and white.
            if (d == PREP_DITHER_ATKINSON && (level < 8192 || level > 65535 - 8192))
                continue;
            SCOPED_TRACE(::testing::Message() << "method " << d << " level " << level);
            std::vector<uint16_t> luma(PIXELS, static_cast<uint16_t>(level));
            std::vector<uint8_t> board(PIXELS);
            PrepOptions opt;
            opt.dither = d;
            PrepRender(luma.data(), opt, board.data());
            size_t white = 0;
            for (uint8_t b : board)
                white += b;
            const double want = level / 65535.0, got = static_cast<double>(white) / (W * H);
            const double edge = std::min(want, 1 - want);
            // Atkinson darkens dark greys and lightens light ones; Bayer has
            // 64 levels.
            double tol = edge < 0.1 ? 0.3 * edge : 0.005;
            if (d == PREP_DITHER_ATKINSON)
                tol = 0.08;
            if (d == PREP_DITHER_BAYER)
                tol = 0.0085;
            EXPECT_NEAR(got, want, tol);
        }
    }
    std::vector<uint16_t> black(PIXELS, 0), white(PIXELS, 65535);
    std::vector<uint8_t> board(PIXELS);
    for (PrepDither d : {PREP_DITHER_FS, PREP_DITHER_ATKINSON, PREP_DITHER_STUCKI, PREP_DITHER_BAYER,
                         PREP_DITHER_NONE}) {
        PrepOptions opt;
        opt.dither = d;
        PrepRender(black.data(), opt, board.data());
        for (uint8_t b : board)
            ASSERT_EQ(b, 0) << d;
        PrepRender(white.data(), opt, board.data());
        for (uint8_t b : board)
            ASSERT_EQ(b, 1) << d;
    }
}

// The threshold is an sRGB grey level: that level is white, one below black.
TEST(PrepDither, ThresholdIsAGreyLevel)
{
    const uint16_t *lin = PrepSRGBToLinearTable();
    for (int t : {1, 64, 128, 200, 255}) {
        SCOPED_TRACE(t);
        std::vector<uint16_t> luma(PIXELS);
        for (int i = 0; i < W * H; i++)
            luma[i] = lin[i % 2 ? t : t - 1];
        std::vector<uint8_t> board(PIXELS);
        PrepOptions opt;
        opt.dither = PREP_DITHER_NONE;
        opt.threshold = t;
        PrepRender(luma.data(), opt, board.data());
        for (int i = 0; i < W * H; i++)
            ASSERT_EQ(board[i], i % 2) << i;
        // Through the whole pipeline, a grey picture at the level is white.
        const std::vector<uint16_t> grey = Layout(Flat(8, 8, {static_cast<uint8_t>(t),
                                                              static_cast<uint8_t>(t),
                                                              static_cast<uint8_t>(t), 255}));
        PrepRender(grey.data(), opt, board.data());
        EXPECT_EQ(board[W * 200 + 300], 1);
    }
    PrepOptions opt;
    opt.dither = PREP_DITHER_NONE;
    opt.threshold = 0;
    std::vector<uint16_t> zero(PIXELS, 0);
    std::vector<uint8_t> board(PIXELS);
    PrepRender(zero.data(), opt, board.data());
    EXPECT_EQ(board[0], 1);  // threshold 0: everything is white
}

// Invert swaps black and white exactly; brightness, contrast and gamma move
// the tones the expected way, and their neutral values change nothing.
TEST(PrepTone, InvertBrightnessContrastGamma)
{
    const PrepPicture pic = GoldenPicture();
    const std::vector<uint16_t> luma = Layout(pic);
    auto whites = [&](const PrepOptions &opt, std::vector<uint8_t> *out = nullptr) {
        std::vector<uint8_t> board(PIXELS);
        PrepRender(luma.data(), opt, board.data());
        size_t n = 0;
        for (uint8_t b : board)
            n += b;
        if (out)
            *out = board;
        return n;
    };
    for (PrepDither d : {PREP_DITHER_AUTO, PREP_DITHER_FS, PREP_DITHER_STUCKI, PREP_DITHER_BAYER, PREP_DITHER_NONE}) {
        PrepOptions opt;
        opt.dither = d;
        std::vector<uint8_t> plain, inverted;
        whites(opt, &plain);
        opt.invert = true;
        whites(opt, &inverted);
        for (int i = 0; i < W * H; i++)
            ASSERT_EQ(inverted[i], 1 - plain[i]) << d << " at " << i;
    }
    PrepOptions neutral;
    neutral.dither = PREP_DITHER_FS;
    const size_t base = whites(neutral);
    const struct {
        const char *name;
        int brightness, contrast, gamma;
        int sign;  // +1 more white, -1 less
    } cases[] = {
        {"brighter", 30, 0, 100, +1},
        {"darker", -30, 0, 100, -1},
        {"gamma above 100 lightens", 0, 0, 180, +1},
        {"gamma below 100 darkens", 0, 0, 60, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PrepOptions opt;
        opt.dither = PREP_DITHER_FS;
        opt.brightness = c.brightness;
        opt.contrast = c.contrast;
        opt.gamma = c.gamma;
        const size_t n = whites(opt);
        EXPECT_GT(static_cast<long>(n - base) * c.sign, 2000);
    }
    // Contrast: a light grey gets lighter, a dark grey darker; -100 leaves
    // one grey, the picture's mean (of the sRGB-encoded levels).
    std::vector<uint16_t> two(PIXELS);
    for (int i = 0; i < W * H; i++)
        two[i] = (i / W) < H / 2 ? 5000 : 40000;
    std::vector<uint8_t> board(PIXELS);
    const int half = H / 2;  // rows above it dark, the rest light; the bottom share starts a row later
    auto share = [&](int contrast, bool top) {
        PrepOptions opt;
        opt.dither = PREP_DITHER_FS;
        opt.contrast = contrast;
        PrepRender(two.data(), opt, board.data());
        size_t n = 0;
        for (int i = top ? 0 : W * (half + 1); i < (top ? W * half : W * H); i++)
            n += board[i];
        return static_cast<double>(n) / (W * half);
    };
    EXPECT_LT(share(50, true), share(0, true) - 0.03);
    EXPECT_GT(share(50, false), share(0, false) + 0.03);
    EXPECT_NEAR(share(-100, true), share(-100, false), 0.01);
    const double mean = (PrepSRGBEncode(5000 / 65535.0) + PrepSRGBEncode(40000 / 65535.0)) / 2;
    EXPECT_NEAR(share(-100, true), PrepSRGBDecode(mean), 0.01);
}

// The board's BMP: its exact headers and palette, and monohex's own reader
// and XES writer giving from it the same image as from the board itself.
TEST(PrepBoardBMP, HeadersPaletteAndMonohexReadsTheBoard)
{
    std::vector<uint8_t> board(PIXELS);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            board[y * W + x] = ((x * 3 + y * 5) % 7 < 3 || x == 0 || y == 0) ? 1 : 0;
    const std::vector<uint8_t> bmp = PrepBoardBMP(board.data());
    ASSERT_EQ(bmp.size(), 62u + 72u * 455u);
    const uint8_t head[62] = {
        'B', 'M', 0x36, 0x80, 0, 0, 0, 0, 0, 0, 62, 0, 0, 0,  // size 32822, data at 62
        40, 0, 0, 0, 0x40, 2, 0, 0, 0xC7, 1, 0, 0,            // 40, 576, 455
        1, 0, 1, 0, 0, 0, 0, 0, 0xF8, 0x7F, 0, 0,             // planes, 1 bit, BI_RGB, 32760
        0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0,
        0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0,                      // black, white
    };
    for (int i = 0; i < 62; i++)
        EXPECT_EQ(bmp[i], head[i]) << "byte " << i;
    // Bottom-up: the last row of the file is the board's top row.
    const uint8_t *top = bmp.data() + 62 + size_t{72} * 454;
    EXPECT_EQ(top[0] & 0x80, 0x80);  // (0, 0) is white, a 1 bit

    const Loaded img = LoadBytes(bmp);
    ASSERT_EQ(img.check, BMP_OK);
    EXPECT_EQ(img.width, W);
    EXPECT_EQ(img.height, H);
    EXPECT_FALSE(img.truncated);
    ASSERT_EQ(img.pixels, board);
    for (bool invert : {false, true}) {
        std::vector<char> a(XES_MAX_TEXT), b(XES_MAX_TEXT);
        const size_t na = FormatXES(a.data(), img.pixels.data(), W * H, invert);
        const size_t nb = FormatXES(b.data(), board.data(), W * H, invert);
        ASSERT_EQ(na, nb);
        EXPECT_EQ(std::string(a.data(), na), std::string(b.data(), nb));
        EXPECT_EQ(XesText(img.pixels.data(), W * H, invert), std::string(b.data(), nb));
    }
}

}  // namespace
