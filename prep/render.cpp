// The second stage: tone (brightness, contrast, gamma), dithering in linear
// light and invert, from the board's luminances to its one-bit pixels.
#include "prep/prep.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "prep/prep_internal.h"
#include "xes/xes.h"

namespace {

// An error-diffusion kernel: where the error goes (dx along the row's
// direction of travel, dy rows down) and its share, weight / divisor.
struct DiffusionTap {
    int dx, dy, weight;
};
struct DiffusionKernel {
    int taps;
    int divisor;
    DiffusionTap tap[12];
};

const DiffusionKernel KERNEL_FS = {4, 16, {{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}}};
// Atkinson passes on 6/8 of the error, which keeps highlights and shadows clean.
const DiffusionKernel KERNEL_ATKINSON = {
    6, 8, {{1, 0, 1}, {2, 0, 1}, {-1, 1, 1}, {0, 1, 1}, {1, 1, 1}, {0, 2, 1}}};
const DiffusionKernel KERNEL_STUCKI = {
    12, 42, {{1, 0, 8}, {2, 0, 4},
             {-2, 1, 2}, {-1, 1, 4}, {0, 1, 8}, {1, 1, 4}, {2, 1, 2},
             {-2, 2, 1}, {-1, 2, 2}, {0, 2, 4}, {1, 2, 2}, {2, 2, 1}}};

const int BAYER8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},     {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38},    {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},     {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},    {63, 31, 55, 23, 61, 29, 53, 21},
};

enum { W = XES_WIDTH, H = XES_HEIGHT, PAD = 2, MID = 32768, WHITE = 65535, HOLD = 8192 };

bool ToneIsNeutral(const PrepOptions &opt)
{
    return opt.brightness == 0 && opt.contrast == 0 && opt.gamma == 100 && !opt.normalize;
}

// The tone curve's picture-dependent points, on sRGB-encoded values 0..1:
// the levels that normalize takes to black and white, and the mean about
// which contrast stretches.
struct ToneLevels {
    double black = 0.0, white = 1.0, mean = 0.5;
};

// The tone curve on one linear luminance (0..1), working on the sRGB-encoded
// value, where equal steps look equal: normalize, shift, stretch about the
// picture's mean, then the power 100 / gamma (a gamma above 100 lightens).
double ToneCurve(double x, int brightness, int contrast, int gamma, const ToneLevels &at)
{
    double v = PrepSRGBEncode(x);
    v = (v - at.black) / (at.white - at.black);
    v = std::min(std::max(v, 0.0), 1.0);
    v += brightness / 200.0;
    const double pivot = std::min(std::max(at.mean + brightness / 200.0, 0.0), 1.0);
    const double k = contrast >= 0 ? 100.0 / (100 - std::min(contrast, 99)) : (100 + contrast) / 100.0;
    v = (v - pivot) * k + pivot;
    v = std::min(std::max(v, 0.0), 1.0);
    v = PrepPow(v, 100.0 / gamma);
    return PrepSRGBDecode(v);
}

// The picture's own levels, from a histogram of the board's luminances in
// 4096 bins, without the margin that the layout added (PrepPictureBox).
ToneLevels MeasureTone(const uint16_t *in, const PrepOptions &opt)
{
    int box[4];
    PrepPictureBox(in, opt.background_black ? 0 : WHITE, box);
    const int x0 = box[0], y0 = box[1], x1 = box[2], y1 = box[3];
    std::vector<uint32_t> hist(4096, 0);
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            hist[in[y * W + x] >> 4]++;
    const uint16_t *enc = PrepLinearToSRGB16Table();
    const uint64_t n = static_cast<uint64_t>(y1 - y0) * (x1 - x0);
    ToneLevels at;
    if (opt.normalize) {
        // The 0.5 % points.
        int lo, hi;
        PrepHistogramEnds(hist.data(), n, 200, &lo, &hi);
        if (enc[hi] > enc[lo]) {
            at.black = enc[lo] / (255.0 * 16);
            at.white = enc[hi] / (255.0 * 16);
        }
    }
    // The mean after normalize, in encoded values.
    uint64_t sum = 0;
    const int span = static_cast<int>(std::floor((at.white - at.black) * 255 * 16 + 0.5));
    const int base = static_cast<int>(std::floor(at.black * 255 * 16 + 0.5));
    for (int k = 0; k < 4096; k++) {
        const int e = std::min(std::max(enc[k] - base, 0), span);
        sum += static_cast<uint64_t>(hist[k]) * static_cast<uint64_t>(e);
    }
    // The mean in whole encoded steps.
    const uint64_t mean = sum / n;
    at.mean = span > 0 ? static_cast<double>(mean) / span : 0.5;
    return at;
}

// The luminances after the tone options. The curve is computed exactly at
// 4097 points, 16 luminance steps apart, and interpolated in integers.
void Tone(const uint16_t *in, const PrepOptions &opt, uint16_t *out)
{
    const int b = std::min(std::max(opt.brightness, -100), 100);
    const int c = std::min(std::max(opt.contrast, -100), 100);
    const int g = std::min(std::max(opt.gamma, 1), 10000);
    const ToneLevels at = opt.normalize || c != 0 ? MeasureTone(in, opt) : ToneLevels();
    std::vector<int32_t> knot(4097);
    for (int k = 0; k <= 4096; k++) {
        const double x = std::min(k * 16, 65535) / 65535.0;
        knot[k] = static_cast<int32_t>(std::floor(ToneCurve(x, b, c, g, at) * 65535.0 + 0.5));
    }
    std::vector<uint16_t> table(65536);
    for (int v = 0; v < 65536; v++) {
        const int k = v >> 4, f = v & 15;
        table[v] = static_cast<uint16_t>((knot[k] * (16 - f) + knot[k + 1] * f + 8) >> 4);
    }
    for (int i = 0; i < W * H; i++)
        out[i] = table[in[i]];
}

// Whether the pixel at x, y is on the board and in the tone region.
inline bool ToneAt(const uint8_t *region, int x, int y)
{
    return x >= 0 && x < W && y < H && region[y * W + x] == PREP_REGION_TONE;
}

