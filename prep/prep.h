// The picture pipeline: any decoded picture to the board's 576 x 455 one-bit
// pixels (orientation, alpha, resampling, tone, dithering), and the board's BMP.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A decoded picture: 8-bit sRGB RGBA with straight (not premultiplied) alpha,
// rows top first, width * height * 4 bytes. `orientation` is the EXIF
// Orientation still to be applied (1 when the picture is upright).
struct PrepPicture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgba;
    int orientation = 1;
    // What a decoder found damaged in a picture it still gives whole (an
    // EXIF block it could not read, say), in plain words; the pipeline
    // ignores them, the program shows them.
    std::vector<std::string> warnings;
};

enum PrepGeometry {
    PREP_FIT,      // keep the aspect ratio, centre, background around it
    PREP_FILL,     // keep the aspect ratio, cover the board, crop the centre
    PREP_STRETCH,  // scale each axis to the board
};

enum PrepDither {
    PREP_DITHER_AUTO,      // by region: drawings and text crisp, photos and gradients diffused
    PREP_DITHER_FS,        // serpentine Floyd-Steinberg
    PREP_DITHER_ATKINSON,
    PREP_DITHER_STUCKI,
    PREP_DITHER_BAYER,     // 8 x 8 ordered
    PREP_DITHER_NONE,      // a threshold: half way between the local ink and paper, or a fixed level
    PREP_DITHER_DBS,       // direct binary search in perceived lightness (CIE L*)
};

struct PrepOptions {
    PrepGeometry geometry = PREP_FIT;
    bool background_black = false;  // the background and what transparency shows
    int rotate = 0;                 // 0, 90, 180 or 270 degrees clockwise, after the EXIF orientation
    bool mirror = false;            // left-right, after the rotation
    PrepDither dither = PREP_DITHER_AUTO;
    int threshold = -1;             // 0..255: the grey level (sRGB) from which PREP_DITHER_NONE gives
                                    // white; -1: half way between the local ink and paper levels
    bool normalize = false;         // stretch the tones so that the darkest and lightest 0.5 % are black and white
    int brightness = 0;             // -100..100
    int contrast = 0;               // -100..100
    int gamma = 100;                // hundredths: 100 leaves the tones as they are
    bool invert = false;            // swap black and white
    int threads = 0;                // threads the rendering may use, 0 for PrepDBSThreads(); the bytes do not depend on it
};

// The option values as the command line and the page spell them: "fit",
// "fill", "stretch"; "auto", "dbs", "fs", "atkinson", "stucki", "bayer", "none". False for
// any other name.
bool PrepGeometryByName(const std::string &name, PrepGeometry *out);
bool PrepDitherByName(const std::string &name, PrepDither *out);

// The first stage: orientation, rotation and mirror, alpha onto the
// background, and resampling to the board, in linear light. Fills `luma`
// with XES_WIDTH * XES_HEIGHT linear-light luminances (0 black, 65535
// white), rows top first. Depends only on the geometry, background, rotate
// and mirror options. False for an empty or inconsistent picture (and for a
// rotate other than 0, 90, 180 or 270), and when memory runs out; an
// orientation outside 1..8 counts as 1. Needs, besides the picture, about
// 3 MB and a few numbers per source row and column; reads the picture row
// by row, once, in time proportional to its pixels plus the board's.
// `reduced`, unless null, says whether the picture was shrunk to the board
// (at least 3/2 of its pixels to one board pixel on each axis), which
// PrepRender takes.
bool PrepLayout(const PrepPicture &pic, const PrepOptions &opt, std::vector<uint16_t> *luma,
                bool *reduced = nullptr);

// The second stage: normalize, brightness, contrast (about the picture's own
// mean), gamma, dithering and invert, from the luminances of PrepLayout to the
// board's pixels: XES_WIDTH * XES_HEIGHT bytes, 0 black and 1 white, rows top
// first. PREP_DITHER_AUTO renders the parts made of a few flat tones with
// sharp edges (text, line art, screens, QR codes) crisp, and diffuses the rest.
// `reduced` is PrepLayout's: the resampling spread a shrunk picture's thin
// strokes over their neighbours, and the crisp rendering draws its dark
// strokes from a little under half coverage.
void PrepRender(const uint16_t *luma, const PrepOptions &opt, uint8_t *board, bool reduced = false);

// Direct binary search on the luminances after the tone options (linear,
// 0..65535, XES_WIDTH * XES_HEIGHT of them): an error-diffused start on the
// tone lifted to Y^(1/1.03), then passes that keep the toggle of a pixel, or
// its swap with a neighbour, that brings the eye-filtered board's CIE L*
// closest to the filtered picture's. `region` null: every pixel is free;
// otherwise only the pixels where it is 1 change, and the others keep the
// 0 (black) or 1 (white) that `board` holds on entry and count as the
// picture there. `board` receives every pixel. `threads` 0 picks
// PrepDBSThreads(); the bytes are the same for any count. Needs about 6 MB.
void PrepDBS(const uint16_t *luma, const uint8_t *region, uint8_t *board, int threads = 0);

// The threads PrepDBS uses by default: the machine's cores, at most 16 (1 in
// a build without threads).
int PrepDBSThreads();

// Both stages. False, with `board` untouched, where PrepLayout fails.
bool PrepRun(const PrepPicture &pic, const PrepOptions &opt, uint8_t *board);

// The board's BMP file for monohex: 576 x 455, 1 bit, uncompressed,
// bottom-up, 40-byte info header, palette entry 0 black and entry 1 white,
// so that a white pixel is a 1 bit in image.xes.
std::vector<uint8_t> PrepBoardBMP(const uint8_t *board);
