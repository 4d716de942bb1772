// The pipeline's shared arithmetic: powers and logarithms from basic double
// operations, the sRGB transfer functions as tables, and the search's passes.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "xes/xes.h"

// Powers and logarithms from +, -, *, / and exact scaling by powers of two
// only, so that every IEEE machine (x86-64, WebAssembly) gives the same bits.
// PrepLog2: x > 0. PrepPow: x >= 0 (0 for x <= 0).
double PrepLog2(double x);
double PrepExp2(double y);
double PrepPow(double x, double y);

// The sRGB transfer functions on 0..1.
double PrepSRGBDecode(double v);  // encoded to linear light
double PrepSRGBEncode(double x);  // linear light to encoded

// An 8-bit sRGB level to linear light, 0..65535: 0 and 255 map exactly to
// 0 and 65535.
const uint16_t *PrepSRGBToLinearTable();

// The search's passes by default.
constexpr int PREP_DBS_PASSES = 3;

// Builds with threads (all but a WebAssembly build without them) run the
// search and the region decision's pixel passes on several.
#if !defined(__EMSCRIPTEN__) || defined(__EMSCRIPTEN_PTHREADS__)
#define PREP_THREADS 1
#endif

// Calls work(lo, hi) over runs of neighbouring indices that together cover
// 0..n once, on `threads` threads at once (at least one, at most n), or one
// after the other where the build has none. Each index's work must read
// nothing another index's work writes, so that the result does not depend
// on the count.
void PrepSplit(int n, int threads, const std::function<void(int, int)> &work);

// The threads the region decision's and the crisp drawing's pixel passes
// use for the rendering's `threads` (0: PrepDBSThreads()): four at most,
// since each pass is short and starting more costs about what they save.
int PrepPassThreads(int threads);

// PrepDBS with the number of search passes given: 0 leaves the error-diffused
// start. `fixed`, if given, decides the pixels `region` fixes (writing
// `board` there and nowhere else); it runs while the start is made, which
// neither reads nor writes them, on a thread of its own where there is more
// than one, and the search takes them as context once both are done.
void PrepDBSPasses(const uint16_t *luma, const uint8_t *region, uint8_t *board, int threads, int passes,
                   const std::function<void()> &fixed = {});

// Linear light (0..65535) to the sRGB-encoded level in sixteenths of an
// 8-bit step (0..4080), by luminance >> 4: 4096 entries.
const uint16_t *PrepLinearToSRGB16Table();

// The linear level half way between linear levels a and b as sRGB encodes
// them: where a font's anti-aliasing at the board's size blended a stroke's
// edge.
int PrepSRGBHalfLevel(int a, int b);

// The ends of a histogram of `n` counts in 4096 bins, past the share 1 /
// `parts` at each: *lo the first bin where the count from the bottom passes
// n / parts, *hi likewise from the top.
void PrepHistogramEnds(const uint32_t *hist, uint64_t n, int parts, int *lo, int *hi);

// The region decision of PREP_DITHER_AUTO and the local levels that the crisp
// rendering thresholds between, on the board's linear luminances.
enum {
    PREP_TILE = 8,  // the decision's cell, in board pixels
    PREP_TILES_X = (XES_WIDTH + PREP_TILE - 1) / PREP_TILE,
    PREP_TILES_Y = (XES_HEIGHT + PREP_TILE - 1) / PREP_TILE,
    // An 8-bit sRGB step in PrepLinearToSRGB16Table's encoded values.
    PREP_STEP = 16,
    // Noisy paper is paper, and an edge between two levels holds no ink,
    // from this sRGB-encoded level up (215 of 255).
    PREP_PAPER_LEVEL = 215 * PREP_STEP,
    // The contrast of text on a screen's area, in encoded steps (white text
    // on a light grey button).
    PREP_TEXT_CONTRAST = 40 * PREP_STEP,
    // The least contrast of an edge that the crisp rendering draws between
    // its own levels (a faint edge of --dither none; a label on a button
    // not far from the label's level).
    PREP_LEVEL_CONTRAST = 24 * PREP_STEP,
};
// Where board pixel p (a column, or a row) lies between the centres of the
// tiles along that axis: at tile t0 and `f` sixteenths of the way to the
// next (0 before the first centre and past the last).
inline void PrepTilePlace(int p, int tiles, int *t0, int *f)
{
    const int g = (2 * p + 1 - PREP_TILE) * 16 / (2 * PREP_TILE);  // may be negative
    int t = g >= 0 ? g / 16 : -1, r = g - 16 * t;
    if (t < 0) {
        t = 0;
        r = 0;
    }
    if (t >= tiles - 1) {
        t = tiles - 1;
        r = 0;
    }
    *t0 = t;
    *f = r;
}
// The board pixels left of, right of, above and below pixel i (-1 off the
// board).
inline void PrepBeside(int i, int out[4])
{
    const int x = i % XES_WIDTH, y = i / XES_WIDTH;
    out[0] = x > 0 ? i - 1 : -1;
    out[1] = x < XES_WIDTH - 1 ? i + 1 : -1;
    out[2] = y > 0 ? i - XES_WIDTH : -1;
    out[3] = y < XES_HEIGHT - 1 ? i + XES_WIDTH : -1;
}
enum PrepRegion : uint8_t {
    PREP_REGION_FLAT = 0,  // few flat tones and sharp edges: rendered crisp
    PREP_REGION_TONE = 1,  // continuous tone: left to the tone method
};

