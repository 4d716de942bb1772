// The default rendering by region: thin strokes, paper, flat backgrounds,
// gradients, a photo beside text, the local threshold, normalize and contrast.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "prep/prep.h"
#include "prep/prep_internal.h"
#include "xes/xes.h"

namespace {

const int W = XES_WIDTH, H = XES_HEIGHT;
const size_t PIXELS = static_cast<size_t>(W) * H;

// A grey picture of w x h, each pixel's sRGB level from `level(x, y)`.
PrepPicture Grey(int w, int h, const std::function<int(int, int)> &level)
{
    PrepPicture p;
    p.width = w;
    p.height = h;
    p.rgba.resize(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t *q = p.rgba.data() + (static_cast<size_t>(y) * w + x) * 4;
            const int v = std::min(std::max(level(x, y), 0), 255);
            q[0] = q[1] = q[2] = static_cast<uint8_t>(v);
            q[3] = 255;
        }
    return p;
}

std::vector<uint8_t> Render(const PrepPicture &pic, const PrepOptions &opt = PrepOptions())
{
    std::vector<uint8_t> board(PIXELS, 9);
    EXPECT_TRUE(PrepRun(pic, opt, board.data()));
    return board;
}

// The board with that method and the other options at their defaults.
std::vector<uint8_t> Render(const PrepPicture &pic, PrepDither dither)
{
    PrepOptions opt;
    opt.dither = dither;
    return Render(pic, opt);
}

// A repeatable noise in -amp..amp.
int Noise(uint32_t *seed, int amp)
{
    *seed = *seed * 1103515245u + 12345u;
    return static_cast<int>((*seed >> 16) % (2 * amp + 1)) - amp;
}

// The number of 8-connected pieces of pixels of `colour` inside the box.
int Pieces(const std::vector<uint8_t> &b, int colour, int x0, int y0, int x1, int y1)
{
    std::vector<uint8_t> seen(PIXELS, 0);
    int pieces = 0;
    std::vector<int> stack;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            if (b[y * W + x] != colour || seen[y * W + x])
                continue;
            pieces++;
            stack.push_back(y * W + x);
            seen[y * W + x] = 1;
            while (!stack.empty()) {
                const int i = stack.back();
                stack.pop_back();
                for (int dy = -1; dy <= 1; dy++)
                    for (int dx = -1; dx <= 1; dx++) {
                        const int nx = i % W + dx, ny = i / W + dy;
                        if (nx < x0 || ny < y0 || nx >= x1 || ny >= y1)
                            continue;
                        const int j = ny * W + nx;
                        if (b[j] == colour && !seen[j]) {
                            seen[j] = 1;
                            stack.push_back(j);
                        }
                    }
            }
        }
    return pieces;
}

double WhiteShare(const std::vector<uint8_t> &b, int x0, int y0, int x1, int y1)
{
    size_t n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            n += b[y * W + x];
    return static_cast<double>(n) / ((x1 - x0) * (y1 - y0));
}

// Of the board pixels x0..x1 by y0..y1 whose centre the picture `level`
// (drawn at `scale`) draws in `ink`: how many, and how many of them the
// board shows as `colour`.
struct Drawn {
    size_t ink = 0, right = 0;
};
Drawn InkDrawn(const std::vector<uint8_t> &b, const std::function<int(int, int)> &level, int scale, int ink, int colour,
               int x0, int y0, int x1, int y1)
{
    Drawn d;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            if (level(x * scale + scale / 2, y * scale + scale / 2) == ink) {
                d.ink++;
                d.right += b[y * W + x] == colour;
            }
    return d;
}

// A picture laid out at the defaults: the board's luminances (as the crisp
// rendering sees them) and the region decision's map (black and every pixel tone when the layout fails, which
// is reported).
struct Laid {
    std::vector<uint16_t> luma;
    std::vector<uint8_t> region;
};

Laid LayOut(const PrepPicture &pic)
{
    Laid laid;
    bool reduced = false;
    if (!PrepLayout(pic, PrepOptions(), &laid.luma, &reduced)) {
        ADD_FAILURE() << "the layout failed";
        laid.luma.assign(PIXELS, 0);
        laid.region.assign(PIXELS, PREP_REGION_TONE);
        return laid;
    }
    // As the rendering does: a photographed page's paper made even first.
    int box[4];
    PrepPictureBox(laid.luma.data(), 65535, box);
    std::vector<uint16_t> even;
    if (PrepEvenLight(laid.luma.data(), box, &even))
        laid.luma.swap(even);
    laid.region.resize(PIXELS);
    PrepLevels levels;
    PrepSegment(laid.luma.data(), reduced, laid.region.data(), &levels);
    return laid;
}

// The number of board pixels the region decision gives to the tone method.
size_t TonePixels(const PrepPicture &pic)
{
    const std::vector<uint8_t> region = LayOut(pic).region;
    size_t tone = 0;
    for (size_t i = 0; i < PIXELS; i++)
        tone += region[i] == PREP_REGION_TONE;
    return tone;
}

// Small made-up glyphs, one board pixel a cell, drawn at `scale` times the
// board: 4 x 7 cells of ink and ground each, two cells between glyphs, a
// line every 14 cells (about the size of 12 px text), in the box x0..x1,
// y0..y1 (board pixels).
std::function<int(int, int)> SmallText(int scale, int ground, int ink, int x0, int y0, int x1, int y1)
{
    auto cells = std::make_shared<std::vector<uint32_t>>(512);
    uint32_t seed = 11;
    for (auto &g : *cells)
        g = static_cast<uint32_t>(Noise(&seed, 1 << 14) + (1 << 14)) * 16384u + static_cast<uint32_t>(Noise(&seed, 8191) + 8191);
    return [=](int x, int y) {
        const int bx = x / scale, by = y / scale;
        if (bx < x0 || by < y0 || bx >= x1 || by >= y1)
            return ground;
        const int cx = (bx - x0) % 6, cy = (by - y0) % 14;
        if (cx >= 4 || cy >= 7)
            return ground;
        const uint32_t g = (*cells)[((by - y0) / 14 * 131 + (bx - x0) / 6) % 512];
        // About a third of the cells are ink, as a glyph's strokes.
        const uint32_t bit = 1u << (cy * 4 + cx);
        return (g & bit) && ((g >> 3) & bit) ? ink : ground;
    };
}

// A stroke of one source pixel, drawn at three times the board's size, is a
// third of a board pixel wide: it comes out as one connected line, whichever
// third of the pixel it falls on, dark on light and light on dark, across
// the board and slanted, by default and with --dither none; and so does one
// of two source pixels, split over two board pixels or not.
TEST(PrepRegions, AThirdOfAPixelStrokeStaysConnected)
{
    const struct {
        const char *name;
        int paper, ink;
        int slant;  // source pixels across per source row, over 64
        int x0;     // the board column the slanted line starts from at the top
        int extra;  // source pixels added across, so that the line is as wide
                    // measured square to it (a third of a pixel at 45 degrees
                    // takes 1.4 source pixels across)
    } cases[] = {
        {"dark on white, upright", 255, 0, 0, 200, 0},
        {"dark on light grey, slanted", 220, 30, 20, 200, 0},
        {"white on black, upright", 0, 255, 0, 200, 0},
        {"light on dark blue-grey, slanted", 50, 235, 37, 200, 0},
        {"dark on white, at 45 degrees", 255, 0, -64, 280, 1},
        {"white on black, at 45 degrees", 0, 255, -64, 280, 1},
    };
    // One source pixel wide, and two: at offset 2 the wider line covers a
    // third of each of two board pixels.
    for (const auto &c : cases)
        for (int wide = 1; wide <= 2; wide++)
            for (int offset = 0; offset < 3; offset++)
                for (PrepDither d : {PREP_DITHER_AUTO, PREP_DITHER_NONE}) {
                    SCOPED_TRACE(::testing::Message()
                                 << c.name << ", " << wide << " wide, offset " << offset << ", method " << d);
                    const PrepPicture pic = Grey(3 * W, 3 * H, [&](int x, int y) {
                        const int lx = 3 * c.x0 + offset + y * c.slant / 64;
                        const int ly = 3 * 300 + offset;
                        const bool slanted = x >= lx && x < lx + wide + c.extra;
                        const bool level = y >= ly && y < ly + wide && x > 3 * 300 && x < 3 * 560;
                        return slanted || level ? c.ink : c.paper;
                    });
                    const std::vector<uint8_t> b = Render(pic, d);
                    const int ink = c.ink > c.paper ? 1 : 0;
                    // The slanted line and the level one, each in its own box.
                    EXPECT_EQ(Pieces(b, ink, 190, 10, 280, 280), 1);
                    EXPECT_EQ(Pieces(b, ink, 310, 280, 550, 320), 1);
                    // And the ground around them is solid.
                    EXPECT_EQ(Pieces(b, ink, 400, 20, 560, 260), 0);
                }
}

// A scanned page: off-white paper with noise, dark strokes. The paper is
// white without a dot, the strokes black.
TEST(PrepRegions, NoisyOffWhitePaperIsWhite)
{
    uint32_t seed = 7;
    const PrepPicture pic = Grey(2 * W, 2 * H, [&](int x, int y) {
        const bool stroke = y > 200 && y < 700 && (y % 40) < 6 && x > 100 && x < 1000 && (x / 30) % 3 != 0;
        return (stroke ? 35 : 232) + Noise(&seed, 10);
    });
    const std::vector<uint8_t> b = Render(pic);
    EXPECT_EQ(WhiteShare(b, 0, 0, W, 95), 1.0);      // blank paper above the text
    EXPECT_EQ(WhiteShare(b, 0, 360, W, H), 1.0);     // and below
    EXPECT_EQ(WhiteShare(b, 60, 105, 500, 118), 1.0);  // between two lines
    EXPECT_EQ(WhiteShare(b, 60, 121, 75, 122), 0.0);   // a stroke's middle row
    // Alone, the same noisy paper is white too.
    const std::vector<uint8_t> blank = Render(Grey(2 * W, 2 * H, [&](int, int) { return 232 + Noise(&seed, 10); }));
    EXPECT_EQ(WhiteShare(blank, 0, 0, W, H), 1.0);
}

// A page scanned at the board's size: the paper's level wanders a few steps
// from place to place under its noise, with small text on it. The paper
// around the text is white, never dithered, and the text is drawn crisp.
TEST(PrepRegions, ScannedPageAtTheBoardsSizeIsCrisp)
{
    uint32_t seed = 9;
    const std::function<int(int, int)> text = SmallText(1, 0, 1, 20, 20, 556, 430);
    const PrepPicture pic = Grey(W, H, [&](int x, int y) {
        const int paper = 231 + ((x / 16 + y / 16) % 2) * 4;
        return (text(x, y) ? 60 : paper) + Noise(&seed, 6);
    });
    EXPECT_EQ(TonePixels(pic), 0u);
    const std::vector<uint8_t> b = Render(pic);
    EXPECT_EQ(WhiteShare(b, 0, 0, W, 18), 1.0);  // the margin above the text
    for (int line = 0; line < 4; line++)          // between lines of text
        EXPECT_EQ(WhiteShare(b, 20, 28 + 14 * line, 556, 33 + 14 * line), 1.0) << "line " << line;
}

// A flat light grey background with dark text-like strokes is solid white
// around them; a flat grey alone is solid, by which side of half it lies on.
TEST(PrepRegions, FlatGreyBackgroundIsSolid)
{
    for (int grey : {200, 214, 236}) {
        SCOPED_TRACE(grey);
        const PrepPicture pic = Grey(W, H, [&](int x, int y) {
            return y > 100 && y < 300 && (y % 20) < 2 && x > 50 && x < 500 ? 40 : grey;
        });
        const std::vector<uint8_t> b = Render(pic);
        EXPECT_EQ(WhiteShare(b, 0, 0, W, 95), 1.0);
        EXPECT_EQ(WhiteShare(b, 60, 103, 490, 119), 1.0);
        EXPECT_EQ(WhiteShare(b, 60, 120, 490, 122), 0.0);
    }
    for (int grey : {60, 100, 220}) {
        SCOPED_TRACE(grey);
        const double share = WhiteShare(Render(Grey(W, H, [&](int, int) { return grey; })), 0, 0, W, H);
        EXPECT_EQ(share, PrepSRGBToLinearTable()[grey] >= 32768 ? 1.0 : 0.0);
    }
}

