// Fuzz target: the pipeline (PrepLayout, then PrepRender) over a picture whose
// size, orientation, options and pixels all come from the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "prep/prep.h"
#include "xes/xes.h"

static void Fail(const char *what)
{
    fprintf(stderr, "pipeline fuzz: %s\n", what);
    abort();
}

enum {
    FUZZ_HEADER = 14,      // bytes of sizes and options before the pixels
    FUZZ_MAX_SIDE = 4096,  // a side at most
    FUZZ_MAX_AREA = 1 << 18,
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *d, size_t size)
{
    if (size < FUZZ_HEADER)
        return 0;
    PrepPicture pic;
    pic.width = 1 + (d[0] | d[1] << 8) % FUZZ_MAX_SIDE;
    pic.height = 1 + (d[2] | d[3] << 8) % FUZZ_MAX_SIDE;
    if (static_cast<int64_t>(pic.width) * pic.height > FUZZ_MAX_AREA)
        pic.height = FUZZ_MAX_AREA / pic.width;
    pic.orientation = d[4] % 10;  // 0 and 9 count as 1
    PrepOptions opt;
    opt.geometry = static_cast<PrepGeometry>(d[5] % 3);
    opt.background_black = d[6] & 1;
    opt.mirror = d[6] & 2;
    opt.invert = d[6] & 4;
    opt.rotate = 90 * (d[7] % 4);
    // The lightness search (dbs, and auto, which uses it for tone regions)
    // is left out: under the sanitizers its passes take seconds a board, the
    // others milliseconds; its own tests hold it.
    static const char *const methods[] = {"fs", "atkinson", "stucki", "bayer", "none"};
    if (!PrepDitherByName(methods[d[8] % 5], &opt.dither))
        Fail("a method by its name unknown");
    opt.threshold = d[9] == 255 ? -1 : d[9];  // -1: half way between the local ink and paper
    opt.normalize = d[6] & 8;
    opt.brightness = d[10] % 201 - 100;
    opt.contrast = d[11] % 201 - 100;
    opt.gamma = 10 + d[12] % 291;
    opt.threads = 1;
    // The pixels: the rest of the input, repeated to fill the picture.
    pic.rgba.resize(static_cast<size_t>(pic.width) * pic.height * 4);
    const uint8_t *px = d + FUZZ_HEADER;
    const size_t n = size - FUZZ_HEADER;
    for (size_t i = 0; i < pic.rgba.size(); i++)
        pic.rgba[i] = n ? px[i % n] : d[13];
    std::vector<uint16_t> luma;
    bool reduced = false;
    if (!PrepLayout(pic, opt, &luma, &reduced))
        Fail("no layout of a consistent picture");
    if (luma.size() != static_cast<size_t>(XES_WIDTH) * XES_HEIGHT)
        Fail("luminances not of the board's size");
    std::vector<uint8_t> board(static_cast<size_t>(XES_WIDTH) * XES_HEIGHT, 2);
    PrepRender(luma.data(), opt, board.data(), reduced);
    for (uint8_t b : board)
        if (b > 1)
            Fail("a board pixel neither 0 nor 1");
    return 0;
}
