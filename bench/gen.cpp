// Writes one benchmark picture: monohex_bmpgen KIND WIDTH HEIGHT OUT.BMP,
// KIND one of rgb1, rgb4, rgb8, rle4, rle8 (noise) and rle8-drawing.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bmpgen.h"

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: monohex_bmpgen rgb1|rgb4|rgb8|rle4|rle8|rle8-drawing "
                        "WIDTH HEIGHT OUT.bmp\n");
        return 2;
    }
    const char *kind = argv[1];
    const long width = strtol(argv[2], nullptr, 10), height = strtol(argv[3], nullptr, 10);
    if (width < 1 || height < 1 || width * height > (1L << 31) - 1) {
        fprintf(stderr, "monohex_bmpgen: bad size %s x %s\n", argv[2], argv[3]);
        return 2;
    }
    int bits, compression;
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
    } else {
        fprintf(stderr, "monohex_bmpgen: unknown kind '%s'\n", kind);
        return 2;
    }
    const BenchBytes b = BenchPicture(static_cast<int32_t>(width), static_cast<int32_t>(height),
                                      bits, compression, content);
    FILE *out = fopen(argv[4], "wb");
    if (out == nullptr || fwrite(b.data(), 1, b.size(), out) != b.size() || fclose(out) != 0) {
        fprintf(stderr, "monohex_bmpgen: cannot write %s\n", argv[4]);
        return 1;
    }
    return 0;
}
