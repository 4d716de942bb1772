// Shrinking a large picture while it is decoded: k x k blocks of pixels
// averaged in linear light, row by row, so that a decoder without a reduced
// scale of its own (PNG) hands the pipeline a picture still at least twice
// the size the board needs, without ever holding the full-size one.
#pragma once

#include <cstdint>
#include <vector>

#include "prep/prep.h"

// The block size for a `width` x `height` picture of which the board needs
// `need_width` x `need_height` (DecodeNeededSize): the largest k that
// leaves at least twice that size on both axes, 1 when none does.
int ShrinkFactor(int64_t width, int64_t height, int64_t need_width, int64_t need_height);

// Averages k x k blocks of 8-bit sRGB RGBA rows (straight alpha) in linear
// light, colours weighted by their alpha; the last block of a row or of the
// picture takes the pixels there are. Rows are added top first.
class Shrinker {
public:
    // False when the output cannot be allocated.
    bool Start(int32_t width, int32_t height, int k);
    // Adds the next source row: width * 4 bytes of RGBA, or with AddRowRGB
    // width * 3 bytes of opaque RGB.
    void AddRow(const uint8_t *rgba);
    void AddRowRGB(const uint8_t *rgb);
    // The shrunk picture, ceil(width / k) x ceil(height / k), once every row
    // is added; the shrinker is empty afterwards.
    PrepPicture Finish();

private:
    void EmitRow();
    template <int CHANNELS>
    void Add(const uint8_t *row);
    int32_t width_ = 0, height_ = 0, out_width_ = 0, out_height_ = 0;
    int k_ = 1;
    int32_t rows_in_ = 0;  // source rows added to the block row being summed
    int32_t out_row_ = 0;
    std::vector<uint64_t> sums_;  // per output pixel: R, G, B (linear x alpha), alpha
    PrepPicture out_;
};
