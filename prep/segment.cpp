// The region decision of the default rendering: which parts of the board are
// drawn with a few flat tones and sharp edges, and their local ink and paper.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "prep/prep_internal.h"

namespace {

enum {
    W = XES_WIDTH,
    H = XES_HEIGHT,
    T = PREP_TILE,
    TX = PREP_TILES_X,
    TY = PREP_TILES_Y,
    STEP = 16,  // an 8-bit sRGB step in the encoded values below
    // A window whose levels span less than this holds no edge: it is plain.
    EDGE_CONTRAST = 24 * STEP,
    // A plain window whose levels span at most this is exactly flat, as a
    // screen's background is; above it, it is noisy (a scanned page, a photo).
    EXACT_SPAN = STEP / 4,
    // Noisy plain windows count as paper or ink only this near white or black.
    PAPER_LEVEL = 215 * STEP,
    INK_LEVEL = 40 * STEP,
    // Plain tiles two tiles apart whose mean levels differ by more than this
    // (and less than an edge) lie on a gradient.
    DRIFT = 3 * STEP / 2,
    // Neighbouring tiles whose grounds differ by at most this lie on one
    // surface (noise of a scan included).
    GROUND_NOISE = 2 * STEP,
    // The middle half of a screen's or a print's ground lies within this.
    CLEAN_SPREAD = 2 * STEP,
    // Neighbouring tiles of a photo differ by at most this as its light
    // shades; a larger step is an edge between two areas.
    SHADING = 10 * STEP,
};

// The classes of a tile before its neighbours are heard.
enum TileKind : uint8_t {
    KIND_FLAT,     // an edge between a few flat levels, or an exactly flat area
    KIND_PAPER,    // a noisy plain area near white or black: flat if its neighbours are
    KIND_TONE,     // continuous tone
};

}  // namespace

const uint16_t *PrepLinearToSRGB16Table()
{
    struct Table {
        uint16_t v[4096];
        Table()
        {
            for (int k = 0; k < 4096; k++) {
                const double x = (k * 16 + 8) / 65535.0;
                v[k] = static_cast<uint16_t>(PrepSRGBEncode(std::min(x, 1.0)) * 255.0 * STEP + 0.5);
            }
            v[0] = 0;
            v[4095] = 255 * STEP;
        }
    };
    static const Table table;
    return table.v;
}

