// The first stage: orientation, alpha onto the background and resampling to
// the board, all in linear light, in integer arithmetic where it decides.
#include "prep/prep.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "prep/prep_internal.h"
#include "xes/xes.h"

namespace {

// An orientation as the map from the shown picture to the stored one, on
// coordinates centred in the picture: stored = M * shown. M is a signed
// permutation matrix.
struct Orient {
    int m[2][2];
};

// EXIF Orientation 1..8 as that map.
Orient OrientOfExif(int v)
{
    // transpose, flip x, flip y of the stored coordinates
    static const int table[9][3] = {
        {0, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1},
        {1, 0, 0}, {1, 0, 1}, {1, 1, 1}, {1, 1, 0},
    };
    if (v < 1 || v > 8)
        v = 1;
    const int t = table[v][0];
    const int sx = table[v][1] ? -1 : 1;
    const int sy = table[v][2] ? -1 : 1;
    Orient o;
    o.m[0][0] = t ? 0 : sx;
    o.m[0][1] = t ? sx : 0;
    o.m[1][0] = t ? sy : 0;
    o.m[1][1] = t ? 0 : sy;
    return o;
}

Orient Compose(const Orient &a, const Orient &b)
{
    Orient o;
    for (int r = 0; r < 2; r++)
        for (int c = 0; c < 2; c++)
            o.m[r][c] = a.m[r][0] * b.m[0][c] + a.m[r][1] * b.m[1][c];
    return o;
}

// Floor division for a positive divisor.
int64_t FloorDiv(int64_t n, int64_t d)
{
    const int64_t q = n / d;
    return (n % d != 0 && n < 0) ? q - 1 : q;
}

// n / d rounded half away from zero, d > 0: the same for n and -n, so a
// mirrored picture resamples to the mirrored result.
int64_t DivRound(int64_t n, int64_t d)
{
    return n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d);
}

// The Catmull-Rom cubic: interpolating (1 at 0, 0 at the other integers),
// so a picture already at the board's size passes through unchanged.
double Cubic(double x)
{
    if (x < 1.0)
        return (1.5 * x - 2.5) * x * x + 1.0;
    if (x < 2.0)
        return ((-0.5 * x + 2.5) * x - 4.0) * x + 2.0;
    return 0.0;
}

enum { WEIGHT_ONE = 1 << 16 };

// The filter of one axis: source length `s`, `d` outputs, `num` / `den`
// source samples an output, the two centred on each other. Positions are
// exact integers, in units of 1 / (2 den) sample: the centre of output i is
// n[i] / (2 den), n[i] = s den + (2i + 1 - d) num - den. The filter widens
// with the ratio when shrinking, so that a large reduction averages every
// sample. Output i takes samples first[i] .. first[i] + count[i] - 1, whose
// weights (AxisWeight) add up to sum[i]. Only these few numbers per output
// are kept; weights are computed where they are used, or tabled by the
// caller, so a very long axis needs no table of its own length.
struct Axis {
    int64_t s, num, den, wide;
    int d;
    std::vector<int64_t> n, sum;
    std::vector<int32_t> first, count;
    std::vector<uint8_t> nearest;  // output takes its nearest sample alone
};

int32_t AxisWeight(const Axis &a, int i, int64_t j)
{
    if (a.nearest[i])
        return WEIGHT_ONE;
    const int64_t off = 2 * a.den * j - a.n[i];
    // Both integers are exact in a double, and mirrored outputs see the same
    // |off|: a mirrored picture resamples to the mirrored result.
    const double x = static_cast<double>(off < 0 ? -off : off) / static_cast<double>(2 * a.wide);
    return static_cast<int32_t>(std::floor(Cubic(x) * WEIGHT_ONE + 0.5));
}

