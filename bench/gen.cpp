// Writes one benchmark picture: monohex_bmpgen KIND WIDTH HEIGHT OUT.BMP.
// KIND: rgb1, rgb4, rgb8, rle4, rle8 (noise), rle8-drawing, rle8-short and
// rle4-short (the shortest codes), or a small file whose header asks for a
// large buffer: bomb-rle8, bomb-rle4 (64 bytes) and bomb-delta (4 KiB).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bmpgen.h"

// A header of WIDTH x HEIGHT and no palette, then a few codes that reach
// far into the buffer: the cost of such a file must follow its size, not
// the size its header declares. bomb-rle8 and bomb-rle4 are 64 bytes: two
// rows of one pixel and the end of bitmap. bomb-delta is about 4 KiB: a pixel,
// then a delta 255 rows up, over and over.
static BenchBytes BenchBomb(const char *kind, int32_t width, int32_t height)
{
    const bool rle4 = strcmp(kind, "bomb-rle4") == 0;
    BenchBytes b = MakeBMP(width, height, rle4 ? 4 : 8, rle4 ? BI_RLE4 : BI_RLE8, {}, 0);
    const size_t off = b.size();
    if (strcmp(kind, "bomb-delta") == 0) {
        const uint8_t code[] = {1, 1, 0, 2, 0, 255};
        while (b.size() + sizeof code + 2 <= 4096)
            b.insert(b.end(), code, code + sizeof code);
    } else {
        const uint8_t code[] = {1, 1, 0, 0, 1, 1, 0, 0};
        b.insert(b.end(), code, code + sizeof code);
    }
    b.push_back(0);
    b.push_back(1);  // end of bitmap
    BenchFinish(b, off);
    return b;
}

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: monohex_bmpgen rgb1|rgb4|rgb8|rle4|rle8|rle8-drawing|rle8-short|"
                        "rle4-short|bomb-rle8|bomb-rle4|bomb-delta WIDTH HEIGHT OUT.bmp\n");
        return 2;
    }
    const char *kind = argv[1];
    const long width = strtol(argv[2], nullptr, 10), height = strtol(argv[3], nullptr, 10);
    if (width < 1 || height < 1 || width * height > (1L << 31) - 1) {
        fprintf(stderr, "monohex_bmpgen: bad size %s x %s\n", argv[2], argv[3]);
        return 2;
    }
    int bits = 0, compression = 0;
    BenchContent content = BENCH_NOISE;
    if (strcmp(kind, "rgb1") == 0) {
        bits = 1, compression = 0;
    } else if (strcmp(kind, "rgb4") == 0) {
        bits = 4, compression = 0;
    } else if (strcmp(kind, "rgb8") == 0) {
        bits = 8, compression = 0;
    } else if (strcmp(kind, "rle4") == 0) {
        bits = 4, compression = 2;
    } else if (strcmp(kind, "rle8") == 0) {
        bits = 8, compression = 1;
    } else if (strcmp(kind, "rle8-drawing") == 0) {
        bits = 8, compression = 1, content = BENCH_DRAWING;
    } else if (strcmp(kind, "rle8-short") == 0) {
        bits = 8, compression = 1, content = BENCH_SHORT;
    } else if (strcmp(kind, "rle4-short") == 0) {
        bits = 4, compression = 2, content = BENCH_SHORT;
    } else if (strncmp(kind, "bomb-", 5) != 0 ||
               (strcmp(kind + 5, "rle8") != 0 && strcmp(kind + 5, "rle4") != 0 &&
                strcmp(kind + 5, "delta") != 0)) {
        fprintf(stderr, "monohex_bmpgen: unknown kind '%s'\n", kind);
        return 2;
    }
    const BenchBytes b = bits == 0 ? BenchBomb(kind, static_cast<int32_t>(width),
                                               static_cast<int32_t>(height))
                                   : BenchPicture(static_cast<int32_t>(width),
                                                  static_cast<int32_t>(height), bits,
                                                  compression, content);
    FILE *out = fopen(argv[4], "wb");
    if (out == nullptr || fwrite(b.data(), 1, b.size(), out) != b.size() || fclose(out) != 0) {
        fprintf(stderr, "monohex_bmpgen: cannot write %s\n", argv[4]);
        return 1;
    }
    return 0;
}
