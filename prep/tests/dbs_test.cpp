// The direct binary search: the mean light of flat greys, the same bytes on
// any number of threads, fixed pixels as context, and a lower L* error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "prep/prep.h"
#include "prep/prep_internal.h"
#include "xes/xes.h"

namespace {

const int W = XES_WIDTH, H = XES_HEIGHT;
const size_t PIXELS = static_cast<size_t>(W) * H;

// A photo-like picture: smooth light across the board, a dark disc with a
// sharp edge, a bright bar, and fine grain from a fixed generator.
std::vector<uint16_t> Scene()
{
    std::vector<uint16_t> luma(PIXELS);
    uint32_t seed = 12345;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            seed = seed * 1664525u + 1013904223u;
            double v = 0.05 + 0.8 * x / W * (0.6 + 0.4 * std::sin(y * 0.02));
            if ((x - 180) * (x - 180) + (y - 220) * (y - 220) < 90 * 90)
                v = 0.02 + 0.1 * y / H;
            if (x > 400 && x < 430)
                v = 0.9;
            v += ((seed >> 24) - 128) / 128.0 * 0.03;
            luma[y * W + x] = static_cast<uint16_t>(std::lround(std::min(std::max(v, 0.0), 1.0) * 65535));
        }
    return luma;
}

// The longest run of pixels of the value `v` along rows and along columns
// in the rectangle [x0, x1) x [y0, y1).
int LongestRun(const std::vector<uint8_t> &b, uint8_t v, int x0, int y0, int x1, int y1)
{
    int best = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0, run = 0; x < x1; x++) {
            run = b[y * W + x] == v ? run + 1 : 0;
            best = std::max(best, run);
        }
    for (int x = x0; x < x1; x++)
        for (int y = y0, run = 0; y < y1; y++) {
            run = b[y * W + x] == v ? run + 1 : 0;
            best = std::max(best, run);
        }
    return best;
}

// The side of the largest square in the rectangle holding no pixel of the
// value `v`: the widest hole between the dots of a flat grey.
int LargestHole(const std::vector<uint8_t> &b, uint8_t v, int x0, int y0, int x1, int y1)
{
    const int w = x1 - x0;
    std::vector<int> up(w + 1, 0), row(w + 1, 0);
    int best = 0;
    for (int y = y0; y < y1; y++) {
        for (int x = x0; x < x1; x++) {
            const int k = x - x0 + 1;
            row[k] = b[y * W + x] == v ? 0 : 1 + std::min(std::min(up[k], up[k - 1]), row[k - 1]);
            best = std::max(best, row[k]);
        }
        std::swap(up, row);
    }
    return best;
}

double MeanWhite(const std::vector<uint8_t> &b, int x0, int y0, int x1, int y1)
{
    size_t n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            n += b[y * W + x];
    return static_cast<double>(n) / ((x1 - x0) * (y1 - y0));
}

// The search's own measure, computed here apart from it in double: the
// squared difference of CIE L* after the eye filter (G(1.0) + G(2.5)) / 2,
// between the board and the tone lifted to Y^(1/1.03).
double LStarError(const std::vector<uint16_t> &luma, const std::vector<uint8_t> &board)
{
    std::vector<double> k1(15), k2(15);
    double n1 = 0, n2 = 0;
    for (int i = -7; i <= 7; i++) {
        n1 += k1[i + 7] = std::exp(-i * i / 2.0);
        n2 += k2[i + 7] = std::exp(-i * i / 12.5);
    }
    auto blur = [&](const std::vector<double> &in) {
        std::vector<double> out(PIXELS, 0.0);
        for (const std::vector<double> *k : {&k1, &k2}) {
            const double norm = k == &k1 ? n1 : n2;
            std::vector<double> rows(PIXELS, 0.0);
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++)
                    for (int d = -7; d <= 7; d++)
                        if (x + d >= 0 && x + d < W)
                            rows[y * W + x] += (*k)[d + 7] / norm * in[y * W + x + d];
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++) {
                    double s = 0;
                    for (int d = -7; d <= 7; d++)
                        if (y + d >= 0 && y + d < H)
                            s += (*k)[d + 7] / norm * rows[(y + d) * W + x];
                    out[y * W + x] += 0.5 * s;
                }
        }
        return out;
    };
    auto lstar = [](double t) {
        return t > 216.0 / 24389.0 ? 116.0 * std::cbrt(t) - 16.0 : 24389.0 / 27.0 * t;
    };
    std::vector<double> want(PIXELS), got(PIXELS);
    for (size_t i = 0; i < PIXELS; i++) {
        want[i] = std::pow(luma[i] / 65535.0, 1 / 1.03);
        got[i] = board[i];
    }
    const std::vector<double> fw = blur(want), fg = blur(got);
    double e = 0;
    for (size_t i = 0; i < PIXELS; i++)
        e += (lstar(fg[i]) - lstar(fw[i])) * (lstar(fg[i]) - lstar(fw[i]));
    return e / PIXELS;
}

