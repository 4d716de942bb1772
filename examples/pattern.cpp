// Draws the example picture: a 576 x 455 one-bit BMP test pattern (frame,
// grid, circles, diagonals and stripes) as the board's BMP, to the named file.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "prep/prep.h"
#include "xes/xes.h"

static const int W = XES_WIDTH, H = XES_HEIGHT;

// 1 is white, 0 black, as on the board.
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

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: pattern out.bmp\n");
        return 2;
    }
    std::vector<uint8_t> board(static_cast<size_t>(W) * H);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            board[static_cast<size_t>(y) * W + x] = static_cast<uint8_t>(Pixel(x, y));
    std::vector<uint8_t> b = PrepBoardBMP(board.data());
    FILE *f = fopen(argv[1], "wb");
    if (f == nullptr || fwrite(b.data(), 1, b.size(), f) != b.size() || fclose(f) != 0) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