// One diffusion loop for every kernel: serpentine (odd rows right to left),
// in linear light. A pixel is white where its luminance plus the error
// reaching it passes a threshold that follows the luminance, 3/5 of the way
// from half of white: a dot in a dark area then fires before the error has
// piled up, which spaces the dots of shadows and highlights evenly. The
// difference to the output is passed on, from a value held within 1/8 of
// white beyond black and white: a long run of one colour (a bright light in
// a dark sky) cannot push an error so large that it wipes out the detail
// beyond an edge. Errors are kept multiplied by the divisor, so each share
// is exact. With `region`, only its tone pixels are decided, and the error
// goes only to tone pixels, each share scaled up by the kernel's divisor over
// the weights that landed on tone pixels.
void Diffuse(const uint16_t *luma, const DiffusionKernel &kernel, const uint8_t *region, uint8_t *board)
{
    const size_t span = W + 2 * PAD;
    std::vector<int32_t> err(3 * span, 0);
    int32_t *rows[3] = {err.data(), err.data() + span, err.data() + 2 * span};
    for (int y = 0; y < H; y++) {
        const bool back = (y & 1) != 0;
        const int dir = back ? -1 : 1;
        for (int n = 0; n < W; n++) {
            const int x = back ? W - 1 - n : n;
            if (region && region[y * W + x] != PREP_REGION_TONE)
                continue;
            const int32_t l = luma[y * W + x];
            const int32_t v = l + rows[0][x + PAD] / kernel.divisor;
            const bool white = v >= MID + (l - MID) * 3 / 5;
            board[y * W + x] = white ? 1 : 0;
            const int32_t held = std::min(std::max(v, -HOLD), WHITE + HOLD);
            int32_t e = held - (white ? WHITE : 0);
            if (region) {
                int weights = 0;
                for (int t = 0; t < kernel.taps; t++)
                    weights += ToneAt(region, x + dir * kernel.tap[t].dx, y + kernel.tap[t].dy) ? kernel.tap[t].weight : 0;
                if (weights == 0)
                    continue;
                e = e * kernel.divisor / weights;
                for (int t = 0; t < kernel.taps; t++) {
                    const DiffusionTap &k = kernel.tap[t];
                    if (ToneAt(region, x + dir * k.dx, y + k.dy))
                        rows[k.dy][x + dir * k.dx + PAD] += e * k.weight;
                }
                continue;
            }
            for (int t = 0; t < kernel.taps; t++) {
                const DiffusionTap &k = kernel.tap[t];
                rows[k.dy][x + dir * k.dx + PAD] += e * k.weight;
            }
        }
        int32_t *done = rows[0];
        rows[0] = rows[1];
        rows[1] = rows[2];
        rows[2] = done;
        std::memset(done, 0, sizeof(int32_t) * span);
    }
}

// Ordered dithering: white where the luminance reaches the matrix's
// threshold, (m + 1/2) / 64 of white, so a flat area keeps its mean light.
void Ordered(const uint16_t *luma, uint8_t *board)
{
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            board[y * W + x] = luma[y * W + x] >= (2 * BAYER8[y & 7][x & 7] + 1) * 512 ? 1 : 0;
}

void Threshold(const uint16_t *luma, int threshold, uint8_t *board)
{
    const int t = std::min(std::max(threshold, 0), 255);
    const uint16_t level = PrepSRGBToLinearTable()[t];
    for (int i = 0; i < W * H; i++)
        board[i] = luma[i] >= level ? 1 : 0;
}

// The two axes a line or an edge runs across: along a row, down a column.
const int DIRS[2][2] = {{1, 0}, {0, 1}};
// The faintest line drawn: this many sixteenths of an sRGB step from the
// areas beside it.
enum { FAINTEST = 11 * PREP_STEP };

// Whether pixel i is the ink of a faint straight line (dark for `sign` 1,
// light for -1) along a row or a column: at one level (within `flat`) along
// itself for two pixels either way, one or two pixels wide, and darker by
// `faint` than the areas on both sides of it, each flat over two pixels.
// 1 for a line down a column, 2 for one along a row, 0 for none. Of a line two
// pixels wide, the darker pixel is its ink (the first where they are alike).
// The thin-stroke rule measures a stroke against the local contrast, which
// text beside a panel's outline sets far above the outline's own.
int FaintLine(const uint16_t *lev, int i, int sign, int faint, int flat)
{
    auto level = [&](int j) { return sign * static_cast<int>(lev[j]); };
    const int e = level(i);
    static const int ACROSS[2] = {1, W};  // along a row, along a column
    for (int k = 0; k < 2; k++) {
        const int d = ACROSS[k], a = ACROSS[1 - k];
        // One side or the other is the area beside the line.
        if (std::max(level(i - d), level(i + d)) - e < faint)
            continue;
        if (std::abs(level(i - a) - e) > flat || std::abs(level(i + a) - e) > flat ||
            std::abs(level(i - 2 * a) - e) > flat || std::abs(level(i + 2 * a) - e) > flat)
            continue;
        auto still = [&](int j) { return std::abs(level(j) - level(j + (j > i ? d : -d))) <= flat; };
        if (still(i - d) && still(i + d) && std::min(level(i - d), level(i + d)) - e >= faint)
            return 1 + k;
        for (const int s : {d, -d}) {
            const int partner = level(i + s);
            if (partner < e || (partner == e && s < 0))
                continue;
            const int out = level(i - s), in = level(i + 2 * s);
            if (still(i - s) && still(i + 2 * s) && std::min(out, in) - e >= faint && std::min(out, in) - partner >= faint / 4)
                return 1 + k;
        }
    }
    return 0;
}

// FaintLines' search of rows y0..y1 (excluded) for lines of `kind` (1 dark,
// 2 light): their ink where 16 steps from the areas beside them, and in
// `fainter` the axis of each line from FAINTEST steps (1 down a column, 2
// along a row).
void FaintRows(const uint16_t *lev, const uint8_t *region, int kind, uint8_t *ink, uint8_t *fainter, int y0, int y1)
{
    enum { STEP = PREP_STEP };
    const int sign = kind == 1 ? 1 : -1;
    auto level = [&](int j) { return sign * static_cast<int>(lev[j]); };
    for (int y = std::max(y0, 3); y < std::min(y1, H - 3); y++)
        for (int x = 3; x < W - 3; x++) {
            const int i = y * W + x;
            if (region && region[i] != PREP_REGION_FLAT)
                continue;
            // A line's ink lies that far from a neighbour across it.
            const int e = level(i) + FAINTEST;
            if (level(i - 1) < e && level(i + 1) < e && level(i - W) < e && level(i + W) < e)
                continue;
            const int line = FaintLine(lev, i, sign, 16 * STEP, 4 * STEP);
            if (line)
                ink[i] = static_cast<uint8_t>(kind);
            fainter[i] = static_cast<uint8_t>(line ? line : FaintLine(lev, i, sign, FAINTEST, 6 * STEP));
        }
}