// A flat grey keeps its light (lifted by the power 1/1.03) and its dots
// spread evenly: no clump of the fewer colour longer than `run`, no hole
// between its dots wider than `hole`, as a regular texture left from the
// start or worms would make.
TEST(PrepDBS, FlatGreyKeepsItsLightWithNoLongRuns)
{
    const struct {
        double y;  // linear light
        int run, hole;
    } cases[] = {{0.5, 8, 3}, {0.2, 2, 5}, {0.05, 1, 9}, {0.8, 2, 5}};  // half grey: short mazes
    for (const auto &c : cases) {
        SCOPED_TRACE(c.y);
        std::vector<uint16_t> luma(PIXELS, static_cast<uint16_t>(std::lround(c.y * 65535)));
        std::vector<uint8_t> board(PIXELS);
        PrepDBS(luma.data(), nullptr, board.data());
        const double want = std::pow(c.y, 1 / 1.03);
        EXPECT_NEAR(MeanWhite(board, 0, 0, W, H), want, 0.1 * std::min(want, 1 - want));
        // Away from the edges, where the filter sees the black beyond.
        const uint8_t fewer = want < 0.5 ? 1 : 0;
        EXPECT_LE(LongestRun(board, fewer, 8, 8, W - 8, H - 8), c.run);
        EXPECT_LE(LargestHole(board, fewer, 8, 8, W - 8, H - 8), c.hole);
    }
    for (uint16_t level : {uint16_t(0), uint16_t(65535)}) {
        std::vector<uint16_t> luma(PIXELS, level);
        std::vector<uint8_t> board(PIXELS, 7);
        PrepDBS(luma.data(), nullptr, board.data());
        for (uint8_t b : board)
            ASSERT_EQ(b, level ? 1 : 0);
    }
}

// The passes share tiles among threads in a fixed order: the bytes are
// the same for any count.
TEST(PrepDBS, SameBytesOnAnyNumberOfThreads)
{
    const std::vector<uint16_t> luma = Scene();
    std::vector<uint8_t> one(PIXELS), many(PIXELS);
    PrepDBS(luma.data(), nullptr, one.data(), 1);
    for (int threads : {2, 3, 8}) {
        PrepDBS(luma.data(), nullptr, many.data(), threads);
        EXPECT_EQ(one, many) << threads << " threads";
    }
}

// Fixed pixels stay as given and serve as context: the free pixels beside
// a block fixed to white keep their own grey, with no band that makes up
// for the white (nor one left empty), and no long runs.
TEST(PrepDBS, FixedPixelsStayAndTheirNeighboursAreDithered)
{
    const uint16_t grey = 13107;  // 0.2 of white
    std::vector<uint16_t> luma(PIXELS, grey);
    std::vector<uint8_t> region(PIXELS, 1), board(PIXELS, 0);
    const int x0 = 200, x1 = 380, y0 = 100, y1 = 300;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            region[y * W + x] = 0;
            board[y * W + x] = ((x / 16 + y / 16) & 1) ? 1 : 0;  // large squares, fixed
        }
    const std::vector<uint8_t> given = board;
    PrepDBS(luma.data(), region.data(), board.data());
    for (size_t i = 0; i < PIXELS; i++) {
        if (!region[i]) {
            ASSERT_EQ(board[i], given[i]) << "fixed pixel " << i << " changed";
        }
    }
    const double inside = MeanWhite(board, 20, 20, 150, 80);
    const struct {
        const char *side;
        int x0, y0, x1, y1;
    } bands[] = {{"left", x0 - 6, y0, x0, y1}, {"right", x1, y0, x1 + 6, y1},
                 {"above", x0, y0 - 6, x1, y0}, {"below", x0, y1, x1, y1 + 6}};
    for (const auto &b : bands) {
        SCOPED_TRACE(b.side);
        EXPECT_NEAR(MeanWhite(board, b.x0, b.y0, b.x1, b.y1), inside, 0.05);
        EXPECT_LE(LongestRun(board, 1, b.x0, b.y0, b.x1, b.y1), 2);
        EXPECT_LE(LargestHole(board, 1, b.x0, b.y0, b.x1, b.y1), 5);
    }
}

