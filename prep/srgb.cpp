// Deterministic powers and logarithms, the sRGB transfer functions and the
// 8-bit sRGB to linear-light table.
#include "prep/prep_internal.h"

#include <cmath>

static const double PREP_LN2 = 0.69314718055994530942;
static const double PREP_SQRT_HALF = 0.70710678118654752440;

// log2 by x = m * 2^e with m in [sqrt(1/2), sqrt(2)), then
// ln m = 2 atanh(t), t = (m - 1) / (m + 1), |t| <= 0.172, as its series.
double PrepLog2(double x)
{
    int e = 0;
    double m = std::frexp(x, &e);  // exact: m in [0.5, 1)
    if (m < PREP_SQRT_HALF) {
        m *= 2.0;
        e -= 1;
    }
    const double t = (m - 1.0) / (m + 1.0);
    const double t2 = t * t;
    double sum = 0.0;
    for (int k = 21; k >= 1; k -= 2)
        sum = sum * t2 + 1.0 / k;
    return e + 2.0 * t * sum / PREP_LN2;
}

// 2^y by 2^floor(y) (exact) times e^r, r = frac(y) ln 2 in [0, 0.694), as its
// Taylor series.
double PrepExp2(double y)
{
    if (y < -1070.0)
        return 0.0;
    if (y > 1020.0)
        y = 1020.0;
    const double k = std::floor(y);
    const double r = (y - k) * PREP_LN2;
    double sum = 1.0;
    for (int n = 22; n >= 1; n--)
        sum = 1.0 + sum * r / n;
    return std::ldexp(sum, static_cast<int>(k));
}

double PrepPow(double x, double y)
{
    if (x <= 0.0)
        return 0.0;
    if (x == 1.0 || y == 0.0)
        return 1.0;
    return PrepExp2(y * PrepLog2(x));
}

double PrepSRGBDecode(double v)
{
    if (v <= 0.0)
        return 0.0;
    if (v >= 1.0)
        return 1.0;
    if (v <= 0.04045)
        return v / 12.92;
    return PrepPow((v + 0.055) / 1.055, 2.4);
}

double PrepSRGBEncode(double x)
{
    if (x <= 0.0)
        return 0.0;
    if (x >= 1.0)
        return 1.0;
    if (x <= 0.0031308)
        return x * 12.92;
    return 1.055 * PrepPow(x, 1.0 / 2.4) - 0.055;
}

const uint16_t *PrepSRGBToLinearTable()
{
    struct Table {
        uint16_t v[256];
        Table()
        {
            for (int i = 0; i < 256; i++)
                v[i] = static_cast<uint16_t>(std::floor(PrepSRGBDecode(i / 255.0) * 65535.0 + 0.5));
        }
    };
    static const Table table;
    return table.v;
}