// A page photographed in a lamp's light: its paper lies at sRGB 100 at the
// left edge and 230 at the right, with a camera's noise, and small text on
// it whose ink takes the same light; once filling the picture, once on a
// dark desk that shows all round it. The whole page is crisp (the dim side
// was dithered as a gradient, the text in it half lost), its paper white
// between the lines and its ink black, by default and with --dither none.
TEST(PrepRegions, APhotographedPageLitUnevenlyIsCrisp)
{
    const struct {
        int scale;
        bool desk;
        int x0, y0, x1, y1;  // the text's box on the board
    } cases[] = {
        {1, false, 20, 20, 556, 430},
        {2, false, 20, 20, 556, 430},
        {2, true, 80, 70, 500, 390},
    };
    for (const auto &c : cases) {
        const std::function<int(int, int)> text = SmallText(1, 0, 1, c.x0, c.y0, c.x1, c.y1);
        uint32_t seed = 3;
        const int s = c.scale;
        const PrepPicture pic = Grey(s * W, s * H, [&](int x, int y) {
            const int bx = x / s, by = y / s;
            if (c.desk && (bx < 50 || bx >= 530 || by < 40 || by >= 420))
                return 30 + (bx / 3 + by / 17) % 5 * 4 + Noise(&seed, 6);  // grained wood
            const double light = PrepSRGBDecode((100 + 130.0 * x / (s * W - 1)) / 255.0);
            const double reflects = text(bx, by) ? 0.06 : 1.0;
            return static_cast<int>(std::lround(255 * PrepSRGBEncode(light * reflects))) + Noise(&seed, 5);
        });
        if (!c.desk) {
            EXPECT_EQ(TonePixels(pic), 0u) << "scale " << s;
        }
        for (const PrepDither dither : {PREP_DITHER_AUTO, PREP_DITHER_NONE}) {
            SCOPED_TRACE(::testing::Message() << "scale " << s << (c.desk ? ", on a desk" : "")
                                              << (dither == PREP_DITHER_NONE ? ", none" : ", auto"));
            const std::vector<uint8_t> b = Render(pic, dither);
            size_t ink = 0, black = 0;
            for (int y = c.y0; y < c.y1; y++)
                for (int x = c.x0; x < c.x1; x++)
                    if (text(x, y)) {
                        ink++;
                        black += b[y * W + x] == 0;
                    }
            EXPECT_GE(black, ink * 97 / 100) << black << " of " << ink;
            for (int line = 0; 14 * line + 13 < c.y1 - c.y0; line++)  // between lines of text
                EXPECT_EQ(WhiteShare(b, c.x0, c.y0 + 8 + 14 * line, c.x1, c.y0 + 13 + 14 * line), 1.0) << "line " << line;
        }
    }
}

// Off-white paper against white is paper on both sides: a bare light grey
// panel on a white page, and a photographed page (noisy paper, a line of
// text) on the white margin around it. The darker side was taken for the
// ink of the edge between them: the panel came out all black, and the
// page's paper in black blotches along its edge.
TEST(PrepRegions, PaperAgainstWhiteIsWhite)
{
    const struct {
        const char *what;
        int scale, grey, noise;
        bool text;
    } cases[] = {
        {"a light panel", 1, 222, 0, false},
        {"a light panel at 2x", 2, 230, 0, false},
        {"a photographed page", 1, 224, 4, true},
        {"a photographed page at 2x", 2, 228, 6, true},
    };
    for (const auto &c : cases)
        for (const PrepDither dither : {PREP_DITHER_AUTO, PREP_DITHER_NONE}) {
            SCOPED_TRACE(::testing::Message() << c.what << (dither == PREP_DITHER_NONE ? ", none" : ", auto"));
            uint32_t seed = 5;
            const int s = c.scale;
            const PrepPicture pic = Grey(s * W, s * H, [&](int x, int y) {
                if (x < s * 150 || x >= s * 450 || y < s * 100 || y >= s * 355)
                    return 255;
                if (c.text && y >= s * 200 && y < s * 212 && x >= s * 200 && x < s * 400 && (x / s - 200) % 6 < 2)
                    return 30;
                return c.grey + Noise(&seed, c.noise);
            });
            const std::vector<uint8_t> b = Render(pic, dither);
            EXPECT_EQ(WhiteShare(b, 0, 0, W, 95), 1.0);            // the margin
            EXPECT_EQ(WhiteShare(b, 150, 100, 450, 195), 1.0);     // the paper, its edge included
            EXPECT_EQ(WhiteShare(b, 150, 220, 450, 355), 1.0);
            if (c.text) {
                EXPECT_EQ(WhiteShare(b, 200, 202, 202, 210), 0.0);  // a stroke
            }
        }
}

// A large light ground of a grey of its own that holds nothing, between the
// picture's ink and paper, is white: a map's water below its land (sRGB 196
// against 242, with roads): the tiles along the shore, the only ones that
// see it, took it for their ink, and it came out all black. A light ground
// that holds white text is the text's ink and stays black.
TEST(PrepRegions, ALightGroundIsWhite)
{
    const struct {
        const char *what;
        int scale;
        bool text;
        PrepDither dither;
    } cases[] = {
        {"water below land", 1, false, PREP_DITHER_AUTO},
        {"water below land, none", 1, false, PREP_DITHER_NONE},
        {"water below land at 2x", 2, false, PREP_DITHER_AUTO},
        {"water below land at 2x, none", 2, false, PREP_DITHER_NONE},
        {"white text on the water at 2x, none", 2, true, PREP_DITHER_NONE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const int s = c.scale;
        const auto text = SmallText(s, 196, 255, 100, 280, 476, 350);
        const PrepPicture pic = Grey(s * W, s * H, [&](int x, int y) {
            if (y < s * 200)  // land, with roads that stop short of the shore
                return (x / s + y / s) % 97 < 2 && y < s * 150 ? 40 : 242;
            return c.text ? text(x, y) : 196;
        });
        const std::vector<uint8_t> b = Render(pic, c.dither);
        if (c.text) {
            EXPECT_EQ(WhiteShare(b, 50, 230, 526, 270), 0.0);  // the water, the text's ink
            EXPECT_GT(WhiteShare(b, 100, 280, 476, 350), 0.05);  // the text
        } else {
            EXPECT_EQ(WhiteShare(b, 0, 202, W, H), 1.0);  // the water
        }
        EXPECT_GT(WhiteShare(b, 0, 160, W, 199), 0.99);  // the land
    }
}

// Gradients are dithered, not thresholded into a black and a white half:
// every band across a ramp has its own share of white light.
TEST(PrepRegions, GradientsAreDithered)
{
    const struct {
        const char *name;
        std::function<int(int, int)> level;
    } ramps[] = {
        {"across the board", [](int x, int) { return x * 255 / (W - 1); }},
        {"down a third of it", [](int, int y) { return 60 + y * 100 / (H - 1); }},
        {"a slow one", [](int x, int) { return 100 + x * 40 / (W - 1); }},
    };
    for (const auto &r : ramps) {
        SCOPED_TRACE(r.name);
        const PrepPicture pic = Grey(W, H, r.level);
        std::vector<uint16_t> luma;
        ASSERT_TRUE(PrepLayout(pic, PrepOptions(), &luma));
        const std::vector<uint8_t> b = Render(pic);
        for (int band = 0; band < 8; band++) {
            const bool across = r.name[0] != 'd';
            const int x0 = across ? band * W / 8 : 0, x1 = across ? (band + 1) * W / 8 : W;
            const int y0 = across ? 0 : band * H / 8, y1 = across ? H : (band + 1) * H / 8;
            double light = 0;
            for (int y = y0; y < y1; y++)
                for (int x = x0; x < x1; x++)
                    light += luma[y * W + x] / 65535.0;
            light /= (x1 - x0) * (y1 - y0);
            EXPECT_NEAR(WhiteShare(b, x0, y0, x1, y1), light, 0.02) << "band " << band;
        }
    }
}

// A photo's pale, grainy disc (a sun) in a grainy sky that darkens upwards:
// the disc is the photo's and is dithered with its own light throughout; no
// part of it is taken for paper and thresholded into a dark speckled patch.
TEST(PrepRegions, PaleDiscInAPhotoIsDithered)
{
    uint32_t seed = 5;
    const int cx = 880, cy = 260, r = 120;
    const PrepPicture pic = Grey(2 * W, 2 * H, [&](int x, int y) {
        const int dx = x - cx, dy = y - cy;
        if (dx * dx + dy * dy <= r * r)
            return 228 + Noise(&seed, 14);
        return 110 + y * 100 / (2 * H) + Noise(&seed, 14);
    });
    const Laid laid = LayOut(pic);
    const std::vector<uint16_t> &luma = laid.luma;
    const std::vector<uint8_t> &region = laid.region;
    const std::vector<uint8_t> b = Render(pic);
    // Every 8 x 8 block well inside the disc: tone, and about as light as the
    // picture there.
    for (int by = (cy - 80) / 2; by + 8 <= (cy + 80) / 2; by += 8)
        for (int bx = (cx - 80) / 2; bx + 8 <= (cx + 80) / 2; bx += 8) {
            SCOPED_TRACE(::testing::Message() << "block at " << bx << ", " << by);
            double light = 0;
            int flat = 0;
            for (int y = by; y < by + 8; y++)
                for (int x = bx; x < bx + 8; x++) {
                    flat += region[y * W + x] != PREP_REGION_TONE;
                    light += luma[y * W + x] / 65535.0;
                }
            EXPECT_EQ(flat, 0);
            EXPECT_NEAR(WhiteShare(b, bx, by, bx + 8, by + 8), light / 64, 0.2);
        }
}

// Small text on a screen's flat ground, dark on grey and light on a dark
// colour, from a picture at 2x and 3x the board: the resampling's ripple
// between the strokes leaves no pixel calm, yet every part of the text and
// its ground is drawn crisp, none dithered.
TEST(PrepRegions, SmallTextOnAScreensGroundIsCrisp)
{
    const struct {
        const char *name;
        int scale, ground, ink;
    } cases[] = {
        {"dark on grey, 2x", 2, 214, 70},
        {"white on a dark ground, 3x", 3, 85, 255},
        {"white on black, 2x", 2, 0, 255},
        {"white on black, 3x", 3, 0, 255},
        // The undershoot beside each stroke pulls a dark grey ground down to
        // black between the strokes.
        {"light grey on a dark grey, 2x", 2, 30, 220},
        {"light grey on a dark grey, 3x", 3, 30, 220},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const PrepPicture pic = Grey(c.scale * W, c.scale * H, SmallText(c.scale, c.ground, c.ink, 20, 20, 556, 300));
        EXPECT_EQ(TonePixels(pic), 0u);
        // The blank ground below the text is solid, by its side of half.
        const double want = PrepSRGBToLinearTable()[c.ground] >= 32768 ? 1.0 : 0.0;
        EXPECT_EQ(WhiteShare(Render(pic), 0, 310, W, H), want);
    }
}

// Text in two inks, one of them grey, in the same lines (a dark theme's
// comments and secondary labels beside its white text; a light page's grey
// text beside black), at twice and three times the board. Measured against
// the white text's contrast, most of the grey words' pixels fell short of
// the edge level and the words broke up or vanished; and their sharp edges,
// less than half the window's contrast from the ground, were taken for a
// photo's soft slope, and words went to the tone method, dotted. The grey
// words are drawn whole, as the others are.
TEST(PrepRegions, GreyTextBesideTextOfTheFullContrastIsWhole)
{
    const struct {
        const char *name;
        int scale, ground, ink, grey, shift;  // shift: the glyphs moved right by so many source pixels
        double drawn;                         // the share of the grey ink drawn at least
    } cases[] = {
        {"grey beside white on a dark grey, 2x", 2, 30, 230, 128, 0, 0.95},
        {"grey beside white on a dark grey, 3x", 3, 30, 230, 128, 0, 0.95},
        // Each stroke split over two board pixels.
        {"grey beside white on a dark grey, 2x, split", 2, 30, 230, 128, 1, 0.95},
        // Half covered by grey, a split stroke's pixels lie near the edge
        // level of grey text alone, and some are drawn white, as they would
        // be with no black text beside them (two thirds drawn before a
        // stroke was measured against its own level).
        {"grey beside black on white, 2x, split", 2, 255, 0, 150, 1, 0.78},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto full = SmallText(c.scale, c.ground, c.ink, 20, 20, 556, 300);
        const auto dim = SmallText(c.scale, c.ground, c.grey, 20, 20, 556, 300);
        // Words of three glyphs and a space, in turn of either ink.
        const int scale = c.scale, ground = c.ground, shift = c.shift;
        const std::function<int(int, int)> level = [=](int x, int y) {
            x -= shift;
            const int glyph = (x / scale - 20) / 6;
            if (glyph % 4 == 3)
                return ground;
            return glyph / 4 % 2 ? dim(x, y) : full(x, y);
        };
        const PrepPicture pic = Grey(c.scale * W, c.scale * H, level);
        const std::vector<uint8_t> board = Render(pic);
        const int colour = c.ink > c.ground ? 1 : 0;
        size_t ink[2] = {}, right[2] = {};
        for (int y = 20; y < 300; y++)
            for (int x = 20; x < 556; x++) {
                const int sx = x * c.scale + c.scale / 2, sy = y * c.scale + c.scale / 2;
                const int v = level(sx, sy);
                if (v == c.ground)
                    continue;
                const int k = v == c.grey;
                ink[k]++;
                right[k] += board[y * W + x] == colour;
            }
        ASSERT_GT(ink[0], 1000u);
        ASSERT_GT(ink[1], 1000u);
        EXPECT_GE(static_cast<double>(right[0]) / ink[0], 0.9);
        EXPECT_GE(static_cast<double>(right[1]) / ink[1], c.drawn);
        EXPECT_EQ(TonePixels(pic), 0u);
    }
}

// The same words at the board's size, as a font's anti-aliasing draws them:
// the glyphs moved right by 0.4 of a pixel and blended in sRGB, so that a
// stroke's pixels lie 60 % and 40 % covered where no other stroke meets
// them. A grey pixel at least half covered is drawn; measured against the
// white text beside it, such pixels of the grey words fell short of the
// edge and the words broke up (68 % of them drawn; 97 % now).
TEST(PrepRegions, AntiAliasedGreyTextAtTheBoardsSizeIsWhole)
{
    const int ground = 30, white = 230, grey = 128;
    const auto cells = SmallText(1, 0, 1, 20, 20, 556, 300);
    // Words of four glyphs and of eight, whose tiles see no white text (the
    // grey less than a sharp edge's contrast from the ground: they went to
    // the tone method as a photo's shadow).
    for (const int glyphs : {4, 8}) {
        SCOPED_TRACE(glyphs);
        auto grey_word = [=](int x) { return (x - 20) / 6 / glyphs % 2 == 1; };
        // The share of pixel (x, y) the glyphs cover, in tenths.
        auto cover = [=](int x, int y) {
            auto ink = [&](int u) { return u >= 20 && (u - 20) / 6 % glyphs != glyphs - 1 && cells(u, y) == 1; };
            return 6 * ink(x) + 4 * ink(x - 1);
        };
        const std::function<int(int, int)> level = [=](int x, int y) {
            return ground + ((grey_word(x) ? grey : white) - ground) * cover(x, y) / 10;
        };
        const PrepPicture pic = Grey(W, H, level);
        EXPECT_EQ(TonePixels(pic), 0u);
        const std::vector<uint8_t> board = Render(pic);
        size_t ink[2] = {}, right[2] = {};
        for (int y = 20; y < 300; y++)
            for (int x = 21; x < 556; x++)
                if (grey_word(x) == grey_word(x - 1) && cover(x, y) >= 5) {
                    const int k = grey_word(x);
                    ink[k]++;
                    right[k] += board[y * W + x];
                }
        ASSERT_GT(ink[1], 2000u);
        EXPECT_GE(right[0], ink[0] * 95 / 100) << right[0] << " of " << ink[0];
        EXPECT_GE(right[1], ink[1] * 95 / 100) << right[1] << " of " << ink[1];
    }
}

// Dense grey words on a dark theme, beside white ones: glyphs of three stems
// a board pixel apart under a bar (a row of "m"s), whose strokes and the
// resampling's spread cover more of their tiles than the ground between
// them does, and long words whose tiles see no white text. Their tiles took
// the strokes' level for their ground, or found no pixel at the ground's
// level between the stems, and went to the tone method: dotted patches in
// the grey words.
TEST(PrepRegions, DenseGreyWordsOnADarkGroundAreCrisp)
{
    const struct {
        const char *name;
        int scale, glyphs;  // glyphs: a word's, and a space after it
    } cases[] = {
        {"words of four, 2x", 2, 4},
        {"words of four, 3x", 3, 4},
        {"words of eight, 2x", 2, 8},
        {"words of eight, 3x", 3, 8},
    };
    const int ground = 30, white = 230, grey = 128;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int s = c.scale, glyphs = c.glyphs;
        const std::function<int(int, int)> level = [=](int x, int y) {
            const int bx = x / s - 20, by = y / s - 20;
            if (bx < 0 || by < 0 || bx >= 530 || by >= 280)
                return ground;
            const int cell = bx / 6, word = cell / (glyphs + 1), line = by / 14;
            const int cx = bx % 6, cy = by % 14;
            if (cell % (glyphs + 1) == glyphs || cx >= 5 || cy >= 7)
                return ground;
            if (cx % 2 && cy > 0)
                return ground;
            return (word + line) % 2 ? grey : white;
        };
        const PrepPicture pic = Grey(s * W, s * H, level);
        EXPECT_EQ(TonePixels(pic), 0u);
        const std::vector<uint8_t> b = Render(pic);
        const Drawn d = InkDrawn(b, level, s, grey, 1, 20, 20, 550, 300);
        ASSERT_GT(d.ink, 2000u);
        EXPECT_GE(d.right, d.ink * 9 / 10) << d.right << " of " << d.ink;
    }
}