// FaintLines' runs of the fainter lines of `kind` along `dir` (1: down the
// columns a0..a1, excluded; 2: along those rows): each run of RUN pixels or
// more is ink. A run goes on across a gap of up to GAP pixels no lighter
// than the line (where another line crosses it).
void FaintRuns(const uint16_t *lev, int kind, int dir, const uint8_t *fainter, uint8_t *ink, int a0, int a1)
{
    enum { STEP = PREP_STEP, RUN = 8, GAP = 5 };
    const int sign = kind == 1 ? 1 : -1;
    auto level = [&](int j) { return sign * static_cast<int>(lev[j]); };
    const int step = dir == 1 ? W : 1, len = dir == 1 ? H : W;
    for (int a = a0; a < a1; a++) {
        const int start = dir == 1 ? a : a * W;
        auto at = [&](int t) { return start + t * step; };
        int first = -1, last = -1;  // the run being followed, its ends
        auto close = [&]() {
            if (first >= 0 && last - first + 1 >= RUN)
                for (int t = first; t <= last; t++)
                    ink[at(t)] = static_cast<uint8_t>(kind);
            first = -1;
        };
        for (int t = 0; t < len; t++) {
            if (fainter[at(t)] != dir)
                continue;
            if (first >= 0 && t - last - 1 > GAP)
                close();
            if (first >= 0)
                for (int u = last + 1; u < t; u++)
                    if (level(at(u)) > std::max(level(at(last)), level(at(t))) + 6 * STEP) {
                        close();
                        break;
                    }
            if (first < 0)
                first = t;
            last = t;
        }
        close();
    }
}

// The ink of the faint lines of the crisp pixels: 1 where a dark line's, 2
// where a light line's, else 0. A line 16 sRGB steps from the areas beside
// it is one wherever FaintLine finds it; a fainter one, from 11 steps (the
// areas beside it flat to 6), only where it runs straight for eight pixels
// or more: a spreadsheet's grid of light grey hairlines, half a board pixel
// wide between white and tinted rows, came out as dashes (drawn where a
// tile holds only the grid, not where it holds text too), while the noise
// of a scanned page's paper makes such runs only a few pixels long.
// `lev` is each pixel's sRGB level (PrepLevels::srgb); `threads` as
// PrepSplit takes it.
std::vector<uint8_t> FaintLines(const uint16_t *lev, const uint8_t *region, int threads)
{
    std::vector<uint8_t> ink(static_cast<size_t>(W) * H, 0), fainter(static_cast<size_t>(W) * H);
    for (int kind = 1; kind <= 2; kind++) {
        std::fill(fainter.begin(), fainter.end(), 0);
        PrepSplit(H, threads, [&](int y0, int y1) { FaintRows(lev, region, kind, ink.data(), fainter.data(), y0, y1); });
        // The runs of the fainter lines: down each column, then along each row.
        for (int dir = 1; dir <= 2; dir++)
            PrepSplit(dir == 1 ? W : H, threads,
                      [&](int a0, int a1) { FaintRuns(lev, kind, dir, fainter.data(), ink.data(), a0, a1); });
    }
    return ink;
}

// The level of a stroke fainter than the local contrast near pixel (x, y):
// the lightest pixel within three (the darkest, for dark strokes), less
// than three quarters of the way from `lo` to `hi` (from `hi` to `lo`),
// where it is a stroke's core, the ground (lower than half way from `lo` to
// it; higher than half way from it to `hi` for dark strokes) within three
// pixels on both sides along its row or its column.
// `ground` gets the ground beside the core: the furthest pixel from it
// within three on either side. -1 where there is none: a pixel within
// three lies further (the stroke is of the local contrast), or the
// window's extreme is a flat area's edge, not a stroke.
int StrokeLevel(const uint16_t *luma, int x, int y, bool light, int lo, int hi, int *ground)
{
    enum { REACH = 3 };
    auto faint = [&](int v) { return 4 * (light ? v - lo : hi - v) < 3 * (hi - lo); };
    // The pixels beside it first: most pixels tried lie on a stroke of the
    // local contrast, whose core touches them.
    for (int sy = std::max(0, y - 1); sy <= std::min(H - 1, y + 1); sy++)
        for (int sx = std::max(0, x - 1); sx <= std::min(W - 1, x + 1); sx++)
            if (!faint(luma[sy * W + sx]))
                return -1;
    int best = -1, at = -1;
    for (int sy = std::max(0, y - REACH); sy <= std::min(H - 1, y + REACH); sy++)
        for (int sx = std::max(0, x - REACH); sx <= std::min(W - 1, x + REACH); sx++) {
            const int v = luma[sy * W + sx];
            if (!faint(v))
                return -1;
            if (best < 0 || (light ? v > best : v < best)) {
                best = v;
                at = sy * W + sx;
            }
        }
    const int half = light ? lo + (best - lo) / 2 : best + (hi - best) / 2;
    const int ax = at % W, ay = at / W;
    for (const auto &dir : DIRS) {
        bool sides[2] = {false, false};
        int side[2] = {best, best};  // the furthest from the core on each side
        for (int k = 0; k < 2; k++)
            for (int j = 1; j <= REACH; j++) {
                const int qx = ax + (k ? j : -j) * dir[0], qy = ay + (k ? j : -j) * dir[1];
                if (qx < 0 || qy < 0 || qx >= W || qy >= H)
                    break;
                const int q = luma[qy * W + qx];
                sides[k] |= light ? q < half : q > half;
                side[k] = light ? std::min(side[k], q) : std::max(side[k], q);
            }
        if (sides[0] && sides[1]) {
            *ground = light ? std::min(side[0], side[1]) : std::max(side[0], side[1]);
            return best;
        }
    }
    return -1;
}

