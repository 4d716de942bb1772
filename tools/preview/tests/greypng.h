// The tests' PNG reader, over zlib: a greyscale PNG of bit depth 1 or 8, not
// interlaced, read back as one byte a pixel (0 black, 255 white).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// A PNG file's parts as the tests look at them.
struct GreyPNG {
    int width = 0, height = 0, depth = 0, colour = -1, interlace = -1;
    std::vector<std::string> chunks;  // the chunk types in file order
    std::vector<uint8_t> grey;        // width * height bytes, rows top first
    uint8_t At(int x, int y) const { return grey[static_cast<size_t>(y) * width + x]; }
};

// Reads `png` into *p. False with the reason in *why for a wrong signature
// or CRC, a kind other than grey of depth 1 or 8 not interlaced, data that
// does not inflate to the rows, or an unknown filter.
inline bool ReadGreyPNG(const std::vector<uint8_t> &png, GreyPNG *p, std::string *why)
{
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto be32 = [&](size_t at) {
        return static_cast<uint32_t>(png[at]) << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    };
    if (png.size() < 8 || memcmp(png.data(), sig, 8) != 0)
        return *why = "no PNG signature", false;
    std::vector<uint8_t> z;
    for (size_t at = 8; at < png.size();) {
        if (png.size() - at < 12)
            return *why = "a chunk is cut short", false;
        const uint32_t len = be32(at);
        if (len > png.size() - at - 12)
            return *why = "a chunk is cut short", false;
        const std::string type(png.begin() + static_cast<long>(at) + 4, png.begin() + static_cast<long>(at) + 8);
        const uLong crc = crc32(crc32(0L, nullptr, 0), png.data() + at + 4, len + 4);
        if (crc != be32(at + 8 + len))
            return *why = "the CRC of " + type + " is wrong", false;
        p->chunks.push_back(type);
        const uint8_t *d = png.data() + at + 8;
        if (type == "IHDR" && len == 13) {
            p->width = static_cast<int>(be32(at + 8));
            p->height = static_cast<int>(be32(at + 12));
            p->depth = d[8];
            p->colour = d[9];
            p->interlace = d[12];
        } else if (type == "IDAT") {
            z.insert(z.end(), d, d + len);
        }
        at += 12 + len;
    }
    if (p->colour != 0 || (p->depth != 1 && p->depth != 8) || p->interlace != 0 || p->width <= 0 ||
        p->height <= 0)
        return *why = "not a plain greyscale PNG of depth 1 or 8", false;
    const size_t stride = (static_cast<size_t>(p->width) * p->depth + 7) / 8;
    std::vector<uint8_t> raw((stride + 1) * static_cast<size_t>(p->height) + 1);
    uLongf n = static_cast<uLongf>(raw.size());
    if (uncompress(raw.data(), &n, z.data(), static_cast<uLong>(z.size())) != Z_OK ||
        n != raw.size() - 1)
        return *why = "the IDAT data does not inflate to the rows", false;
    // Undoes each row's filter (the byte before each pixel counts as one).
    std::vector<uint8_t> prev(stride, 0), row(stride);
    p->grey.assign(static_cast<size_t>(p->width) * p->height, 0);
    for (int y = 0; y < p->height; y++) {
        const uint8_t *in = raw.data() + (stride + 1) * static_cast<size_t>(y);
        for (size_t i = 0; i < stride; i++) {
            const int a = i > 0 ? row[i - 1] : 0, b = prev[i], c = i > 0 ? prev[i - 1] : 0;
            const int pa = abs(b - c), pb = abs(a - c), pc = abs(a + b - 2 * c);
            const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            const int add[] = {0, a, b, (a + b) / 2, paeth};
            if (in[0] > 4)
                return *why = "unknown filter " + std::to_string(in[0]), false;
            row[i] = static_cast<uint8_t>(in[1 + i] + add[in[0]]);
        }
        for (int x = 0; x < p->width; x++) {
            const int v = p->depth == 8 ? row[x] : (row[x / 8] >> (7 - x % 8) & 1) * 255;
            p->grey[static_cast<size_t>(y) * p->width + x] = static_cast<uint8_t>(v);
        }
        prev = row;
    }
    return true;
}