void PrepSegment(const uint16_t *luma, uint8_t *region, PrepLevels *levels)
{
    const uint16_t *enc = PrepLinearToSRGB16Table();
    std::vector<uint16_t> v(static_cast<size_t>(W) * H);
    for (int i = 0; i < W * H; i++)
        v[i] = enc[luma[i] >> 4];

    // Each pixel's 3 x 3 range of encoded levels, from separable minima and maxima.
    std::vector<uint16_t> rmin(static_cast<size_t>(W) * H), rmax(static_cast<size_t>(W) * H);
    for (int y = 0; y < H; y++) {
        const uint16_t *p = &v[static_cast<size_t>(y) * W];
        for (int x = 0; x < W; x++) {
            const int a = p[x > 0 ? x - 1 : x], b = p[x], c = p[x < W - 1 ? x + 1 : x];
            rmin[y * W + x] = static_cast<uint16_t>(std::min(a, std::min(b, c)));
            rmax[y * W + x] = static_cast<uint16_t>(std::max(a, std::max(b, c)));
        }
    }
    std::vector<uint16_t> range(static_cast<size_t>(W) * H);
    for (int y = 0; y < H; y++) {
        const int u = y > 0 ? y - 1 : y, d = y < H - 1 ? y + 1 : y;
        for (int x = 0; x < W; x++) {
            const int lo = std::min(rmin[u * W + x], std::min(rmin[y * W + x], rmin[d * W + x]));
            const int hi = std::max(rmax[u * W + x], std::max(rmax[y * W + x], rmax[d * W + x]));
            range[y * W + x] = static_cast<uint16_t>(hi - lo);
        }
    }

    // Each tile's extremes, encoded and linear.
    struct Tile {
        int vlo, vhi, llo, lhi;
    };
    std::vector<Tile> tile(TX * TY);
    for (int ty = 0; ty < TY; ty++)
        for (int tx = 0; tx < TX; tx++) {
            Tile t = {65535, 0, 65535, 0};
            for (int y = ty * T; y < std::min<int>(H, ty * T + T); y++)
                for (int x = tx * T; x < std::min<int>(W, tx * T + T); x++) {
                    const int i = y * W + x;
                    t.vlo = std::min<int>(t.vlo, v[i]);
                    t.vhi = std::max<int>(t.vhi, v[i]);
                    t.llo = std::min<int>(t.llo, luma[i]);
                    t.lhi = std::max<int>(t.lhi, luma[i]);
                }
            tile[ty * TX + tx] = t;
        }
    // The window of a tile: the tile and its eight neighbours.
    std::vector<Tile> win(TX * TY);
    for (int ty = 0; ty < TY; ty++)
        for (int tx = 0; tx < TX; tx++) {
            Tile w = {65535, 0, 65535, 0};
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    const int x = tx + dx, y = ty + dy;
                    if (x < 0 || y < 0 || x >= TX || y >= TY)
                        continue;
                    const Tile &t = tile[y * TX + x];
                    w.vlo = std::min(w.vlo, t.vlo);
                    w.vhi = std::max(w.vhi, t.vhi);
                    w.llo = std::min(w.llo, t.llo);
                    w.lhi = std::max(w.lhi, t.lhi);
                }
            win[ty * TX + tx] = w;
        }

    // What each tile holds. Where its window has an edge, its own pixels
    // are counted by where they lie between the window's extremes: near one
    // of the two levels, or between them on a sharp transition (text, lines,
    // a QR code's modules), or between them on a smooth slope (a photo's
    // shading, a gradient); a pixel of a third flat level (a panel's
    // outline) counts for neither. A plain tile is judged by its span and
    // level. Each tile's ground is the level most of it lies at: its mean
    // where it is plain, else the median of its larger side.
    std::vector<uint8_t> kind(TX * TY);
    std::vector<int32_t> mean(TX * TY), ground(TX * TY, -1);
    std::vector<uint8_t> plain(TX * TY);
    for (int ty = 0; ty < TY; ty++)
        for (int tx = 0; tx < TX; tx++) {
            const Tile &w = win[ty * TX + tx];
            const int c = w.vhi - w.vlo;
            int n = 0, nlo = 0, nhi = 0, soft = 0;
            int64_t sum = 0;
            uint16_t los[T * T], his[T * T];
            for (int y = ty * T; y < std::min<int>(H, ty * T + T); y++)
                for (int x = tx * T; x < std::min<int>(W, tx * T + T); x++) {
                    const int i = y * W + x, s = v[i];
                    n++;
                    sum += s;
                    if (5 * (s - w.vlo) <= c)
                        los[nlo++] = static_cast<uint16_t>(s);
                    else if (5 * (w.vhi - s) <= c)
                        his[nhi++] = static_cast<uint16_t>(s); else if (2 * range[i] < c && range[i] > STEP) {
                        soft++;
                    }
                }
            const int k = ty * TX + tx;
            mean[k] = static_cast<int32_t>(sum / n);
            plain[k] = c < EDGE_CONTRAST;
            const Tile &own = tile[k];
            if (own.vhi - own.vlo <= EXACT_SPAN) {
                kind[k] = KIND_FLAT;
                ground[k] = mean[k];
            } else if (c < EDGE_CONTRAST) {
                kind[k] = mean[k] >= PAPER_LEVEL || mean[k] <= INK_LEVEL ? KIND_PAPER : KIND_TONE;
                ground[k] = mean[k];
            } else {
                kind[k] = 5 * soft > n || 4 * (nlo + nhi) < n ? KIND_TONE : KIND_FLAT;
                const int side = std::max(nlo, nhi);
                if (4 * side >= n) {
                    // The median: an edge's partly covered pixels do not move
                    // it. A ground neither clean (its middle half within a
                    // couple of steps, as a screen's or a print's) nor near
                    // white (a scan's paper) is a photo's.
                    uint16_t *g = nhi >= nlo ? his : los;
                    std::nth_element(g, g + side / 2, g + side);
                    ground[k] = g[side / 2];
                    std::nth_element(g, g + side / 4, g + side / 2);
                    const int q1 = g[side / 4];
                    std::nth_element(g + side / 2, g + 3 * side / 4, g + side);
                    const int q3 = g[3 * side / 4];
                    const bool clean = q3 - q1 <= CLEAN_SPREAD;
                    if (!clean && ground[k] < PAPER_LEVEL)
                        kind[k] = KIND_TONE;
                }
            }
        }

    // A photo's surfaces shade from tile to tile; paper, ink and a screen's
    // areas keep their level. A tile whose ground differs a little (more than
    // noise, less than a step between two areas) from three neighbours or
    // more, and from more neighbours than it matches, is tone.
    std::vector<uint8_t> shaded(TX * TY, 0);
    for (int ty = 0; ty < TY; ty++)
        for (int tx = 0; tx < TX; tx++) {
            const int k = ty * TX + tx;
            if (ground[k] < 0 || kind[k] == KIND_TONE)
                continue;
            int same = 0, moved = 0;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    const int x = tx + dx, y = ty + dy;
                    if (!(dx || dy) || x < 0 || y < 0 || x >= TX || y >= TY || ground[y * TX + x] < 0)
                        continue;
                    const int d = std::abs(ground[y * TX + x] - ground[k]);
                    same += d <= GROUND_NOISE;
                    moved += d > GROUND_NOISE && d <= SHADING;
                }
            shaded[k] = moved >= 3 && moved > same;
        }
    for (int k = 0; k < TX * TY; k++)
        if (shaded[k])
            kind[k] = KIND_TONE;

    // A gradient: plain tiles whose means climb (or fall) steadily, tile
    // after tile, along a row or a column of tiles. A step between two flat
    // areas (a panel on a window) climbs once and is no gradient.
    auto climbs = [&](int tx, int ty, int dx, int dy) {
        int sign = 0, total = 0;
        for (int j = -2; j < 2; j++) {
            const int ax = tx + j * dx, ay = ty + j * dy, bx = ax + dx, by = ay + dy;
            if (ax < 0 || ay < 0 || bx >= TX || by >= TY)
                continue;
            const int a = ay * TX + ax, b = by * TX + bx;
            if (!plain[a] || !plain[b])
                return false;
            const int d = mean[b] - mean[a];
            if (4 * std::abs(d) < DRIFT || (sign != 0 && (d > 0) != (sign > 0)))
                return false;
            sign = d;
            total += std::abs(d);
        }
        return sign != 0 && total >= DRIFT;
    };
    for (int ty = 0; ty < TY; ty++)
        for (int tx = 0; tx < TX; tx++) {
            const int k = ty * TX + tx;
            if (plain[k] && kind[k] != KIND_TONE && (climbs(tx, ty, 1, 0) || climbs(tx, ty, 0, 1)))
                kind[k] = KIND_TONE;
        }

    // The neighbours' word. Noisy paper takes the side of the decided tiles
    // around it, a few tiles deep, and is flat where none has spoken (a blank
    // page); then a lone tile of one kind among the other takes theirs.
    auto count = [&](const std::vector<uint8_t> &of, int tx, int ty, int *nflat, int *ntone) {
        *nflat = *ntone = 0;
        for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++) {
                const int x = tx + dx, y = ty + dy;
                if ((dx || dy) && x >= 0 && y >= 0 && x < TX && y < TY) {
                    *nflat += of[y * TX + x] == KIND_FLAT;
                    *ntone += of[y * TX + x] == KIND_TONE;
                }
            }
    };
    for (int pass = 0; pass < 4; pass++) {
        std::vector<uint8_t> next = kind;
        for (int ty = 0; ty < TY; ty++)
            for (int tx = 0; tx < TX; tx++) {
                const int k = ty * TX + tx;
                int nflat, ntone;
                count(kind, tx, ty, &nflat, &ntone);
                if (kind[k] == KIND_PAPER && nflat + ntone > 0)
                    next[k] = nflat >= ntone ? KIND_FLAT : KIND_TONE;
            }
        kind.swap(next);
    }
    // Noisy areas that no decided tile reached: a blank page's paper is
    // flat, a photo's shadow is tone.
    for (int k = 0; k < TX * TY; k++)
        if (kind[k] == KIND_PAPER)
            kind[k] = mean[k] >= PAPER_LEVEL ? KIND_FLAT : KIND_TONE;
    std::vector<uint8_t> flat(TX * TY);
    for (int ty = 0; ty < TY; ty++)
        for (int tx = 0; tx < TX; tx++) {
            const int k = ty * TX + tx;
            int nflat, ntone;
            count(kind, tx, ty, &nflat, &ntone);
            if (kind[k] == KIND_TONE)
                flat[k] = ntone <= 1 && nflat >= 5;
            else
                flat[k] = ntone < 4;
        }

    // Levels: a tile with an edge in its window has its own; the others take
    // those of the nearest such tile, within three tiles.
    std::vector<int> owner(TX * TY, -1);
    for (int k = 0; k < TX * TY; k++)
        if (win[k].vhi - win[k].vlo >= EDGE_CONTRAST)
            owner[k] = k;
    for (int pass = 0; pass < 3; pass++) {
        std::vector<int> next = owner;
        for (int ty = 0; ty < TY; ty++)
            for (int tx = 0; tx < TX; tx++) {
                const int k = ty * TX + tx;
                if (owner[k] >= 0)
                    continue;
                int best = -1, bestc = -1;
                const int nx[4] = {tx - 1, tx + 1, tx, tx}, ny[4] = {ty, ty, ty - 1, ty + 1};
                for (int j = 0; j < 4; j++) {
                    if (nx[j] < 0 || ny[j] < 0 || nx[j] >= TX || ny[j] >= TY)
                        continue;
                    const int o = owner[ny[j] * TX + nx[j]];
                    if (o >= 0 && win[o].lhi - win[o].llo > bestc) {
                        best = o;
                        bestc = win[o].lhi - win[o].llo;
                    }
                }
                next[k] = best;
            }
        owner.swap(next);
    }
    for (int k = 0; k < TX * TY; k++) {
        levels->lo[k] = static_cast<uint16_t>(owner[k] >= 0 ? win[owner[k]].llo : 0);
        levels->hi[k] = static_cast<uint16_t>(owner[k] >= 0 ? win[owner[k]].lhi : 65535);
    }

    if (region == nullptr)
        return;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            region[y * W + x] = flat[(y / T) * TX + x / T] ? PREP_REGION_FLAT : PREP_REGION_TONE;
}
