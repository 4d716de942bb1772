// Even lighting for a photographed page: the paper's level followed across
// the board and divided out, so that a page lit unevenly has one paper.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "prep/prep_internal.h"
#include "xes/xes.h"

namespace {

enum {
    W = XES_WIDTH,
    H = XES_HEIGHT,
    T = PREP_TILE,
    TX = PREP_TILES_X,
    TY = PREP_TILES_Y,
    STEP = 16,  // an 8-bit sRGB step in the encoded values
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
    // paper near white everywhere needs no help. Its dimmest paper is no
    // darker than DIMMEST.
    VARIES = 24 * STEP,
    DIMMEST = 50 * STEP,
    // Neighbouring tiles' paper differs a little (by at most SMOOTH) on one
    // pair in DRIFTING or more, and by more on at most one in STEPPED.
    SMOOTH = 8 * STEP,
    DRIFTING = 4,
    STEPPED = 33,
    // The ink's strokes are thin: a pixel that is not ink (paper, or the
    // stroke's edge) lies within this of each ink pixel along its row or its
    // column, for all but one in THICK of them.
    STROKE = 3,
    THICK = 10,
};

const int TILES = TX * TY;

// A map over the board's tiles, read at a pixel: interpolated between the
// tiles' centres, as the crisp rendering places them.
int64_t AtPixel(const std::vector<int> &map, int x, int y)
{
    const int gy = std::max((2 * y + 1 - T) * 16 / (2 * T), 0), gx = std::max((2 * x + 1 - T) * 16 / (2 * T), 0);
    const int ty = std::min(gy / 16, TY - 1), ty1 = std::min(ty + 1, TY - 1), wy = ty < TY - 1 ? gy % 16 : 0;
    const int tx = std::min(gx / 16, TX - 1), tx1 = std::min(tx + 1, TX - 1), wx = tx < TX - 1 ? gx % 16 : 0;
    const int64_t top = static_cast<int64_t>(map[ty * TX + tx]) * (16 - wx) + static_cast<int64_t>(map[ty * TX + tx1]) * wx;
    const int64_t bottom = static_cast<int64_t>(map[ty1 * TX + tx]) * (16 - wx) + static_cast<int64_t>(map[ty1 * TX + tx1]) * wx;
    return (top * (16 - wy) + bottom * wy) / 256;
}

int Median(int *a, int n)
{
    std::nth_element(a, a + n / 2, a + n);
    return a[n / 2];
}

}  // namespace

