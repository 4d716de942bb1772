// The pictures the Windows decoder is checked on: written with the Linux
// decoders' results by wic_fixtures.cpp, read under Windows by wic_test.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum WICCompare {
    WIC_SAME,      // the same RGBA bytes and the same board as on Linux
    WIC_SAME_BMP,  // the same, and WIC's own BMP codec gives those bytes too
    WIC_JPEG,      // within the difference of two JPEG decoders
};

struct WICCase {
    const char *file;  // the fixture's file name, its kind told by content
    WICCompare compare;
    // For a JPEG, how far WIC's pixels may lie from libjpeg-turbo's: the
    // largest difference of a channel and the mean one. Under wine 8 they
    // measure 133 and 10.5 on the picture of distinct neighbours (every
    // colour edge meets chroma subsampling), 62 to 72 and 0.75 to 0.9 on the
    // smooth ones; the bounds leave a quarter more for a system decoder with
    // its own IDCT and upsampling.
    int max_diff = 0;
    double mean_diff = 0;
};

inline const WICCase WIC_CASES[] = {
    {"rgba.png", WIC_SAME},
    {"interlaced.png", WIC_SAME},
    {"palette4.png", WIC_SAME},
    {"grey1.png", WIC_SAME},
    {"grey16.png", WIC_SAME},
    {"rgb16alpha.png", WIC_SAME},
    {"greyalpha.png", WIC_SAME},
    {"colourkey.png", WIC_SAME},
    {"large.png", WIC_SAME},  // shrunk while decoded on Linux for the board
    {"plain.gif", WIC_SAME},
    {"interlaced.gif", WIC_SAME},
    {"offset.gif", WIC_SAME},  // a frame smaller than the screen, placed inside it
    {"lossless.webp", WIC_SAME},
    {"pal8.bmp", WIC_SAME_BMP},
    {"rgb24.bmp", WIC_SAME_BMP},
    {"alpha32.bmp", WIC_SAME},
    {"ascii.ppm", WIC_SAME},
    {"colour.jpg", WIC_JPEG, 166, 13.2},  // every pixel unlike its neighbours
    {"photo.jpg", WIC_JPEG, 90, 1.1},
    {"progressive.jpg", WIC_JPEG, 90, 1.1},
    {"grey.jpg", WIC_JPEG, 90, 1.1},
    {"cmyk.jpg", WIC_JPEG, 90, 1.1},
    {"exif6.jpg", WIC_JPEG, 90, 1.1},
    {"large.jpg", WIC_JPEG, 90, 1.1},  // decoded at a reduced DCT scale on Linux for the board
};

// The companions of each fixture: its pixels as the Linux decoder gives them
// (a 12-byte header: width, height, orientation, 32-bit little-endian; then
// the RGBA bytes) and what Linux monoprep writes for it by default: the
// board's BMP, its image.xes and its PNG preview (`kind` bmp, xes, png).
inline std::string WICPixelsName(const std::string &file) { return file + ".rgba"; }
inline std::string WICBoardName(const std::string &file, const std::string &kind = "bmp")
{
    return file + ".board." + kind;
}

struct WICPixels {
    int32_t width = 0, height = 0, orientation = 0;
    std::vector<uint8_t> rgba;
};

inline std::vector<uint8_t> WICPixelsFile(const WICPixels &p)
{
    std::vector<uint8_t> b;
    for (int32_t v : {p.width, p.height, p.orientation})
        for (int i = 0; i < 4; i++)
            b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
    b.insert(b.end(), p.rgba.begin(), p.rgba.end());
    return b;
}

// False when `b` is too short for its header.
inline bool WICPixelsParse(const std::vector<uint8_t> &b, WICPixels *p)
{
    if (b.size() < 12)
        return false;
    int32_t *v[3] = {&p->width, &p->height, &p->orientation};
    for (size_t k = 0; k < 3; k++)
        *v[k] = static_cast<int32_t>(b[4 * k] | b[4 * k + 1] << 8 | b[4 * k + 2] << 16 |
                                     static_cast<uint32_t>(b[4 * k + 3]) << 24);
    p->rgba.assign(b.begin() + 12, b.end());
    return true;
}
