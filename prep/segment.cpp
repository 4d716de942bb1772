// The region decision of the default rendering: which parts of the board are
// drawn with a few flat tones and sharp edges, and their local ink and paper.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "prep/prep_internal.h"

namespace {

enum {
    W = XES_WIDTH,
    H = XES_HEIGHT,
    T = PREP_TILE,
    TX = PREP_TILES_X,
    TY = PREP_TILES_Y,
    STEP = PREP_STEP,
    // A window whose levels span less than this holds no edge: it is plain.
    EDGE_CONTRAST = 100 * STEP,
    // A window whose levels span less than EDGE_CONTRAST but at least this,
    // on a screen's exactly flat area, may hold an edge of that area (white
    // text on a light grey button).
    TEXT_CONTRAST = PREP_TEXT_CONTRAST,
    // An exactly flat area from this level up is light (white text on it
    // lies closer to it than a sharp edge's contrast).
    LIGHT_AREA = 128 * STEP,
    // A window whose levels span at least this has levels of its own for the
    // crisp rendering (a faint edge of --dither none included).
    LEVEL_CONTRAST = PREP_LEVEL_CONTRAST,
    // A plain window whose levels span at most this is exactly flat, as a
    // screen's background is; above it, it is noisy (a scanned page, a photo).
    EXACT_SPAN = STEP / 4,
    // Noisy plain windows count as paper or ink only this near white or black.
    PAPER_LEVEL = PREP_PAPER_LEVEL,
    INK_LEVEL = 40 * STEP,
    // A screen's dark ground from this level up is a grey (a dark theme's),
    // not black, which a photo's clipped shadows are too.
    DARK_GREY = 8 * STEP,
    // Plain tiles whose mean levels climb by more than this over a few tiles
    // lie on a gradient.
    DRIFT = 3 * STEP / 2,
    // Neighbouring tiles whose grounds differ by at most this lie on one
    // surface (noise of a scan included).
    GROUND_NOISE = 2 * STEP,
    // The middle half of a screen's or a print's ground lies within this
    // (counted in whole steps).
    CLEAN_SPREAD = 2 * STEP,
    // A pixel whose 3 x 3 neighbourhood spans at most this (or a sixth of
    // its window's contrast) is calm.
    CALM = 2 * STEP,
    // Passes of the majority rule over the tiles' decisions.
    SMOOTHING = 3,
    // Neighbouring tiles of a photo differ by at most this as its light
    // shades; a larger step is an edge between two areas.
    SHADING = 10 * STEP,
    // An exactly flat tile beside levels this close to its own (but a whole
    // step or more away: less is the resampling's ripple beside an edge) is
    // a band of a posterised photo's shading, not a screen's area: a
    // screen's areas differ by more, or lie beside sharp edges.
    BAND_STEP = 4 * STEP,
    // Noisy paper and the flat tile beside it lie on one paper within this.
    PAPER_MATCH = 4 * STEP,
};

// The board's tiles, the size of each per-tile table.
constexpr size_t TILES = static_cast<size_t>(TX) * TY;

// The classes of a tile before its neighbours are heard.
enum TileKind : uint8_t {
    KIND_FLAT,     // an edge between a few flat levels, or an exactly flat area
    KIND_PAPER,    // a noisy plain area near white or black: flat if its neighbours are
    KIND_TONE,     // continuous tone
    KIND_MIDDLE,   // an exactly flat area of mid grey: as the area around it
    KIND_UNCLEAN,  // an edge on a ground spread over several levels: flat if
                   // neighbours show the same ground clean, else tone
};

// The board's flat areas (PrepLevels::area) from the encoded levels and
// their 3 x 3 ranges.
int FlatAreas(const std::vector<uint16_t> &v, const std::vector<uint16_t> &range, std::vector<int32_t> *area,
              std::vector<uint8_t> *calm)
{
    std::vector<int32_t> &a = *area;
    std::vector<uint8_t> &c = *calm;
    a.assign(static_cast<size_t>(W) * H, -1);
    c.resize(static_cast<size_t>(W) * H);
    for (int i = 0; i < W * H; i++)
        c[i] = range[i] <= CALM;
    int n = 0;
    std::vector<std::pair<int, int>> todo;  // a pixel, and how many uncalm pixels lead to it
    int next[4];
    for (int s = 0; s < W * H; s++) {
        if (!c[s] || a[s] >= 0)
            continue;
        a[s] = n;
        todo.emplace_back(s, 0);
        while (!todo.empty()) {
            const int i = todo.back().first, depth = todo.back().second;
            todo.pop_back();
            PrepBeside(i, next);
            for (const int j : next)
                if (j >= 0 && a[j] < 0 && std::abs(v[j] - v[i]) <= EXACT_SPAN) {
                    a[j] = n;
                    if (c[j])
                        todo.emplace_back(j, 0);
                    else if (depth < 2)
                        todo.emplace_back(j, depth + 1);
                }
        }
        n++;
    }
    return n;
}

}  // namespace

const uint16_t *PrepLinearToSRGB16Table()
{
    struct Table {
        uint16_t v[4096];
        Table()
        {
            for (int k = 0; k < 4096; k++) {
                const double x = (k * 16 + 8) / 65535.0;
                v[k] = static_cast<uint16_t>(std::floor(PrepSRGBEncode(std::min(x, 1.0)) * 255.0 * STEP + 0.5));
            }
            v[0] = 0;
            v[4095] = 255 * STEP;
        }
    };
    static const Table table;
    return table.v;
}

int PrepSRGBHalfLevel(int a, int b)
{
    const uint16_t *enc = PrepLinearToSRGB16Table(), *to_linear = PrepSRGBToLinearTable();
    const int m = (enc[a >> 4] + enc[b >> 4]) / 2, s = m / STEP, f = m % STEP;
    return s >= 255 ? 65535 : (to_linear[s] * (STEP - f) + to_linear[s + 1] * f) / STEP;
}

void PrepHistogramEnds(const uint32_t *hist, uint64_t n, int parts, int *lo, int *hi)
{
    uint64_t c = 0;
    *lo = 0;
    while (*lo < 4095 && (c += hist[*lo]) * parts <= n)
        ++*lo;
    c = 0;
    *hi = 4095;
    while (*hi > 0 && (c += hist[*hi]) * parts <= n)
        --*hi;
}

namespace {

// Calls visit(piece) for each piece of the w x h cells that `in` holds,
// joined along rows and columns (and the diagonals where `diagonals`): the
// cells' indices, the piece's first cell in scan order first.
template <typename In, typename Visit>
void ForEachPiece(int w, int h, bool diagonals, In in, Visit visit)
{
    std::vector<uint8_t> seen(static_cast<size_t>(w) * h, 0);
    std::vector<int> piece;
    for (int start = 0; start < w * h; start++) {
        if (seen[start] || !in(start))
            continue;
        piece.assign(1, start);
        seen[start] = 1;
        for (size_t q = 0; q < piece.size(); q++) {
            const int k = piece[q], x = k % w, y = k / w;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    const int xx = x + dx, yy = y + dy, n = yy * w + xx;
                    if ((dx == 0 && dy == 0) || (!diagonals && dx != 0 && dy != 0))
                        continue;
                    if (xx >= 0 && yy >= 0 && xx < w && yy < h && !seen[n] && in(n)) {
                        seen[n] = 1;
                        piece.push_back(n);
                    }
                }
        }
        visit(piece);
    }
}