// White text on a light panel (a button, a banner) on a white page: the
// text and the panel lie closer than a sharp edge's contrast, and the text's
// tiles, their ground cut up by strokes and ripple, were taken for a photo's
// tone and took the panel with them: all of it dithered, the text lost in the
// dots. The panel is solid black, the text white.
TEST(PrepRegions, WhiteTextOnALightPanelIsCrisp)
{
    const struct {
        const char *name;
        int scale, ground;
    } cases[] = {
        {"light grey, 2x", 2, 196},
        {"light grey, 3x", 3, 196},
        {"a lighter grey, 2x", 2, 205},
        {"a darker grey, 2x", 2, 180},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int s = c.scale;
        const std::function<int(int, int)> text = SmallText(s, c.ground, 255, 60, 120, 516, 220);
        const PrepPicture pic = Grey(s * W, s * H, [&](int x, int y) {
            const int bx = x / s, by = y / s;
            return bx >= 40 && bx < 536 && by >= 100 && by < 240 ? text(x, y) : 255;
        });
        EXPECT_EQ(TonePixels(pic), 0u);
        const std::vector<uint8_t> b = Render(pic);
        EXPECT_EQ(WhiteShare(b, 44, 104, 532, 118), 0.0);  // the panel above the text
        EXPECT_EQ(WhiteShare(b, 44, 224, 532, 236), 0.0);  // and below it
        const Drawn d = InkDrawn(b, text, s, 255, 1, 60, 120, 516, 220);
        EXPECT_GE(d.right, d.ink * 9 / 10) << d.right << " of " << d.ink;
    }
}

