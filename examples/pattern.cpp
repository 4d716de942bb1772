// Draws the example picture: a 576 x 455 one-bit BMP test pattern (frame,
// grid, circles, diagonals and stripes) and writes it to the named file.
#include <cstdint>
#include <cstdio>
#include <vector>

static const int W = 576, H = 455;

// 1 is white, 0 black, through the palette below.
static int Pixel(int x, int y)
{
    if (x < 4 || y < 4 || x >= W - 4 || y >= H - 4)
        return 1;  // frame
    const int dx = x - W / 2, dy = y - H / 2;
    const int r2 = dx * dx + dy * dy;
    if (r2 < 200 * 200 && (r2 / 1600) % 2 == 0)
        return 1;  // rings
    if (x == y || x == W - 1 - y)
        return 1;  // diagonals
    if (y > H - 40 && (x / 8) % 2 == 0)
        return 1;  // 8-pixel stripes: every other data byte FF
    if (x % 64 == 0 || y % 64 == 0)
        return 1;  // grid
    return 0;
}

static void Put(std::vector<unsigned char> &b, size_t at, uint32_t v, int n)
{
    for (int i = 0; i < n; i++)
        b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: pattern out.bmp\n");
        return 2;
    }
    const uint32_t off = 14 + 40 + 8, stride = W / 8;
    std::vector<unsigned char> b(off + stride * H, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put(b, 2, static_cast<uint32_t>(b.size()), 4);
    Put(b, 10, off, 4);
    Put(b, 14, 40, 4);
    Put(b, 18, W, 4);
    Put(b, 22, H, 4);
    Put(b, 26, 1, 2);
    Put(b, 28, 1, 2);
    Put(b, 34, stride * H, 4);
    Put(b, 38, 2835, 4);
    Put(b, 42, 2835, 4);
    Put(b, 46, 2, 4);
    Put(b, 58, 0x00FFFFFF, 4);  // colour 1: white; colour 0 stays black
    for (int y = 0; y < H; y++) {
        // Rows are stored bottom first.
        unsigned char *row = &b[off + static_cast<size_t>(H - 1 - y) * stride];
        for (int x = 0; x < W; x++)
            if (Pixel(x, y))
                row[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
    }
    FILE *f = fopen(argv[1], "wb");
    if (f == nullptr || fwrite(b.data(), 1, b.size(), f) != b.size() || fclose(f) != 0) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