// A shape of a grey of its own that holds nothing (a chart's bar, a
// legend's swatch): its grey is what it shows. Drawn solid by its side of
// half, as a third flat area is, a chart's light bars vanished into the
// paper and its legend with them; so it goes to the tone method, as one
// region, with the ripple at its edge. Its grey lies in the middle three
// fifths between the crisp pixels' ink and paper (the edges of its own tiles
// have the shape itself for their ink or paper). A third area that holds
// text or marks (a panel, a button, a header: pixels of other levels between
// its own along its rows) is a ground, and stays solid; so does one larger
// than an eighth of the board, as an empty panel's ground would be, and a
// band of a gradient.
void DitherShapes(const uint16_t *luma, const std::vector<uint16_t> &v, const PrepLevels &levels, uint8_t *region)
{
    const std::vector<int32_t> &area = levels.area;
    const std::vector<uint8_t> &calm = levels.calm;
    const int n = levels.areas;
    const std::vector<int32_t> &size = levels.area_size;
    std::vector<int32_t> votes(n, 0), thirds(n, 0);
    // The ink and paper of the crisp pixels other than the shapes' own (a
    // shape drawn crisp would be its own ink), past the stray one in a
    // thousand.
    auto candidate = [&](int a) { return size[a] >= 64 && size[a] <= W * H / 8; };
    std::vector<uint8_t> others(region, region + static_cast<size_t>(W) * H);
    for (int i = 0; i < W * H; i++)
        if (area[i] >= 0 && candidate(area[i]))
            others[i] = PREP_REGION_TONE;
    int lo, hi;
    PrepCrispEnds(luma, others.data(), &lo, &hi);
    for (int i = 0; i < W * H; i++) {
        const int a = area[i];
        if (a >= 0 && calm[i]) {
            votes[a]++;
            thirds[a] += 5 * (luma[i] - lo) > hi - lo && 5 * (hi - luma[i]) > hi - lo;
        }
    }
    std::vector<uint8_t> shape(n, 0);
    bool any = false;
    for (int a = 0; a < n; a++) {
        shape[a] = candidate(a) && 2 * thirds[a] > votes[a];
        any |= shape[a] != 0;
    }
    if (!any)
        return;
    std::vector<int32_t> holes;
    PrepAreaHoles(area, shape, &holes);
    // A shape has an edge: a band of a gradient lies a step or two from the
    // next band, three and five pixels out from most of its rim (a line
    // across a shape has the shape's own level beyond it, and the ripple
    // inside an outline the paper beyond that).
    std::vector<int32_t> rim(n, 0), soft(n, 0);
    auto near = [&](int i, int j) { return std::abs(v[j] - v[i]) > EXACT_SPAN && std::abs(v[j] - v[i]) <= 2 * STEP; };
    for (int y = 5; y < H - 5; y++)
        for (int x = 5; x < W - 5; x++) {
            const int i = y * W + x, a = area[i];
            if (a < 0 || !shape[a])
                continue;
            for (const int d : {1, -1, static_cast<int>(W), -static_cast<int>(W)})
                if (area[i + d] != a) {
                    rim[a]++;
                    soft[a] += near(i, i + 3 * d) && near(i, i + 5 * d);
                }
        }
    std::vector<uint8_t> mine(static_cast<size_t>(W) * H, 0);
    for (int a = 0; a < n; a++)
        shape[a] = shape[a] && 50 * holes[a] < size[a] && 4 * soft[a] <= rim[a];
    for (int i = 0; i < W * H; i++)
        if (area[i] >= 0 && shape[area[i]]) {
            mine[i] = 1;
            region[i] = PREP_REGION_TONE;
        }
    // And the uncalm pixels within GROW of it at its edge (the resampling's
    // ripple, which the crisp rendering drew as an outline in pieces), but
    // not a line beside it (its outline).
    enum { GROW = 2 };
    for (int pass = 0; pass < GROW; pass++) {
        std::vector<int> edge;
        for (int y = 1; y < H - 1; y++)
            for (int x = 1; x < W - 1; x++) {
                const int i = y * W + x;
                if (mine[i] || calm[i] || !(mine[i - 1] || mine[i + 1] || mine[i - W] || mine[i + W]))
                    continue;
                // An edge's pixel lies between its neighbours across the
                // edge, or its ripple a little beyond; a line's lies beyond
                // them by more.
                bool between = false;
                for (const int d : {1, static_cast<int>(W)}) {
                    const int p = v[i - d], q = v[i + d], ripple = std::max(6 * STEP, std::abs(p - q) / 6);
                    between |= std::abs(p - q) >= 2 * STEP && v[i] >= std::min(p, q) - ripple && v[i] <= std::max(p, q) + ripple;
                }
                if (between)
                    edge.push_back(i);
            }
        for (const int i : edge) {
            mine[i] = 1;
            region[i] = PREP_REGION_TONE;
        }
    }
}

// A screen's page reaches between the parts the tiles gave to the tone
// method (a strip of page between buttons and a gradient bar, narrower
// than a tile): its exactly flat near-white pixels, at the level of the
// page they join, go with the page, and so do the light pixels of the
// resampling's ripple within two pixels of them, and a pixel that lies
// between two such on its row or its column (an edge's partly covered
// row between the page and a button). Pure white is left as it is: the
// tone method draws it white, and a photo's clipped highlight is no
// page.
void ReachPage(const std::vector<uint16_t> &v, const std::vector<uint16_t> &range, uint8_t *region)
{
    std::vector<uint16_t> page(static_cast<size_t>(W) * H, 0);  // the page's level, where it reached
    std::vector<int> todo;
    int next[4];
    for (int i = 0; i < W * H; i++) {
        if (region[i] != PREP_REGION_FLAT || range[i] > EXACT_SPAN || v[i] < PAPER_LEVEL || v[i] >= 255 * STEP - STEP / 2)
            continue;
        PrepBeside(i, next);
        for (const int j : next)
            if (j >= 0 && region[j] == PREP_REGION_TONE) {
                page[i] = v[i];
                todo.push_back(i);
                break;
            }
    }
    while (!todo.empty()) {
        const int i = todo.back();
        todo.pop_back();
        PrepBeside(i, next);
        for (const int j : next)
            if (j >= 0 && region[j] == PREP_REGION_TONE && range[j] <= EXACT_SPAN && std::abs(v[j] - page[i]) <= EXACT_SPAN) {
                region[j] = PREP_REGION_FLAT;
                page[j] = page[i];
                todo.push_back(j);
            }
    }
    for (int pass = 0; pass < 2; pass++) {
        std::vector<int> ripple;
        for (int i = 0; i < W * H; i++) {
            if (region[i] != PREP_REGION_TONE || v[i] < PAPER_LEVEL)
                continue;
            PrepBeside(i, next);
            for (const int j : next)
                if (j >= 0 && page[j]) {
                    ripple.push_back(i);
                    break;
                }
        }
        for (const int i : ripple) {
            region[i] = PREP_REGION_FLAT;
            page[i] = v[i];
        }
    }
    std::vector<int> between;
    for (int y = 1; y < H - 1; y++)
        for (int x = 1; x < W - 1; x++) {
            const int i = y * W + x;
            if (region[i] != PREP_REGION_TONE)
                continue;
            for (const int d : {1, static_cast<int>(W)})
                if (region[i - d] == PREP_REGION_FLAT && region[i + d] == PREP_REGION_FLAT && (page[i - d] || page[i + d])) {
                    between.push_back(i);
                    break;
                }
        }
    for (const int i : between)
        region[i] = PREP_REGION_FLAT;
}

// One flat area, one method: an area of one level that the tiles split
// between the crisp rendering and the tone method (a pie chart's grey
// slice, crisp where its edge crosses a tile and dithered inside, with a
// solid patch at the seam) goes the way most of its calm pixels go.
void OneMethodPerArea(const PrepLevels &levels, uint8_t *region)
{
    const std::vector<int32_t> &area = levels.area;
    const std::vector<uint8_t> &calm = levels.calm;
    const int n = levels.areas;
    std::vector<int32_t> tone(n, 0), calms(n, 0);
    for (int i = 0; i < W * H; i++)
        if (area[i] >= 0 && calm[i]) {
            calms[area[i]]++;
            tone[area[i]] += region[i] == PREP_REGION_TONE;
        }
    for (int i = 0; i < W * H; i++)
        if (area[i] >= 0 && tone[area[i]] > 0 && tone[area[i]] < calms[area[i]])
            region[i] = 2 * tone[area[i]] > calms[area[i]] ? PREP_REGION_TONE : PREP_REGION_FLAT;
}

// A part of the tone method's no more than SLIVER pixels thick anywhere (no
// square of SLIVER + 1 fits inside it): the resampling's ripple along an
// edge between two screen areas close in grey (a dark panel on a darker
// page), which the tiles beside text took for texture, or a speck of a
// photo's rim that the rules above left. Dithered, it comes out as a dotted
// line or a few stray dots; it goes to the crisp rendering, as the areas on
// either side of it do. A photo or a gradient is thicker. (The shapes that
// go to the tone method whole, however thin, are decided after this.)
void KeepSliversCrisp(uint8_t *region)
{
    enum { SLIVER = 3, SIDE = SLIVER + 1 };
    // The tone as rows of bits, pixel x of a row in bit x % 64 of its word
    // x / 64 (the bits past the row's end clear).
    const int WORDS = (W + 63) / 64;
    std::vector<uint64_t> tone(static_cast<size_t>(WORDS) * H, 0), square(tone.size(), 0), thick(tone.size(), 0);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            tone[y * WORDS + x / 64] |= static_cast<uint64_t>(region[y * W + x] == PREP_REGION_TONE) << (x % 64);
    // A row's bits moved k pixels left (each pixel takes the one k to its
    // right) or right (the one k to its left), zeros coming in.
    auto from_right = [&](const uint64_t *row, int w, int k) {
        return (row[w] >> k) | (w + 1 < WORDS ? row[w + 1] << (64 - k) : 0);
    };
    auto from_left = [&](const uint64_t *row, int w, int k) {
        return (row[w] << k) | (w > 0 ? row[w - 1] >> (64 - k) : 0);
    };
    // The top left pixels of the SIDE x SIDE squares inside the tone, then
    // the pixels those squares cover: the thick part of the tone.
    for (int y = 0; y + SIDE <= H; y++)
        for (int w = 0; w < WORDS; w++) {
            uint64_t all = ~uint64_t{0};
            for (int j = 0; j < SIDE; j++) {
                const uint64_t *row = &tone[static_cast<size_t>(y + j) * WORDS];
                uint64_t r = row[w];
                for (int k = 1; k < SIDE; k++)
                    r &= from_right(row, w, k);
                all &= r;
            }
            square[y * WORDS + w] = all;
        }
    bool rest = false;  // tone outside the thick part
    for (int y = 0; y < H; y++)
        for (int w = 0; w < WORDS; w++) {
            uint64_t cover = 0;
            for (int j = 0; j < SIDE && j <= y; j++) {
                const uint64_t *row = &square[static_cast<size_t>(y - j) * WORDS];
                cover |= row[w];
                for (int k = 1; k < SIDE; k++)
                    cover |= from_left(row, w, k);
            }
            thick[y * WORDS + w] = cover;
            rest |= (tone[y * WORDS + w] & ~cover) != 0;
        }
    if (!rest)
        return;
    auto is_thick = [&](int i) { return (thick[(i / W) * WORDS + (i % W) / 64] >> ((i % W) % 64)) & 1; };
    // The rest of the tone, in pieces joined along the diagonals too: a piece
    // that touches the thick part belongs to it; one that does not is a
    // sliver.
    ForEachPiece(W, H, true, [&](int i) { return region[i] == PREP_REGION_TONE && !is_thick(i); },
                 [&](const std::vector<int> &piece) {
                     for (const int i : piece) {
                         const int x = i % W, y = i / W;
                         for (int dy = -1; dy <= 1; dy++)
                             for (int dx = -1; dx <= 1; dx++) {
                                 const int xx = x + dx, yy = y + dy;
                                 if (xx >= 0 && yy >= 0 && xx < W && yy < H && is_thick(yy * W + xx))
                                     return;
                             }
                     }
                     for (const int i : piece)
                         region[i] = PREP_REGION_FLAT;
                 });
}

}  // namespace