// The fixed pixels may be decided while the start is made: the same bytes
// as with them decided before, on any number of threads, and they are
// there before the search takes them as context (a search that read them
// too early would see the black they start as, and its free pixels beside
// them would differ).
TEST(PrepDBS, FixedPixelsDecidedBesideTheStartGiveTheSameBytes)
{
    const std::vector<uint16_t> luma = Scene();
    std::vector<uint8_t> region(PIXELS, 1);
    for (int y = 60; y < 260; y++)
        for (int x = 300; x < 520; x++)
            region[y * W + x] = 0;
    auto decide = [&](std::vector<uint8_t> &board) {
        for (size_t i = 0; i < PIXELS; i++)
            if (!region[i])
                board[i] = static_cast<uint8_t>((i / W / 8 + i % W / 8) & 1);
    };
    std::vector<uint8_t> before(PIXELS, 0);
    decide(before);
    PrepDBSPasses(luma.data(), region.data(), before.data(), 1, PREP_DBS_PASSES);
    for (int threads : {1, 2, 8}) {
        std::vector<uint8_t> beside(PIXELS, 0);
        PrepDBSPasses(luma.data(), region.data(), beside.data(), threads, PREP_DBS_PASSES,
                      [&] { decide(beside); });
        EXPECT_EQ(before, beside) << threads << " threads";
    }
}

// The search lowers its measure well below that of its start, and a
// further pass lowers it further.
TEST(PrepDBS, LowersTheFilteredLStarError)
{
    const std::vector<uint16_t> luma = Scene();
    std::vector<uint8_t> start(PIXELS), one(PIXELS), done(PIXELS);
    PrepDBSPasses(luma.data(), nullptr, start.data(), 0, 0);
    PrepDBSPasses(luma.data(), nullptr, one.data(), 0, 1);
    PrepDBS(luma.data(), nullptr, done.data());
    const double e0 = LStarError(luma, start), e1 = LStarError(luma, one), e3 = LStarError(luma, done);
    EXPECT_LT(e1, 0.8 * e0) << e0 << " " << e1;
    EXPECT_LT(e3, e1) << e1 << " " << e3;
}

// The option name and the default.
TEST(PrepDBS, IsNamedDbsAndDithersTheDefaultsTone)
{
    PrepDither d = PREP_DITHER_FS;
    EXPECT_TRUE(PrepDitherByName("dbs", &d));
    EXPECT_EQ(d, PREP_DITHER_DBS);
    const std::vector<uint16_t> luma = Scene();
    std::vector<uint8_t> direct(PIXELS), rendered(PIXELS);
    PrepDBS(luma.data(), nullptr, direct.data());
    PrepOptions opt;
    opt.dither = PREP_DITHER_DBS;
    PrepRender(luma.data(), opt, rendered.data());
    EXPECT_EQ(direct, rendered);

    // The default decides by region and leaves the tone pixels to the search.
    EXPECT_EQ(PrepOptions().dither, PREP_DITHER_AUTO);
    std::vector<uint8_t> region(PIXELS);
    PrepLevels levels;
    PrepSegment(luma.data(), false, region.data(), &levels);
    std::vector<uint8_t> automatic(PIXELS);
    PrepRender(luma.data(), PrepOptions(), automatic.data());
    // The search again over the default's tone pixels, its crisp pixels as
    // they are and the tone pixels' own values cleared.
    std::vector<uint8_t> by_region = automatic;
    for (size_t i = 0; i < PIXELS; i++)
        if (region[i] == PREP_REGION_TONE)
            by_region[i] = 0;
    PrepDBS(luma.data(), region.data(), by_region.data());
    size_t tone = 0, same = 0;
    for (size_t i = 0; i < PIXELS; i++)
        if (region[i] == PREP_REGION_TONE) {
            tone++;
            same += by_region[i] == automatic[i];
        }
    EXPECT_GT(tone, PIXELS / 2);
    EXPECT_EQ(same, tone) << "the default's tone pixels are not the search's";
}

}  // namespace