// A whole page of such text, its ground filling the picture (a banner, a
// coloured slide): no white page around it to take the ground's side from.
// The bare ground between the lines and at the margins, a step or two off
// its level in the text's ripple, was taken for a posterised photo's bands,
// and tiles of dense text with little ground showing for tone; the tone
// spread over the page and all of it was dithered. Black text on a dark
// grey page likewise. The ground is solid, the text its opposite.
TEST(PrepRegions, APageOfTextOnAMidGreyIsCrisp)
{
    const struct {
        const char *name;
        int scale, ground, ink;
        bool dense;  // three quarters of each glyph cell ink, not a quarter
    } cases[] = {
        {"white on a light grey, 2x", 2, 196, 255, false},
        {"white on a light blue's grey, 3x", 3, 182, 255, false},
        {"dense white text on a light blue's grey, 2x", 2, 182, 255, true},
        {"black on a dark grey, 2x", 2, 90, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int s = c.scale;
        const std::function<int(int, int)> text = SmallText(s, c.ground, c.ink, 12, 10, 564, 445);
        const std::function<int(int, int)> level = [&](int x, int y) {
            // Ragged lines, ending short of the right margin by up to 300
            // pixels.
            const int bx = x / s - 12, by = y / s - 10;
            if (by >= 0 && bx >= 552 - by / 14 * 97 % 300)
                return c.ground;
            const bool cell = bx >= 0 && by >= 0 && by < 435 && bx % 6 < 4 && by % 14 < 7;
            if (c.dense && cell)
                return text(x, y) == c.ink ? c.ground : c.ink;
            return text(x, y);
        };
        const PrepPicture pic = Grey(s * W, s * H, level);
        EXPECT_EQ(TonePixels(pic), 0u);
        const std::vector<uint8_t> b = Render(pic);
        const int paper = c.ink == 255 ? 0 : 1;  // the ground's colour on the board
        for (int line = 0; line < 30; line += 7) {
            const int y0 = 10 + 14 * line + 9, y1 = 10 + 14 * line + 12;  // between two lines
            EXPECT_EQ(WhiteShare(b, 16, y0, 560, y1), paper) << "line " << line;
        }
        EXPECT_EQ(WhiteShare(b, 0, 0, 8, H), paper);  // the left margin
        const Drawn d = InkDrawn(b, level, s, c.ink, 1 - paper, 12, 10, 564, 445);
        EXPECT_GE(d.right, d.ink * 9 / 10) << d.right << " of " << d.ink;
    }
}

// A dark theme's panel (sRGB 50) on a darker page (32), light text on it
// (220), at 2x: the panel and the page are solid black, the text white,
// and nothing of it goes to the tone method. The panel's edge tiles, their
// mean half way between the two greys, were taken for a photo's shading and
// a gradient, and their tone spread over the bare panel; a row of "1"s,
// whose undershoot pulls its tiles' ground below the panel's, came out
// dotted; the ripple at the panel's edge showed as broken white dashes; and
// with the text a few pixels inside the panel, the ripple along its edge
// went to the tone method, a dotted line.
TEST(PrepRegions, TextOnADarkPanelIsCrisp)
{
    const int s = 2, page = 32, panel = 50, ink = 220;
    const std::function<int(int, int)> small = SmallText(s, panel, ink, 40, 40, 280, 400);
    // Rows of "1"s in the box 40..280 by 40..400: a cell 16 source pixels
    // wide and 44 tall each, a stem `stem` wide from `at`, 24 tall, with a
    // flag at its top and a base across its foot.
    auto ones = [&](int stem, int at) {
        return [=](int x, int y) {
            if (x < 40 * s || y < 40 * s || x >= 280 * s || y >= 400 * s)
                return panel;
            const int cx = (x - 40 * s) % 16, cy = (y - 40 * s) % 44;
            if (cy >= 24)
                return panel;
            const bool on = (cx >= at && cx < at + stem) || (cy < 3 && cx >= at - 4 && cx < at) ||
                            (cy >= 21 && cx >= at - 5 && cx < at + stem + 5);
            return on ? ink : panel;
        };
    };
    const struct {
        const char *name;
        std::function<int(int, int)> text;
        int off;  // the panel's edges this many source pixels down and right
    } cases[] = {
        {"small text", small, 0},
        {"ones, stems of 4 source pixels", ones(4, 7), 0},
        {"ones, stems of 3 source pixels", ones(3, 6), 0},
        {"small text, the panel seven pixels round it", small, 14},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::function<int(int, int)> level = [&](int x, int y) {
            return x < 20 * s + c.off || y < 20 * s + c.off || x >= 300 * s + c.off || y >= 420 * s + c.off ? page : c.text(x, y);
        };
        const PrepPicture pic = Grey(s * W, s * H, level);
        const std::vector<uint8_t> region = LayOut(pic).region;
        EXPECT_EQ(std::count(region.begin(), region.end(), PREP_REGION_TONE), 0);
        const std::vector<uint8_t> b = Render(pic);
        // The page and the panel's bare margin, around the text.
        EXPECT_EQ(WhiteShare(b, 0, 0, W, 38), 0);
        EXPECT_EQ(WhiteShare(b, 0, 402, W, H), 0);
        EXPECT_EQ(WhiteShare(b, 0, 38, 38, 402), 0);
        EXPECT_EQ(WhiteShare(b, 282, 38, W, 402), 0);
        const Drawn d = InkDrawn(b, level, s, ink, 1, 40, 40, 280, 400);
        EXPECT_GE(d.right, d.ink * 9 / 10) << d.right << " of " << d.ink;
    }
}

// Mid grey buttons (sRGB 90 to 150) on a dark page (32) with white labels,
// at 2x: the labels are white and whole, and the buttons, below half as
// the page is, solid black. The buttons' partly covered top and bottom
// rows, between the window's levels (the page and the label) with no edge
// sharp enough against the label's contrast, were taken for a photo's
// texture, and the labels beside them were dithered; the resampling's
// ripple inside the buttons' edges was drawn as white outlines.
TEST(PrepRegions, MidGreyButtonsOnADarkPageAreSolidTheirWhiteLabelsWhole)
{
    const int s = 2, page = 32, ink = 248;
    for (const int button : {90, 121, 150}) {
        SCOPED_TRACE(button);
        // Six columns and eight rows of buttons 72 x 26, a label of six
        // glyph cells in each.
        std::vector<std::function<int(int, int)>> labels;
        for (int k = 0; k < 48; k++) {
            const int x0 = 20 + k % 6 * 88, y0 = 23 + k / 6 * 50;
            labels.push_back(SmallText(s, button, ink, x0 + 10, y0 + 8, x0 + 46, y0 + 15));
        }
        const std::function<int(int, int)> level = [&](int x, int y) {
            const int bx = x / s, by = y / s, c = (bx - 20) / 88, r = (by - 23) / 50;
            if (bx < 20 || by < 23 || c >= 6 || r >= 8 || bx >= 20 + c * 88 + 72 || by >= 23 + r * 50 + 26)
                return page;
            return labels[r * 6 + c](x, y);
        };
        const PrepPicture pic = Grey(s * W, s * H, level);
        const std::vector<uint8_t> b = Render(pic);
        const Drawn d = InkDrawn(b, level, s, ink, 1, 0, 0, W, H);
        EXPECT_GE(d.right, d.ink * (button < 150 ? 99 : 95) / 100) << d.right << " of " << d.ink;
        // No crisp pixel white outside the labels' boxes (a pixel round
        // them for their strokes' edges): no outline. And hardly a white
        // dot there at all, crisp or dithered (the buttons' edges, taken
        // for a photo's texture, were dithered into dotted outlines, and the
        // labels' tiles with them: 337 and 348 dots for the buttons of 90
        // and 121; the ripple at the edge of the button of 150, beyond its
        // level, 39 dots and 89 % of its labels' ink drawn).
        const std::vector<uint8_t> region = LayOut(pic).region;
        size_t stray = 0, dots = 0;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                const int c = (x - 20) / 88, r = (y - 23) / 50, u = x - 20 - c * 88, t = y - 23 - r * 50;
                const bool label = x >= 20 && y >= 23 && c < 6 && r < 8 && u >= 9 && u < 47 && t >= 7 && t < 16;
                stray += b[y * W + x] && !label && region[y * W + x] == PREP_REGION_FLAT;
                dots += b[y * W + x] && !label;
            }
        EXPECT_EQ(stray, 0u);
        EXPECT_LE(dots, 2u * 48) << "two a button";
    }
}

// Dark grey buttons (sRGB 45 to 70) a little above a darker page (33),
// each with a short white label and much bare button: solid black, the
// labels white and whole. The tiles across a button's edges, or its bare
// tiles, went to the tone method, and the bare button with them: the
// buttons dithered, their labels among the dots. Mostly page with a row of
// button, an edge's tile has a mean a couple of steps off the page's level,
// which read as a photo's shading against the page's tiles; with three rows
// of page and five of button (the edges three board rows into their tiles),
// its page rows lie in the ripple, not still, and the tile was taken for
// texture, the more so with a label in its window whose glyphs lie off the
// board's grid; and with the button's edge on a tile's boundary, the bare
// tiles inside see only the ripple row of the edge in their windows, a step
// and a half off their level, which read as a posterised photo's band.
TEST(PrepRegions, DarkButtonsWithShortLabelsAreSolid)
{
    const int page = 33, ink = 248;
    const struct {
        int button, scale;
        int top, pitch;  // the first row of buttons' top edge, and the rows' pitch
        int glyphs;      // in each label
        int shift;       // the labels this many source pixels right and down, off the board's grid
        int other;       // the level of every second row of buttons
    } cases[] = {{45, 2, 23, 50, 2, 0, 45}, {50, 2, 23, 50, 2, 0, 50}, {50, 3, 23, 50, 2, 0, 50},
                 {70, 2, 19, 48, 2, 0, 70}, {70, 3, 19, 48, 2, 0, 70}, {70, 2, 17, 48, 6, 1, 70},
                 {70, 3, 17, 48, 6, 1, 70}, {60, 2, 16, 48, 2, 0, 60}, {60, 3, 16, 48, 2, 0, 60},
                 {70, 2, 23, 50, 2, 0, 70}, {70, 3, 23, 50, 2, 0, 70}, {80, 2, 23, 48, 2, 0, 50},
                 {80, 3, 23, 48, 2, 0, 50}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.button);
        SCOPED_TRACE(c.scale);
        SCOPED_TRACE(c.top);
        const int s = c.scale;
        // Six columns and eight rows of buttons 72 x 26, a label of two
        // glyph cells in each.
        std::vector<std::function<int(int, int)>> labels;
        for (int k = 0; k < 48; k++) {
            const int x0 = 20 + k % 6 * 88, y0 = c.top + k / 6 * c.pitch;
            labels.push_back(SmallText(s, k / 6 % 2 ? c.other : c.button, ink, x0 + 10, y0 + 8, x0 + 10 + 6 * c.glyphs, y0 + 15));
        }
        const std::function<int(int, int)> level = [&](int x, int y) {
            const int bx = x / s, by = y / s, col = (bx - 20) / 88, row = (by - c.top) / c.pitch;
            if (bx < 20 || by < c.top || col >= 6 || row >= 8 || bx >= 20 + col * 88 + 72 || by >= c.top + row * c.pitch + 26)
                return page;
            return labels[row * 6 + col](x + c.shift, y + c.shift);
        };
        const PrepPicture pic = Grey(s * W, s * H, level);
        const std::vector<uint8_t> region = LayOut(pic).region;
        EXPECT_EQ(std::count(region.begin(), region.end(), PREP_REGION_TONE), 0);
        const std::vector<uint8_t> b = Render(pic);
        // (A shifted glyph's stroke lies half on each of two board pixels:
        // its ink is not counted pixel by pixel.)
        if (c.shift == 0) {
            const Drawn d = InkDrawn(b, level, s, ink, 1, 0, 0, W, H);
            EXPECT_GE(d.right, d.ink * 99 / 100) << d.right << " of " << d.ink;
        }
        size_t dots = 0;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                const int col = (x - 20) / 88, row = (y - c.top) / c.pitch, u = x - 20 - col * 88, t = y - c.top - row * c.pitch;
                const bool label = x >= 20 && y >= c.top && col < 6 && row < 8 && u >= 9 && u < 11 + 6 * c.glyphs && t >= 7 && t < 16;
                dots += b[y * W + x] && !label;
            }
        EXPECT_LE(dots, 2u * 48) << "two a button";
    }
}

// A button between its page and its label in level (black text on a grey of
// 140 on a light page, white text on a grey of 170 on a dark one): the
// tiles along its outline see it against the page, on the label's side,
// and the button took its label's colour. The label shows: the button is
// drawn in the other colour, and the label's ink in its own.
TEST(PrepRegions, AButtonBetweenItsPageAndItsLabelShowsTheLabel)
{
    const struct {
        int page, button, ink, scale;
    } cases[] = {{245, 140, 10, 2}, {245, 120, 10, 3}, {245, 100, 10, 1}, {33, 180, 248, 2}, {33, 200, 248, 2}, {33, 190, 248, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.button);
        SCOPED_TRACE(c.scale);
        const int s = c.scale;
        std::vector<std::function<int(int, int)>> labels;
        for (int k = 0; k < 12; k++) {
            const int x0 = 20 + k % 6 * 88, y0 = 40 + k / 6 * 60;
            labels.push_back(SmallText(s, c.button, c.ink, x0 + 10, y0 + 8, x0 + 40, y0 + 15));
        }
        const std::function<int(int, int)> level = [&](int x, int y) {
            const int bx = x / s, by = y / s, col = (bx - 20) / 88, row = (by - 40) / 60;
            if (bx < 20 || by < 40 || col >= 6 || row >= 2 || bx >= 20 + col * 88 + 72 || by >= 40 + row * 60 + 26)
                return c.page;
            return labels[row * 6 + col](x, y);
        };
        const PrepPicture pic = Grey(s * W, s * H, level);
        const std::vector<uint8_t> b = Render(pic);
        const int ink = c.ink > c.button ? 1 : 0;
        const Drawn d = InkDrawn(b, level, s, c.ink, ink, 0, 0, W, H);
        EXPECT_GE(d.right, d.ink * 95 / 100) << d.right << " of " << d.ink;
        // The button's bare part, right of its label, in the other colour.
        EXPECT_EQ(WhiteShare(b, 20 + 50, 40 + 4, 20 + 68, 40 + 22), ink ? 0.0 : 1.0);
    }
}

// Six anti-aliased glyphs of an arch on two stems (an "n" of a light font:
// stems of `stem` board pixels, 4.5 wide, 7 high, 7.6 apart), drawn at
// `scale` in sRGB as fonts are (each source pixel's coverage from 4 x 4
// samples), on buttons of 72 x 26 board pixels, six to a row, 88 apart,
// rows 48 apart from `top`; the glyphs 12 pixels into a button and `down`
// pixels below its top. The source level at (x, y).
std::function<int(int, int)> ArchButtons(int scale, double stem, int top, int down, int page, int button, int ink)
{
    const int s = scale;
    const double width = 4.5, advance = 7.6, height = 7;  // board pixels
    const int gw = static_cast<int>(width * s) + 1, gh = static_cast<int>(height * s);
    auto cover = std::make_shared<std::vector<double>>(static_cast<size_t>(gw) * gh, 0.0);
    for (int y = 0; y < gh * 4; y++)
        for (int x = 0; x < gw * 4; x++) {
            const double bx = (x + 0.5) / (4 * s), by = (y + 0.5) / (4 * s), r = width / 2;
            const double d = std::hypot(bx - r, by - r);
            const bool on = by >= r ? bx < stem || (bx >= width - stem && bx < width) : d <= r && d >= r - stem;
            (*cover)[(y / 4) * gw + x / 4] += on ? 1.0 / 16 : 0.0;
        }
    return [=](int x, int y) {
        const int bx = x / s, by = y / s, col = (bx - 20) / 88, row = (by - top) / 48;
        const int x0 = 20 + col * 88, y0 = top + row * 48;
        if (bx < 20 || by < top || col >= 6 || row >= 8 || bx >= x0 + 72 || by >= y0 + 26)
            return page;
        for (int j = 0; j < 6; j++) {
            const int gx = x - static_cast<int>(std::lround((x0 + 12 + j * advance) * s)), gy = y - (y0 + down) * s;
            if (gx >= 0 && gy >= 0 && gx < gw && gy < gh)
                return static_cast<int>(std::lround(button + (ink - button) * (*cover)[gy * gw + gx]));
        }
        return button;
    };
}