void PrepCrispEnds(const uint16_t *luma, const uint8_t *region, int *lo, int *hi)
{
    std::vector<uint32_t> hist(4096, 0);
    uint64_t crisp = 0;
    for (int i = 0; i < W * H; i++)
        if (!region || region[i] == PREP_REGION_FLAT) {
            hist[luma[i] >> 4]++;
            crisp++;
        }
    PrepHistogramEnds(hist.data(), crisp, 1000, lo, hi);
    *lo <<= 4;
    *hi <<= 4;
}

void PrepAreaSpans(const std::vector<int32_t> &area, const std::vector<uint8_t> &want,
                   const std::function<void(int, int, int, int, int)> &visit)
{
    const size_t n = want.size();
    std::vector<int32_t> seen(n, -1), first(n), last(n), count(n), touched;
    for (int y = 0; y < H; y++) {
        touched.clear();
        for (int x = 0; x < W; x++) {
            const int a = area[y * W + x];
            if (a < 0 || !want[a])
                continue;
            if (seen[a] != y) {
                seen[a] = y;
                first[a] = x;
                count[a] = 0;
                touched.push_back(a);
            }
            last[a] = x;
            count[a]++;
        }
        for (const int a : touched)
            visit(a, y, first[a], last[a], count[a]);
    }
}

void PrepAreaHoles(const std::vector<int32_t> &area, const std::vector<uint8_t> &want, std::vector<int32_t> *holes)
{
    holes->assign(want.size(), 0);
    PrepAreaSpans(area, want, [&](int a, int, int first, int last, int count) { (*holes)[a] += last - first + 1 - count; });
}

// The lowest and highest level of `len` pixels from pixel i on, `d` apart
// (1 along a row, W down a column).
void LineExtremes(const uint16_t *v, int i, int d, int len, int *lo, int *hi)
{
    *lo = 65535;
    *hi = 0;
    for (int j = 0; j < len; j++) {
        *lo = std::min<int>(*lo, v[i + j * d]);
        *hi = std::max<int>(*hi, v[i + j * d]);
    }
}

// The contrast of the strokes about pixel i of the encoded levels `v` to a
// screen's ground: to `lo` where the lightest pixel within two lies a text's
// contrast above it and the darkest at `lo` or below (the resampling's
// undershoot beside a light stroke) or, on a dark grey, nearer it than that
// pixel (the gaps between dense strokes, a row of "m"s, need not reach the
// ground; a photo's clipped shadow, black, is no such ground); else to `hi`
// (-1 for none) where the darkest pixel within two lies a text's contrast
// below it and the lightest at `hi` or above; else 0.
int StrokeContrast(const uint16_t *v, int i, int lo, int hi)
{
    const int x = i % W, y = i / W;
    int top = 0, bottom = 65535;
    for (int yy = std::max(0, y - 2); yy <= std::min(H - 1, y + 2); yy++)
        for (int xx = std::max(0, x - 2); xx <= std::min(W - 1, x + 2); xx++) {
            const int q = v[yy * W + xx];
            top = std::max(top, q);
            bottom = std::min(bottom, q);
        }
    if (top - lo >= TEXT_CONTRAST && (bottom <= lo + STEP || (lo >= DARK_GREY && 2 * (bottom - lo) <= top - lo)))
        return top - lo;
    return hi >= 0 && hi - bottom >= TEXT_CONTRAST && top >= hi - STEP ? hi - bottom : 0;
}

// Whether tile (tx, ty) lies across a straight edge between two flat areas,
// along its rows or its columns: each line of the tile flat along itself,
// the lines on two levels further apart than a photo shades between tiles
// (the resampling's ripple within a sixth of the step of them), and no more
// than two lines between (the edge's partly covered line).
bool StraightStep(const uint16_t *v, int tx, int ty)
{
    for (int across = 0; across < 2; across++) {
        // Rows (across 0) or columns (1) of the tile within the board.
        const int lines = std::min<int>(T, across ? W - tx * T : H - ty * T);
        const int length = std::min<int>(T, across ? H - ty * T : W - tx * T);
        int level[T], lo = 65535, hi = 0;
        bool flat = true;
        for (int a = 0; a < lines && flat; a++) {
            int mn, mx;
            LineExtremes(v, (ty * T + (across ? 0 : a)) * W + tx * T + (across ? a : 0), across ? W : 1, length, &mn, &mx);
            flat = mx - mn <= EXACT_SPAN;
            level[a] = (mn + mx) / 2;
            lo = std::min(lo, level[a]);
            hi = std::max(hi, level[a]);
        }
        if (!flat || hi - lo <= SHADING)
            continue;
        const int ripple = (hi - lo) / 6;
        int between = 0;
        for (int a = 0; a < lines; a++)
            between += level[a] > lo + ripple && level[a] < hi - ripple;
        if (between <= 2)
            return true;
    }
    return false;
}

