// The PNG decoder's own path for the common large picture: 8-bit, not
// interlaced, no palette: inflated on one thread, unfiltered and shrunk on another.
#pragma once

#include <cstdint>
#include <cstdio>

#include "prep/prep.h"

// Decodes the image data of a `width` x `height` PNG of 8-bit samples,
// `channels` a pixel (1 grey, 2 grey and alpha, 3 RGB, 4 RGBA; no palette,
// no tRNS, not interlaced) whose chunks begin at `start` in `f` (its
// signature), shrunk by k x k blocks into *pic. The chunks before the image
// data are skipped (the caller has read them); the CRCs of the image data
// are checked here when `check_crc` (else the caller checks them), and
// Adler-32 is left out as the CRCs cover the same bytes. Returns 0 or one of
// libspng's error codes (SPNG_EMEM when memory runs out), *pic then empty.
int PNGDecodeStream(FILE *f, long start, uint32_t width, uint32_t height, int channels, int k,
                    bool check_crc, PrepPicture *pic);

// Undoes a PNG row's filter `type` (0 to 4) in place: `row` holds `n`
// bytes of `bpp`-byte pixels, `prev` the row above unfiltered (zeros for
// the first row). False for a filter type above 4.
bool PNGUnfilterRow(int type, uint8_t *row, const uint8_t *prev, size_t n, int bpp);