// Small light glyphs at 3x on a dark grey button (sRGB 55 on 33), anti-
// aliased in sRGB as fonts are: arches on stems of a board pixel or so, the
// buttons' tops on a tile's last row. The undershoot between the strokes
// pulls every ground pixel of the label's tiles more than a photo shades
// below the button's level; they lie on the button all the same, and the
// labels are whole, with no dots about them.
TEST(PrepRegions, SmallLightGlyphsOnADarkButtonAreWhole)
{
    const int s = 3, page = 33, button = 55, ink = 248;
    auto button_at = [&](int bx, int by, int *x0, int *y0) {
        const int col = (bx - 20) / 88, row = (by - 23) / 48;
        *x0 = 20 + col * 88;
        *y0 = 23 + row * 48;
        return bx >= 20 && by >= 23 && col < 6 && row < 8 && bx < *x0 + 72 && by < *y0 + 26;
    };
    const PrepPicture pic = Grey(s * W, s * H, ArchButtons(s, 1.1, 23, 10, page, button, ink));
    const std::vector<uint8_t> region = LayOut(pic).region;
    EXPECT_EQ(std::count(region.begin(), region.end(), PREP_REGION_TONE), 0);
    const std::vector<uint8_t> b = Render(pic);
    size_t dots = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            int x0, y0;
            const bool label = button_at(x, y, &x0, &y0) && x >= x0 + 11 && x < x0 + 58 && y >= y0 + 9 && y < y0 + 18;
            dots += b[y * W + x] && !label;
        }
    EXPECT_EQ(dots, 0u);
}

// A label on a mid grey button whose top lies one to four rows into a tile
// (black glyphs on sRGB 130 on a page of 245, white ones on 170 on a page
// of 33): the label's tiles, whose windows reach the page, saw its strokes'
// edges against the page's contrast to the ink, less than half of it, and
// took them for a photo's soft slope; the labels were dithered (10000 to
// 18000 tone pixels a board). Their edges lie across the button's level and
// the ink: the labels are crisp. And the black glyphs on the light page's
// buttons, drawn white, are drawn as dark strokes on a light ground: they
// were drawn from a third, as light strokes on a dark one, thin and broken
// at 2x (88 to 96 % of their ink).
TEST(PrepRegions, ALabelOnAMidGreyButtonIsCrispWhereverTheButtonsTopLies)
{
    const struct {
        int page, button, ink;
    } pages[] = {{245, 130, 10}, {33, 170, 248}};
    for (const auto &p : pages)
        for (const int s : {2, 3})
            for (const int top : {17, 18, 20}) {
                SCOPED_TRACE(p.page);
                SCOPED_TRACE(s);
                SCOPED_TRACE(top);
                const std::function<int(int, int)> level = ArchButtons(s, 1.2, top, 8, p.page, p.button, p.ink);
                const PrepPicture pic = Grey(s * W, s * H, level);
                EXPECT_EQ(TonePixels(pic), 0u);
                const std::vector<uint8_t> b = Render(pic);
                const int ink = p.ink > p.button;
                const Drawn d = InkDrawn(b, level, s, p.ink, ink, 0, 0, W, H);
                EXPECT_GE(d.right, d.ink * 99 / 100) << d.right << " of " << d.ink;
                // The button's bare part, right of its label, in the other colour.
                EXPECT_EQ(WhiteShare(b, 20 + 58, top + 4, 20 + 68, top + 22), ink ? 0.0 : 1.0);
            }
}

// A label an edge's contrast from its button but less than text's usual
// contrast (white glyphs on sRGB 210 on a page of 33, black ones on 45 on a
// page of 245, 30 and 38 steps apart): the button, between its page and its
// label in level, was drawn in the label's colour, the page's other one,
// and the label was lost in it. It is drawn as the labels a text's contrast
// from their buttons are: the label whole in the colour the button's bare
// part does not take.
TEST(PrepRegions, ALabelAnEdgesContrastFromItsButtonIsKept)
{
    const struct {
        int page, button, ink;
    } pages[] = {{33, 210, 248}, {245, 45, 15}};
    for (const auto &p : pages)
        for (const int s : {1, 2}) {
            SCOPED_TRACE(p.page);
            SCOPED_TRACE(s);
            const std::function<int(int, int)> level = ArchButtons(s, 1.2, 18, 8, p.page, p.button, p.ink);
            const std::vector<uint8_t> b = Render(Grey(s * W, s * H, level));
            const int ink = p.ink > p.button;
            const Drawn d = InkDrawn(b, level, s, p.ink, ink, 0, 0, W, H);
            EXPECT_GE(d.right, d.ink * 95 / 100) << d.right << " of " << d.ink;
            EXPECT_EQ(WhiteShare(b, 20 + 58, 18 + 4, 20 + 68, 18 + 22), ink ? 0.0 : 1.0);
        }
}

// A light frame on a dark ground (sRGB 220 on 30), a line of light blocks
// hanging from its top like glyphs, with the resampling's undershoot along
// the frame's inside and beneath the blocks (black, 30 steps below the
// ground; two rows deep under the blocks): the ground inside is a small flat
// area whose rows hold pixels darker than it, and the frame beyond their
// ends. That undershoot is no label on a button (it was taken for one, and
// the ground inside drawn white): the ground inside stays black.
TEST(PrepRegions, TheUndershootInsideALightFrameIsNoLabel)
{
    const PrepPicture pic = Grey(W, H, [](int x, int y) {
        const bool outer = x >= 100 && x < 300 && y >= 90 && y < 130;
        const bool inner = x >= 103 && x < 297 && y >= 93 && y < 127;
        if (!outer)
            return 30;
        if (!inner)
            return 220;
        // Blocks hanging from the frame's top, as a line of glyphs.
        const bool block = y < 102 && (x - 110) % 30 < 10 && x >= 110;
        if (block)
            return 220;
        const bool under = y == 102 || (y == 103 && (x - 110) % 30 < 10 && x >= 110) || y == 93 || x == 103 ||
                           x == 296 || y == 126;
        return under ? 0 : 30;
    });
    for (PrepDither d : {PREP_DITHER_AUTO, PREP_DITHER_NONE}) {
        SCOPED_TRACE(::testing::Message() << "method " << d);
        const std::vector<uint8_t> b = Render(pic, d);
        EXPECT_EQ(WhiteShare(b, 105, 104, 295, 125), 0.0);
        EXPECT_EQ(WhiteShare(b, 100, 90, 300, 93), 1.0);
    }
}

// A dark grey band (sRGB 51) between a white one and black, at the board's
// size, with the ripple of an earlier resampling along its edge against
// black (two columns a step lighter than the band, then 5, 0, 1), the edge
// on a tile's boundary: the black side's first tile holds a column or two
// of the ripple. The grey is drawn black, as it is against the white, and
// so are its edge and its ripple: no white line along the edge.
TEST(PrepRegions, ADarkGreyBandsRippleOnBlackIsBlack)
{
    for (const int edge : {191, 192}) {  // the ripple's first column past the band
        SCOPED_TRACE(edge);
        const int ripple[] = {52, 52, 5, 0, 1};
        const PrepPicture pic = Grey(W, H, [&](int x, int) {
            if (x < 160)
                return 255;
            if (x < edge)
                return 51;
            return x - edge < 5 ? ripple[x - edge] : 0;
        });
        const std::vector<uint8_t> b = Render(pic);
        EXPECT_EQ(WhiteShare(b, 163, 0, W, H), 0.0);
        EXPECT_EQ(WhiteShare(b, 0, 0, 157, H), 1.0);
    }
}

// A screenshot's grey panel, outlined in a darker grey, on a lighter page,
// with text in its left part: the panel's own grey is solid white up to its
// outline, not thresholded between the outline's levels into black, and no
// column beside the outline is dithered into dots.
TEST(PrepRegions, AGreyPanelIsSolid)
{
    const std::function<int(int, int)> text = SmallText(2, 226, 30, 20, 30, 150, 200);
    const PrepPicture pic = Grey(2 * W, 2 * H, [&](int x, int y) {
        const int left = 21, top = 41, right = 579, bottom = 801;  // the outline, two pixels wide
        if (x < left || y < top || x > right + 1 || y > bottom + 1)
            return 242;
        if (x <= left + 1 || y <= top + 1 || x >= right || y >= bottom)
            return 191;
        return text(x, y);
    });
    const std::vector<uint8_t> b = Render(pic);
    EXPECT_EQ(WhiteShare(b, 160, 25, 287, 398), 1.0);  // the panel right of the text, to its outline
    EXPECT_EQ(WhiteShare(b, 14, 202, 287, 398), 1.0);  // and below the text
}

// A light, grainy photo on a screen's lighter flat ground, its lower border
// in the middle of a tile row: the photo's last rows go with the photo to
// the tone method, not to the crisp renderer, which would threshold the
// grain between its own extremes into a black ragged line along the border.
TEST(PrepRegions, ALightPhotosBorderOnAScreenIsThePhotos)
{
    uint32_t seed = 13;
    const int top = 120, bottom = 2 * 347;  // the photo's rows, in the picture (2x)
    const PrepPicture pic = Grey(2 * W, 2 * H, [&](int x, int y) {
        if (x >= 640 && x < 1100 && y >= top && y < bottom)
            return 150 + (y - top) * 70 / (bottom - top) + Noise(&seed, 8);
        return 232;
    });
    const std::vector<uint8_t> region = LayOut(pic).region;
    size_t flat = 0;
    for (int y = 340; y < 346; y++)  // the photo's last rows on the board
        for (int x = 330; x < 540; x++)
            flat += region[y * W + x] == PREP_REGION_FLAT;
    EXPECT_EQ(flat, 0u);
    // Below the photo, the ground is solid white.
    EXPECT_EQ(WhiteShare(Render(pic), 0, 352, W, H), 1.0);
}

// A screen with text beside a photo: the text's side is crisp (solid paper,
// solid strokes), the photo's side dithered with its own light, and the
// region map says so.
TEST(PrepRegions, PhotoBesideTextGetsBoth)
{
    uint32_t seed = 3;
    const PrepPicture pic = Grey(2 * W, 2 * H, [&](int x, int y) {
        if (x >= 2 * 300) {  // smooth shading about a light spot, with grain
            const int dx = x - 900, dy = y - 400;
            return 200 - (dx * dx + dy * dy) / 1500 + Noise(&seed, 6);
        }
        return y > 40 && y < 860 && (y % 36) < 5 && x > 40 && x < 560 && (x / 24) % 4 ? 20 : 245;
    });
    const Laid laid = LayOut(pic);
    const std::vector<uint16_t> &luma = laid.luma;
    const std::vector<uint8_t> &region = laid.region;
    size_t flat_left = 0, tone_right = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            flat_left += x < 290 && region[y * W + x] == PREP_REGION_FLAT;
            tone_right += x >= 310 && region[y * W + x] == PREP_REGION_TONE;
        }
    EXPECT_EQ(flat_left, static_cast<size_t>(290) * H);
    EXPECT_GT(tone_right, static_cast<size_t>(255) * H);
    const std::vector<uint8_t> b = Render(pic);
    EXPECT_EQ(WhiteShare(b, 0, 0, 290, 20), 1.0);
    EXPECT_EQ(WhiteShare(b, 22, 37, 46, 38), 0.0);  // inside the first stroke
    double light = 0;
    for (int y = 40; y < 400; y++)
        for (int x = 330; x < 560; x++)
            light += luma[y * W + x] / 65535.0;
    light /= 360.0 * 230;
    const double share = WhiteShare(b, 330, 40, 560, 400);
    EXPECT_NEAR(share, light, 0.02);
    EXPECT_GT(share, 0.05);
}