// Crisp's rows y0..y1 (excluded), the tiles' places along the axes given.
void CrispRows(const uint16_t *luma, const uint8_t *region, const PrepLevels &lv, const uint8_t *faint,
               uint8_t *board, const int *t0x, const int *fx, const int *t0y, const int *fy, int y0, int y1)
{
    const uint16_t *enc = PrepLinearToSRGB16Table();
    // This row's levels, in sixteenths.
    int rowlo[PREP_TILES_X], rowhi[PREP_TILES_X], rowcut[PREP_TILES_X], rowthin[PREP_TILES_X], rowblend[PREP_TILES_X];
    for (int y = y0; y < y1; y++) {
        const int ty = t0y[y], ty1 = std::min(ty + 1, PREP_TILES_Y - 1), wy = fy[y];
        // A level between this row's two nearest rows of tiles.
        auto down = [&](const uint16_t *level, int tx) {
            return level[ty * PREP_TILES_X + tx] * (16 - wy) + level[ty1 * PREP_TILES_X + tx] * wy;
        };
        for (int tx = 0; tx < PREP_TILES_X; tx++) {
            rowlo[tx] = down(lv.lo, tx);
            rowhi[tx] = down(lv.hi, tx);
            rowcut[tx] = down(lv.cut, tx);
            rowthin[tx] = down(lv.thin, tx);
            rowblend[tx] = down(lv.blend, tx);
        }
        for (int x = 0; x < W; x++) {
            const int i = y * W + x;
            if (region && region[i] != PREP_REGION_FLAT)
                continue;
            const int tx = t0x[x], tx1 = std::min(tx + 1, PREP_TILES_X - 1), wx = fx[x];
            // And between its two nearest columns of tiles.
            auto across = [&](const int *row) { return (row[tx] * (16 - wx) + row[tx1] * wx) >> 8; };
            const int lo = across(rowlo), hi = across(rowhi), cut = across(rowcut);
            const int thin = across(rowthin), blend = across(rowblend);
            const int l = luma[i];
            // Whether a pixel below `level` lies within `span` of this one
            // on both sides, along its row or its column.
            auto between = [&](int level, int span) {
                if (x < span || y < span || x >= W - span || y >= H - span)
                    return false;
                for (const auto &dir : DIRS) {
                    const int d = dir[1] * W + dir[0];
                    bool before = false, after = false;
                    for (int j = 1; j <= span; j++) {
                        before |= luma[i - j * d] < level;
                        after |= luma[i + j * d] < level;
                    }
                    if (before && after)
                        return true;
                }
                return false;
            };
            // A pixel darker than both its neighbours along its row or its
            // column (by 3/32 of the contrast) lies between two strokes.
            auto gap = [&]() {
                if (x < 1 || y < 1 || x >= W - 1 || y >= H - 1)
                    return false;
                const int m = (hi - lo) * 3 / 32;
                for (const auto &dir : DIRS) {
                    const int d = dir[1] * W + dir[0];
                    if (luma[i - d] > l + m && luma[i + d] > l + m)
                        return true;
                }
                return false;
            };
            // A light stroke at the board's size, up to seven pixels wide
            // (the dark ground, below the blend level, within four pixels on
            // both sides), is white from the blend level, and a thin one
            // (the ground below the thin level within three) from the thin
            // level, but not the gap between two strokes that both their
            // edges light: small light text came out bold, its letters run
            // together. The edge of a wider light area keeps the edge level.
            int white = l >= cut || (l >= blend && between(blend, 4)) || (l >= thin && between(thin, 3) && !gap());
            // A stroke fainter than the text beside it (a dark theme's grey
            // comments and secondary labels beside its white text, a light
            // page's grey text beside black): its edge lies between the
            // ground and its own core, as the edge level lies between the
            // ground and the local contrast's far end in a shrunk picture,
            // and half way between them in sRGB for a light stroke at the
            // board's size, as the blend level does. Measured against that
            // far end, most of a grey word's pixels fell short of the edge
            // and the word broke up or vanished (at the board's size, 87 %
            // of a made-up page's grey pixels at least half covered were
            // drawn; 97 % now). A dark stroke at the board's size is drawn
            // from half way, where grey text beside black already lies.
            {
                const bool light = 5 * (cut - lo) < 2 * (hi - lo);  // on a dark ground: a light stroke
                const int slack = (hi - lo) / 16;
                int ground = 0;
                const int core = (lv.reduced || light) && (light ? !white && l - lo > slack : white && hi - l > slack)
                                     ? StrokeLevel(luma, x, y, light, lo, hi, &ground)
                                     : -1;
                // Its contrast to the ground beside it, in sRGB steps: a
                // text's. (Measured from the local ink, the resampling's
                // undershoot beside the text on a dark page, a dark grey
                // rule under a line of text, sRGB 55 on 32, was a stroke,
                // and the page along it white.)
                if (core >= 0 && (light ? enc[core >> 4] - enc[ground >> 4] : enc[ground >> 4] - enc[core >> 4]) >= PREP_TEXT_CONTRAST) {
                    if (lv.reduced)
                        white = light ? l >= PrepEdgeLevel(lo, core, true, true) : l >= PrepEdgeLevel(core, hi, false, true);
                    else if (light && enc[hi >> 4] - enc[core >> 4] >= PREP_TEXT_CONTRAST)
                        white = l >= PrepSRGBHalfLevel(ground, core);
                }
            }
            // A calm pixel (its neighbours within two sRGB steps) at a level
            // near neither the local ink nor the paper is a third flat area (a
            // panel beside an outline of its own grey): solid, by which side
            // of half it lies on.
            auto third = [&](int v) { return 5 * (v - lo) > hi - lo && 5 * (hi - v) > hi - lo; };
            const bool inside = x > 0 && y > 0 && x < W - 1 && y < H - 1;
            if (inside && lv.calm[i] && third(l)) {
                board[i] = static_cast<uint8_t>(l >= MID);
                continue;
            }
            // Beside such an area drawn white (a bar's or a button's light
            // grey fill inside its outline, the first calm pixel within
            // three along a row or a column, past the resampling's ripple),
            // the area is the paper on this side of the edge: the edge lies
            // between the ink and the fill as the edge level lies between
            // the ink and the paper, and the outline is not thickened on the
            // fill's side.
            if (!white && l > lo && x > 2 && y > 2 && x < W - 3 && y < H - 3) {
                int fill = hi;
                for (const auto &dir : DIRS)
                    for (const int d : {dir[1] * W + dir[0], -(dir[1] * W + dir[0])})
                        for (int j = 1; j <= 3; j++) {
                            const int q = i + j * d;
                            if (!lv.calm[q])
                                continue;
                            if (luma[q] >= MID && third(luma[q]))
                                fill = std::min<int>(fill, luma[q]);
                            break;
                        }
                if (fill < hi && static_cast<int64_t>(l - lo) * (hi - lo) >= static_cast<int64_t>(cut - lo) * (fill - lo))
                    white = 1;
            }
            const int step = (hi - lo) / 6, stroke = (hi - lo) * 3 / 10, near = (hi - lo) * 3 / 20;
            // Only a pixel a step away from both levels can be a thin stroke,
            // and only if both its neighbours along its row or column are
            // lighter (or darker) by nearly a third of the contrast: a text
            // stroke's partly covered edge beside its core is not thickened.
            // Nor is one that touches a pixel at the ink level (the paper
            // level for a light stroke): it is the edge of a wider stroke
            // where another meets it (a serif at its stem, the corner of a
            // junction), and the edge level decides it.
            if (step >= 512 && hi - l >= step && l - lo >= step && x > 0 && y > 0 && x < W - 1 && y < H - 1) {
                int dark = 0, light = 0, darkest = l, lightest = l;
                for (const auto &dir : DIRS) {
                    const int p = luma[i - dir[1] * W - dir[0]], q = luma[i + dir[1] * W + dir[0]];
                    dark = std::max(dark, std::min(p, q) - l);
                    light = std::max(light, l - std::max(p, q));
                    darkest = std::min(darkest, std::min(p, q));
                    lightest = std::max(lightest, std::max(p, q));
                }
                if (dark >= stroke && dark > light && darkest - lo > near)
                    white = 0;
                else if (light >= stroke && light > dark && hi - lightest > near)
                    white = 1;
            }
            // A faint line between flat areas (a panel's outline on a page)
            // is a line, whatever the contrast of the text beside it.
            if (faint[i])
                white = faint[i] == 2;
            board[i] = static_cast<uint8_t>(white);
        }
    }
}

