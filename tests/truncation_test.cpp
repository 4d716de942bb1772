// Truncation sweep: every prefix of a small picture of each kind goes
// through the loader core and the writer, and keeps exactly the pixels
// whose bytes it holds.
#include <gtest/gtest.h>

#include <string>

#include "fixtures.h"
#include "xes/xes.h"

namespace {

// A picture and, for each of its pixels (top row first), its value and the
// file offset of the byte that carries it; a prefix holds the pixel when it
// is longer than that offset.
struct Sweep {
    std::string name;
    int32_t width = 0, height = 0;
    Bytes file;
    Bytes value;
    std::vector<size_t> need;
};

// Uncompressed rows: pixel (x, y) is carried by byte x * bits / 8 of the
// row stored (height - 1 - y)-th, each row padded to 4 bytes.
static Sweep Uncompressed(const char *name, int32_t width, int32_t height, int bits)
{
    Sweep s{name, width, height, MakePicture(width, height, bits, Pattern(width, height, bits)),
            Pattern(width, height, bits), {}};
    const size_t off = s.file.size() - PackRows(width, height, bits, s.value).size();
    const size_t stride = ((static_cast<size_t>(width) * bits + 7) / 8 + 3) & ~size_t{3};
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++)
            s.need.push_back(off + static_cast<size_t>(height - 1 - y) * stride +
                             static_cast<size_t>(x) * bits / 8);
    return s;
}

// Builds a run-length stream code by code and notes, for every pixel it
// stores, the stream offset that carries it. No code overwrites a pixel.
class RLEStream {
public:
    RLEStream(int32_t width, int32_t height, int bits)
        : width_(width), bits_(bits),
          value_(static_cast<size_t>(width) * height, 0),
          need_(static_cast<size_t>(width) * height, SIZE_MAX) {}

    void Run(int n, uint8_t b)
    {
        const size_t at = data_.size() + 1;
        data_.insert(data_.end(), {static_cast<uint8_t>(n), b});
        for (int k = 0; k < n; k++)
            Store(bits_ == 8 ? b : (k & 1) ? (b & 0x0F) : (b >> 4), at);
    }

    void Absolute(const Bytes &pixels)
    {
        const int n = static_cast<int>(pixels.size());
        data_.insert(data_.end(), {0, static_cast<uint8_t>(n)});
        const size_t first = data_.size();
        size_t bytes;
        if (bits_ == 8) {
            bytes = pixels.size();
            data_.insert(data_.end(), pixels.begin(), pixels.end());
        } else {
            bytes = (pixels.size() + 1) / 2;
            for (size_t i = 0; i < bytes; i++) {
                const uint8_t lo = 2 * i + 1 < pixels.size() ? pixels[2 * i + 1] : 0;
                data_.push_back(static_cast<uint8_t>(pixels[2 * i] << 4 | lo));
            }
        }
        for (int k = 0; k < n; k++)
            Store(pixels[k], first + (bits_ == 8 ? k : k / 2));
        if (bytes & 1)
            data_.push_back(0);
    }

    void EndOfLine()
    {
        data_.insert(data_.end(), {0, 0});
        c_ = 0;
        r_++;
    }

    void Delta(uint8_t dx, uint8_t dy)
    {
        data_.insert(data_.end(), {0, 2, dx, dy});
        c_ += dx;
        r_ += dy;
    }

    void EndOfBitmap()
    {
        data_.insert(data_.end(), {0, 1});
    }

    // The whole picture; the rows were coded bottom first.
    Sweep Picture(const char *name, int32_t height) const
    {
        Sweep s{name, width_, height,
                MakeBMP(width_, height, static_cast<int16_t>(bits_), bits_ == 8 ? BI_RLE8 : BI_RLE4,
                        data_),
                {}, {}};
        const size_t off = s.file.size() - data_.size();
        for (int32_t y = 0; y < height; y++)
            for (int32_t x = 0; x < width_; x++) {
                const size_t i = static_cast<size_t>(height - 1 - y) * width_ + x;
                s.value.push_back(value_[i]);
                s.need.push_back(need_[i] == SIZE_MAX ? SIZE_MAX : off + need_[i]);
            }
        return s;
    }

private:
    void Store(int v, size_t at)
    {
        const size_t i = static_cast<size_t>(r_) * width_ + c_++;
        value_[i] = static_cast<uint8_t>(v);
        need_[i] = at;
    }