void PrepSegment(const uint16_t *luma, bool reduced, uint8_t *region, PrepLevels *levels, int threads)
{
    const uint16_t *enc = PrepLinearToSRGB16Table();
    std::vector<uint16_t> &v = levels->srgb;
    levels->reduced = reduced;
    v.resize(static_cast<size_t>(W) * H);
    // The pixel passes below run on runs of rows (or of tile rows), each
    // writing its own rows only.
    threads = PrepPassThreads(threads);
    auto rows_of = [](int ty0, int ty1, int *y0, int *y1) {
        *y0 = ty0 * T;
        *y1 = std::min<int>(H, ty1 * T);
    };

    // Each pixel's 3 x 3 range of encoded levels, from separable minima and
    // maxima; and each tile's extremes, encoded and linear.
    struct Tile {
        int vlo, vhi, llo, lhi;
    };
    std::vector<Tile> tile(TILES);
    std::vector<uint16_t> rmin(static_cast<size_t>(W) * H), rmax(static_cast<size_t>(W) * H);
    PrepSplit(TY, threads, [&](int ty0, int ty1) {
        int y0, y1;
        rows_of(ty0, ty1, &y0, &y1);
        for (size_t i = static_cast<size_t>(y0) * W; i < static_cast<size_t>(y1) * W; i++)
            v[i] = enc[luma[i] >> 4];
        for (int y = y0; y < y1; y++) {
            const uint16_t *p = &v[static_cast<size_t>(y) * W];
            uint16_t *mn = &rmin[static_cast<size_t>(y) * W], *mx = &rmax[static_cast<size_t>(y) * W];
            mn[0] = std::min(p[0], p[1]);
            mx[0] = std::max(p[0], p[1]);
            for (int x = 1; x < W - 1; x++) {
                mn[x] = std::min(p[x - 1], std::min(p[x], p[x + 1]));
                mx[x] = std::max(p[x - 1], std::max(p[x], p[x + 1]));
            }
            mn[W - 1] = std::min(p[W - 2], p[W - 1]);
            mx[W - 1] = std::max(p[W - 2], p[W - 1]);
        }
        for (int ty = ty0; ty < ty1; ty++)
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
    });
    // The range; and the largest range within two pixels (first along the
    // rows, then down the columns): a pixel beside an edge takes the
    // resampling's ripple, which is no smooth shading.
    std::vector<uint16_t> range(static_cast<size_t>(W) * H), along(static_cast<size_t>(W) * H);
    PrepSplit(H, threads, [&](int y0, int y1) {
        for (int y = y0; y < y1; y++) {
            const size_t u = (y > 0 ? y - 1 : y) * static_cast<size_t>(W), c = y * static_cast<size_t>(W),
                         d = (y < H - 1 ? y + 1 : y) * static_cast<size_t>(W);
            uint16_t *r = &range[c];
            for (int x = 0; x < W; x++) {
                const uint16_t lo = std::min(rmin[u + x], std::min(rmin[c + x], rmin[d + x]));
                const uint16_t hi = std::max(rmax[u + x], std::max(rmax[c + x], rmax[d + x]));
                r[x] = static_cast<uint16_t>(hi - lo);
            }
            uint16_t *m = &along[c];
            for (int x = 0; x < W; x++) {
                if (x < 2 || x > W - 3) {
                    uint16_t e = 0;
                    for (int dx = -2; dx <= 2; dx++)
                        e = std::max(e, r[std::min(std::max(x + dx, 0), W - 1)]);
                    m[x] = e;
                } else {
                    m[x] = std::max(std::max(std::max(r[x - 2], r[x - 1]), std::max(r[x], r[x + 1])), r[x + 2]);
                }
            }
        }
    });
    // And each tile's exactly flat level, where an eighth of its pixels or
    // more lie still on one level (a screen's area, between strokes or
    // not), else -1.
    std::vector<uint16_t> near_edge(static_cast<size_t>(W) * H);
    std::vector<int32_t> still_level(TILES, -1);
    PrepSplit(TY, threads, [&](int ty0, int ty1) {
        int y0, y1;
        rows_of(ty0, ty1, &y0, &y1);
        for (int y = y0; y < y1; y++) {
            const uint16_t *row[5];
            for (int dy = -2; dy <= 2; dy++)
                row[dy + 2] = &along[static_cast<size_t>(std::min(std::max(y + dy, 0), H - 1)) * W];
            uint16_t *m = &near_edge[static_cast<size_t>(y) * W];
            for (int x = 0; x < W; x++)
                m[x] = std::max(std::max(std::max(row[0][x], row[1][x]), std::max(row[2][x], row[3][x])), row[4][x]);
        }
        for (int ty = ty0; ty < ty1; ty++)
            for (int tx = 0; tx < TX; tx++) {
                int n = 0, still = 0, lo = 65535, hi = 0;
                for (int y = ty * T; y < std::min<int>(H, ty * T + T); y++)
                    for (int x = tx * T; x < std::min<int>(W, tx * T + T); x++) {
                        const int i = y * W + x;
                        n++;
                        if (range[i] <= EXACT_SPAN) {
                            still++;
                            lo = std::min<int>(lo, v[i]);
                            hi = std::max<int>(hi, v[i]);
                        }
                    }
                if (8 * still >= n && hi - lo <= EXACT_SPAN)
                    still_level[ty * TX + tx] = (lo + hi) / 2;
            }
    });
    levels->areas = FlatAreas(v, range, &levels->area, &levels->calm);
    levels->area_size.assign(static_cast<size_t>(levels->areas), 0);
    for (int i = 0; i < W * H; i++)
        if (levels->area[i] >= 0)
            levels->area_size[levels->area[i]]++;

    // The window of a tile: the tile and its eight neighbours.
    std::vector<Tile> win(TILES);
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

    // A screen's area: a flat area of 256 pixels or more, no larger than an
    // eighth of the board (a button, a bar, a panel; not the page), with a
    // smooth outline (its border pixels at most half its size; an exactly
    // flat patch of a photo's sky is ragged, its border as long as its
    // size). Each tile's levels of such areas: the whole steps that four or
    // more of its still pixels of them lie on, up to AREA_LEVELS.
    const std::vector<int32_t> &area_size = levels->area_size;
    std::vector<int32_t> area_border(static_cast<size_t>(levels->areas), 0);
    for (int i = 0; i < W * H; i++) {
        const int a = levels->area[i];
        if (a < 0)
            continue;
        int next[4];
        PrepBeside(i, next);
        for (const int j : next)
            area_border[a] += j >= 0 && levels->area[j] != a;
    }
    auto screen_area = [&](int a) {
        return a >= 0 && area_size[a] >= 256 && area_size[a] <= W * H / 8 && 2 * area_border[a] <= area_size[a];
    };
    enum { AREA_LEVELS = 4 };
    std::vector<int32_t> area_level(TILES * AREA_LEVELS, -1);
    PrepSplit(TY, threads, [&](int ty0, int ty1) {
        for (int ty = ty0; ty < ty1; ty++)
            for (int tx = 0; tx < TX; tx++) {
                int bins[T * T], nb = 0;
                for (int y = ty * T; y < std::min<int>(H, ty * T + T); y++)
                    for (int x = tx * T; x < std::min<int>(W, tx * T + T); x++) {
                        const int i = y * W + x;
                        if (range[i] <= EXACT_SPAN && screen_area(levels->area[i]))
                            bins[nb++] = v[i] / STEP;
                    }
                std::sort(bins, bins + nb);
                int f = 0;
                for (int j = 0; j < nb && f < AREA_LEVELS;) {
                    int e = j;
                    while (e < nb && bins[e] == bins[j])
                        e++;
                    if (e - j >= 4)
                        area_level[(ty * TX + tx) * AREA_LEVELS + f++] = bins[j] * STEP + STEP / 2;
                    j = e;
                }
            }
    });

    // What each tile holds. Where its window has an edge, its own pixels
    // are counted by where they lie between the window's extremes: near one
    // of the two levels, or between them on a sharp transition (text, lines,
    // a QR code's modules), or between them on a smooth slope (a photo's
    // shading, a gradient); a pixel of a third flat level (a panel's
    // outline) counts for neither. A plain tile is judged by its span and
    // level. Each tile's ground is the level most of it lies at: its mean
    // where it is plain, else the median of its larger side.
    std::vector<uint8_t> kind(TILES);
    std::vector<uint8_t> edge_mean(TILES, 0);  // a plain tile's mean moved by an edge (below)
    std::vector<int32_t> paper_at(TILES, -1);  // noisy paper's level where an edge moves its mean (below)
    std::vector<int32_t> mean(TILES), ground(TILES, -1);
    std::vector<uint8_t> plain(TILES), clean_ground(TILES, 0);
    std::vector<int32_t> side_lo(TILES, 0), side_hi(TILES, 0);  // the extremes of that larger side
    std::vector<uint8_t> step(TILES, 0);   // a step between two screen areas (below)
    std::vector<uint8_t> rough(TILES, 0);  // a ground counted on too few calm pixels (small text's)
    // Each tile is classified on its own (it writes its own entries only).
    PrepSplit(TY, threads, [&](int ty0, int ty1) {
        for (int ty = ty0; ty < ty1; ty++)
            for (int tx = 0; tx < TX; tx++) {
                const Tile &w = win[ty * TX + tx];
                const int c = w.vhi - w.vlo;
                int n = 0, nlo = 0, nhi = 0, soft = 0, nstill = 0, still_lo = 65535, still_hi = 0;
                int64_t sum = 0;
                uint16_t los[T * T], his[T * T], lor[T * T], hir[T * T];
                int loi[T * T];  // the pixels of los
                // Within a step of the tile's exactly flat level: the partly
                // covered rows at the edge of a screen's area beside its still
                // part (a mid grey button on a dark page, its white label in the
                // window), no photo's texture; the label's tiles were dithered.
                const int own_still = still_level[ty * TX + tx];
                auto at_still = [&](int s) { return own_still >= 0 && std::abs(s - own_still) <= STEP; };
                // Within reach of the sharp step between two screen areas (the
                // lowest and the highest exactly flat level of this tile and
                // those around it, as far apart as an area and the text on it),
                // between them or a sixth of the step beyond (the resampling's
                // ripple): the edge of a mid grey button on a dark page, its white
                // label in the window (the step less than half the window's
                // contrast), no photo's texture; the label's tiles were dithered,
                // and the button's edge drawn as a dotted outline. (A drawing's
                // flat shapes a few tens of steps apart keep the rule of the
                // window's contrast.)
                int area_lo = 65535, area_hi = -1;
                for (int dy = -1; dy <= 1; dy++)
                    for (int dx = -1; dx <= 1; dx++) {
                        const int x = tx + dx, y = ty + dy;
                        if (x >= 0 && y >= 0 && x < TX && y < TY && still_level[y * TX + x] >= 0) {
                            area_lo = std::min(area_lo, still_level[y * TX + x]);
                            area_hi = std::max(area_hi, still_level[y * TX + x]);
                        }
                    }
                auto on_step = [&](int i, int s) {
                    const int rise = area_hi - area_lo, ripple = rise / 6;
                    return rise >= TEXT_CONTRAST && s > area_lo - ripple && s < area_hi + ripple && 2 * near_edge[i] >= rise;
                };
                // A pixel's edge is measured against the contrast it lies across:
                // between the levels of the screen's areas in the window nearest
                // it on either side (those beside it, within two pixels), or the
                // window's extremes. A label on a mid grey button whose window
                // reaches the page (the button's top a few rows into a tile) lies
                // across the button's level and its ink, less than half the
                // page's contrast to the ink; its strokes' edges were taken for a
                // photo's soft slope and the label dithered. A pixel at such a
                // level is the area's; one just past it (the resampling's
                // undershoot beside a light stroke, or overshoot beside a dark
                // one) lies across that level and the next beyond.
                int wl[9 * AREA_LEVELS], nwl = 0;
                for (int dy = -1; dy <= 1; dy++)
                    for (int dx = -1; dx <= 1; dx++) {
                        const int x = tx + dx, y = ty + dy;
                        if (x >= 0 && y >= 0 && x < TX && y < TY)
                            for (int j = 0; j < AREA_LEVELS; j++)
                                if (area_level[(y * TX + x) * AREA_LEVELS + j] >= 0)
                                    wl[nwl++] = area_level[(y * TX + x) * AREA_LEVELS + j];
                    }
                auto across = [&](int i, int s) {
                    if (nwl == 0)
                        return c;
                    auto beside = [&](int level) {
                        const int x = i % W, y = i / W;
                        for (int yy = std::max(0, y - 2); yy <= std::min(H - 1, y + 2); yy++)
                            for (int xx = std::max(0, x - 2); xx <= std::min(W - 1, x + 2); xx++)
                                if (std::abs(v[yy * W + xx] - level) <= STEP)
                                    return true;
                        return false;
                    };
                    // The nearest level above `level` (or the window's top), and below.
                    auto above = [&](int level) {
                        int up = w.vhi;
                        for (int j = 0; j < nwl; j++)
                            if (wl[j] > level + STEP)
                                up = std::min(up, wl[j]);
                        return up;
                    };
                    auto below = [&](int level) {
                        int down = w.vlo;
                        for (int j = 0; j < nwl; j++)
                            if (wl[j] < level - STEP)
                                down = std::max(down, wl[j]);
                        return down;
                    };
                    for (int j = 0; j < nwl; j++) {
                        const int level = wl[j];
                        if (s < level - STEP && s >= level - std::max(2 * STEP, (level - w.vlo) / 8)) {
                            const int rise = above(level) - level;
                            if (rise >= TEXT_CONTRAST)
                                return rise;
                        }
                        if (s > level + STEP && s <= level + std::max(2 * STEP, (w.vhi - level) / 8)) {
                            const int fall = level - below(level);
                            if (fall >= TEXT_CONTRAST)
                                return fall;
                        }
                    }
                    for (int j = 0; j < nwl; j++)
                        if (std::abs(s - wl[j]) <= STEP)
                            return 0;
                    int lo = w.vlo, hi = w.vhi;
                    for (int j = 0; j < nwl; j++) {
                        if (wl[j] < s - STEP && wl[j] > lo && beside(wl[j]))
                            lo = wl[j];
                        if (wl[j] > s + STEP && wl[j] < hi && beside(wl[j]))
                            hi = wl[j];
                    }
                    return hi - lo >= TEXT_CONTRAST ? hi - lo : c;
                };
                // The contrast of the strokes about a pixel to a screen's
                // ground (StrokeContrast; the lowest or the highest exactly
                // flat level of this tile and those around it), 0 for none.
                // Grey text beside white text on a dark theme (comments,
                // secondary labels) lies less than half the window's contrast
                // from its ground; measured against the window, its sharp edges
                // were taken for a photo's soft slope, its ground between the
                // strokes for a photo's shadow, and the words went to the tone
                // method, dotted.
                auto stroke_contrast = [&](int i) { return area_hi < 0 ? 0 : StrokeContrast(v.data(), i, area_lo, area_hi); };
                // Its edge spans half that contrast or more: a sharp edge.
                auto sharp_stroke = [&](int i) {
                    const int sc = stroke_contrast(i);
                    return sc > 0 && 2 * near_edge[i] >= sc;
                };
                for (int y = ty * T; y < std::min<int>(H, ty * T + T); y++)
                    for (int x = tx * T; x < std::min<int>(W, tx * T + T); x++) {
                        const int i = y * W + x, s = v[i];
                        n++;
                        sum += s;
                        // A calm pixel belongs to a flat area even away from the
                        // extremes (the resampling's ripple beside a bright line
                        // sets a dark window's lowest level): the nearer side's.
                        const bool calm = range[i] <= CALM;
                        if (range[i] <= EXACT_SPAN) {
                            nstill++;
                            still_lo = std::min(still_lo, s);
                            still_hi = std::max(still_hi, s);
                        }
                        if (5 * (s - w.vlo) <= c || (calm && 2 * s < w.vlo + w.vhi)) {
                            lor[nlo] = range[i];
                            loi[nlo] = i;
                            los[nlo++] = static_cast<uint16_t>(s);
                        } else if (5 * (w.vhi - s) <= c || calm) {
                            hir[nhi] = range[i];
                            his[nhi++] = static_cast<uint16_t>(s);
                        } else if (2 * near_edge[i] < c && range[i] > STEP && !at_still(s) && !on_step(i, s) &&
                                   2 * near_edge[i] < across(i, s) && !sharp_stroke(i)) {
                            soft++;
                        }
                    }
                const int k = ty * TX + tx;
                mean[k] = static_cast<int32_t>(sum / n);
                plain[k] = c < LEVEL_CONTRAST;
                const Tile &own = tile[k];
                // Whether a tile within two of this one holds a sharp edge of
                // its own (whose ripple may reach this tile's window). Beside a
                // mid grey, a faint edge will do: the ripple of white text on a
                // light grey (60 steps apart) reaches a step or two into the
                // bare tiles of its ground, which were taken for a posterised
                // photo's bands, and their tone spread over a whole page of such
                // text; black text on a dark grey likewise.
                const int beside = mean[k] > INK_LEVEL && mean[k] < PAPER_LEVEL ? TEXT_CONTRAST : EDGE_CONTRAST;
                bool edge_beside = false;
                for (int dy = -2; dy <= 2; dy++)
                    for (int dx = -2; dx <= 2; dx++) {
                        const int x = tx + dx, y = ty + dy;
                        if (x >= 0 && y >= 0 && x < TX && y < TY)
                            edge_beside |= tile[y * TX + x].vhi - tile[y * TX + x].vlo >= beside;
                    }
                // A screen's area within two tiles: an exactly flat level that
                // an eighth of a tile's pixels lie on, and a quarter of this
                // tile's near it; an eighth on a light area, where dense white
                // text (its strokes and their fringe) leaves little of its ground
                // showing. (A dark area's dim shapes, a drawing's, keep the
                // quarter.)
                bool text_edge = false;
                if (c >= TEXT_CONTRAST && own.vhi - own.vlo > EXACT_SPAN)
                    for (int dy = -2; dy <= 2 && !text_edge; dy++)
                        for (int dx = -2; dx <= 2 && !text_edge; dx++) {
                            const int x = tx + dx, y = ty + dy;
                            if (x < 0 || y < 0 || x >= TX || y >= TY)
                                continue;
                            const int f = still_level[y * TX + x];
                            if (f < 0 || f < own.vlo - GROUND_NOISE || f > own.vhi + GROUND_NOISE)
                                continue;
                            int near = 0;
                            for (int py = ty * T; py < std::min<int>(H, ty * T + T); py++)
                                for (int px = tx * T; px < std::min<int>(W, tx * T + T); px++)
                                    near += std::abs(v[py * W + px] - f) <= 2 * GROUND_NOISE;
                            text_edge = (f >= LIGHT_AREA ? 8 : 4) * near >= n;
                        }
                // Whether the levels a step or more from this exactly flat tile's
                // in its window lie only along straight lines of the window, a
                // row or a column across it at one level each: the resampling's
                // ripple beside a straight edge just outside the window (a
                // button's edge on a tile's boundary), not a band beside it.
                auto ripple_only = [&]() {
                    const int x0 = std::max(0, (tx - 1) * T), x1 = std::min<int>(W, (tx + 2) * T);
                    const int y0 = std::max(0, (ty - 1) * T), y1 = std::min<int>(H, (ty + 2) * T);
                    bool row_flat[3 * T] = {}, col_flat[3 * T] = {};
                    for (int y = y0; y < y1; y++) {
                        int mn, mx;
                        LineExtremes(v.data(), y * W + x0, 1, x1 - x0, &mn, &mx);
                        row_flat[y - y0] = mx - mn <= EXACT_SPAN;
                    }
                    for (int x = x0; x < x1; x++) {
                        int mn, mx;
                        LineExtremes(v.data(), y0 * W + x, W, y1 - y0, &mn, &mx);
                        col_flat[x - x0] = mx - mn <= EXACT_SPAN;
                    }
                    for (int y = y0; y < y1; y++)
                        for (int x = x0; x < x1; x++)
                            if (std::abs(v[y * W + x] - mean[k]) >= STEP && !row_flat[y - y0] && !col_flat[x - x0])
                                return false;
                    return true;
                };
                if (own.vhi - own.vlo <= EXACT_SPAN && (c < STEP || c > BAND_STEP || edge_beside || ripple_only())) {
                    // A mid grey area takes the side of what lies around it.
                    kind[k] = mean[k] >= PAPER_LEVEL || mean[k] <= INK_LEVEL ? KIND_FLAT : KIND_MIDDLE;
                    ground[k] = mean[k];
                    clean_ground[k] = 1;
                } else if (own.vhi - own.vlo <= EXACT_SPAN && c < EDGE_CONTRAST) {
                    kind[k] = mean[k] >= PAPER_LEVEL || mean[k] <= INK_LEVEL ? KIND_PAPER : KIND_TONE;
                    ground[k] = mean[k];
                } else if (c < EDGE_CONTRAST) {
                    // A faint edge (a stroke thinner than a pixel) has no one
                    // ground; a plain area's is its mean. A faint stroke across
                    // an exactly flat mid grey (most of the tile on one level, as
                    // a screen's area; a posterised photo's bands lie on two or
                    // more) takes the side of the area around it; so does text
                    // on such an area, whose strokes and ripple cover most of the
                    // tile, where a quarter of it lies near the level of the area
                    // beside it. Most of the tile: the pixels at the level of its
                    // still ones, which a line's ripple leaves at that level
                    // though not still.
                    int at_ground = 0;
                    if (nstill > 0 && still_hi - still_lo <= EXACT_SPAN)
                        for (int y = ty * T; y < std::min<int>(H, ty * T + T); y++)
                            for (int x = tx * T; x < std::min<int>(W, tx * T + T); x++)
                                at_ground += std::abs(v[y * W + x] - still_lo) <= EXACT_SPAN;
                    const bool one_ground = 2 * at_ground >= n || text_edge;
                    if (mean[k] >= PAPER_LEVEL || mean[k] <= INK_LEVEL)
                        kind[k] = KIND_PAPER;
                    else
                        kind[k] = one_ground ? KIND_MIDDLE : KIND_TONE;
                    ground[k] = c < LEVEL_CONTRAST ? mean[k] : -1;
                    // Most of the tile exactly flat and its mean off that level:
                    // the edge of another area crosses it (the top or bottom
                    // row of a dark button on a darker page), no photo's shading.
                    const bool moved = 2 * at_ground >= n && std::abs(mean[k] - still_lo) > GROUND_NOISE;
                    edge_mean[k] = c < LEVEL_CONTRAST && moved;
                    // Dark noisy paper of that kind, across a straight edge (a
                    // button's last row in the first row of a tile of the page
                    // below): its level is that of its flat part, not its mean,
                    // which the edge moves further from the page's level than
                    // noisy paper may lie from the paper it joins; with no
                    // decided tile at its mean, it went to the tone method, a
                    // dotted line along the button's foot. Likewise across
                    // grey text on a dark theme's ground (sRGB 128 on 30 at
                    // the board's size, less than a sharp edge's contrast):
                    // its words went to the tone method as a photo's shadow.
                    const bool faint_text = still_lo >= DARK_GREY && own.vhi - still_lo >= TEXT_CONTRAST;
                    if (kind[k] == KIND_PAPER && moved && (faint_text || StraightStep(v.data(), tx, ty)))
                        paper_at[k] = still_lo;
                    // A tile across the edge of a panel on a page of another
                    // dark grey (sRGB 50 on 32): all its still pixels on one of
                    // two levels, each an eighth of the tile or more, further
                    // apart than a photo shades between tiles. It is a step
                    // between two screen areas and takes the side of the areas
                    // around it; its mean, between the two, is no ground. (Taken
                    // for a photo's shading, and for a gradient's middle tile,
                    // the panel's edge went to the tone method, and its tone
                    // spread over the bare panel.)
                    if (nstill > 0 && still_hi - still_lo > SHADING) {
                        int at_lo = 0, at_hi = 0;
                        for (int y = ty * T; y < std::min<int>(H, ty * T + T); y++)
                            for (int x = tx * T; x < std::min<int>(W, tx * T + T); x++) {
                                const int i = y * W + x;
                                if (range[i] <= EXACT_SPAN) {
                                    at_lo += v[i] - still_lo <= EXACT_SPAN;
                                    at_hi += still_hi - v[i] <= EXACT_SPAN;
                                }
                            }
                        if (at_lo + at_hi == nstill && 8 * at_lo >= n && 8 * at_hi >= n) {
                            kind[k] = KIND_MIDDLE;
                            ground[k] = -1;
                            step[k] = 1;
                        }
                    }
                } else if (own.vhi - own.vlo < EDGE_CONTRAST && mean[k] >= PAPER_LEVEL) {
                    // Noisy paper beside an edge: its neighbours decide.
                    kind[k] = KIND_PAPER;
                } else {
                    // Pixels spread between the levels with no edge to explain
                    // them: a photo's texture, or a scan's noise on its paper.
                    if (5 * soft > n)
                        kind[k] = KIND_TONE;
                    else if (4 * (nlo + nhi) < n && mean[k] >= PAPER_LEVEL)
                        kind[k] = KIND_PAPER;
                    else if (4 * (nlo + nhi) < n) {
                        // Most pixels between the levels, beside edges: a photo's
                        // texture, or strokes whose ripple hides their ground.
                        kind[k] = KIND_UNCLEAN;
                        side_lo[k] = own.vlo;
                        side_hi[k] = own.vhi;
                    } else
                        kind[k] = KIND_FLAT;
                    // The larger side, or the one that a screen's exactly
                    // flat level of the window lies on, where only one does
                    // and a quarter of the tile is there: dense grey words
                    // on a dark theme (a row of "m"s) cover more of their
                    // tiles than the ground between them does.
                    const bool lo_still = area_hi >= 0 && 2 * area_lo < w.vlo + w.vhi;
                    const bool hi_still = area_hi >= 0 && 2 * area_hi > w.vlo + w.vhi;
                    bool upper = nhi >= nlo;
                    if (lo_still != hi_still && 4 * (lo_still ? nlo : nhi) >= n)
                        upper = hi_still;
                    const int side = upper ? nhi : nlo;
                    if (4 * side >= n) {
                        // The median: an edge's partly covered pixels do not move
                        // it. A ground neither clean (its middle half within a
                        // couple of steps, as a screen's or a print's) nor near
                        // white (a scan's paper) is a photo's.
                        const uint16_t *g = upper ? his : los;
                        const uint16_t *gr = upper ? hir : lor;
                        // The calm pixels alone, where there are enough: the
                        // resampling's ripple beside an edge is no photo's shading.
                        const int still = CALM;
                        int calm = 0;
                        for (int j = 0; j < side; j++)
                            calm += gr[j] <= still;
                        const bool use_calm = 4 * calm >= side;
                        const int m = use_calm ? calm : side;
                        int count[256] = {0}, first = 255, last = 0;
                        for (int j = 0; j < side; j++) {
                            if (use_calm && gr[j] > still)
                                continue;
                            const int b = g[j] / STEP;
                            count[b]++;
                            first = std::min(first, b);
                            last = std::max(last, b);
                        }
                        // The levels (in whole steps) below which a quarter, a half
                        // and three quarters of those pixels lie.
                        int q[3] = {-1, -1, -1}, seen = 0;
                        for (int b = first; b <= last; b++) {
                            seen += count[b];
                            for (int j = 0; j < 3; j++)
                                if (q[j] < 0 && 4 * seen > (j + 1) * m)
                                    q[j] = b;
                        }
                        ground[k] = q[1] * STEP + STEP / 2;
                        const int q1 = q[0] * STEP, q3 = q[2] * STEP;
                        // Too few calm pixels (small text, its ground cut up by
                        // strokes): clean where a third of them sit on one level
                        // (three quarters for a dark level: a shadow of a photo
                        // spreads more), as a screen's ground does.
                        int mode = 0;
                        for (int b = first; b <= last; b++)
                            mode = std::max(mode, count[b]);
                        // A dark level's mode is counted away from sharp edges
                        // (where a quarter of the pixels or more lie there): the
                        // partly covered fringe of a thin light line across
                        // black is no shadow's spread.
                        int dmode = mode, dm = m;
                        bool strokes_clean = false;
                        if (!use_calm && ground[k] <= INK_LEVEL) {
                            int dcount[256] = {0}, away = 0, amode = 0;
                            // Nor beside a grey stroke (its partly covered
                            // edge and the resampling's undershoot, closer to
                            // the ground than half the window's contrast):
                            // where the pixels away from strokes, eight or
                            // more, lie three quarters on one level, that
                            // ground is clean.
                            int gcount[256] = {0}, clear = 0, gmode = 0;
                            for (int j = 0; j < side; j++)
                                if (2 * gr[j] < c) {
                                    dcount[g[j] / STEP]++;
                                    away++;
                                    if (g == los && stroke_contrast(loi[j]) == 0) {
                                        gcount[g[j] / STEP]++;
                                        clear++;
                                    }
                                }
                            for (int b = first; b <= last; b++) {
                                amode = std::max(amode, dcount[b]);
                                gmode = std::max(gmode, gcount[b]);
                            }
                            const bool grey_strokes = clear >= 8 && clear < away && 4 * gmode >= 3 * clear;
                            if (4 * away >= m && (4 * amode >= 3 * away || !grey_strokes)) {
                                dmode = amode;
                                dm = away;
                            } else {
                                strokes_clean = grey_strokes;
                            }
                        }
                        const bool clean = use_calm ? q3 - q1 <= CLEAN_SPREAD
                                                    : strokes_clean || (3 * mode >= m && (ground[k] > INK_LEVEL || 4 * dmode >= 3 * dm));
                        if (use_calm && clean && kind[k] == KIND_FLAT)
                            clean_ground[k] = 1;
                        rough[k] = !use_calm;
                        side_lo[k] = first * STEP;
                        side_hi[k] = last * STEP + STEP - 1;
                        if (!clean && ground[k] < PAPER_LEVEL)
                            kind[k] = kind[k] == KIND_FLAT ? KIND_UNCLEAN : KIND_TONE;
                    }
                }
                // A tile across a straight edge of a screen's area is a step
                // between two areas too (as a panel's edge is, above) where one
                // side lies too near the edge to be still, whatever its window
                // holds: a button of sRGB 70 on a page of 33, its edge three or
                // five rows into the tile (the resampling's ripple leaves none of
                // the page's rows exactly flat), its label in the window or not.
                // Taken for texture, such tiles went to the tone method with the
                // bare button between.
                if ((kind[k] == KIND_TONE || kind[k] == KIND_UNCLEAN) && !step[k] && StraightStep(v.data(), tx, ty)) {
                    kind[k] = KIND_MIDDLE;
                    ground[k] = -1;
                    step[k] = 1;
                }
            }
    });

    // Small text cuts a screen's ground up so that few pixels between the
    // strokes are calm, and the resampling's ripple spreads it over several
    // levels. Where two tiles beside it lie on a clean ground at a level
    // within its own range, the tile lies on that ground too; and so on
    // across a block of text, from the clean tiles about it.
    // On a dark ground, a bright stroke's undershoot in linear light pulls
    // the ground beside it down, to black where it clips, so that small
    // light text's ground spreads far below its level: the tile lies on a
    // dark clean ground beside it when its pixels off that level are the
    // strokes and their fringe (below it, within two pixels of a sharp
    // edge; above it, beside one), and hardly any lie elsewhere, as a
    // photo's shadows and highlights do. The same test serves on a dark
    // grey panel (below sRGB 128) whose text's undershoot pulled the tile's
    // ground further below the panel's than a photo shades between tiles (a
    // row of "1"s came out dotted).
    auto on_dark_ground = [&](int k, int g) {
        const int tx = k % TX, ty = k / TX, c = win[k].vhi - win[k].vlo;
        int n = 0, off = 0;
        for (int y = ty * T; y < std::min<int>(H, ty * T + T); y++)
            for (int x = tx * T; x < std::min<int>(W, tx * T + T); x++) {
                const int i = y * W + x, s = v[i];
                n++;
                // Measured against the contrast of the strokes it lies
                // among, where they are fainter than the window's.
                auto edge = [&](int span) {
                    if (2 * span >= c)
                        return true;
                    const int sc = StrokeContrast(v.data(), i, g, -1);
                    return sc > 0 && 2 * span >= sc;
                };
                off += s < g - GROUND_NOISE ? !edge(near_edge[i]) : s > g + GROUND_NOISE && !edge(range[i]);
            }
        return 8 * off <= n;
    };
    // Whether level g is an exactly flat level of tile k or one beside it.
    auto at_screen_level = [&](int k, int g) {
        const int tx = k % TX, ty = k / TX;
        for (int sy = std::max(0, ty - 1); sy <= std::min(TY - 1, ty + 1); sy++)
            for (int sx = std::max(0, tx - 1); sx <= std::min(TX - 1, tx + 1); sx++)
                if (still_level[sy * TX + sx] >= 0 && std::abs(still_level[sy * TX + sx] - g) <= STEP)
                    return true;
        return false;
    };
    for (bool changed = true; changed;) {
        changed = false;
        for (int ty = 0; ty < TY; ty++)
            for (int tx = 0; tx < TX; tx++) {
                const int k = ty * TX + tx;
                if (kind[k] != KIND_UNCLEAN)
                    continue;
                int same = 0, level = 0;
                bool dark_screen = false;
                for (int dy = -1; dy <= 1; dy++)
                    for (int dx = -1; dx <= 1; dx++) {
                        const int x = tx + dx, y = ty + dy;
                        if (x < 0 || y < 0 || x >= TX || y >= TY)
                            continue;
                        const int n = y * TX + x, g = ground[n];
                        if (!clean_ground[n])
                            continue;
                        const bool within = g >= side_lo[k] - GROUND_NOISE && g <= side_hi[k] + GROUND_NOISE;
                        const bool near = ground[k] < 0 || std::abs(g - ground[k]) <= 2 * SHADING;
                        const bool dark = g < LIGHT_AREA && on_dark_ground(k, g);
                        // Small light text at 3x on a mid grey (a saturated
                        // blue): the undershoot pulls every ground pixel of
                        // the line's tiles below the clean ground between the
                        // lines, out of the tile's range, or the strokes
                        // outnumber the ground and give the tile its range;
                        // the strokes' test holds for it all the same. (Not
                        // for a tile whose ground lies far below the level
                        // beside it, a dark part of a photo by a grey one,
                        // unless the ground's lightest pixels reach within a
                        // photo's shading of that level: small light glyphs
                        // at 3x on a dark grey button, sRGB 55 on 33, their
                        // undershoot pulling the ground's median 25 steps
                        // below the button's.)
                        const bool reach = side_hi[k] + SHADING >= g;
                        // A dark theme's ground (sRGB 30, below the ink's
                        // level) counts where it is a screen's, exactly
                        // flat in a tile about this one: dense grey words on
                        // it ("pddp") leave the tile's lower side all
                        // undershoot, below it.
                        const bool screen = dark && at_screen_level(k, g);
                        if (dark ? within || ((g > INK_LEVEL || screen) && (near || reach || side_lo[k] > g))
                                 : within && near && g > INK_LEVEL) {
                            same++;
                            level += g;
                            dark_screen = screen && g >= DARK_GREY;
                        }
                    }
                // On a dark theme's ground (a screen's exactly flat dark
                // grey), one such tile will do where two flat tiles beside
                // this one lie on that ground, though not clean enough to
                // lend it (small text's own, its ground cut up): the middle
                // of a long line of dense grey words, whose tiles on either
                // side are text too, is reached from the line's ends.
                int flat = 0;
                if (same == 1 && dark_screen)
                    for (int dy = -1; dy <= 1; dy++)
                        for (int dx = -1; dx <= 1; dx++) {
                            const int x = tx + dx, y = ty + dy;
                            if (x < 0 || y < 0 || x >= TX || y >= TY)
                                continue;
                            const int n = y * TX + x;
                            flat += kind[n] == KIND_FLAT && !clean_ground[n] && ground[n] >= 0 &&
                                    std::abs(ground[n] - level) <= GROUND_NOISE;
                        }
                if (same >= 2 || flat >= 2) {
                    kind[k] = KIND_FLAT;
                    ground[k] = level / same;
                    clean_ground[k] = 1;
                    changed = true;
                }
            }
    }
    for (int k = 0; k < TX * TY; k++)
        if (kind[k] == KIND_UNCLEAN)
            kind[k] = KIND_TONE;
    const std::vector<uint8_t> first_kind = kind;

    // Small light text on a dark grey panel whose ground the undershoot
    // pulled a few steps below the panel's, though clean enough to pass,
    // was taken for a photo's shading against the panel's bare tiles: the
    // tile lies on the clean dark ground beside it whose level explains its
    // pixels (on_dark_ground), and takes that level.
    {
        std::vector<int32_t> fixed = ground;
        for (int ty = 0; ty < TY; ty++)
            for (int tx = 0; tx < TX; tx++) {
                const int k = ty * TX + tx;
                if (!rough[k] || kind[k] != KIND_FLAT || ground[k] < 0 || ground[k] >= LIGHT_AREA)
                    continue;
                for (int dy = -1; dy <= 1 && fixed[k] == ground[k]; dy++)
                    for (int dx = -1; dx <= 1; dx++) {
                        const int x = tx + dx, y = ty + dy;
                        if (!(dx || dy) || x < 0 || y < 0 || x >= TX || y >= TY)
                            continue;
                        const int n = y * TX + x, g = ground[n];
                        if (clean_ground[n] && !rough[n] && g > ground[k] && g < LIGHT_AREA && on_dark_ground(k, g)) {
                            fixed[k] = g;
                            break;
                        }
                    }
            }
        ground.swap(fixed);
    }

    // A photo's surfaces shade from tile to tile; paper, ink and a screen's
    // areas keep their level. A tile whose ground differs a little (more than
    // noise, less than a step between two areas) from three neighbours or
    // more, and from more neighbours than it matches, is tone. A ground near
    // white is left to the rules below: a scanned page's paper wanders more
    // than a few steps from tile to tile under its noise. Nor does a tile
    // whose mean an edge moved (edge_mean) count as a neighbour: a page's
    // bare tiles between two rows of dark buttons, each button's edge a row
    // into the tiles above and below, were taken for shading and went to the
    // tone method, the buttons' edges beside them dotted.
    std::vector<uint8_t> shaded(TILES, 0);
    for (int ty = 0; ty < TY; ty++)
        for (int tx = 0; tx < TX; tx++) {
            const int k = ty * TX + tx;
            if (ground[k] < 0 || kind[k] == KIND_TONE || ground[k] >= PAPER_LEVEL || edge_mean[k])
                continue;
            int same = 0, moved = 0;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    const int x = tx + dx, y = ty + dy;
                    if (!(dx || dy) || x < 0 || y < 0 || x >= TX || y >= TY || ground[y * TX + x] < 0 ||
                        edge_mean[y * TX + x])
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

    // A gradient: plain tiles whose means climb (or fall) over five tiles in
    // a row or a column, never turning back, in more than one step. A step
    // between two flat areas (a panel on a window) is no gradient, nor is a
    // tile across such a step, whose mean lies half way.
    auto climbs = [&](int tx, int ty, int dx, int dy) {
        int d[4], n = 0, total = 0, largest = 0;
        for (int j = -2; j < 2; j++) {
            const int ax = tx + j * dx, ay = ty + j * dy, bx = ax + dx, by = ay + dy;
            if (ax < 0 || ay < 0 || bx >= TX || by >= TY)
                continue;
            const int a = ay * TX + ax, b = by * TX + bx;
            if (!plain[a] || !plain[b] || step[a] || step[b])
                return false;
            d[n] = mean[b] - mean[a];
            total += d[n++];
        }
        if (n < 3 || std::abs(total) < DRIFT)
            return false;
        for (int j = 0; j < n; j++) {
            const int along = total > 0 ? d[j] : -d[j];
            if (along < -DRIFT / 8)
                return false;  // turns back
            largest = std::max(largest, along);
        }
        return 2 * largest <= std::abs(total);  // not one step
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
    // The flat neighbours of a noisy paper tile whose ground is its level
    // (its mean, or the level of its flat part beside a straight edge).
    auto same_paper = [&](int tx, int ty) {
        const int k = ty * TX + tx, level = paper_at[k] >= 0 ? paper_at[k] : mean[k];
        int nsame = 0;
        for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++) {
                const int x = tx + dx, y = ty + dy;
                if ((dx || dy) && x >= 0 && y >= 0 && x < TX && y < TY) {
                    const int n = y * TX + x;
                    nsame += kind[n] == KIND_FLAT && ground[n] >= 0 && std::abs(ground[n] - level) <= PAPER_MATCH;
                }
            }
        return nsame;
    };
    // A mid grey area is taken over by what reaches it, however far.
    for (int pass = 0; pass < 4 || pass < TX; pass++) {
        std::vector<uint8_t> next = kind;
        std::vector<int32_t> next_ground = ground;
        bool changed = false;
        for (int ty = 0; ty < TY; ty++)
            for (int tx = 0; tx < TX; tx++) {
                const int k = ty * TX + tx;
                if (kind[k] != KIND_PAPER && kind[k] != KIND_MIDDLE)
                    continue;
                if (kind[k] == KIND_PAPER && pass >= 4)
                    continue;
                int nflat, ntone;
                count(kind, tx, ty, &nflat, &ntone);
                if (kind[k] == KIND_MIDDLE) {
                    // Mid grey beside a photo is the photo's.
                    if (ntone >= 3 && ntone >= nflat)
                        next[k] = KIND_TONE;
                    else if (nflat >= 3 && nflat > ntone)
                        next[k] = KIND_FLAT;
                } else {
                    // Noisy paper is flat beside ink or paper at its own
                    // level; beside a screen's area of another level and a
                    // photo, it is the photo's highlight. Where its level is
                    // that of its flat part, it is then a ground for the
                    // noisy paper beside it in turn: a long grey word's
                    // tiles on a dark theme's ground are reached from the
                    // word's ends.
                    const int nflat_here = same_paper(tx, ty);
                    if (nflat_here > 0 && nflat_here >= ntone) {
                        next[k] = KIND_FLAT;
                        if (paper_at[k] >= 0)
                            next_ground[k] = paper_at[k];
                    } else if (ntone >= 3 && ntone > nflat_here)
                        next[k] = KIND_TONE;
                }
                changed |= next[k] != kind[k];
            }
        kind.swap(next);
        ground.swap(next_ground);
        if (!changed && pass >= 4)
            break;
    }
    for (int k = 0; k < TX * TY; k++)
        if (kind[k] == KIND_MIDDLE)
            kind[k] = KIND_FLAT;
    // Noisy areas that no decided tile reached: a blank page's paper is
    // flat, a photo's shadow is tone, and so is a highlight beside its photo
    // with no paper of its level beside it.
    {
        std::vector<uint8_t> next = kind;
        for (int ty = 0; ty < TY; ty++)
            for (int tx = 0; tx < TX; tx++) {
                const int k = ty * TX + tx;
                if (kind[k] != KIND_PAPER)
                    continue;
                int nflat, ntone;
                count(kind, tx, ty, &nflat, &ntone);
                next[k] = mean[k] < PAPER_LEVEL || (ntone >= 3 && same_paper(tx, ty) == 0) ? KIND_TONE : KIND_FLAT;
            }
        kind.swap(next);
    }
    // Then, a few times over, a tile takes the side of a clear majority of
    // its neighbours: holes in a photo close, lone tiles in text open.
    for (int pass = 0; pass < SMOOTHING; pass++) {
        std::vector<uint8_t> next = kind;
        for (int ty = 0; ty < TY; ty++)
            for (int tx = 0; tx < TX; tx++) {
                const int k = ty * TX + tx;
                int nflat, ntone;
                count(kind, tx, ty, &nflat, &ntone);
                if (kind[k] == KIND_TONE && ntone <= 1 && nflat >= 5)
                    next[k] = KIND_FLAT;
                else if (kind[k] == KIND_FLAT && ntone >= 4)
                    next[k] = KIND_TONE;
            }
        kind.swap(next);
    }
    // A flat piece that photo tiles close in on every side, away from the
    // board's edges, made of noisy plain tiles alone with no edge inside it,
    // is no page and no screen: it is a pale (or deep) area of the photo,
    // a sun in a sky, and goes with the photo.
    ForEachPiece(TX, TY, false, [&](int k) { return kind[k] == KIND_FLAT; }, [&](const std::vector<int> &piece) {
        for (const int k : piece) {
            const int tx = k % TX, ty = k / TX;
            if (first_kind[k] != KIND_PAPER || tile[k].vhi - tile[k].vlo >= EDGE_CONTRAST || tx == 0 || ty == 0 ||
                tx == TX - 1 || ty == TY - 1)
                return;
        }
        for (const int k : piece)
            kind[k] = KIND_TONE;
    });
    // Noisy paper that a photo printed on the page took as its highlight
    // (the photo's tone reaching out a few tiles over the paper around it)
    // is paper after all where it joins the page's paper at its level: the
    // page reaches back over plain noisy tiles within PAPER_MATCH of the
    // level of the paper it comes from, however far.
    {
        std::vector<int32_t> paper(TILES, -1);  // the page's paper level, where it reached
        for (int k = 0; k < TX * TY; k++)
            if (kind[k] == KIND_FLAT) {
                // Noisy paper beside text has no ground of its own: its mean.
                const int g = ground[k] >= 0 ? ground[k] : (first_kind[k] == KIND_PAPER ? mean[k] : -1);
                if (g >= PAPER_LEVEL)
                    paper[k] = g;
            }
        for (bool changed = true; changed;) {
            changed = false;
            std::vector<int32_t> next = paper;
            for (int ty = 0; ty < TY; ty++)
                for (int tx = 0; tx < TX; tx++) {
                    const int k = ty * TX + tx;
                    if (kind[k] != KIND_TONE || first_kind[k] != KIND_PAPER)
                        continue;
                    for (int dy = -1; dy <= 1 && next[k] < 0; dy++)
                        for (int dx = -1; dx <= 1; dx++) {
                            const int x = tx + dx, y = ty + dy;
                            if (x < 0 || y < 0 || x >= TX || y >= TY)
                                continue;
                            const int g = paper[y * TX + x];
                            if (g >= 0 && std::abs(g - mean[k]) <= PAPER_MATCH) {
                                next[k] = g;
                                kind[k] = KIND_FLAT;
                                changed = true;
                                break;
                            }
                        }
                }
            paper.swap(next);
        }
    }
    std::vector<uint8_t> flat(TILES);
    for (int k = 0; k < TX * TY; k++)
        flat[k] = kind[k] == KIND_FLAT;

    // Levels: a tile with an edge in its window has its own; the others take
    // those of the nearest such tile, within three tiles. An edge between two
    // levels near white is paper against paper and holds no ink (a
    // photographed page's edge on the white margin around it, a light grey
    // panel on a white page): its darker side taken for the ink came out in
    // black blotches along the page's edge, and a bare light panel black.
    std::vector<int> owner(TILES, -1);
    for (int k = 0; k < TX * TY; k++)
        if (win[k].vhi - win[k].vlo >= LEVEL_CONTRAST && win[k].vlo < PAPER_LEVEL)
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
        levels->edged[k] = owner[k] >= 0;
        // The edge between them (PrepEdgeLevel), by the side the ground lies on.
        const int o = owner[k], lo = levels->lo[k], hi = levels->hi[k];
        bool dark_ground = false;
        if (o >= 0) {
            // The ground is the side most of the window lies on.
            int64_t sum = 0;
            int n = 0;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    const int x = o % TX + dx, y = o / TX + dy;
                    if (x >= 0 && y >= 0 && x < TX && y < TY) {
                        sum += mean[y * TX + x];
                        n++;
                    }
                }
            dark_ground = 2 * sum < static_cast<int64_t>(n) * (win[o].vlo + win[o].vhi);
        }
        levels->cut[k] = static_cast<uint16_t>(PrepEdgeLevel(lo, hi, dark_ground, reduced));
        // A picture at the board's size (or enlarged) was anti-aliased in
        // sRGB, as fonts are: a light stroke's partly covered pixels lie far
        // below their share of the contrast in linear light (half covered,
        // about a fifth of the way up on black), and thin light text on a
        // dark ground drawn from a third comes out broken. Its thin strokes
        // are white from an eighth, where the ground and the strokes lie far
        // apart (text, not a photo's or a drawing's dim shapes).
        levels->thin[k] = dark_ground && !reduced && enc[hi >> 4] - enc[lo >> 4] >= 128 * STEP
                              ? static_cast<uint16_t>(lo + (hi - lo) / 8)
                              : levels->cut[k];
        // Half coverage, as that anti-aliasing blended it, is the sRGB
        // midpoint of the two levels, which lies below a third in linear
        // light where they lie far apart: the half covered edge pixel of a
        // light stroke at the board's size is white from there, as the font
        // drew it. The edge of a wider light area keeps the linear level,
        // where its share of the light is right.
        levels->blend[k] = levels->cut[k];
        if (dark_ground && !reduced)
            levels->blend[k] = static_cast<uint16_t>(std::min(PrepSRGBHalfLevel(lo, hi), static_cast<int>(levels->cut[k])));
    }

    if (region == nullptr)
        return;
    // Within a flat tile, a pixel that is calm but not exactly flat, and lies
    // well between the local ink and paper, belongs to neither: it is the
    // edge of a photo that the tile's grid cut (a photo's rim on a dark
    // ground), and goes to the tone method with its photo; unless it lies at
    // the level of the tile's exactly flat area (a screen's panel beside the
    // resampling's ripple of its outline), or no edge is near enough to give
    // the tile levels of its own (paper far from any ink).
    // And a flat tile beside a tone tile, part exactly flat and part grain
    // with no sharp edge between (a light photo's border on a screen's
    // light ground), gives the grain to the photo.
    std::vector<uint8_t> grain_to_photo(TILES, 0);
    for (int ty = 0; ty < TY; ty++)
        for (int tx = 0; tx < TX; tx++) {
            const int k = ty * TX + tx;
            if (!flat[k] || still_level[k] < 0 || win[k].vhi - win[k].vlo >= EDGE_CONTRAST)
                continue;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    const int x = tx + dx, y = ty + dy;
                    if (x >= 0 && y >= 0 && x < TX && y < TY && !flat[y * TX + x])
                        grain_to_photo[k] = 1;
                }
        }
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const int k = (y / T) * TX + x / T, i = y * W + x;
            bool is_flat = flat[k];
            if (grain_to_photo[k] && std::abs(v[i] - still_level[k]) > EXACT_SPAN)
                is_flat = false;
            else if (is_flat && owner[k] >= 0 && range[i] > 0 && range[i] <= CALM &&
                !(still_level[k] >= 0 && std::abs(v[i] - still_level[k]) <= EXACT_SPAN)) {
                const int lo = levels->lo[k], hi = levels->hi[k], l = luma[i];
                is_flat = 5 * (l - lo) <= hi - lo || 5 * (hi - l) <= hi - lo;
            }
            region[i] = is_flat ? PREP_REGION_FLAT : PREP_REGION_TONE;
        }
    ReachPage(v, range, region);
    OneMethodPerArea(*levels, region);
    KeepSliversCrisp(region);
    DitherShapes(luma, v, *levels, region);
}