// The decision's pixel passes, its tiles' classification and the crisp
// drawing run on runs of rows on several threads: each run must read only
// what the passes before it finished, so any count gives the one answer. A
// picture with text, a faint hairline, a grey panel holding text and a
// photo, each across several runs' borders.
TEST(PrepRegions, TheDecisionAndTheDrawingAreTheSameOnAnyNumberOfThreads)
{
    uint32_t seed = 5;
    const auto text = SmallText(2, 245, 20, 10, 10, 280, 440);
    const auto panel = SmallText(2, 60, 230, 300, 300, 560, 440);
    const PrepPicture pic = Grey(2 * W, 2 * H, [&](int x, int y) {
        if (x >= 2 * 300 && y < 2 * 290) {
            const int dx = x - 900, dy = y - 300;
            return 190 - (dx * dx + dy * dy) / 1500 + Noise(&seed, 6);
        }
        if (x < 2 * 290 && (y == 2 * 5 || x == 2 * 4))
            return 215;  // a hairline half a board pixel wide, 30 steps from the paper
        return x >= 2 * 300 ? panel(x, y) : text(x, y);
    });
    std::vector<uint16_t> luma;
    bool reduced = false;
    ASSERT_TRUE(PrepLayout(pic, PrepOptions(), &luma, &reduced));
    std::vector<uint8_t> one(PIXELS), region(PIXELS);
    PrepLevels serial, levels;
    PrepSegment(luma.data(), reduced, one.data(), &serial, 1);
    size_t tone = 0;
    for (size_t i = 0; i < PIXELS; i++)
        tone += one[i] == PREP_REGION_TONE;
    EXPECT_GT(tone, PIXELS / 8);  // the photo
    EXPECT_LT(tone, PIXELS / 2);  // and not the text
    for (const int threads : {2, 3, 4, 0}) {
        PrepSegment(luma.data(), reduced, region.data(), &levels, threads);
        EXPECT_EQ(region, one) << threads << " threads";
        EXPECT_EQ(levels.area, serial.area) << threads << " threads";
        EXPECT_EQ(levels.srgb, serial.srgb) << threads << " threads";
        for (int k = 0; k < PREP_TILES_X * PREP_TILES_Y; k++) {
            ASSERT_EQ(levels.lo[k], serial.lo[k]) << threads << " threads, tile " << k;
            ASSERT_EQ(levels.hi[k], serial.hi[k]) << threads << " threads, tile " << k;
            ASSERT_EQ(levels.cut[k], serial.cut[k]) << threads << " threads, tile " << k;
        }
    }
    for (const PrepDither dither : {PREP_DITHER_AUTO, PREP_DITHER_NONE}) {
        PrepOptions opt;
        opt.dither = dither;
        opt.threads = 1;
        const std::vector<uint8_t> drawn = Render(pic, opt);
        for (const int threads : {2, 3, 0}) {
            opt.threads = threads;
            EXPECT_EQ(Render(pic, opt), drawn) << threads << " threads, method " << dither;
        }
    }
}

// The tiles' own papers of a page lit unevenly are read on runs of tile rows
// on several threads: the even light must not depend on their number.
TEST(PrepRegions, TheEvenLightIsTheSameOnAnyNumberOfThreads)
{
    const std::function<int(int, int)> text = SmallText(1, 0, 1, 20, 20, 556, 430);
    uint32_t seed = 3;
    const PrepPicture pic = Grey(2 * W, 2 * H, [&](int x, int y) {
        const double light = PrepSRGBDecode((100 + 130.0 * x / (2 * W - 1)) / 255.0);
        const double reflects = text(x / 2, y / 2) ? 0.06 : 1.0;
        return static_cast<int>(std::lround(255 * PrepSRGBEncode(light * reflects))) + Noise(&seed, 5);
    });
    std::vector<uint16_t> luma;
    bool reduced = false;
    ASSERT_TRUE(PrepLayout(pic, PrepOptions(), &luma, &reduced));
    int box[4];
    PrepPictureBox(luma.data(), 65535, box);
    std::vector<uint16_t> one, many;
    ASSERT_TRUE(PrepEvenLight(luma.data(), box, &one, 1));
    for (const int threads : {2, 3, 4}) {
        ASSERT_TRUE(PrepEvenLight(luma.data(), box, &many, threads)) << threads << " threads";
        EXPECT_EQ(many, one) << threads << " threads";
    }
}

// --dither none without --threshold: an edge lands where the picture's edge
// covers half the pixel, between the local ink and paper, whatever they are.
TEST(PrepRegions, NoneThresholdsAtHalfCoverage)
{
    const struct {
        int paper, ink;
    } grounds[] = {{255, 0}, {200, 60}, {90, 10}, {40, 230}};
    for (const auto &g : grounds)
        for (int covered = 0; covered <= 3; covered++) {
            SCOPED_TRACE(::testing::Message() << "paper " << g.paper << " ink " << g.ink << ", thirds " << covered);
            // Ink left of a vertical edge that covers `covered` thirds of board column 288.
            const PrepPicture pic = Grey(3 * W, 3 * H, [&](int x, int) { return x < 3 * 288 + covered ? g.ink : g.paper; });
            PrepOptions opt;
            opt.dither = PREP_DITHER_NONE;
            const std::vector<uint8_t> b = Render(pic, opt);
            const int ink = g.ink > g.paper ? 1 : 0;
            const int want = 2 * covered >= 3 ? ink : 1 - ink;
            for (int y = 10; y < H - 10; y += 37) {
                EXPECT_EQ(b[y * W + 288], want) << "row " << y;
                EXPECT_EQ(b[y * W + 287], ink) << "row " << y;
                EXPECT_EQ(b[y * W + 289], 1 - ink) << "row " << y;
                // The paper far from the edge is paper too (a dark grey page
                // was drawn black but for the pixels beside its edge).
                for (const int x : {20, 150, 420, 560}) {
                    EXPECT_EQ(b[y * W + x], x < 288 ? ink : 1 - ink) << "row " << y << " column " << x;
                }
            }
        }
    // With --threshold, the level is fixed: sRGB 100 is black below 101 only.
    PrepOptions opt;
    opt.dither = PREP_DITHER_NONE;
    opt.threshold = 101;
    EXPECT_EQ(WhiteShare(Render(Grey(W, H, [](int, int) { return 100; }), opt), 0, 0, W, H), 0.0);
    opt.threshold = 100;
    EXPECT_EQ(WhiteShare(Render(Grey(W, H, [](int, int) { return 100; }), opt), 0, 0, W, H), 1.0);
}

// Normalize: a picture using only sRGB 80..160 is stretched so that its
// darkest and lightest ends come out black and white; without it, they are
// greys.
TEST(PrepTone, NormalizeStretchesToBlackAndWhite)
{
    const PrepPicture pic = Grey(W, H, [](int x, int) { return 80 + x * 80 / (W - 1); });
    PrepOptions opt;
    opt.dither = PREP_DITHER_FS;
    const std::vector<uint8_t> plain = Render(pic, opt);
    opt.normalize = true;
    const std::vector<uint8_t> stretched = Render(pic, opt);
    EXPECT_GT(WhiteShare(plain, 0, 0, 8, H), 0.05);
    EXPECT_LT(WhiteShare(plain, W - 8, 0, W, H), 0.5);
    EXPECT_LT(WhiteShare(stretched, 0, 0, 8, H), 0.01);
    EXPECT_GT(WhiteShare(stretched, W - 8, 0, W, H), 0.97);
    // The middle keeps the middle of the range: sRGB 128's light, about 0.22.
    EXPECT_NEAR(WhiteShare(stretched, W / 2 - 8, 0, W / 2 + 8, H), 0.22, 0.04);
    // A margin of background that the fit adds does not count: a narrow
    // picture on white stretches as it would alone.
    const PrepPicture narrow = Grey(W / 2, H, [](int x, int) { return 80 + x * 80 / (W / 2 - 1); });
    const std::vector<uint8_t> n = Render(narrow, opt);
    EXPECT_GT(WhiteShare(n, W * 3 / 4 - 10, 0, W * 3 / 4 - 2, H), 0.9);
}

// Contrast stretches about the picture's own mean: a dark picture with more
// contrast keeps about its light, instead of going black.
TEST(PrepTone, ContrastPivotsOnThePicturesMean)
{
    uint32_t seed = 11;
    const PrepPicture dark = Grey(W, H, [&](int x, int y) { return 25 + (x + y) % 40 + Noise(&seed, 5); });
    PrepOptions opt;
    opt.dither = PREP_DITHER_FS;
    const double before = WhiteShare(Render(dark, opt), 0, 0, W, H);
    opt.contrast = 60;
    const double after = WhiteShare(Render(dark, opt), 0, 0, W, H);
    EXPECT_GT(before, 0.01);
    EXPECT_GT(after, before * 0.6);
    EXPECT_LT(after, before * 2.0);
}

}  // namespace

// The edge pixel between ink and paper: black from half coverage, from 45 %
// in a picture the layout shrank (the filter spreads a thin stroke over two
// pixels), and light on a dark ground white from a third either way. The
// board's luminances are made here, so no filter stands between the
// coverage and the rule.
TEST(PrepRegions, AShrunkPicturesDarkEdgesAreBlackFrom45Percent)
{
    const struct {
        const char *name;
        int coverage;  // of the edge pixel by the ink, in percent
        bool dark_ground;
        bool reduced;
        bool inked;    // the edge pixel is drawn as ink
    } cases[] = {
        {"dark ink 47 %, board size", 47, false, false, false},
        {"dark ink 47 %, shrunk", 47, false, true, true},
        {"dark ink 43 %, shrunk", 43, false, true, false},
        {"dark ink 53 %, board size", 53, false, false, true},
        {"light ink 36 %, board size", 36, true, false, true},
        {"light ink 36 %, shrunk", 36, true, true, true},
        {"light ink 30 %, shrunk", 30, true, true, false},
    };
    for (const auto &c : cases)
        for (PrepDither d : {PREP_DITHER_AUTO, PREP_DITHER_NONE}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", method " << d);
            const uint16_t ink = c.dark_ground ? 65535 : 0, paper = c.dark_ground ? 0 : 65535;
            std::vector<uint16_t> luma(PIXELS, paper);
            // A block of ink ten pixels wide, its right edge a column partly covered.
            for (int y = 100; y < 140; y++) {
                for (int x = 100; x < 110; x++)
                    luma[y * W + x] = ink;
                luma[y * W + 110] = static_cast<uint16_t>((ink * c.coverage + paper * (100 - c.coverage)) / 100);
            }
            PrepOptions opt;
            opt.dither = d;
            std::vector<uint8_t> board(PIXELS, 9);
            PrepRender(luma.data(), opt, board.data(), c.reduced);
            const int ink_colour = c.dark_ground ? 1 : 0;
            for (int y = 104; y < 136; y++) {
                ASSERT_EQ(board[y * W + 109], ink_colour) << "row " << y;
                ASSERT_EQ(board[y * W + 110] == ink_colour, c.inked) << "row " << y;
                ASSERT_NE(board[y * W + 111], ink_colour) << "row " << y;
            }
        }
}

// The layout says when it shrank the picture: at least 3/2 of its pixels to
// a board pixel on each axis.
TEST(PrepRegions, TheLayoutSaysWhenItShrank)
{
    const struct {
        int w, h;
        PrepGeometry geometry;
        bool reduced;
    } cases[] = {
        {W, H, PREP_FIT, false},
        {2 * W, 2 * H, PREP_FIT, true},
        {3 * W / 2, 3 * H / 2, PREP_FIT, true},
        {6 * W / 5, 6 * H / 5, PREP_FIT, false},
        {W / 2, H / 2, PREP_FIT, false},
        {4 * W, H, PREP_STRETCH, false},  // one axis only
        {4 * W, 2 * H, PREP_STRETCH, true},
        {4 * W, H, PREP_FIT, true},       // fitted by its width
        {4 * W, H, PREP_FILL, false},     // filled by its height
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h << ", geometry " << c.geometry);
        PrepOptions opt;
        opt.geometry = c.geometry;
        std::vector<uint16_t> luma;
        bool reduced = !c.reduced;
        ASSERT_TRUE(PrepLayout(Grey(c.w, c.h, [](int, int) { return 128; }), opt, &luma, &reduced));
        EXPECT_EQ(reduced, c.reduced);
    }
}