// The picture's box on the board, [x0, y0, x1, y1): without the whole rows
// and columns of the background colour along the board's edges, the margin
// that the layout added (all of the board if nothing else is left).
void PrepPictureBox(const uint16_t *luma, uint16_t background, int box[4]);

// A photographed page lit unevenly: where most of the picture within `box`
// is a page (paper and thin dark strokes, the paper's level drifting
// smoothly over it and dimmer in places than paper near white), `out` is the
// board's luminances with the page's divided by its paper's level (the
// paper white; a surround, such as a desk, as it was), and the answer true.
// Otherwise false, and `out` untouched. Integer arithmetic only.
bool PrepEvenLight(const uint16_t *luma, const int box[4], std::vector<uint16_t> *out, int threads = 1);

// The crisp rendering's edge level between linear levels lo (ink) and hi
// (paper): half way, and for dark strokes of a shrunk picture from 45 % (the
// filter spreads a stroke of a pixel or so over two pixels, each less than
// half covered, and small text drawn from half coverage comes out broken and
// uneven); a light stroke on a dark ground is white from a third (the
// resampling's undershoot in linear light darkens the pixels beside a bright
// stroke, and thin light strokes on dark otherwise break up).
inline int PrepEdgeLevel(int lo, int hi, bool dark_ground, bool reduced)
{
    return dark_ground ? lo + (hi - lo) / 3 : lo + (hi - lo) * (reduced ? 11 : 10) / 20;
}

// Each tile's ink and paper, the darkest and lightest linear luminance around
// it where it holds an edge, else those of the nearest tile that does (within
// a few tiles), else black and white.
struct PrepLevels {
    uint16_t lo[PREP_TILES_X * PREP_TILES_Y];
    uint16_t hi[PREP_TILES_X * PREP_TILES_Y];
    uint16_t cut[PREP_TILES_X * PREP_TILES_Y];  // the edge's level between them: half way (dark
                                                // strokes of a shrunk picture from 45 %), or a
                                                // third of the way up on a dark ground
    uint16_t thin[PREP_TILES_X * PREP_TILES_Y];  // a thin light stroke's level on a dark ground
                                                 // at the board's size (an eighth), else cut
    uint16_t blend[PREP_TILES_X * PREP_TILES_Y];  // a light stroke's edge on a dark ground at
                                                  // the board's size: half way in sRGB, else cut
    uint8_t edged[PREP_TILES_X * PREP_TILES_Y];  // levels of an edge within three tiles; the
                                                 // others have lo 0 and hi 65535
    bool reduced = false;                        // the picture was shrunk to the board
    // The board's flat areas, each of one level: its calm pixels (a 3 x 3
    // neighbourhood within two sRGB steps), joined along rows and columns
    // where they lie within a quarter step of each other, and the pixels at
    // that level that an edge beside them leaves uncalm, reached from them
    // through at most two such pixels.
    // `area` holds each pixel's area (-1 for none), `calm` whether it is one
    // of the calm pixels.
    // `area_size` how many pixels each area holds.
    int areas = 0;
    std::vector<int32_t> area;
    std::vector<uint8_t> calm;
    std::vector<int32_t> area_size;
    // Each pixel's level, sRGB-encoded (PrepLinearToSRGB16Table).
    std::vector<uint16_t> srgb;
};

// The crisp pixels' ink and paper (all pixels' without `region`): the
// darkest and lightest linear luminance, past the stray one in a thousand.
void PrepCrispEnds(const uint16_t *luma, const uint8_t *region, int *lo, int *hi);

// For each area (PrepLevels::area) with `want` set and each row it lies on,
// its span there: visit(area, row, first column, last column, its pixels in
// between).
void PrepAreaSpans(const std::vector<int32_t> &area, const std::vector<uint8_t> &want,
                   const std::function<void(int, int, int, int, int)> &visit);

// For each area with `want` set, the pixels of other areas, or of none,
// between its first and last pixel along each row, summed over the rows:
// none for a shape that holds nothing.
void PrepAreaHoles(const std::vector<int32_t> &area, const std::vector<uint8_t> &want, std::vector<int32_t> *holes);

// Fills `levels`, and `region` (one entry a board pixel) unless it is null;
// `reduced` as PrepRender takes it; `threads` as PrepPassThreads takes it.
// Integer arithmetic only: the same on every machine, for any count.
void PrepSegment(const uint16_t *luma, bool reduced, uint8_t *region, PrepLevels *levels, int threads = 1);

// The tone method of PREP_DITHER_AUTO: decides the board's pixels marked
// PREP_REGION_TONE in `region`, leaving the others (already decided) as they
// are and taking them as the context of their neighbours: PrepDBS on those
// pixels, with `threads` as PrepDBS takes it. `fixed`, if given, decides
// the others while the search makes its start, as PrepDBSPasses runs it.
void PrepToneRegion(const uint16_t *luma, const uint8_t *region, uint8_t *board, int threads,
                    const std::function<void()> &fixed = {});