// The crisp rendering of the flat pixels (all pixels without `region`): white
// where the luminance reaches the local edge level between ink and paper
// (half way; 45 % ink for dark strokes of a shrunk picture, a third for
// light strokes on a dark ground, an eighth for a thin light stroke of a
// picture at the board's size, see PrepLevels::thin), interpolated
// between the tiles' centres, so that an edge lands where the picture's own
// edge covers that share of the pixel. A stroke narrower than a
// pixel never reaches the ink level, so a pixel darker than both its
// neighbours along its row or its column by 3/10 of the local contrast is
// black, and one lighter by as much is white: a line of a third of a pixel
// stays a line, dark on light or light on dark, upright or slanted (unless
// it touches a pixel at the ink level: then it is the edge of a wider stroke,
// which the edge level decides). (Not
// along the diagonals: the partly covered corners of anti-aliased glyphs
// are darker than their diagonal neighbours, and small text came out bold.)
void Crisp(const uint16_t *luma, const uint8_t *region, const PrepLevels &lv, const uint8_t *faint, uint8_t *board,
           int threads)
{
    // Tile coordinates in sixteenths: pixel x lies at (x + 1/2) / T - 1/2 tiles.
    std::vector<int> t0x(W), fx(W), t0y(H), fy(H);
    for (int x = 0; x < W; x++)
        PrepTilePlace(x, PREP_TILES_X, &t0x[x], &fx[x]);
    for (int y = 0; y < H; y++)
        PrepTilePlace(y, PREP_TILES_Y, &t0y[y], &fy[y]);
    // Each row is drawn on its own.
    PrepSplit(H, threads, [&](int y0, int y1) {
        CrispRows(luma, region, lv, faint, board, t0x.data(), fx.data(), t0y.data(), fy.data(), y0, y1);
    });
}

