// The pipeline's shared arithmetic: powers and logarithms from basic double
// operations, the sRGB transfer functions as tables, and the search's passes.
#pragma once

#include <cstdint>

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

// PrepDBS with the number of search passes given: 0 leaves the error-diffused
// start, the default is 3.
void PrepDBSPasses(const uint16_t *luma, const uint8_t *region, uint8_t *board, int threads, int passes);