void AxisSetup(int64_t s, int d, int64_t num, int64_t den, Axis *a)
{
    a->s = s, a->d = d, a->num = num, a->den = den;
    a->wide = std::max(num, den);   // 2 den * the filter's scale / 2
    const int64_t rad = 4 * a->wide;  // support 2, in position units
    a->n.assign(d, 0);
    a->sum.assign(d, 0);
    a->first.assign(d, 0);
    a->count.assign(d, 0);
    a->nearest.assign(d, 0);
    for (int i = 0; i < d; i++) {
        a->n[i] = s * den + (2 * static_cast<int64_t>(i) + 1 - d) * num - den;
        const int64_t lo = std::max<int64_t>(FloorDiv(a->n[i] - rad, 2 * den) + 1, 0);
        const int64_t hi = std::min<int64_t>(FloorDiv(a->n[i] + rad, 2 * den), s - 1);
        int64_t sum = 0;
        for (int64_t j = lo; j <= hi; j++)
            sum += AxisWeight(*a, i, j);
        a->first[i] = static_cast<int32_t>(lo);
        a->count[i] = static_cast<int32_t>(hi - lo + 1);
        a->sum[i] = sum;
        if (hi < lo || sum <= 0) {
            // Only reachable at a far edge: take the nearest sample alone.
            const int64_t j = FloorDiv(a->n[i] + den, 2 * den);
            a->first[i] = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(j, 0), s - 1));
            a->count[i] = 1;
            a->sum[i] = WEIGHT_ONE;
            a->nearest[i] = 1;
        }
    }
}

// Linear-light luminance of one row of RGBA, alpha composited onto `bg`
// (0 or 65535), for columns x0 .. x0 + n - 1.
void RowLuma(const uint8_t *rgba, int32_t x0, int32_t n, uint32_t bg, const uint32_t *lr,
             const uint32_t *lg, const uint32_t *lb, int32_t *out)
{
    const uint8_t *p = rgba + 4 * static_cast<size_t>(x0);
    for (int32_t i = 0; i < n; i++, p += 4) {
        const uint32_t y = (lr[p[0]] + lg[p[1]] + lb[p[2]] + 32768u) >> 16;
        const uint32_t a = p[3];
        out[i] = static_cast<int32_t>(a == 255 ? y : (y * a + bg * (255 - a) + 127) / 255);
    }
}

// The two orders of the separable filter. Across first filters each source
// row to the outputs' columns, then adds it into every output row that takes
// it: the work is the source rows read times the outputs across. Down first
// adds each source row, at its own width, into the output rows that take it,
// and filters each finished row across once: the work is the source's pixels
// read plus the board's. Both round the first pass to 1/16 and the second
// once, so down first gives, bit for bit, what across first gives on the
// transposed picture.
enum ResampleOrder { ACROSS_FIRST, DOWN_FIRST };

// Across first unless the source is at least four times narrower than the
// outputs across and four times taller than the outputs down (a long strip
// stretched), where across first would cost the board's width for every
// source row. Either way the work stays within a few times the source's
// pixels plus the board's.
ResampleOrder ChooseOrder(int64_t cols, int64_t rows, int dw, int dh)
{
    return 4 * cols < dw && rows > 4 * static_cast<int64_t>(dh) ? DOWN_FIRST : ACROSS_FIRST;
}