// A panel's faint outline on a screen (a grey a little darker than both the
// page and the panel) is drawn whole, beside text whose contrast sets the
// local levels far above the outline's own; at 2x, once on the board's grid
// (left, top) and once split over two pixels (right, bottom).
TEST(PrepRegions, APanelsFaintOutlineIsDrawnWhole)
{
    const int x0 = 80, y0 = 80, x1 = 801, y1 = 701;  // source pixels, the outline two wide
    const PrepPicture pic = Grey(2 * W, 2 * H, [&](int x, int y) {
        const bool inside = x >= x0 && x < x1 + 2 && y >= y0 && y < y1 + 2;
        if (!inside)
            return 242;
        if (x < x0 + 2 || x >= x1 || y < y0 + 2 || y >= y1)
            return 190;
        // Lines of dark "text" six board pixels inside the outline.
        const bool text = (y - y0) % 20 >= 12 && y < y1 - 12 && x >= x0 + 12 && x < x1 - 12 && (x / 6) % 2 == 0;
        return text ? 30 : 226;
    });
    const std::vector<uint8_t> b = Render(pic);
    const int bx0 = x0 / 2, by0 = y0 / 2, bx1 = x1 / 2, by1 = y1 / 2;  // 40, 40, 400, 350
    for (int y = by0 + 4; y < by1 - 4; y++) {
        EXPECT_EQ(b[y * W + bx0], 0) << "left, row " << y;
        EXPECT_EQ(std::min(b[y * W + bx1], b[y * W + bx1 + 1]), 0) << "right, row " << y;
    }
    for (int x = bx0 + 4; x < bx1 - 4; x++) {
        EXPECT_EQ(b[by0 * W + x], 0) << "top, column " << x;
        EXPECT_EQ(std::min(b[by1 * W + x], b[(by1 + 1) * W + x]), 0) << "bottom, column " << x;
    }
    // The page and the panel's ground are white.
    EXPECT_EQ(WhiteShare(b, 0, 0, W, by0 - 2), 1.0);
    EXPECT_EQ(WhiteShare(b, bx0 + 2, by0 + 2, bx1 - 2, by0 + 3), 1.0);
}

// A spreadsheet at 2x: rows white and tinted in turn under a light grey
// header band, a grid of light grey hairlines one source pixel wide (half a
// board pixel, fainter than the outline above) and dark marks for the
// numbers in its cells. Every grid line is drawn whole, not in dashes where
// a tile holds only the grid and the rows, and the header band is white to
// its edges, with no dashes where its edge ripples.
TEST(PrepRegions, ASpreadsheetsFaintGridIsDrawnWhole)
{
    enum { ROW = 36, COL = 192 };  // source pixels: board rows 18 r, columns 96 c
    const PrepPicture pic = Grey(2 * W, 2 * H, [&](int x, int y) {
        if (y % ROW == 0 || x % COL == 0)
            return 210;
        const int r = y / ROW, cx = x % COL, cy = y % ROW;
        if (cy >= 10 && cy < 26 && cx >= 12 && cx < 60 && (cx / 4) % 3 != 2)
            return 0;
        return r == 0 ? 230 : r % 2 == 0 ? 248 : 255;
    });
    const std::vector<uint8_t> b = Render(pic);
    for (int r = 2; 18 * r < H; r++) {
        int gaps = 0;
        for (int x = 4; x < W - 4; x++)
            gaps += b[18 * r * W + x];
        EXPECT_EQ(gaps, 0) << "the line on row " << 18 * r;
    }
    for (int c = 1; 96 * c < W; c++) {
        int gaps = 0;
        for (int y = 22; y < H - 8; y++)
            gaps += b[y * W + 96 * c];
        EXPECT_EQ(gaps, 0) << "the line down column " << 96 * c;
    }
    EXPECT_EQ(WhiteShare(b, 0, 0, W, 5), 1.0);  // the header, above its marks
    EXPECT_EQ(WhiteShare(b, 0, 13, W, 18), 1.0);  // and below them
}

// At the board's size, a partly covered pixel on a stroke's edge that an
// ink pixel touches (a serif's corner where it meets its stem) is drawn by
// the edge level, as the rest of that edge is: the thin-stroke rule gives
// such a pixel to the stroke only where it stands alone, as in a hairline
// of the same level, which stays a line. Light strokes on black likewise,
// the corner covered as much as the dark one as a font blends, in sRGB (too
// faint for a hairline of that level to be asked for).
TEST(PrepRegions, AStrokesPartlyCoveredCornerIsNotThickened)
{
    const struct {
        const char *name;
        int paper, ink, part;  // `part`: sRGB level of the partly covered pixels
        bool hairline;         // whether the hairline at that level must be drawn
    } cases[] = {
        {"dark on white, 16 % covered", 255, 0, 213, true},
        {"light on black, 16 % covered", 0, 255, 42, false},
    };
    for (const auto &c : cases) {
        // A bar three pixels tall with a partly covered pixel on top of it
        // every eight columns; and a hairline at that level, alone.
        const PrepPicture pic = Grey(W, H, [&](int x, int y) {
            if (y >= 200 && y < 203 && x >= 100 && x < 300)
                return c.ink;
            if (y == 199 && x >= 104 && x < 296 && x % 8 == 0)
                return c.part;
            if (x == 400 && y >= 50 && y < 150)
                return c.part;
            return c.paper;
        });
        for (PrepDither d : {PREP_DITHER_AUTO, PREP_DITHER_NONE}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", method " << d);
            const std::vector<uint8_t> b = Render(pic, d);
            const int ink = c.ink > c.paper ? 1 : 0;
            for (int x = 104; x < 296; x += 8)
                EXPECT_EQ(b[199 * W + x], 1 - ink) << "column " << x;
            EXPECT_EQ(b[201 * W + 200], ink);
            if (!c.hairline)
                continue;
            for (int y = 50; y < 150; y++)
                EXPECT_EQ(b[y * W + 400], ink) << "hairline, row " << y;
            EXPECT_EQ(Pieces(b, ink, 390, 40, 410, 160), 1);
        }
    }
}

// At the board's size, a light stroke on black split over two pixels, each
// half covered as a font blends (sRGB 128, a fifth of the way up in linear
// light), stays a whole line beside a fully covered one; the same level on
// the edge of a wide light area is its edge, drawn by the edge level
// (black).
TEST(PrepRegions, AThinLightStrokeAtTheBoardsSizeIsWhole)
{
    const PrepPicture pic = Grey(W, H, [](int x, int y) {
        if (y >= 50 && y < 150 && (x == 200 || x == 201))
            return 128;
        if (y >= 50 && y < 150 && x == 205)
            return 255;
        if (y >= 50 && y < 150 && x == 299)
            return 128;
        if (y >= 50 && y < 150 && x >= 300 && x < 400)
            return 255;
        return 0;
    });
    for (PrepDither d : {PREP_DITHER_AUTO, PREP_DITHER_NONE}) {
        SCOPED_TRACE(::testing::Message() << "method " << d);
        const std::vector<uint8_t> b = Render(pic, d);
        for (int y = 50; y < 150; y++) {
            EXPECT_EQ(b[y * W + 200] | b[y * W + 201], 1) << "stroke, row " << y;
            EXPECT_EQ(b[y * W + 299], 0) << "area's edge, row " << y;
        }
        EXPECT_EQ(Pieces(b, 1, 190, 40, 204, 160), 1);
    }
}

// At the board's size, light text on a dark ground as a font blends it: two
// light strokes a pixel apart, the pixel between them lit by both strokes'
// edges (sRGB 110 on 30, below half coverage as blended, but above a thin
// stroke's level) for a few rows where two letters come close. That pixel is
// the gap between the letters and stays dark (the thin light stroke rule
// took it for a stroke, and small light text came out bold, its letters run
// together); a lone stroke at the same level is a thin stroke and stays
// whole.
TEST(PrepRegions, TheGapBetweenTwoLightStrokesAtTheBoardsSizeStaysDark)
{
    const PrepPicture pic = Grey(W, H, [](int x, int y) {
        if (y < 50 || y >= 150)
            return 30;
        if (x == 200 || x == 202)
            return 220;
        if (x == 201 && y >= 98 && y < 102)
            return 110;
        if (x == 300)
            return 110;
        return 30;
    });
    for (PrepDither d : {PREP_DITHER_AUTO, PREP_DITHER_NONE}) {
        SCOPED_TRACE(::testing::Message() << "method " << d);
        const std::vector<uint8_t> b = Render(pic, d);
        for (int y = 50; y < 150; y++) {
            EXPECT_EQ(b[y * W + 200] & b[y * W + 202], 1) << "strokes, row " << y;
            EXPECT_EQ(b[y * W + 201], 0) << "gap, row " << y;
            EXPECT_EQ(b[y * W + 300], 1) << "lone stroke, row " << y;
        }
    }
}

// At the board's size, the edge of a light stroke on black, four pixels
// wide (too wide for the thin stroke rule), 55 % covered as a font blends
// (sRGB 140, a quarter of the way up in linear light), is white: past half
// coverage as blended. The same level on the edge of a wide light area is
// drawn by the edge level (black), where the area keeps its share of the
// light.
TEST(PrepRegions, ALightStrokesEdgeAtTheBoardsSizeIsWhiteFromHalfAsBlended)
{
    const PrepPicture pic = Grey(W, H, [](int x, int y) {
        if (y < 50 || y >= 150)
            return 0;
        if (x == 250 || x == 400)
            return 140;
        if ((x > 250 && x < 254) || (x >= 300 && x < 400))
            return 255;
        return 0;
    });
    for (PrepDither d : {PREP_DITHER_AUTO, PREP_DITHER_NONE}) {
        SCOPED_TRACE(::testing::Message() << "method " << d);
        const std::vector<uint8_t> b = Render(pic, d);
        for (int y = 50; y < 150; y++) {
            EXPECT_EQ(b[y * W + 250], 1) << "stroke's edge, row " << y;
            EXPECT_EQ(b[y * W + 251] & b[y * W + 252] & b[y * W + 253], 1) << "stroke, row " << y;
            EXPECT_EQ(b[y * W + 400], 0) << "area's edge, row " << y;
        }
    }
}

// A legend's swatch of one light grey beside the ink of its label: the
// tiles over its left part see only the swatch and the page, those over its
// right part the label's ink too. The swatch is one colour all the same (it
// was white on the right and black on the left).
TEST(PrepRegions, ASwatchIsOneColour)
{
    const PrepPicture pic = Grey(W, H, [](int x, int y) {
        if (x >= 96 && x < 120 && y >= 96 && y < 120)
            return 198;
        if (x >= 124 && x < 126 && y >= 90 && y < 130)
            return 0;
        return 255;
    });
    for (PrepDither d : {PREP_DITHER_AUTO, PREP_DITHER_NONE}) {
        SCOPED_TRACE(::testing::Message() << "method " << d);
        const std::vector<uint8_t> b = Render(pic, d);
        const double share = WhiteShare(b, 97, 97, 119, 119);
        EXPECT_TRUE(share == 0.0 || share == 1.0) << share;
    }
}

