// The size the board needs of a picture, and the shrinker: sRGB to linear
// light and back through tables, block sums in 64-bit integers.
#include "prep/shrink.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "prep/prep_internal.h"  // the pipeline's own sRGB table, the same on every machine
#include "xes/xes.h"

namespace {

struct ShrinkTables {
    uint16_t linear[256];      // sRGB level to linear light, 0..65535
    uint8_t encode[65536];     // linear light to the nearest sRGB level
    ShrinkTables()
    {
        const uint16_t *t = PrepSRGBToLinearTable();
        for (int c = 0; c < 256; c++)
            linear[c] = t[c];
        // Level c covers the linear values from the midpoint below it to the
        // midpoint above it.
        int c = 0;
        for (int v = 0; v < 65536; v++) {
            while (c < 255 && 2 * v >= linear[c] + linear[c + 1])
                c++;
            encode[v] = static_cast<uint8_t>(c);
        }
    }
};

const ShrinkTables &Tables()
{
    static const ShrinkTables t;
    return t;
}

// ceil(a * b / c) for positive values far below 2^31.
int64_t CeilMulDiv(int64_t a, int64_t b, int64_t c)
{
    return (a * b + c - 1) / c;
}

}  // namespace

void PrepNeededSize(int64_t width, int64_t height, int orientation, const PrepOptions &opt,
                    int64_t *need_width, int64_t *need_height)
{
    // EXIF 5 to 8 and a quarter turn exchange the axes.
    const bool turned = (orientation >= 5 && orientation <= 8) != (opt.rotate == 90 || opt.rotate == 270);
    const int64_t w = turned ? height : width;
    const int64_t h = turned ? width : height;
    int64_t nw, nh;
    if (opt.geometry == PREP_STRETCH) {
        nw = XES_WIDTH;
        nh = XES_HEIGHT;
    } else {
        // Fit is bound by the axis that fills the board first, fill by the other.
        const bool width_bound = XES_WIDTH * h <= XES_HEIGHT * w;
        if (width_bound == (opt.geometry == PREP_FIT)) {
            nw = XES_WIDTH;
            nh = CeilMulDiv(h, XES_WIDTH, w);
        } else {
            nh = XES_HEIGHT;
            nw = CeilMulDiv(w, XES_HEIGHT, h);
        }
    }
    nw = std::min(nw, w);
    nh = std::min(nh, h);
    *need_width = turned ? nh : nw;
    *need_height = turned ? nw : nh;
}

int PrepShrinkFactor(int64_t width, int64_t height, int64_t need_width, int64_t need_height)
{
    if (need_width <= 0 || need_height <= 0)
        return 1;
    // An axis one pixel long stays one pixel whatever the block size, and
    // loses nothing: only the other axis bounds k (a 1 x 100,000,000 strip
    // is shrunk down its length).
    const int64_t any = INT64_MAX;
    const int64_t kx = width == 1 ? any : width / (2 * need_width);
    const int64_t ky = height == 1 ? any : height / (2 * need_height);
    const int64_t k = std::min(kx, ky);
    // Blocks of at most 64 x 64 keep the sums far inside 64 bits and the
    // rows the decoder reads short.
    return static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(k, 64)));
}