    int32_t width_, r_ = 0, c_ = 0;
    int bits_;
    Bytes data_, value_;
    std::vector<size_t> need_;
};

// Every code kind; the last row is left short, so that the end of bitmap
// is read and every byte of the file matters.
static Sweep RLE8Picture()
{
    RLEStream s(6, 5, 8);
    s.Run(3, 7);
    s.Absolute({1, 2, 3});  // odd: one pad byte
    s.EndOfLine();
    s.Absolute({4, 5, 6, 7});
    s.EndOfLine();
    s.Delta(2, 1);
    s.Run(2, 9);
    s.EndOfLine();
    s.Run(4, 200);
    s.EndOfBitmap();
    return s.Picture("RLE8 6 x 5", 5);
}

static Sweep RLE4Picture()
{
    RLEStream s(7, 5, 4);
    s.Run(3, 0x12);
    s.Absolute({3, 4, 5, 6});  // 2 bytes, no pad
    s.EndOfLine();
    s.Absolute({7, 8, 9, 10, 11});  // 3 bytes and a pad byte
    s.EndOfLine();
    s.Delta(1, 1);
    s.Run(4, 0xAB);
    s.EndOfLine();
    s.Absolute({1, 2, 3});
    s.EndOfBitmap();
    return s.Picture("RLE4 7 x 5", 5);
}

// The number of CRLF-ended lines WriteXES gives for the buffer.
static int XESLines(const Bytes &pixels, int32_t length)
{
    FILE *out = TempStream();
    if (out == nullptr)
        return -1;
    WriteXES(out, pixels.empty() ? nullptr : pixels.data(), length, false);
    rewind(out);
    int lines = 0, prev = EOF, ch;
    while ((ch = getc(out)) != EOF) {
        if (ch == '\n' && prev == '\r')
            lines++;
        prev = ch;
    }
    fclose(out);
    return lines;
}

TEST(Truncation, EveryPrefixKeepsThePixelsItHolds)
{
    const Sweep sweeps[] = {
        Uncompressed("1 bit 13 x 5", 13, 5, 1),
        Uncompressed("4 bit 7 x 3", 7, 3, 4),
        Uncompressed("8 bit 5 x 4", 5, 4, 8),
        RLE8Picture(),
        RLE4Picture(),
    };
    for (const Sweep &s : sweeps) {
        SCOPED_TRACE(s.name);
        ASSERT_EQ(s.value.size(), static_cast<size_t>(s.width) * s.height);
        for (size_t len = 0; len <= s.file.size(); len++) {
            SCOPED_TRACE("prefix of " + std::to_string(len) + " of " +
                         std::to_string(s.file.size()) + " bytes");
            const Loaded got =
                LoadBytes(Bytes(s.file.begin(), s.file.begin() + static_cast<std::ptrdiff_t>(len)));
            if (len < BMP_FILEHEADER_SIZE + BMP_INFOHEADER_SIZE) {
                // Missing header bytes read as 0: a bit count of 0 stops
                // cleanly, anything else loads no pixel.
                ASSERT_TRUE(got.check == BMP_OK || got.check == BMP_CHECK_BITCOUNT) << got.check;
                for (uint8_t p : got.pixels)
                    ASSERT_EQ(p, 0);
            } else {
                ASSERT_EQ(got.check, BMP_OK);
                ASSERT_EQ(got.width, s.width);
                ASSERT_EQ(got.height, s.height);
                EXPECT_EQ(got.truncated, len < s.file.size());
                ASSERT_EQ(got.pixels.size(), s.value.size());
                for (size_t i = 0; i < s.value.size(); i++)
                    ASSERT_EQ(got.pixels[i], len > s.need[i] ? s.value[i] : 0) << "pixel " << i;
            }
            if (got.check == BMP_OK) {
                const int32_t length = got.width * got.height;
                EXPECT_EQ(XESLines(got.pixels, length), XES_RECORDS);
            }
        }
    }
}

}  // namespace