// Resamples the stored picture's luminance to `dw` x `dh` samples, in the
// stored picture's own axes (rows stay rows, so the source is read in
// memory order), streaming: one source row at a time is converted, then
// filtered in the order ChooseOrder picks. Throws std::bad_alloc when memory
// runs out.
void Resample(const PrepPicture &pic, uint32_t bg, int dw, int dh, int64_t xnum, int64_t xden,
              int64_t ynum, int64_t yden, std::vector<uint16_t> *out)
{
    // Rec. 709 luminance weights in 1/65536, summing to 65536, per level.
    const uint16_t *lin = PrepSRGBToLinearTable();
    uint32_t lr[256], lg[256], lb[256];
    for (int i = 0; i < 256; i++) {
        lr[i] = 13933u * lin[i];
        lg[i] = 46871u * lin[i];
        lb[i] = 4732u * lin[i];
    }

    Axis ax, ay;
    AxisSetup(pic.width, dw, xnum, xden, &ax);
    AxisSetup(pic.height, dh, ynum, yden, &ay);

    // The columns and rows that any output takes.
    int32_t x0 = ax.first[0], x1 = 0, y0 = ay.first[0], y1 = 0;
    for (int i = 0; i < dw; i++)
        x0 = std::min(x0, ax.first[i]), x1 = std::max(x1, ax.first[i] + ax.count[i]);
    for (int o = 0; o < dh; o++)
        y0 = std::min(y0, ay.first[o]), y1 = std::max(y1, ay.first[o] + ay.count[o]);
    const int32_t cols = x1 - x0;
    const ResampleOrder order = ChooseOrder(cols, y1 - y0, dw, dh);

    // The weights across: tabled unless, across first, there are so few
    // rows that the table would outweigh the picture.
    const bool table = order == DOWN_FIRST || y1 - y0 >= 16;
    std::vector<int32_t> wx, at(dw, 0);
    if (table)
        for (int i = 0; i < dw; i++) {
            at[i] = static_cast<int32_t>(wx.size());
            for (int k = 0; k < ax.count[i]; k++)
                wx.push_back(AxisWeight(ax, i, ax.first[i] + k));
        }
    // Output i filtered across from `src`, the row's samples from column x0.
    auto Across = [&](const int32_t *src, int i) {
        src += ax.first[i] - x0;
        int64_t s = 0;
        if (table) {
            const int32_t *w = wx.data() + at[i];
            for (int k = 0; k < ax.count[i]; k++)
                s += static_cast<int64_t>(w[k]) * src[k];
        } else {
            for (int k = 0; k < ax.count[i]; k++)
                s += static_cast<int64_t>(AxisWeight(ax, i, ax.first[i] + k)) * src[k];
        }
        return s;
    };

    // One accumulator row per output row: the outputs across (across first)
    // or the source columns read (down first).
    const size_t width = order == DOWN_FIRST ? static_cast<size_t>(cols) : static_cast<size_t>(dw);
    std::vector<int32_t> row(cols);
    std::vector<int32_t> across(dw);
    std::vector<int64_t> acc(width * dh, 0);
    out->resize(static_cast<size_t>(dw) * dh);
    const size_t stride = static_cast<size_t>(pic.width) * 4;
    int lo = 0;
    for (int32_t y = y0; y < y1; y++) {
        while (lo < dh && ay.first[lo] + ay.count[lo] <= y)
            lo++;
        if (lo >= dh || ay.first[lo] > y)
            continue;
        RowLuma(pic.rgba.data() + stride * y, x0, cols, bg, lr, lg, lb, row.data());
        const int32_t *add = row.data();
        if (order == ACROSS_FIRST) {
            // Across, kept with 4 extra bits for the pass down.
            for (int i = 0; i < dw; i++)
                across[i] = static_cast<int32_t>(DivRound(Across(row.data(), i) * 16, ax.sum[i]));
            add = across.data();
        }
        for (int o = lo; o < dh && ay.first[o] <= y; o++) {
            if (y >= ay.first[o] + ay.count[o])
                continue;
            const int64_t w = AxisWeight(ay, o, y);
            int64_t *a = acc.data() + static_cast<size_t>(o) * width;
            for (size_t i = 0; i < width; i++)
                a[i] += w * add[i];
        }
    }
    for (int o = 0; o < dh; o++) {
        const int64_t *a = acc.data() + static_cast<size_t>(o) * width;
        uint16_t *r = out->data() + static_cast<size_t>(o) * dw;
        if (order == DOWN_FIRST)
            // Down, kept with 4 extra bits for the pass across: the rounding
            // of across first with the axes exchanged.
            for (int32_t x = 0; x < cols; x++)
                row[x] = static_cast<int32_t>(DivRound(a[x] * 16, ay.sum[o]));
        for (int i = 0; i < dw; i++) {
            const int64_t v = order == ACROSS_FIRST ? DivRound(a[i], ay.sum[o] * 16)
                                                    : DivRound(Across(row.data(), i), ax.sum[i] * 16);
            r[i] = static_cast<uint16_t>(std::min<int64_t>(std::max<int64_t>(v, 0), 65535));
        }
    }
}

}  // namespace