// The seams (Unify) of rows y0..y1 (excluded): 1 where a pixel turns
// white, 2 black. `anchor` holds the calm crisp pixels by their area's vote
// (1 black, 2 white, 3 none; 0 for the others).
void SeamRows(const PrepLevels &lv, const uint8_t *region, const uint8_t *faint, const uint8_t *board,
              const uint8_t *anchor, uint8_t *seam, int y0, int y1)
{
    enum { SPAN = 4 };
    auto voted = [&](int q, int colour) { return q >= 0 && anchor[q] == 1 + colour; };
    for (int y = y0; y < y1; y++)
        for (int x = 0; x < W; x++) {
            const int i = y * W + x;
            if (lv.calm[i] || faint[i] || (region && region[i] != PREP_REGION_FLAT))
                continue;
            const int colour = board[i] ? 0 : 1;  // the colour the seam would give
            // A black seam looks along the diagonals too: at a button's
            // corner both its first row and its first column are ripple.
            static const int AROUND[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
            for (int di = 0; di < (colour ? 2 : 4); di++) {
                const int *dir = AROUND[di];
                enum { NONE = -1, EDGE = -2 };
                int side[2] = {NONE, NONE};
                bool falls[2] = {true, true};  // no pixel on that side lighter than this one
                for (int k = 0; k < 2; k++)
                    for (int j = 1; j <= SPAN; j++) {
                        const int sx = x + (k ? j : -j) * dir[0], sy = y + (k ? j : -j) * dir[1];
                        if (sx < 0 || sy < 0 || sx >= W || sy >= H) {
                            side[k] = EDGE;
                            break;
                        }
                        falls[k] &= lv.srgb[sy * W + sx] <= lv.srgb[i];
                        if (anchor[sy * W + sx]) {
                            side[k] = sy * W + sx;
                            break;
                        }
                    }
                if (side[0] == EDGE)
                    side[0] = side[1];
                if (side[1] == EDGE)
                    side[1] = side[0];
                // The first rows of a mid grey button on a dark page, both
                // drawn black: the page's side of the edge is ripple further
                // than SPAN, all of it darker. The pixel is the button's
                // edge, and black as the button is.
                for (int k = 0; k < 2 && colour == 0; k++)
                    if (side[k] == NONE && falls[k])
                        side[k] = side[1 - k];
                if (!voted(side[0], colour) || !voted(side[1], colour))
                    continue;
                const int l = lv.srgb[i], a = lv.srgb[side[0]], b = lv.srgb[side[1]];
                if (colour ? l >= std::min(a, b) - FAINTEST : l <= std::max(a, b) + FAINTEST) {
                    seam[i] = colour ? 1 : 2;
                    break;
                }
            }
        }
}

// One flat area, one colour: the crisp rendering decides each pixel by the
// levels of the tiles around it, and an area of one grey that two tiles see
// differently came out part black and part white (a legend's swatch, with
// its label's ink in one tile's window and not in the next; a button with
// its label inside, on a dark page: where the window holds the label, the
// button lies between the label and the page and is drawn by which side of
// half it is on, and where it holds only the page, the button is the paper
// and was white, and so was all of it, under its white label). So the crisp
// pixels of each area (PrepLevels::area) take the colour that most of its
// calm pixels have in the tiles that see the most of it: those within 3/4
// of the highest contrast among its tiles. A tile far from any edge has no
// levels of its own (PrepLevels::edged) and no contrast to vote with: a
// dark grey page with a black shape on it was drawn all black by those
// tiles, but for a white line beside the shape's edge. `faint` is the ink
// of the faint lines (FaintLines).
void Unify(const uint16_t *luma, const uint8_t *region, const PrepLevels &lv, const uint8_t *faint, uint8_t *board,
           int threads)
{
    auto crisp = [&](int i) { return lv.area[i] >= 0 && (!region || region[i] == PREP_REGION_FLAT); };
    // Each tile's contrast, 0 where it has no levels of its own.
    int contrast[PREP_TILES_X * PREP_TILES_Y];
    for (int k = 0; k < PREP_TILES_X * PREP_TILES_Y; k++)
        contrast[k] = lv.edged[k] ? lv.hi[k] - lv.lo[k] : 0;
    std::vector<int32_t> most(lv.areas, 0), whites(lv.areas, 0), count(lv.areas, 0);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const int i = y * W + x;
            if (lv.calm[i] && crisp(i))
                most[lv.area[i]] = std::max(most[lv.area[i]], contrast[(y / PREP_TILE) * PREP_TILES_X + x / PREP_TILE]);
        }
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const int i = y * W + x;
            if (lv.calm[i] && crisp(i) && 4 * contrast[(y / PREP_TILE) * PREP_TILES_X + x / PREP_TILE] >= 3 * most[lv.area[i]]) {
                count[lv.area[i]]++;
                whites[lv.area[i]] += board[i];
            }
        }
    // An area's colour by its vote, and a colour given it.
    auto white_area = [&](int a) { return 2 * whites[a] >= count[a]; };
    auto paint = [&](int a, bool white) {
        whites[a] = white ? 1 : 0;
        count[a] = 1;
    };
    // Each area's crisp pixels, its calm ones, their luminance, and the
    // encoded level of one of them.
    std::vector<int32_t> size(lv.areas, 0), calms(lv.areas, 0), level(lv.areas, -1);
    std::vector<int64_t> sum(lv.areas, 0);
    for (int i = 0; i < W * H; i++)
        if (crisp(i)) {
            size[lv.area[i]]++;
            if (lv.calm[i]) {
                sum[lv.area[i]] += luma[i];
                calms[lv.area[i]]++;
                level[lv.area[i]] = lv.srgb[i];
            }
        }
    // A light ground of a grey of its own that holds nothing, larger than an
    // eighth of the board, whose grey lies in the middle three fifths between
    // the crisp pixels' ink and paper (a map's water against its land, which
    // holds roads and names): the tiles that see the most of it see it only
    // against its lighter neighbour, as that edge's ink, and it came out all
    // black. It is drawn by which side of half it lies on, as a third flat
    // area is. (One that holds anything, white text or a mark, is that
    // content's ground; and the lighter of a picture's two levels, or the
    // darker, is its paper or its ink.)
    {
        int lo, hi;
        PrepCrispEnds(luma, region, &lo, &hi);
        std::vector<uint8_t> ground(lv.areas, 0);
        bool any = false;
        for (int a = 0; a < lv.areas; a++) {
            if (count[a] == 0 || calms[a] == 0 || size[a] <= W * H / 8 || white_area(a))
                continue;
            const int64_t l = sum[a] / calms[a];
            ground[a] = l >= MID && 5 * (l - lo) > hi - lo && 5 * (hi - l) > hi - lo;
            any |= ground[a] != 0;
        }
        if (any) {
            std::vector<int32_t> holes;
            PrepAreaHoles(lv.area, ground, &holes);
            for (int a = 0; a < lv.areas; a++)
                if (ground[a] && 1000 * holes[a] < size[a])
                    whites[a] = count[a];
        }
    }
    // A strip of the resampling's ripple along a flat area's edge (a line
    // or two of calm pixels a step off the area's level, between the area
    // and the edge) is an area of its own, seen only by the tiles along the
    // edge: where they take the area for the paper and the rest of it is
    // drawn black (a dark grey shape beside black), the strip came out as a
    // white line. Where half its calm pixels or more lie beside a pixel of
    // an area four times its size within two steps of them, it takes that
    // area's colour.
    {
        std::vector<int32_t> beside(lv.areas, 0), parent(lv.areas, -1);
        int32_t largest = 0;
        for (const int32_t n : calms)
            largest = std::max(largest, n);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                const int i = y * W + x, a = lv.area[i];
                if (!lv.calm[i] || a < 0 || 4 * calms[a] > largest || !crisp(i))
                    continue;
                int next[4];
                PrepBeside(i, next);
                for (const int j : next) {
                    if (j < 0 || !lv.calm[j] || lv.area[j] == a || !crisp(j) || calms[lv.area[j]] < 4 * calms[a] ||
                        std::abs(lv.srgb[j] - lv.srgb[i]) > 2 * PREP_STEP)
                        continue;
                    if (parent[a] < 0)
                        parent[a] = lv.area[j];
                    beside[a] += parent[a] == lv.area[j];
                    break;
                }
            }
        std::vector<int8_t> was(lv.areas, -1);  // the colours voted, before any is given
        for (int a = 0; a < lv.areas; a++)
            if (count[a] > 0)
                was[a] = white_area(a) ? 1 : 0;
        for (int a = 0; a < lv.areas; a++)
            if (parent[a] >= 0 && 2 * beside[a] >= calms[a] && was[parent[a]] >= 0)
                paint(a, was[parent[a]] == 1);
    }
    // What a button holds stays visible. A button between its page and its
    // label in level (black text on a grey of 140 on a light page, white
    // text on a grey of 190 on a dark one) is drawn as the tiles along its
    // outline see it, against the page, and its label by the page's and the
    // label's levels, which put the button on the label's side: the label
    // was lost in a button of its own colour. An area of 256 calm pixels or
    // more, no larger than an eighth of the board, whose rows hold content
    // (pixels half way or more to the furthest, and a text's contrast from
    // it or an edge's, PREP_LEVEL_CONTRAST, where the content lies closer:
    // a label of 248 on a button of 210) all on one side of its level and
    // three quarters or more drawn in its colour, with the page three pixels
    // beyond its rows' ends a text's contrast from it and mostly on the
    // other side, takes the other colour.
    // In its rows, a glyph's counter (an area within two steps of its level)
    // goes with it, and the pixels of no area (the content's strokes and
    // their edges) are drawn between its level and the content's furthest
    // as their tile's edge level lies between its ink and paper; beside it,
    // such pixels on the page's side of its level (its outline's partly
    // covered pixels) take its colour.
    {
        std::vector<uint8_t> small(lv.areas, 0);
        for (int a = 0; a < lv.areas; a++)
            small[a] = count[a] > 0 && calms[a] >= 256 && size[a] <= W * H / 8;
        // Inside the area's rows: the content's furthest level; then the
        // content's pixels, those at least half way from the area's level
        // to the furthest (the strokes, not their partly covered edges), an
        // edge's contrast at least and a text's at most: how many drawn in
        // its colour, how many darker. Beside its rows' ends: the pixels a
        // text's contrast darker and lighter.
        std::vector<int32_t> hidden(lv.areas, 0), shown(lv.areas, 0), darker(lv.areas, 0), far(lv.areas, -1);
        std::vector<int32_t> out_dark(lv.areas, 0), out_light(lv.areas, 0);
        // Content closer than a text's contrast beside a pixel a text's
        // contrast past the area's level the other way is the resampling's
        // ripple along a stroke (the undershoot beside light text on a dark
        // ground, 30 steps below it), not content.
        auto content = [&](int a, int i) {
            const int d = lv.srgb[i] - level[a];
            if (lv.area[i] == a || (region && region[i] != PREP_REGION_FLAT) || std::abs(d) < PREP_LEVEL_CONTRAST)
                return false;
            if (std::abs(d) >= PREP_TEXT_CONTRAST)
                return true;
            const int x = i % W, y = i / W;
            for (const auto &dir : DIRS)
                for (const int j : {-2, -1, 1, 2}) {
                    const int qx = x + j * dir[0], qy = y + j * dir[1];
                    if (qx < 0 || qy < 0 || qx >= W || qy >= H)
                        continue;
                    const int e = lv.srgb[qy * W + qx] - level[a];  // past the level the other way
                    if ((d < 0 ? e : -e) >= PREP_TEXT_CONTRAST)
                        return false;
                }
            return true;
        };
        PrepAreaSpans(lv.area, small, [&](int a, int y, int first, int last, int) {
            for (int x = first; x <= last; x++) {
                const int i = y * W + x;
                if (content(a, i) && (far[a] < 0 || std::abs(lv.srgb[i] - level[a]) > std::abs(far[a] - level[a])))
                    far[a] = lv.srgb[i];
            }
        });
        PrepAreaSpans(lv.area, small, [&](int a, int y, int first, int last, int) {
            const int colour = white_area(a) ? 1 : 0;
            for (const int x : {first - 3, last + 3}) {
                if (x < 0 || x >= W)
                    continue;
                const int d = lv.srgb[y * W + x] - level[a];
                out_dark[a] += d <= -PREP_TEXT_CONTRAST;
                out_light[a] += d >= PREP_TEXT_CONTRAST;
            }
            const int least = std::min<int>(PREP_TEXT_CONTRAST, std::abs(far[a] - level[a]) / 2);
            for (int x = first; x <= last; x++) {
                const int i = y * W + x, d = lv.srgb[i] - level[a];
                if (!content(a, i) || std::abs(d) < least)
                    continue;
                hidden[a] += board[i] == colour;
                shown[a] += board[i] != colour;
                darker[a] += d < 0;
            }
        });
        std::vector<uint8_t> flip(lv.areas, 0);
        bool any = false;
        for (int a = 0; a < lv.areas; a++) {
            const int held = hidden[a] + shown[a];
            if (!small[a] || hidden[a] == 0 || hidden[a] < 3 * shown[a])
                continue;
            // Content all on one side, the page beside the area on the other.
            const bool dark = 20 * darker[a] >= 19 * held, light = 20 * darker[a] <= held;
            const int outside = out_dark[a] + out_light[a];
            if (!(dark && 4 * out_light[a] >= 3 * outside && outside > 0) && !(light && 4 * out_dark[a] >= 3 * outside && outside > 0))
                continue;
            flip[a] = 1;
            any = true;
            paint(a, !white_area(a));
        }
        if (any) {
            const uint16_t *to_linear = PrepSRGBToLinearTable();
            auto linear = [&](int v) { return to_linear[std::min(255, v / PREP_STEP)]; };
            std::vector<uint8_t> inside(static_cast<size_t>(W) * H, 0);
            std::vector<int32_t> with(lv.areas, -1);  // an area of the button's level in its holes (a glyph's counter)
            PrepAreaSpans(lv.area, flip, [&](int a, int y, int first, int last, int) {
                const int ground = linear(level[a]), content = linear(far[a]);
                const int lo = std::min(ground, content), hi = std::max(ground, content);
                for (int x = first; x <= last; x++) {
                    const int i = y * W + x, b = lv.area[i];
                    inside[i] = 1;
                    if (region && region[i] != PREP_REGION_FLAT)
                        continue;
                    if (b >= 0) {
                        if (b != a && !flip[b] && level[b] >= 0 && std::abs(level[b] - level[a]) <= 2 * PREP_STEP)
                            with[b] = a;
                        continue;
                    }
                    // The edge lies as it does between ink and paper, the
                    // button now the paper: its content's strokes are dark
                    // on a light ground, or light on a dark one. (The tile's
                    // own edge level took the button for the label's
                    // ground on the page's far side: the light page's
                    // buttons' black labels were drawn from a third, thin
                    // and broken.)
                    const int cut = PrepEdgeLevel(lo, hi, content > ground, lv.reduced);
                    board[i] = static_cast<uint8_t>(luma[i] >= cut);
                }
            });
            for (int b = 0; b < lv.areas; b++)
                if (with[b] >= 0)
                    paint(b, white_area(with[b]));
            // The button's outline, between it and the page, drawn alike now:
            // the pixels beside it on the page's side of its level, in no
            // area, take its colour.
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++) {
                    const int i = y * W + x;
                    if (inside[i] || lv.area[i] >= 0 || (region && region[i] != PREP_REGION_FLAT))
                        continue;
                    const int around[8] = {1, -1, 2, -2, W, -W, 2 * W, -2 * W};
                    for (const int d : around) {
                        const int q = i + d, qx = q % W;
                        if (q < 0 || q >= W * H || std::abs(qx - x) > 2)
                            continue;
                        const int a = lv.area[q];
                        if (a < 0 || !flip[a])
                            continue;
                        // The page lies on the other side of the button from its content.
                        if ((lv.srgb[i] - level[a]) * (far[a] - level[a]) < 0)
                            board[i] = static_cast<uint8_t>(white_area(a) ? 1 : 0);
                        break;
                    }
                }
        }
    }
    for (int i = 0; i < W * H; i++)
        if (crisp(i) && count[lv.area[i]] > 0)
            board[i] = white_area(lv.area[i]) ? 1 : 0;
    // Between two areas drawn white, along a row or a column (the first calm
    // pixel within four on each side, or the picture's edge on one), a pixel
    // within a faint line's contrast of their levels that is not a faint
    // line's ink is white too: the resampling's ripple at the edge of a light
    // grey panel on a white page, and a hairline too faint to draw at the
    // picture's edge, came out as dashes where a tile beside them holds no
    // text and takes the panel for its ink. Likewise between two areas
    // drawn black, a pixel drawn white no lighter than the lighter of them
    // by a faint line's contrast is black: the ripple at the edge of a dark
    // grey panel or button on a darker page, both drawn black, came out as
    // broken white dashes and brackets where a tile's levels take the panel
    // for the paper. (A light stroke or line between them is lighter than
    // that, and a faint line keeps its ink.)
    // The calm crisp pixels a seam looks for, by their area's vote: 1 black,
    // 2 white, 3 none (0: not such a pixel).
    std::vector<uint8_t> anchor(static_cast<size_t>(W) * H, 0);
    for (int i = 0; i < W * H; i++)
        if (lv.calm[i] && crisp(i))
            anchor[i] = static_cast<uint8_t>(count[lv.area[i]] > 0 ? 1 + white_area(lv.area[i]) : 3);
    std::vector<uint8_t> seam(static_cast<size_t>(W) * H, 0);  // 1: white, 2: black
    PrepSplit(H, threads, [&](int y0, int y1) { SeamRows(lv, region, faint, board, anchor.data(), seam.data(), y0, y1); });
    for (int i = 0; i < W * H; i++)
        if (seam[i])
            board[i] = seam[i] == 1;
}

