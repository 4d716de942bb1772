// Shrinking a large picture before the pipeline lays it out: k x k blocks of
// pixels averaged in linear light, row by row, so that a decoder (or the page)
// hands PrepLayout a picture still at least twice the size the board needs.
#pragma once

#include <cstdint>
#include <vector>

#include "prep/prep.h"

// The least width and height (as stored, before orientation) at which a
// `width` x `height` picture with EXIF `orientation` still gives the board
// every pixel it uses under `opt` (geometry and rotation): a decoder may
// scale down to that. Both sizes at least 1 for a picture of at least 1 x 1.
void PrepNeededSize(int64_t width, int64_t height, int orientation, const PrepOptions &opt,
                    int64_t *need_width, int64_t *need_height);

// The block size for a `width` x `height` picture of which the board needs
// `need_width` x `need_height` (PrepNeededSize): the largest k, at most 64,
// that leaves at least twice that size on both axes; 1 when none does. An
// axis of one pixel puts no bound on k (it stays one pixel).
int PrepShrinkFactor(int64_t width, int64_t height, int64_t need_width, int64_t need_height);

// The block size for an upright picture (orientation 1) laid out under
// `opt`: PrepShrinkFactor of PrepNeededSize. This is the rule monoprep's PNG
// decoder and the page share.
int PrepShrinkFactorFor(int64_t width, int64_t height, const PrepOptions &opt);

// Averages k x k blocks of 8-bit sRGB RGBA rows (straight alpha) in linear
// light, colours weighted by their alpha; the last block of a row or of the
// picture takes the pixels there are. Rows are added top first. Integer
// arithmetic throughout, so every machine gives the same bytes.
class PrepShrinker {
public:
    // False when the output cannot be allocated.
    bool Start(int32_t width, int32_t height, int k);
    // Adds the next source row: width * 4 bytes of RGBA, or with AddRowRGB
    // width * 3 bytes of opaque RGB (the same result as RGBA with alpha 255);
    // AddRowGrey and AddRowGreyAlpha take width and width * 2 bytes of grey
    // (and alpha), the same result as RGBA with R = G = B.
    void AddRow(const uint8_t *rgba);
    void AddRowRGB(const uint8_t *rgb);
    void AddRowGrey(const uint8_t *grey);
    void AddRowGreyAlpha(const uint8_t *grey_alpha);
    // The shrunk picture, ceil(width / k) x ceil(height / k), orientation 1,
    // once every row is added; the shrinker is empty afterwards.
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

// The whole of `pic` shrunk by k x k blocks into *out (a copy when k is 1),
// keeping its orientation. False, *out empty, for an inconsistent picture
// (rgba not width * height * 4 bytes) or when memory runs out.
bool PrepShrink(const PrepPicture &pic, int k, PrepPicture *out);