bool PrepLayout(const PrepPicture &pic, const PrepOptions &opt, std::vector<uint16_t> *luma, bool *reduced)
{
    if (pic.width <= 0 || pic.height <= 0)
        return false;
    if (static_cast<uint64_t>(pic.width) * static_cast<uint64_t>(pic.height) * 4u != pic.rgba.size())
        return false;
    if (opt.rotate != 0 && opt.rotate != 90 && opt.rotate != 180 && opt.rotate != 270)
        return false;

    // Shown = mirror(rotate(exif(stored))); the map back is the product of
    // the three maps back, in that order.
    static const int exif_of_rotate[4] = {1, 6, 3, 8};
    Orient o = Compose(OrientOfExif(pic.orientation), OrientOfExif(exif_of_rotate[opt.rotate / 90]));
    o = Compose(o, OrientOfExif(opt.mirror ? 2 : 1));
    const bool transpose = o.m[0][0] == 0;
    const bool flip_x = (transpose ? o.m[0][1] : o.m[0][0]) < 0;  // stored x runs against shown
    const bool flip_y = (transpose ? o.m[1][0] : o.m[1][1]) < 0;

    // The geometry, in the shown picture's axes: dw x dh board pixels at
    // (dx, dy), each axis taking num / den source samples an output pixel.
    const int64_t bw = XES_WIDTH, bh = XES_HEIGHT;
    const int64_t ow = transpose ? pic.height : pic.width;
    const int64_t oh = transpose ? pic.width : pic.height;
    const bool wider = ow * bh >= oh * bw;
    int64_t xnum, xden, ynum, yden, dw, dh;
    if (opt.geometry == PREP_STRETCH) {
        xnum = ow, xden = bw, ynum = oh, yden = bh;
        dw = bw, dh = bh;
    } else if (opt.geometry == PREP_FILL) {
        if (wider)
            xnum = ynum = oh, xden = yden = bh;
        else
            xnum = ynum = ow, xden = yden = bw;
        dw = bw, dh = bh;
    } else if (wider) {
        xnum = ynum = ow, xden = yden = bw;
        dw = bw;
        dh = std::min<int64_t>(std::max<int64_t>((2 * oh * bw + ow) / (2 * ow), 1), bh);
    } else {
        xnum = ynum = oh, xden = yden = bh;
        dh = bh;
        dw = std::min<int64_t>(std::max<int64_t>((2 * ow * bh + oh) / (2 * oh), 1), bw);
    }
    const int64_t dx = (bw - dw) / 2, dy = (bh - dh) / 2;
    if (reduced)
        *reduced = 2 * xnum >= 3 * xden && 2 * ynum >= 3 * yden;

    // Resample in the stored axes, then place with the orientation.
    const uint32_t bg = opt.background_black ? 0 : 65535;
    const int rw = static_cast<int>(transpose ? dh : dw);
    const int rh = static_cast<int>(transpose ? dw : dh);
    std::vector<uint16_t> res;
    try {
        if (transpose)
            Resample(pic, bg, rw, rh, ynum, yden, xnum, xden, &res);
        else
            Resample(pic, bg, rw, rh, xnum, xden, ynum, yden, &res);
        luma->assign(static_cast<size_t>(XES_WIDTH) * XES_HEIGHT, static_cast<uint16_t>(bg));
    } catch (const std::bad_alloc &) {
        luma->clear();
        return false;
    }
    for (int64_t v = 0; v < dh; v++)
        for (int64_t u = 0; u < dw; u++) {
            int64_t a = transpose ? v : u;
            int64_t b = transpose ? u : v;
            if (flip_x)
                a = rw - 1 - a;
            if (flip_y)
                b = rh - 1 - b;
            (*luma)[(dy + v) * XES_WIDTH + dx + u] = res[b * rw + a];
        }
    return true;
}

void PrepPictureBox(const uint16_t *luma, uint16_t background, int box[4])
{
    enum { W = XES_WIDTH, H = XES_HEIGHT };
    auto rowIsBg = [&](int y, int x0, int x1) {
        for (int x = x0; x < x1; x++)
            if (luma[y * W + x] != background)
                return false;
        return true;
    };
    auto colIsBg = [&](int x, int y0, int y1) {
        for (int y = y0; y < y1; y++)
            if (luma[y * W + x] != background)
                return false;
        return true;
    };
    int y0 = 0, y1 = H, x0 = 0, x1 = W;
    while (y0 < y1 && rowIsBg(y0, 0, W))
        y0++;
    while (y1 > y0 && rowIsBg(y1 - 1, 0, W))
        y1--;
    while (x0 < x1 && colIsBg(x0, y0, y1))
        x0++;
    while (x1 > x0 && colIsBg(x1 - 1, y0, y1))
        x1--;
    if (y0 >= y1 || x0 >= x1) {
        y0 = x0 = 0;
        y1 = H;
        x1 = W;
    }
    box[0] = x0;
    box[1] = y0;
    box[2] = x1;
    box[3] = y1;
}