bool PrepEvenLight(const uint16_t *luma, const int box[4], std::vector<uint16_t> *out)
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
    int tiles = 0;
    for (int ty = 0; ty < TY; ty++)
        for (int tx = 0; tx < TX; tx++) {
            uint16_t s[T * T / 4];
            int n = 0;
            for (int y = ty * T; y < std::min(ty * T + T, by1); y += 2)
                for (int x = tx * T; x < std::min(tx * T + T, bx1); x += 2)
                    if (y >= by0 && x >= bx0)
                        s[n++] = enc[luma[y * W + x] >> 4];
            if (8 * n < T * T)
                continue;
            for (int a = 1; a < n; a++)
                for (int b = a; b > 0 && s[b - 1] > s[b]; b--)
                    std::swap(s[b - 1], s[b]);
            const int k = ty * TX + tx;
            own_paper[k] = s[n * PAPER_SHARE / 100];
            own_spread[k] = own_paper[k] - s[n / 2];
            tiles++;
        }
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
    int lowest = 65535, highest = 0;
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
            lowest = std::min(lowest, paper[k]);
            highest = std::max(highest, paper[k]);
        }
    if (highest - lowest < VARIES || lowest >= PREP_PAPER_LEVEL || lowest < DIMMEST)
        return false;
    // Light falls off smoothly over a page: its paper drifts from tile to
    // tile (most neighbours differ a little), with hardly a step between
    // them. A screen's or a drawing's areas are each of one level, with
    // steps between them.
    int pairs = 0, drifts = 0, steps = 0;
    auto pair = [&](int a, int b) {
        if (paper[a] < 0 || paper[b] < 0)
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
    if (DRIFTING * drifts < pairs || STEPPED * steps > pairs)
        return false;

    // The paper's level and noise at each tile's centre, averaged over its
    // neighbours (a tile outside the picture takes the nearest inside), and
    // the level in linear light.
    const uint16_t *to_linear = PrepSRGBToLinearTable();
    std::vector<int> level(TILES), lin(TILES), reach(TILES);
    for (int ty = 0; ty < TY; ty++)
        for (int tx = 0; tx < TX; tx++) {
            int sum = 0, nsum = 0, n = 0;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    const int x = std::min(std::max(tx + dx, bx0 / T), (bx1 - 1) / T);
                    const int y = std::min(std::max(ty + dy, by0 / T), (by1 - 1) / T);
                    const int k = y * TX + x;
                    if (paper[k] < 0)
                        continue;
                    sum += paper[k];
                    nsum += noise[k];
                    n++;
                }
            const int p = n > 0 ? sum / n : 255 * STEP, a = p / STEP, f = p % STEP;
            level[ty * TX + tx] = p;
            reach[ty * TX + tx] = n > 0 ? nsum / n : NOISE_MIN;
            lin[ty * TX + tx] = a >= 255 ? 65535 : (to_linear[a] * (STEP - f) + to_linear[a + 1] * f) / STEP;
        }

    // Each pixel as paper, ink or neither, by the paper around it.
    enum : uint8_t { NONE, PAPER, INK, BETWEEN };
    std::vector<uint8_t> what(static_cast<size_t>(W) * H, NONE);
    for (int y = by0; y < by1; y++)
        for (int x = bx0; x < bx1; x++) {
            const int p = static_cast<int>(AtPixel(level, x, y)), d = static_cast<int>(AtPixel(reach, x, y));
            const int s = enc[luma[y * W + x] >> 4];
            what[y * W + x] = s >= p - d && s <= p + d ? PAPER : s <= p - MARK ? INK : BETWEEN;
        }
    // A page's tiles hold paper and ink, with the ink's edges beside it: hardly
    // any pixels lie between them away from the ink (a photo's shading and
    // texture do), and a quarter of each tile or more is paper.
    int page = 0;
    int64_t ink = 0, thin = 0, pixels = 0;
    std::vector<int> inked(TILES, 0);
    for (int ty = 0; ty < TY; ty++)
        for (int tx = 0; tx < TX; tx++) {
            if (paper[ty * TX + tx] < 0)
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
                        bool beside = false;
                        for (int dy = -2; dy <= 2 && !beside; dy++)
                            for (int dx = -2; dx <= 2 && !beside; dx++)
                                beside = inside(x + dx, y + dy) && what[(y + dy) * W + x + dx] == INK;
                        loose += !beside;
                    } else if (what[i] == INK) {
                        ink++;
                        inked[ty * TX + tx] = 1;
                        bool near = false;
                        for (int j = -STROKE; j <= STROKE && !near; j++)
                            near = (inside(x + j, y) && what[y * W + x + j] != INK) ||
                                   (inside(x, y + j) && what[(y + j) * W + x] != INK);
                        thin += near;
                    }
                }
            pixels += n;
            page += 20 * loose <= n && 4 * np >= n;
        }
    // Most tiles are the page's, it holds ink (text, not a blank sheet or a
    // smooth sky), and the ink is strokes.
    if (5 * page < 4 * tiles || 100 * ink < pixels || THICK * thin < (THICK - 1) * ink)
        return false;
    // And the dim paper is the page's: most of it has ink beside it. (A photo
    // printed on the page has no ink in it, and would have been taken for
    // paper of its own level and lit up white.)
    int dim = 0, dim_inked = 0;
    for (int ty = 0; ty < TY; ty++)
        for (int tx = 0; tx < TX; tx++) {
            if (paper[ty * TX + tx] < 0 || paper[ty * TX + tx] >= PREP_PAPER_LEVEL)
                continue;
            bool beside = false;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    const int x = tx + dx, y = ty + dy;
                    beside |= x >= 0 && y >= 0 && x < TX && y < TY && inked[y * TX + x];
                }
            dim++;
            dim_inked += beside;
        }
    if (3 * dim_inked < 2 * dim)
        return false;

    // Each pixel divided by the paper's level: the paper comes out white, the
    // ink as dark against it as it lies on the page.
    out->assign(luma, luma + static_cast<size_t>(W) * H);
    for (int y = by0; y < by1; y++)
        for (int x = bx0; x < bx1; x++) {
            const int i = y * W + x;
            const int64_t paper_lin = std::max<int64_t>(AtPixel(lin, x, y), 1);
            (*out)[i] = static_cast<uint16_t>(std::min<int64_t>(65535, static_cast<int64_t>(luma[i]) * 65535 / paper_lin));
        }
    return true;
}
