// Even lighting for a photographed page: the paper's level followed across
// the board and divided out, so that a page lit unevenly has one paper.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "prep/prep_internal.h"
#include "xes/xes.h"

namespace {

// The compare-exchanges of a bitonic sorting network on SAMPLES values, in
// order: a and b (a < b) take the lower and the higher value where `up`,
// else the other way round.
constexpr int SAMPLES = PREP_TILE * PREP_TILE / 4;
struct Exchange {
    uint8_t a, b;
    bool up;
};
struct Bitonic {
    Exchange steps[SAMPLES / 2 * 10];  // (1 + 2 + 3 + 4) stages of SAMPLES / 2 for 16 values
    constexpr Bitonic() : steps()
    {
        int k = 0;
        for (int size = 2; size <= SAMPLES; size *= 2)
            for (int half = size / 2; half > 0; half /= 2)
                for (int a = 0; a < SAMPLES; a++) {
                    const int b = a ^ half;
                    if (b > a)
                        steps[k++] = {static_cast<uint8_t>(a), static_cast<uint8_t>(b), (a & size) == 0};
                }
    }
};
static_assert(SAMPLES == 16, "the network's size counts the stages for 16 values");
constexpr Bitonic kBitonic;

enum {
    W = XES_WIDTH,
    H = XES_HEIGHT,
    T = PREP_TILE,
    TX = PREP_TILES_X,
    TY = PREP_TILES_Y,
    STEP = PREP_STEP,
    // A tile's paper is the median of the papers of the tiles within this
    // many of it: a window taller than a few lines of text.
    REACH = 2,
    // A tile's own paper: the level that this share (in hundredths) of its
    // pixels lies below. Text covers less than a fifth of a page.
    PAPER_SHARE = 80,
    // A paper pixel lies within the paper's noise of its level: three and a
    // half times the distance from the median up to the paper (3 sigma of a
    // camera's noise), within these.
    NOISE_MIN = 8 * STEP,
    NOISE_MAX = 16 * STEP,
    // Ink lies at least this below the paper; the pixels between are the
    // ink's partly covered edge, beside it.
    MARK = 30 * STEP,
    // A page's paper varies by at least this over the board, and some of it
    // lies below PREP_PAPER_LEVEL, from which noisy paper is paper anyway:
    // paper near white everywhere needs no help. Paper darker than DIMMEST is
    // no page's (a desk or a shadow around it).
    VARIES = 24 * STEP,
    DIMMEST = 50 * STEP,
    // Neighbouring tiles' paper differs a little (by at most SMOOTH) on one
    // pair in DRIFTING or more, and by more on at most one in STEPPED over
    // the page (one in SURROUNDED over the picture, where the page's rim
    // against a surround counts too).
    SMOOTH = 8 * STEP,
    DRIFTING = 4,
    STEPPED = 33,
    SURROUNDED = 20,
    // The ink's strokes are thin: a pixel that is not ink (paper, or the
    // stroke's edge) lies within this of each ink pixel along its row or its
    // column, for all but one in THICK of them.
    STROKE = 3,
    THICK = 10,
};

const int TILES = TX * TY;

// Maps over the board's tiles, read along a row of pixels: each map
// interpolated between the tiles' centres (PrepTilePlace), first between
// the row's two nearest rows of tiles, then along the row.
struct RowOfMaps {
    int t0x[W], fx[W];
    int row[3][TX];
    RowOfMaps() : row{}
    {
        for (int x = 0; x < W; x++)
            PrepTilePlace(x, TX, &t0x[x], &fx[x]);
    }
    void At(int y, const std::vector<int> *const maps[3])
    {
        int ty, fy;
        PrepTilePlace(y, TY, &ty, &fy);
        const int ty1 = std::min(ty + 1, TY - 1);
        for (int m = 0; m < 3; m++)
            for (int tx = 0; tx < TX; tx++)
                row[m][tx] = (*maps[m])[ty * TX + tx] * (16 - fy) + (*maps[m])[ty1 * TX + tx] * fy;
    }
    int64_t Get(int m, int x) const
    {
        const int tx = t0x[x], tx1 = std::min(tx + 1, TX - 1);
        return (static_cast<int64_t>(row[m][tx]) * (16 - fx[x]) + static_cast<int64_t>(row[m][tx1]) * fx[x]) / 256;
    }
};

// Spreads along rows and columns from the tiles on `stack`: `take(from, to)`
// marks a neighbouring tile and says whether to go on from it. The number of
// tiles taken off the stack.
template <typename Take>
int Spread(std::vector<int> *stack, Take take)
{
    int reached = 0;
    while (!stack->empty()) {
        const int k = stack->back();
        stack->pop_back();
        reached++;
        const int tx = k % TX, ty = k / TX;
        const int nx[4] = {tx - 1, tx + 1, tx, tx}, ny[4] = {ty, ty, ty - 1, ty + 1};
        for (int j = 0; j < 4; j++)
            if (nx[j] >= 0 && ny[j] >= 0 && nx[j] < TX && ny[j] < TY && take(k, ny[j] * TX + nx[j]))
                stack->push_back(ny[j] * TX + nx[j]);
    }
    return reached;
}

int Median(int *a, int n)
{
    std::nth_element(a, a + n / 2, a + n);
    return a[n / 2];
}

// PrepEvenLight's own paper and spread of the tiles in rows ty0..ty1
// (excluded), within the picture's box; -1 and 0 where a tile lies mostly
// outside it.
void OwnPapers(const uint16_t *luma, const int box[4], int *own_paper, int *own_spread, int ty0, int ty1)
{
    const int bx0 = box[0], by0 = box[1], bx1 = box[2], by1 = box[3];
    const uint16_t *enc = PrepLinearToSRGB16Table();
    for (int ty = ty0; ty < ty1; ty++)
        for (int tx = 0; tx < TX; tx++) {
            uint16_t s[T * T / 4];
            int n = 0;
            for (int y = ty * T; y < std::min(ty * T + T, by1); y += 2)
                for (int x = tx * T; x < std::min(tx * T + T, bx1); x += 2)
                    if (y >= by0 && x >= bx0)
                        s[n++] = enc[luma[y * W + x] >> 4];
            if (8 * n < T * T)
                continue;
            // Sorted by a bitonic network (no branches on the data), the
            // missing samples of a tile at the picture's edge last.
            for (int a = n; a < T * T / 4; a++)
                s[a] = 65535;
            for (const Exchange &e : kBitonic.steps) {
                const uint16_t lo = std::min(s[e.a], s[e.b]), hi = std::max(s[e.a], s[e.b]);
                s[e.a] = e.up ? lo : hi;
                s[e.b] = e.up ? hi : lo;
            }
            const int paper_level = s[n * PAPER_SHARE / 100], median_level = s[n / 2];
            const int k = ty * TX + tx;
            own_paper[k] = paper_level;
            own_spread[k] = paper_level - median_level;
        }
}

}  // namespace