// The crisp rendering of the flat pixels (all pixels without `region`),
// its faint lines and one colour for each flat area.
void Flat(const uint16_t *luma, const uint8_t *region, const PrepLevels &levels, uint8_t *board, int threads)
{
    // The passes over the pixels run on runs of rows, each writing its own.
    threads = PrepPassThreads(threads);
    const std::vector<uint8_t> faint = FaintLines(levels.srgb.data(), region, threads);
    Crisp(luma, region, levels, faint.data(), board, threads);
    Unify(luma, region, levels, faint.data(), board, threads);
}

}  // namespace

void PrepToneRegion(const uint16_t *luma, const uint8_t *region, uint8_t *board, int threads,
                    const std::function<void()> &fixed)
{
    PrepDBSPasses(luma, region, board, threads, PREP_DBS_PASSES, fixed);
}

void PrepRender(const uint16_t *luma, const PrepOptions &opt, uint8_t *board, bool reduced)
{
    std::vector<uint16_t> toned;
    if (!ToneIsNeutral(opt)) {
        toned.resize(static_cast<size_t>(W) * H);
        Tone(luma, opt, toned.data());
        luma = toned.data();
    }
    // The crisp methods see a photographed page lit unevenly with its paper
    // made even.
    std::vector<uint16_t> even;
    if (opt.dither == PREP_DITHER_AUTO || (opt.dither == PREP_DITHER_NONE && opt.threshold < 0)) {
        int box[4];
        PrepPictureBox(luma, opt.background_black ? 0 : WHITE, box);
        if (PrepEvenLight(luma, box, &even, opt.threads))
            luma = even.data();
    }
    switch (opt.dither) {
    case PREP_DITHER_AUTO: {
        std::vector<uint8_t> region(static_cast<size_t>(W) * H);
        PrepLevels levels;
        PrepSegment(luma, reduced, region.data(), &levels, opt.threads);
        // The crisp pixels are drawn while the tone method makes its start.
        PrepToneRegion(luma, region.data(), board, opt.threads, [&] { Flat(luma, region.data(), levels, board, opt.threads); });
        break;
    }
    case PREP_DITHER_ATKINSON:
        Diffuse(luma, KERNEL_ATKINSON, nullptr, board);
        break;
    case PREP_DITHER_STUCKI:
        Diffuse(luma, KERNEL_STUCKI, nullptr, board);
        break;
    case PREP_DITHER_BAYER:
        Ordered(luma, board);
        break;
    case PREP_DITHER_NONE:
        if (opt.threshold >= 0) {
            Threshold(luma, opt.threshold, board);
        } else {
            PrepLevels levels;
            PrepSegment(luma, reduced, nullptr, &levels, opt.threads);
            Flat(luma, nullptr, levels, board, opt.threads);
        }
        break;
    case PREP_DITHER_DBS:
        PrepDBS(luma, nullptr, board, opt.threads);
        break;
    case PREP_DITHER_FS:
    default:
        Diffuse(luma, KERNEL_FS, nullptr, board);
        break;
    }
    if (opt.invert)
        for (int i = 0; i < W * H; i++)
            board[i] ^= 1;
}
