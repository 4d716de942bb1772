// The option names, both stages in one call, and the board's BMP file.
#include "prep/prep.h"

#include "xes/xes.h"

// Turns option strings into enum values, chains layout and rendering, and packs a finished board
// of one byte per pixel into a 1-bit BMP held in memory. The name lookups compare exactly, case
// included, and write *out only on a match, so a caller's default survives a false. PrepRun hands
// the luminances and the shrunk flag from the first stage to the second. PrepBoardBMP then takes
// the pixels that PrepRun filled.
bool PrepGeometryByName(const std::string &name, PrepGeometry *out)
{
    static const struct {
        const char *name;
        PrepGeometry value;
    } names[] = {{"fit", PREP_FIT}, {"fill", PREP_FILL}, {"stretch", PREP_STRETCH}};
    for (const auto &n : names)
        if (name == n.name) {
            *out = n.value;
            return true;
        }
    return false;
}

bool PrepDitherByName(const std::string &name, PrepDither *out)
{
    static const struct {
        const char *name;
        PrepDither value;
    } names[] = {{"auto", PREP_DITHER_AUTO},     {"fs", PREP_DITHER_FS},       {"atkinson", PREP_DITHER_ATKINSON},
                 {"stucki", PREP_DITHER_STUCKI}, {"bayer", PREP_DITHER_BAYER},
                 {"none", PREP_DITHER_NONE},     {"dbs", PREP_DITHER_DBS}};
    for (const auto &n : names)
        if (name == n.name) {
            *out = n.value;
            return true;
        }
    return false;
}

bool PrepRun(const PrepPicture &pic, const PrepOptions &opt, uint8_t *board)
{
    std::vector<uint16_t> luma;
    bool reduced = false;
    if (!PrepLayout(pic, opt, &luma, &reduced))
        return false;
    PrepRender(luma.data(), opt, board, reduced);
    return true;
}

namespace {

enum {
    BOARD_OFFBITS = 14 + 40 + 2 * 4,  // headers and the two palette entries
    BOARD_ROW = XES_WIDTH / 8,        // 72 bytes, already a multiple of 4
    // 62 + 72 * 455 = 32822 bytes.
    BOARD_FILE = BOARD_OFFBITS + BOARD_ROW * XES_HEIGHT,
};

// Stores the low byte first, as BMP requires, whatever the host's byte order; at + 1 must lie
// inside b.
void Put16(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

std::vector<uint8_t> PrepBoardBMP(const uint8_t *board)
{
    // The zero fill matters: the pixel loop only sets bits, and the reserved header bytes are not
    // written again.
    std::vector<uint8_t> b(BOARD_FILE, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, BOARD_FILE);
    Put32(b, 10, BOARD_OFFBITS);
    Put32(b, 14, 40);
    Put32(b, 18, XES_WIDTH);
    Put32(b, 22, XES_HEIGHT);  // positive: bottom-up
    Put16(b, 26, 1);
    Put16(b, 28, 1);
    Put32(b, 30, 0);  // BI_RGB
    Put32(b, 34, BOARD_ROW * XES_HEIGHT);
    Put32(b, 38, 2835);  // 72 dpi
    Put32(b, 42, 2835);
    Put32(b, 46, 2);
    Put32(b, 50, 2);
    // Entry 0 black (already zero), entry 1 white; blue, green, red, 0.
    b[58] = b[59] = b[60] = 0xFF;
    for (int y = 0; y < XES_HEIGHT; y++) {
        // Board row 0 goes last in the file, at 62 + 454 * 72 = 32750.
        uint8_t *row = b.data() + BOARD_OFFBITS + static_cast<size_t>(XES_HEIGHT - 1 - y) * BOARD_ROW;
        const uint8_t *px = board + static_cast<size_t>(y) * XES_WIDTH;
        // The leftmost pixel is a byte's top bit: x = 10 sets 0x20 in byte 1.
        for (int x = 0; x < XES_WIDTH; x++)
            if (px[x])
                row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
    return b;
}