bool PrepShrinker::Start(int32_t width, int32_t height, int k)
{
    width_ = width;
    height_ = height;
    k_ = std::max(1, k);
    out_width_ = (width + k_ - 1) / k_;
    out_height_ = (height + k_ - 1) / k_;
    rows_in_ = 0;
    out_row_ = 0;
    try {
        sums_.assign(static_cast<size_t>(out_width_) * 4, 0);
        out_ = PrepPicture();
        out_.width = out_width_;
        out_.height = out_height_;
        out_.rgba.assign(static_cast<size_t>(out_width_) * out_height_ * 4, 0);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

// A block of at most 64 pixels sums to below 64 * 65535 * 255 < 2^32, so
// each block's row sums fit 32 bits before they join the 64-bit totals.
template <int CHANNELS>
void PrepShrinker::Add(const uint8_t *row)
{
    const ShrinkTables &t = Tables();
    uint64_t *s = sums_.data();
    for (int32_t x0 = 0; x0 < width_; x0 += k_, s += 4) {
        const int32_t x1 = std::min(width_, x0 + k_);
        uint32_t r = 0, g = 0, b = 0, a = 0;
        const uint8_t *p = row + static_cast<size_t>(x0) * CHANNELS;
        const uint8_t *e = row + static_cast<size_t>(x1) * CHANNELS;
        if (CHANNELS == 1 || CHANNELS == 3) {
            // Opaque: every pixel weighs 255, as RGBA with alpha 255 would.
            for (; p < e; p += CHANNELS) {
                r += t.linear[p[0]];
                if (CHANNELS == 3) {
                    g += t.linear[p[1]];
                    b += t.linear[p[2]];
                }
            }
            if (CHANNELS == 1)
                g = b = r;
            const uint32_t n = static_cast<uint32_t>(x1 - x0);
            s[0] += static_cast<uint64_t>(r) * 255;
            s[1] += static_cast<uint64_t>(g) * 255;
            s[2] += static_cast<uint64_t>(b) * 255;
            s[3] += static_cast<uint64_t>(n) * 255;
        } else {
            for (; p < e; p += CHANNELS) {
                const uint32_t al = p[CHANNELS - 1];
                r += t.linear[p[0]] * al;
                if (CHANNELS == 4) {
                    g += t.linear[p[1]] * al;
                    b += t.linear[p[2]] * al;
                }
                a += al;
            }
            if (CHANNELS == 2)
                g = b = r;
            s[0] += r;
            s[1] += g;
            s[2] += b;
            s[3] += a;
        }
    }
    if (++rows_in_ == k_)
        EmitRow();
}

void PrepShrinker::AddRow(const uint8_t *rgba)
{
    Add<4>(rgba);
}

void PrepShrinker::AddRowRGB(const uint8_t *rgb)
{
    Add<3>(rgb);
}

void PrepShrinker::AddRowGrey(const uint8_t *grey)
{
    Add<1>(grey);
}

void PrepShrinker::AddRowGreyAlpha(const uint8_t *grey_alpha)
{
    Add<2>(grey_alpha);
}

void PrepShrinker::EmitRow()
{
    if (rows_in_ == 0 || out_row_ >= out_height_)
        return;
    const ShrinkTables &t = Tables();
    uint8_t *o = out_.rgba.data() + static_cast<size_t>(out_row_) * out_width_ * 4;
    const uint64_t *s = sums_.data();
    for (int32_t x = 0; x < out_width_; x++, s += 4, o += 4) {
        const uint64_t n = static_cast<uint64_t>(std::min(width_ - x * k_, k_)) * rows_in_;
        const uint64_t a = s[3];
        if (a == 0) {
            o[0] = o[1] = o[2] = o[3] = 0;
            continue;
        }
        // Rounded quotients: the colour is the alpha-weighted mean.
        o[0] = t.encode[(s[0] + a / 2) / a];
        o[1] = t.encode[(s[1] + a / 2) / a];
        o[2] = t.encode[(s[2] + a / 2) / a];
        o[3] = static_cast<uint8_t>((a + n / 2) / n);
    }
    std::fill(sums_.begin(), sums_.end(), 0);
    rows_in_ = 0;
    out_row_++;
}

PrepPicture PrepShrinker::Finish()
{
    EmitRow();  // a last, shorter block row
    PrepPicture p = std::move(out_);
    out_ = PrepPicture();
    sums_.clear();
    return p;
}

int PrepShrinkFactorFor(int64_t width, int64_t height, const PrepOptions &opt)
{
    int64_t need_w, need_h;
    PrepNeededSize(width, height, 1, opt, &need_w, &need_h);
    return PrepShrinkFactor(width, height, need_w, need_h);
}

bool PrepShrink(const PrepPicture &pic, int k, PrepPicture *out)
{
    *out = PrepPicture();
    if (pic.width < 1 || pic.height < 1 ||
        pic.rgba.size() != static_cast<uint64_t>(pic.width) * static_cast<uint64_t>(pic.height) * 4)
        return false;
    PrepShrinker s;
    if (!s.Start(pic.width, pic.height, k))
        return false;
    const size_t row = static_cast<size_t>(pic.width) * 4;
    for (int32_t y = 0; y < pic.height; y++)
        s.AddRow(pic.rgba.data() + row * static_cast<size_t>(y));
    *out = s.Finish();
    out->orientation = pic.orientation;
    return true;
}
