// The floor under decoding a PNG: zlib's inflate of the file's image data
// (its IDAT chunks) alone, into a buffer that is thrown away, and nothing else.
// Usage: monoprep_inflate_floor picture.png; prints the bytes inflated.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

uint32_t BE32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: monoprep_inflate_floor picture.png\n");
        return 2;
    }
    FILE *f = fopen(argv[1], "rb");
    unsigned char sig[8];
    if (f == nullptr || fread(sig, 1, 8, f) != 8) {
        fprintf(stderr, "monoprep_inflate_floor: cannot read %s\n", argv[1]);
        if (f != nullptr)
            fclose(f);
        return 2;
    }
    z_stream z;
    memset(&z, 0, sizeof z);
    if (inflateInit(&z) != Z_OK) {
        fclose(f);
        return 2;
    }
    // Chunks are read as the decoder reads them, a chunk at a time, and the
    // output goes to one small buffer, so only the inflating is timed.
    std::vector<unsigned char> in, out(1 << 18);
    uint64_t total = 0;
    int zr = Z_OK;
    for (;;) {
        unsigned char head[8];
        if (fread(head, 1, 8, f) != 8)
            break;
        const uint32_t len = BE32(head);
        if (memcmp(head + 4, "IEND", 4) == 0)
            break;
        if (memcmp(head + 4, "IDAT", 4) != 0) {
            if (fseek(f, static_cast<long>(len) + 4, SEEK_CUR) != 0)
                break;
            continue;
        }
        in.resize(len + 4);
        if (fread(in.data(), 1, in.size(), f) != in.size())
            break;
        z.next_in = in.data();
        z.avail_in = len;
        while (z.avail_in > 0 && zr == Z_OK) {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            zr = inflate(&z, Z_NO_FLUSH);
            total += out.size() - z.avail_out;
        }
        if (zr != Z_OK)
            break;
    }
    inflateEnd(&z);
    fclose(f);
    printf("%llu bytes inflated\n", static_cast<unsigned long long>(total));
    return zr == Z_STREAM_END ? 0 : 1;
}
