// The benchmark floor: the work no converter can skip. Reads the whole BMP
// file once in large blocks, fills a buffer of width x height bytes once and
// writes 103,740 bytes (the size of image.xes) to floor.xes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fixtures.h"  // Get32

enum {
    FLOOR_BLOCK = 1 << 20,
    FLOOR_OUTPUT = 103740,
};

alignas(4096) static unsigned char block[FLOOR_BLOCK];
static unsigned char output[FLOOR_OUTPUT];

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: monohex_floor picture.bmp [out]\n");
        return 2;
    }
    FILE *f = fopen(argv[1], "rb");
    if (f == nullptr) {
        perror(argv[1]);
        return 2;
    }
    // Unbuffered: each fread is one read of a whole block.
    setvbuf(f, nullptr, _IONBF, 0);

    int64_t pixels = 0;
    unsigned char fill = 0;
    size_t n;
    bool first = true;
    while ((n = fread(block, 1, sizeof block, f)) > 0) {
        if (first && n >= 26)
            pixels = static_cast<int64_t>(static_cast<int32_t>(Get32(block + 18))) *
                     static_cast<int32_t>(Get32(block + 22));
        first = false;
        // Depends on every block, so none of the reads can be left out.
        fill ^= block[n - 1];
    }
    fclose(f);
    if (pixels < 0 || pixels > INT32_MAX)
        pixels = 0;

    unsigned char *buffer = static_cast<unsigned char *>(calloc(pixels > 0 ? pixels : 1, 1));
    if (buffer == nullptr)
        return 2;
    memset(buffer, fill | 1, static_cast<size_t>(pixels));

    const int64_t keep = pixels < static_cast<int64_t>(sizeof output) ? pixels : static_cast<int64_t>(sizeof output);
    memcpy(output, buffer, static_cast<size_t>(keep));
    free(buffer);
    FILE *out = fopen(argc > 2 ? argv[2] : "floor.xes", "wb");
    if (out == nullptr || fwrite(output, 1, sizeof output, out) != sizeof output ||
        fclose(out) != 0) {
        perror("floor.xes");
        return 2;
    }
    return 0;
}