// A bar of light grey inside a dark outline one board pixel wide, at 2x:
// the outline is one pixel wide on every side, and whole, and the fill
// shows its grey to the outline (the fill's pixels beside the outline, which
// the resampling's ripple takes a little below the fill, lay under the edge
// level between the ink and the paper, and the outline came out three or
// four pixels wide).
TEST(PrepRegions, ABarsOutlineIsNotThickenedByItsFill)
{
    const PrepPicture pic = Grey(2 * W, 2 * H, [](int x, int y) {
        const bool inside = x >= 200 && x < 400 && y >= 200 && y < 600;
        const bool fill = x >= 202 && x < 398 && y >= 202 && y < 598;
        return fill ? 198 : inside ? 60 : 255;
    });
    const std::vector<uint8_t> b = Render(pic);
    for (int k = 0; k < 100; k += 3) {
        const int row = 150 + k, col = 120 + k / 2;
        EXPECT_EQ(b[row * W + 100] + 2 * b[row * W + 99], 2) << "left side, row " << row;
        EXPECT_EQ(b[row * W + 199] + 2 * b[row * W + 200], 2) << "right side, row " << row;
        EXPECT_EQ(b[100 * W + col] + 2 * b[99 * W + col], 2) << "top, column " << col;
        EXPECT_EQ(b[299 * W + col] + 2 * b[300 * W + col], 2) << "bottom, column " << col;
    }
    // The pixels just inside the outline are the fill's, no second outline.
    int black = 0, n = 0;
    for (int y = 104; y < 296; y++, n += 2)
        black += 2 - b[y * W + 101] - b[y * W + 198];
    for (int x = 104; x < 196; x++, n += 2)
        black += 2 - b[101 * W + x] - b[298 * W + x];
    EXPECT_LT(black, n * 6 / 10);
    // The fill is dithered to its grey: sRGB 198 has 56 % of white's light.
    EXPECT_NEAR(WhiteShare(b, 104, 104, 196, 296), 0.56, 0.06);
}

// A bar chart at 2x: bars of three light greys and a dark one, without
// outlines, on white, a legend of swatches of the same greys, and labels.
// Each light bar and swatch is dithered to its grey, to its edge (drawn
// solid by their side of half, the light bars vanished into the page and
// the legend with them, leaving pieces of outline where the resampling's
// ripple lay); the dark bar is solid black.
TEST(PrepRegions, AChartsLightBarsShowTheirGrey)
{
    static const int LEVEL[4] = {205, 222, 170, 90};
    static const double LIGHT[4] = {0.610, 0.730, 0.402, 0.0};  // each level's share of white's light
    const PrepPicture pic = Grey(2 * W, 2 * H, [](int x, int y) {
        for (int k = 0; k < 4; k++) {
            if (x >= 120 + 120 * k && x < 180 + 120 * k && y >= 300 && y < 800)
                return LEVEL[k];
            if (x >= 900 && x < 924 && y >= 100 + 40 * k && y < 124 + 40 * k)
                return LEVEL[k];
        }
        const bool label = (y >= 820 && y < 850 && x >= 100 && x < 1100) || (y % 40 >= 4 && y % 40 < 20 && y >= 100 && y < 260 && x >= 940 && x < 1060);
        return label && (x / 6) % 2 == 0 ? 0 : 255;
    });
    const std::vector<uint8_t> b = Render(pic);
    for (int k = 0; k < 4; k++) {
        SCOPED_TRACE(::testing::Message() << "sRGB " << LEVEL[k]);
        const int x0 = 60 + 60 * k, x1 = x0 + 30;
        EXPECT_NEAR(WhiteShare(b, x0 + 3, 153, x1 - 3, 397), LIGHT[k], 0.06) << "the bar";
        EXPECT_NEAR(WhiteShare(b, 451, 51 + 20 * k, 461, 61 + 20 * k), LIGHT[k], 0.15) << "its swatch";
        // Its edges are the bar's: no outline down its sides.
        EXPECT_NEAR(WhiteShare(b, x0, 153, x0 + 1, 397), LIGHT[k], 0.25) << "left edge";
        EXPECT_NEAR(WhiteShare(b, x1 - 1, 153, x1, 397), LIGHT[k], 0.25) << "right edge";
    }
}

// Text at 2x on a ground that lightens gently down the page (sRGB 220 to
// 255, a step in thirteen board rows): the bands of one level between its
// lines are the page's ground, not shapes of their own to dither.
TEST(PrepRegions, TextOnAGentleGradientIsCrisp)
{
    const std::function<int(int, int)> text = SmallText(2, 1, 0, 20, 20, 556, 430);
    const PrepPicture pic = Grey(2 * W, 2 * H, [&](int x, int y) { return text(x, y) ? 220 + 35 * y / (2 * H - 1) : 10; });
    EXPECT_EQ(TonePixels(pic), 0u);
}

// A button of mid grey (sRGB 136, below half) on a dark page, with its white
// label on it, at 2x: the tiles that hold the label see the button between
// the label and the page, and draw it black; those over its bare part see
// only the button and the page, where the button is the paper. The button is
// black all over, under a label that reads (all of it was white, and so was
// its label).
TEST(PrepRegions, AButtonOnADarkPageIsOneColourUnderItsLabel)
{
    const PrepPicture pic = Grey(2 * W, 2 * H, [](int x, int y) {
        if (x < 640 || x > 840 || y < 840 || y > 890)
            return 32;
        // The label: five upright strokes, two and a half pixels wide.
        if (x >= 670 && x < 740 && (x - 670) % 14 < 5 && y >= 852 && y <= 876)
            return 255;
        return 136;
    });
    const std::vector<uint8_t> b = Render(pic);
    EXPECT_EQ(WhiteShare(b, 380, 423, 418, 443), 0.0);  // the button beside its label
    EXPECT_GT(WhiteShare(b, 334, 424, 372, 440), 0.2);  // the label
}

// A dark theme's menu bar, one flat grey (sRGB 46) on its darker page (33),
// at 2x, its lower edge half a pixel off the board's grid: the resampling's
// ripple beside the edge lifts a row of the bar by half a step, and the
// bar's tiles took that for the bands of a posterised photo and dithered the
// bar into a sparse dot field. It is solid black.
TEST(PrepRegions, ADarkMenuBarIsSolid)
{
    const PrepPicture pic = Grey(2 * W, 2 * H, [](int, int y) { return y <= 80 ? 46 : 33; });
    EXPECT_EQ(TonePixels(pic), 0u);
    EXPECT_EQ(WhiteShare(Render(pic), 0, 0, W, H), 0.0);
}

// A pie chart of grey slices with white gaps, at 2x: each slice is drawn by
// one method, crisp or dithered (the tiles its edge crosses were crisp and
// the rest dithered, with solid patches at the seams).
TEST(PrepRegions, APieChartsSliceIsOneRegion)
{
    static const int LEVEL[6] = {198, 170, 190, 160, 175, 200};
    static const int TURN[6] = {80, 120, 190, 250, 300, 360};  // each slice's last angle, degrees
    auto slice = [](double bx, double by) {
        const double a = std::atan2(by - 210, bx - 250) * 180 / std::acos(-1.0);
        const double deg = a < 0 ? a + 360 : a;
        int k = 0;
        while (k < 5 && deg >= TURN[k])
            k++;
        return k;
    };
    const PrepPicture pic = Grey(2 * W, 2 * H, [&](int x, int y) {
        const double bx = (x + 0.5) / 2, by = (y + 0.5) / 2;
        if (std::hypot(bx - 250, by - 210) > 150)
            return 250;
        return LEVEL[slice(bx, by)];
    });
    const Laid laid = LayOut(pic);
    int seen[6][2] = {};
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const double r = std::hypot(x + 0.5 - 250, y + 0.5 - 210);
            if (r > 146 || r < 8)
                continue;
            const int k = slice(x + 0.5, y + 0.5);
            // Away from the slice's own edges.
            if (slice(x + 0.5 + 3, y + 0.5) != k || slice(x + 0.5 - 3, y + 0.5) != k ||
                slice(x + 0.5, y + 0.5 + 3) != k || slice(x + 0.5, y + 0.5 - 3) != k)
                continue;
            seen[k][laid.region[y * W + x]]++;
        }
    for (int k = 0; k < 6; k++)
        EXPECT_TRUE(seen[k][0] == 0 || seen[k][1] == 0)
            << "slice " << k << ": " << seen[k][0] << " crisp, " << seen[k][1] << " tone";
}

// A screen's light page between a row of buttons and a gradient bar, a
// strip narrower than two tiles, is white like the rest of the page, though
// the gradient's tiles reach over it; the gradient is still dithered.
TEST(PrepRegions, ThePageBetweenButtonsAndAGradientIsWhite)
{
    const PrepPicture pic = Grey(2 * W, 2 * H, [](int x, int y) {
        const int bx = x / 2, by = y / 2;
        if (by >= 270 && by < 296 && bx >= 320 && bx < 556 && (bx - 320) % 82 < 72)
            return 100;  // three buttons
        if (bx >= 310 && bx < 566 && by >= 310 && by < 340)
            return (x - 620) * 255 / 512;  // the gradient bar, black to white
        return 242;
    });
    const std::vector<uint8_t> b = Render(pic);
    EXPECT_EQ(WhiteShare(b, 310, 297, 566, 309), 1.0);  // the strip
    EXPECT_EQ(WhiteShare(b, 0, 0, W, 268), 1.0);
    EXPECT_EQ(WhiteShare(b, 0, 342, W, H), 1.0);
    const double grey = WhiteShare(b, 490, 314, 510, 336);  // about sRGB 188, half of the light
    EXPECT_GT(grey, 0.3);
    EXPECT_LT(grey, 0.7);
}

// A photo printed on a scanned page: the noisy off-white paper around it is
// white right up to the photo, not a ring of the photo's light shades.
TEST(PrepRegions, ThePaperAroundAPhotoOnAScannedPageIsWhite)
{
    uint32_t seed = 5;
    const PrepPicture pic = Grey(2 * W, 2 * H, [&](int x, int y) {
        const int bx = x / 2, by = y / 2;
        if (bx >= 300 && bx < 500 && by >= 120 && by < 320) {  // smooth shading with grain
            const int dx = x - 800, dy = y - 440;
            return 190 - (dx * dx + dy * dy) / 1200 + Noise(&seed, 6);
        }
        const bool stroke = (by % 20) < 3 && (bx < 280 || by < 100 || by > 340) && bx > 20 && bx < 556 &&
                            by > 10 && by < 445 && (bx / 12) % 3 != 0;
        return (stroke ? 35 : 232) + Noise(&seed, 10);
    });
    const std::vector<uint8_t> b = Render(pic);
    EXPECT_EQ(WhiteShare(b, 300, 101, 500, 118), 1.0);  // above the photo
    EXPECT_EQ(WhiteShare(b, 300, 322, 500, 339), 1.0);  // below it
    // Left and right of it, up to the tiles the photo's edge shares.
    EXPECT_EQ(WhiteShare(b, 281, 120, 296, 320), 1.0);
    EXPECT_EQ(WhiteShare(b, 504, 120, 570, 320), 1.0);
    const double share = WhiteShare(b, 320, 140, 480, 300);
    EXPECT_GT(share, 0.05);
    EXPECT_LT(share, 0.95);
}

// Small white text at 3x on a mid grey ground (sRGB 100, as dark as a
// saturated blue), a third of a board pixel off the board's grid: the
// strokes' undershoot in linear light pulls each line's tiles' ground below
// the clean ground of the rows between the lines, out of the tiles' own
// range of ground pixels, so that they did not take that ground; they went
// to the tone method, their words dotted.
TEST(PrepRegions, WhiteTextOnAMidGreyGroundIsCrisp)
{
    const int s = 3, ground = 100, ink = 255;
    const std::function<int(int, int)> text = SmallText(s, ground, ink, 10, 10, 566, 445);
    const std::function<int(int, int)> level = [&](int x, int y) { return text(x + 1, y + 1); };
    const PrepPicture pic = Grey(s * W, s * H, level);
    const std::vector<uint8_t> region = LayOut(pic).region;
    EXPECT_EQ(std::count(region.begin(), region.end(), PREP_REGION_TONE), 0);
    const Drawn d = InkDrawn(Render(pic), level, s, ink, 1, 0, 0, W, H);
    EXPECT_GE(d.right, d.ink * 95 / 100) << d.right << " of " << d.ink;
}