bool PrepEvenLight(const uint16_t *luma, const int box[4], std::vector<uint16_t> *out, int threads)
{
    const int bx0 = box[0], by0 = box[1], bx1 = box[2], by1 = box[3];
    if (bx1 - bx0 < 4 * T || by1 - by0 < 4 * T)
        return false;
    const uint16_t *enc = PrepLinearToSRGB16Table();
    auto inside = [&](int x, int y) { return x >= bx0 && x < bx1 && y >= by0 && y < by1; };

    // Each tile's own paper and median (sRGB-encoded), read from every other
    // pixel of every other row within the picture (the window's median below
    // smooths them). A tile that lies mostly outside the picture has none.
    std::vector<int> own_paper(TILES, -1), own_spread(TILES, 0);
    PrepSplit(TY, PrepPassThreads(threads), [&](int ty0, int ty1) {
        OwnPapers(luma, box, own_paper.data(), own_spread.data(), ty0, ty1);
    });
    int tiles = 0;
    for (int k = 0; k < TILES; k++)
        tiles += own_paper[k] >= 0;
    if (tiles == 0)
        return false;

    // Each tile's paper and noise: the medians over its window (along the
    // window's rows, of the medians along its columns).
    std::vector<int> col_paper(TILES, -1), col_spread(TILES, 0);
    for (int ty = 0; ty < TY; ty++)
        for (int tx = 0; tx < TX; tx++) {
            int p[2 * REACH + 1], d[2 * REACH + 1], n = 0;
            for (int y = std::max(ty - REACH, 0); y <= std::min(ty + REACH, TY - 1); y++)
                if (own_paper[y * TX + tx] >= 0) {
                    p[n] = own_paper[y * TX + tx];
                    d[n++] = own_spread[y * TX + tx];
                }
            if (n > 0) {
                col_paper[ty * TX + tx] = Median(p, n);
                col_spread[ty * TX + tx] = Median(d, n);
            }
        }
    std::vector<int> paper(TILES, -1), noise(TILES, 0);
    for (int ty = 0; ty < TY; ty++)
        for (int tx = 0; tx < TX; tx++) {
            const int k = ty * TX + tx;
            if (own_paper[k] < 0)
                continue;
            int p[2 * REACH + 1], d[2 * REACH + 1], n = 0;
            for (int x = std::max(tx - REACH, 0); x <= std::min(tx + REACH, TX - 1); x++)
                if (col_paper[ty * TX + x] >= 0) {
                    p[n] = col_paper[ty * TX + x];
                    d[n++] = col_spread[ty * TX + x];
                }
            paper[k] = Median(p, n);
            noise[k] = std::min(std::max(Median(d, n) * 7 / 2, static_cast<int>(NOISE_MIN)), static_cast<int>(NOISE_MAX));
        }
    // The tiles that can be the page's: paper from DIMMEST up (a desk or a
    // shadow around a photographed page is not). They are most of the
    // picture, and their paper varies.
    std::vector<uint8_t> can(TILES, 0);
    int candidates = 0, lowest = 65535, highest = 0;
    for (int k = 0; k < TILES; k++)
        if (paper[k] >= DIMMEST) {
            can[k] = 1;
            candidates++;
            lowest = std::min(lowest, paper[k]);
            highest = std::max(highest, paper[k]);
        }
    if (2 * candidates < tiles || highest - lowest < VARIES || lowest >= PREP_PAPER_LEVEL)
        return false;
    // Light falls off smoothly over a page: its paper drifts from tile to
    // tile (most neighbours differ a little), with hardly a step between
    // them. A screen's or a drawing's areas are each of one level, with
    // steps between them.
    int pairs = 0, drifts = 0, steps = 0;
    auto pair = [&](int a, int b) {
        if (!can[a] || !can[b])
            return;
        const int d = std::abs(paper[a] - paper[b]);
        pairs++;
        drifts += d > 0 && d <= SMOOTH;
        steps += d > SMOOTH;
    };
    for (int ty = 0; ty < TY; ty++)
        for (int tx = 0; tx < TX; tx++) {
            if (tx + 1 < TX)
                pair(ty * TX + tx, ty * TX + tx + 1);
            if (ty + 1 < TY)
                pair(ty * TX + tx, (ty + 1) * TX + tx);
        }
    if (DRIFTING * drifts < pairs || SURROUNDED * steps > pairs)
        return false;

    // The paper's level and noise at each tile's centre, averaged over the
    // tiles around it that can be the page's (a tile that cannot takes its
    // neighbours', a few tiles deep), and the level in linear light.
    const uint16_t *to_linear = PrepSRGBToLinearTable();
    std::vector<int> level(TILES, -1), reach(TILES, NOISE_MIN), lin(TILES);
    for (int ty = 0; ty < TY; ty++)
        for (int tx = 0; tx < TX; tx++) {
            int sum = 0, nsum = 0, n = 0;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    const int x = tx + dx, y = ty + dy;
                    if (x < 0 || y < 0 || x >= TX || y >= TY || !can[y * TX + x])
                        continue;
                    sum += paper[y * TX + x];
                    nsum += noise[y * TX + x];
                    n++;
                }
            if (n > 0) {
                level[ty * TX + tx] = sum / n;
                reach[ty * TX + tx] = nsum / n;
            }
        }
    for (int pass = 0; pass < TX; pass++) {
        std::vector<int> next = level;
        bool left = false;
        for (int ty = 0; ty < TY; ty++)
            for (int tx = 0; tx < TX; tx++) {
                const int k = ty * TX + tx;
                if (level[k] >= 0)
                    continue;
                int sum = 0, n = 0;
                const int nx[4] = {tx - 1, tx + 1, tx, tx}, ny[4] = {ty, ty, ty - 1, ty + 1};
                for (int j = 0; j < 4; j++)
                    if (nx[j] >= 0 && ny[j] >= 0 && nx[j] < TX && ny[j] < TY && level[ny[j] * TX + nx[j]] >= 0) {
                        sum += level[ny[j] * TX + nx[j]];
                        n++;
                    }
                if (n > 0)
                    next[k] = sum / n;
                else
                    left = true;
            }
        level.swap(next);
        if (!left)
            break;
    }
    for (int k = 0; k < TILES; k++) {
        const int p = level[k] >= 0 ? level[k] : 255 * STEP, a = p / STEP, f = p % STEP;
        level[k] = p;
        lin[k] = a >= 255 ? 65535 : (to_linear[a] * (STEP - f) + to_linear[a + 1] * f) / STEP;
    }

    // Each pixel of those tiles as paper, ink or neither, by the paper
    // around it.
    enum : uint8_t { NONE, PAPER, INK, BETWEEN };
    std::vector<uint8_t> what(static_cast<size_t>(W) * H, NONE);
    RowOfMaps maps;
    const std::vector<int> *const of[3] = {&level, &reach, &lin};
    for (int y = by0; y < by1; y++) {
        maps.At(y, of);
        for (int x = bx0; x < bx1; x++) {
            if (!can[(y / T) * TX + x / T])
                continue;
            const int p = static_cast<int>(maps.Get(0, x)), d = static_cast<int>(maps.Get(1, x));
            const int s = enc[luma[y * W + x] >> 4];
            what[y * W + x] = s >= p - d && s <= p + d ? PAPER : s <= p - MARK ? INK : BETWEEN;
        }
    }
    // Whether ink lies within two pixels (along rows, then columns): the
    // ink counted over a sliding run of five.
    std::vector<uint8_t> row_ink(static_cast<size_t>(W) * H, 0), near_ink(static_cast<size_t>(W) * H, 0);
    for (int y = by0; y < by1; y++) {
        int run = 0;
        for (int x = bx0; x < std::min(bx0 + 2, bx1); x++)
            run += what[y * W + x] == INK;
        for (int x = bx0; x < bx1; x++) {
            if (x + 2 < bx1)
                run += what[y * W + x + 2] == INK;
            if (x - 3 >= bx0)
                run -= what[y * W + x - 3] == INK;
            row_ink[y * W + x] = run > 0;
        }
    }
    for (int x = bx0; x < bx1; x++) {
        int run = 0;
        for (int y = by0; y < std::min(by0 + 2, by1); y++)
            run += row_ink[y * W + x];
        for (int y = by0; y < by1; y++) {
            if (y + 2 < by1)
                run += row_ink[(y + 2) * W + x];
            if (y - 3 >= by0)
                run -= row_ink[(y - 3) * W + x];
            near_ink[y * W + x] = run > 0;
        }
    }
    // A page's tiles hold paper and ink, with the ink's edges beside it: hardly
    // any pixels lie between them away from the ink (a photo's shading and
    // texture do), and a quarter of each tile or more is paper.
    std::vector<uint8_t> page(TILES, 0);
    std::vector<int> tile_ink(TILES, 0), tile_thin(TILES, 0), tile_n(TILES, 0);
    for (int ty = 0; ty < TY; ty++)
        for (int tx = 0; tx < TX; tx++) {
            const int k = ty * TX + tx;
            if (!can[k])
                continue;
            int n = 0, np = 0, loose = 0;
            for (int y = ty * T; y < std::min<int>(H, ty * T + T); y++)
                for (int x = tx * T; x < std::min<int>(W, tx * T + T); x++) {
                    if (!inside(x, y))
                        continue;
                    const int i = y * W + x;
                    n++;
                    np += what[i] == PAPER;
                    if (what[i] == BETWEEN) {
                        loose += !near_ink[i];
                    } else if (what[i] == INK) {
                        tile_ink[k]++;
                        bool near = false;
                        for (int j = -STROKE; j <= STROKE && !near; j++)
                            near = (inside(x + j, y) && what[y * W + x + j] != INK) ||
                                   (inside(x, y + j) && what[(y + j) * W + x] != INK);
                        tile_thin[k] += near;
                    }
                }
            tile_n[k] = n;
            page[k] = 20 * loose <= n && 4 * np >= n;
        }

    // The page: the largest piece of such tiles (joined along rows and
    // columns), grown over the tiles beside it whose paper goes on from its
    // own within SMOOTH (a page's tiles of a figure, a heading, a rule), with
    // the tiles it closes in on.
    std::vector<int> piece(TILES, -1), stack;
    int best = -1, best_size = 0;
    for (int k0 = 0; k0 < TILES; k0++) {
        if (!page[k0] || piece[k0] >= 0)
            continue;
        piece[k0] = k0;
        stack.assign(1, k0);
        const int size = Spread(&stack, [&](int, int q) {
            if (!page[q] || piece[q] >= 0)
                return false;
            piece[q] = k0;
            return true;
        });
        if (size > best_size) {
            best = k0;
            best_size = size;
        }
    }
    if (best < 0)
        return false;
    std::vector<uint8_t> on(TILES, 0);
    for (int k = 0; k < TILES; k++)
        if (piece[k] == best) {
            on[k] = 1;
            stack.push_back(k);
        }
    Spread(&stack, [&](int k, int q) {
        if (on[q] || !can[q] || std::abs(paper[q] - paper[k]) > SMOOTH)
            return false;
        on[q] = 1;
        return true;
    });
    // The tiles the page closes in on: those that the picture's edge does not
    // reach through tiles off the page.
    std::vector<uint8_t> outside(TILES, 0);
    for (int k = 0; k < TILES; k++) {
        const int tx = k % TX, ty = k / TX;
        const bool rim = paper[k] >= 0 && (tx == bx0 / T || ty == by0 / T || tx == (bx1 - 1) / T || ty == (by1 - 1) / T);
        if (rim && !on[k]) {
            outside[k] = 1;
            stack.push_back(k);
        }
    }
    Spread(&stack, [&](int, int q) {
        if (paper[q] < 0 || on[q] || outside[q])
            return false;
        outside[q] = 1;
        return true;
    });
    int region = 0, pages = 0, dim = 0, dim_inked = 0;
    int64_t ink = 0, thin = 0, pixels = 0;
    lowest = 65535;
    highest = 0;
    for (int ty = 0; ty < TY; ty++)
        for (int tx = 0; tx < TX; tx++) {
            const int k = ty * TX + tx;
            if (paper[k] < 0 || outside[k])
                continue;
            on[k] = 1;
            region++;
            ink += tile_ink[k];
            thin += tile_thin[k];
            pixels += tile_n[k];
            if (!page[k])
                continue;
            pages++;
            lowest = std::min(lowest, paper[k]);
            highest = std::max(highest, paper[k]);
            if (paper[k] >= PREP_PAPER_LEVEL)
                continue;
            bool beside = false;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    const int x = tx + dx, y = ty + dy;
                    beside |= x >= 0 && y >= 0 && x < TX && y < TY && tile_ink[y * TX + x] > 0;
                }
            dim++;
            dim_inked += beside;
        }
    // Over the page, the paper hardly steps (its rim against a surround did
    // above).
    int inner = 0, inner_steps = 0;
    for (int ty = 0; ty < TY; ty++)
        for (int tx = 0; tx < TX; tx++) {
            const int k = ty * TX + tx;
            if (!on[k])
                continue;
            if (tx + 1 < TX && on[k + 1]) {
                inner++;
                inner_steps += std::abs(paper[k + 1] - paper[k]) > SMOOTH;
            }
            if (ty + 1 < TY && on[k + TX]) {
                inner++;
                inner_steps += std::abs(paper[k + TX] - paper[k]) > SMOOTH;
            }
        }
    if (STEPPED * inner_steps > inner)
        return false;
    // The page fills most of the picture, most of its tiles are paper and ink,
    // it holds ink (text, not a blank sheet or a smooth sky) and the ink is
    // strokes; its paper varies, and the dim paper has ink beside it (a photo
    // printed on the page has none, and would have been lit up white).
    if (2 * region < tiles || 5 * pages < 4 * region || 100 * ink < pixels || THICK * thin < (THICK - 1) * ink ||
        highest - lowest < VARIES || lowest >= PREP_PAPER_LEVEL || 3 * dim_inked < 2 * dim)
        return false;

    // Each pixel of the page's tiles and of those beside it (its rim, which a
    // surround shares) divided by the paper's level: the paper comes out
    // white, the ink as dark against it as it lies on the page.
    std::vector<uint8_t> lit(TILES, 0);
    for (int ty = 0; ty < TY; ty++)
        for (int tx = 0; tx < TX; tx++)
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    const int x = tx + dx, y = ty + dy;
                    lit[ty * TX + tx] |= x >= 0 && y >= 0 && x < TX && y < TY && on[y * TX + x];
                }
    out->assign(luma, luma + static_cast<size_t>(W) * H);
    for (int y = by0; y < by1; y++) {
        maps.At(y, of);
        for (int x = bx0; x < bx1; x++) {
            if (!lit[(y / T) * TX + x / T])
                continue;
            const int i = y * W + x;
            const int64_t paper_lin = std::max<int64_t>(maps.Get(2, x), 1);
            (*out)[i] = static_cast<uint16_t>(std::min<int64_t>(65535, static_cast<int64_t>(luma[i]) * 65535 / paper_lin));
        }
    }
    return true;
}
