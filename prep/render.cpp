// The second stage: tone (brightness, contrast, gamma), dithering in linear
// light and invert, from the board's luminances to its one-bit pixels.
#include "prep/prep.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
    return opt.brightness == 0 && opt.contrast == 0 && opt.gamma == 100;
}

// The tone curve on one linear luminance (0..1), working on the sRGB-encoded
// value, where equal steps look equal: shift, stretch about the middle grey,
// then the power 100 / gamma (a gamma above 100 lightens).
double ToneCurve(double x, int brightness, int contrast, int gamma)
{
    double v = PrepSRGBEncode(x);
    v += brightness / 200.0;
    const double k = contrast >= 0 ? 100.0 / (100 - std::min(contrast, 99)) : (100 + contrast) / 100.0;
    v = (v - 0.5) * k + 0.5;
    v = std::min(std::max(v, 0.0), 1.0);
    v = PrepPow(v, 100.0 / gamma);
    return PrepSRGBDecode(v);
}

// The luminances after the tone options. The curve is computed exactly at
// 4097 points, 16 luminance steps apart, and interpolated in integers.
void Tone(const uint16_t *in, const PrepOptions &opt, uint16_t *out)
{
    const int b = std::min(std::max(opt.brightness, -100), 100);
    const int c = std::min(std::max(opt.contrast, -100), 100);
    const int g = std::min(std::max(opt.gamma, 1), 10000);
    std::vector<int32_t> knot(4097);
    for (int k = 0; k <= 4096; k++) {
        const double x = std::min(k * 16, 65535) / 65535.0;
        knot[k] = static_cast<int32_t>(std::floor(ToneCurve(x, b, c, g) * 65535.0 + 0.5));
    }
    std::vector<uint16_t> table(65536);
    for (int v = 0; v < 65536; v++) {
        const int k = v >> 4, f = v & 15;
        table[v] = static_cast<uint16_t>((knot[k] * (16 - f) + knot[k + 1] * f + 8) >> 4);
    }
    for (int i = 0; i < W * H; i++)
        out[i] = table[in[i]];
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
// is exact.
void Diffuse(const uint16_t *luma, const DiffusionKernel &kernel, uint8_t *board)
{
    const size_t span = W + 2 * PAD;
    std::vector<int32_t> err(3 * span, 0);
    int32_t *rows[3] = {err.data(), err.data() + span, err.data() + 2 * span};
    for (int y = 0; y < H; y++) {
        const bool back = (y & 1) != 0;
        const int dir = back ? -1 : 1;
        for (int n = 0; n < W; n++) {
            const int x = back ? W - 1 - n : n;
            const int32_t l = luma[y * W + x];
            const int32_t v = l + rows[0][x + PAD] / kernel.divisor;
            const bool white = v >= MID + (l - MID) * 3 / 5;
            board[y * W + x] = white ? 1 : 0;
            const int32_t held = std::min(std::max(v, -HOLD), WHITE + HOLD);
            const int32_t e = held - (white ? WHITE : 0);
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

}  // namespace

void PrepRender(const uint16_t *luma, const PrepOptions &opt, uint8_t *board)
{
    std::vector<uint16_t> toned;
    if (!ToneIsNeutral(opt)) {
        toned.resize(static_cast<size_t>(W) * H);
        Tone(luma, opt, toned.data());
        luma = toned.data();
    }
    switch (opt.dither) {
    case PREP_DITHER_ATKINSON:
        Diffuse(luma, KERNEL_ATKINSON, board);
        break;
    case PREP_DITHER_STUCKI:
        Diffuse(luma, KERNEL_STUCKI, board);
        break;
    case PREP_DITHER_BAYER:
        Ordered(luma, board);
        break;
    case PREP_DITHER_NONE:
        Threshold(luma, opt.threshold, board);
        break;
    case PREP_DITHER_DBS:
        PrepDBS(luma, nullptr, board, opt.threads);
        break;
    case PREP_DITHER_FS:
    default:
        Diffuse(luma, KERNEL_FS, board);
        break;
    }
    if (opt.invert)
        for (int i = 0; i < W * H; i++)
            board[i] ^= 1;
}
