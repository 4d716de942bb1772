// The decoders: every input kind built in code, decoded and compared with
// the pixels it was made from; the format told by content; the pixel limit;
// JPEG DCT scaling; the EXIF orientation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include "bmp/format.h"
#include "decode.h"
#include "exif.h"
#include "bounds.h"
#include "picfixtures.h"
#include "prep/shrink.h"

namespace {

// Decodes `bytes` as a file would be: written out, then DecodeFile.
bool DecodeBytes(const Bytes &bytes, PrepPicture *pic, std::string *why,
                 const DecodeRequest &req = DecodeRequest())
{
    char path[] = "/tmp/monoprep_decode.XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return false;
    close(fd);
    WriteBytes(path, bytes);
    const bool ok = DecodeFile(path, req, pic, why);
    unlink(path);
    return ok;
}

// The largest difference of any channel between the two pictures, or 256
// when their sizes differ.
int MaxDiff(const PrepPicture &got, const Pic &want)
{
    if (got.width != want.w || got.height != want.h || got.rgba.size() != want.rgba.size())
        return 256;
    int m = 0;
    for (size_t i = 0; i < got.rgba.size(); i++)
        m = std::max(m, std::abs(got.rgba[i] - want.rgba[i]));
    return m;
}

double MeanDiff(const PrepPicture &got, const Pic &want)
{
    if (got.width != want.w || got.height != want.h)
        return 256;
    double s = 0;
    for (size_t i = 0; i < got.rgba.size(); i++)
        s += std::abs(got.rgba[i] - want.rgba[i]);
    return s / static_cast<double>(got.rgba.size());
}

Pic GreyPic(int w, int h, int levels)
{
    Pic p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const int v = (x * 7 + y * 3) % levels * 255 / (levels - 1);
            uint8_t *px = p.At(x, y);
            px[0] = px[1] = px[2] = static_cast<uint8_t>(v);
            px[3] = 255;
        }
    return p;
}

// Packs samples of `depth` bits into PNG or BMP rows (leftmost in the high bits).
Bytes PackRow(const std::vector<int> &v, int depth, size_t pad_to = 1)
{
    Bytes row((v.size() * depth + 7) / 8, 0);
    for (size_t i = 0; i < v.size(); i++)
        row[i * depth / 8] |= static_cast<uint8_t>(v[i] << (8 - depth - (i * depth) % 8));
    while (row.size() % pad_to != 0)
        row.push_back(0);
    return row;
}

// ---------------------------------------------------------------- PNG

TEST(DecodePNG, EveryColourTypeAndDepth)
{
    const int w = 13, h = 7;
    struct Case {
        const char *name;
        int type, depth;
        bool interlace;
    } cases[] = {
        {"grey 1", PNG_COLOR_TYPE_GRAY, 1, false},
        {"grey 2", PNG_COLOR_TYPE_GRAY, 2, false},
        {"grey 4 interlaced", PNG_COLOR_TYPE_GRAY, 4, true},
        {"grey 8", PNG_COLOR_TYPE_GRAY, 8, false},
        {"grey 16", PNG_COLOR_TYPE_GRAY, 16, false},
        {"grey+alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false},
        {"grey+alpha 16 interlaced", PNG_COLOR_TYPE_GRAY_ALPHA, 16, true},
        {"rgb 8", PNG_COLOR_TYPE_RGB, 8, false},
        {"rgb 16", PNG_COLOR_TYPE_RGB, 16, false},
        {"rgb 8 interlaced", PNG_COLOR_TYPE_RGB, 8, true},
        {"rgba 8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false},
        {"rgba 16 interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 16, true},
    };
    const Pic src = ColourPic(w, h);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bool grey = c.type == PNG_COLOR_TYPE_GRAY || c.type == PNG_COLOR_TYPE_GRAY_ALPHA;
        const bool alpha = c.type & PNG_COLOR_MASK_ALPHA;
        const int levels = c.depth >= 8 ? 256 : 1 << c.depth;
        Pic want = grey ? GreyPic(w, h, levels) : src;
        std::vector<Bytes> rows;
        for (int y = 0; y < h; y++) {
            std::vector<int> samples;
            for (int x = 0; x < w; x++) {
                uint8_t *px = want.At(x, y);
                if (alpha)
                    px[3] = static_cast<uint8_t>(x * 19 + y);
                const int n = grey ? 1 : 3;
                for (int k = 0; k < n + (alpha ? 1 : 0); k++) {
                    const int v8 = k == n ? px[3] : px[k];
                    if (c.depth == 16) {
                        // 16-bit samples whose high byte is the 8-bit value.
                        samples.push_back(v8);
                        samples.push_back((v8 * 7) & 0xFF);
                    } else {
                        samples.push_back(v8 * (levels - 1) / 255);
                    }
                }
            }
            rows.push_back(PackRow(samples, c.depth == 16 ? 8 : c.depth));
        }
        PrepPicture pic;
        std::string why;
        ASSERT_TRUE(DecodeBytes(EncodePNGRaw(w, h, c.type, c.depth, c.interlace, rows), &pic, &why)) << why;
        EXPECT_EQ(MaxDiff(pic, want), 0);
        EXPECT_EQ(pic.orientation, 1);
    }
}

TEST(DecodePNG, PaletteAndTransparency)
{
    const int w = 9, h = 5;
    const std::vector<png_color> palette = {{10, 20, 30}, {200, 100, 0}, {0, 255, 0}, {255, 255, 255}};
    const Bytes trns = {255, 128, 0};  // entry 3 has no alpha given: opaque
    for (int depth : {2, 8}) {
        SCOPED_TRACE(depth);
        std::vector<Bytes> rows;
        Pic want{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
        for (int y = 0; y < h; y++) {
            std::vector<int> idx;
            for (int x = 0; x < w; x++) {
                const int i = (x + 2 * y) % 4;
                idx.push_back(i);
                uint8_t *px = want.At(x, y);
                px[0] = palette[i].red;
                px[1] = palette[i].green;
                px[2] = palette[i].blue;
                px[3] = i < 3 ? trns[i] : 255;
            }
            rows.push_back(PackRow(idx, depth));
        }
        PrepPicture pic;
        std::string why;
        ASSERT_TRUE(DecodeBytes(EncodePNGRaw(w, h, PNG_COLOR_TYPE_PALETTE, depth, false, rows,
                                             palette, trns), &pic, &why)) << why;
        EXPECT_EQ(MaxDiff(pic, want), 0);
    }
}

TEST(DecodePNG, GreyTransparentColourKey)
{
    const int w = 4, h = 2;
    std::vector<Bytes> rows = {{0, 50, 100, 50}, {50, 50, 0, 255}};
    png_color_16 key = {};
    key.gray = 50;
    PrepPicture pic;
    std::string why;
    ASSERT_TRUE(DecodeBytes(EncodePNGRaw(w, h, PNG_COLOR_TYPE_GRAY, 8, false, rows, {}, {}, &key),
                            &pic, &why)) << why;
    const int alpha[8] = {255, 0, 255, 0, 0, 0, 255, 255};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(pic.rgba[i * 4 + 3], alpha[i]) << i;
}

// A large PNG is shrunk in k x k blocks while it is decoded; every way of
// decoding it gives the same bytes, and its checksums are still checked.
TEST(DecodePNG, LargePictureShrunkWhileDecoded)
{
    const int w = 2400, h = 1800;
    Pic src{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t *px = src.At(x, y);
            px[0] = static_cast<uint8_t>(x / 10);
            px[1] = static_cast<uint8_t>((x + y) & 1 ? 255 : 0);  // fine detail, averaged away
            px[2] = static_cast<uint8_t>(y / 8);
            px[3] = 255;
        }
    std::vector<Bytes> rgb_rows;
    for (int y = 0; y < h; y++) {
        Bytes r;
        for (int x = 0; x < w; x++)
            r.insert(r.end(), src.At(x, y), src.At(x, y) + 3);
        rgb_rows.push_back(r);
    }
    const Bytes rgb = EncodePNGRaw(w, h, PNG_COLOR_TYPE_RGB, 8, false, rgb_rows);
    const Bytes rgb_interlaced = EncodePNGRaw(w, h, PNG_COLOR_TYPE_RGB, 8, true, rgb_rows);
    const Bytes rgba = EncodePNG(src);
    PrepOptions opt;  // fit: 576 x 432 needed, so 2 x 2 blocks (1200 x 900)
    DecodeRequest req;
    req.options = &opt;
    PrepPicture a, b, c;
    std::string why;
    ASSERT_TRUE(DecodeBytes(rgb, &a, &why, req)) << why;
    ASSERT_TRUE(DecodeBytes(rgb_interlaced, &b, &why, req)) << why;
    ASSERT_TRUE(DecodeBytes(rgba, &c, &why, req)) << why;
    ASSERT_EQ(a.width, 1200);
    ASSERT_EQ(a.height, 900);
    EXPECT_TRUE(a.rgba == b.rgba);
    EXPECT_TRUE(a.rgba == c.rgba);
    // Green alternates black and white: half the light, sRGB 188 (0.5 linear).
    const uint8_t *px = &a.rgba[(size_t{450} * 1200 + 600) * 4];
    EXPECT_NEAR(px[1], 188, 1);
    EXPECT_EQ(px[0], 120);  // x / 10 is 120 on both columns of the block
    EXPECT_EQ(px[3], 255);

    // A damaged data chunk in the middle of the file: the CRC check beside
    // the decoder finds it.
    Bytes damaged = rgb;
    damaged[damaged.size() / 2] ^= 0x10;
    EXPECT_FALSE(DecodeBytes(damaged, &a, &why, req));
    EXPECT_EQ(why, "a chunk's checksum (CRC) is wrong: the file is damaged");
    // Cut where the length still could hold the picture: the decoder meets the end.
    const Bytes cut(rgb.begin(), rgb.begin() + static_cast<long>(rgb.size() * 3 / 4));
    EXPECT_FALSE(DecodeBytes(cut, &a, &why, req));
    EXPECT_EQ(why, "the file ends before the picture does");
}

// A PNG chunk: length, type, data, CRC.
Bytes PNGChunk(const char *type, const Bytes &data)
{
    Bytes c;
    for (int i = 0; i < 4; i++)
        c.push_back(static_cast<uint8_t>(data.size() >> (24 - 8 * i)));
    c.insert(c.end(), type, type + 4);
    c.insert(c.end(), data.begin(), data.end());
    const uLong crc = crc32(crc32(0L, nullptr, 0), c.data() + 4, static_cast<uInt>(c.size() - 4));
    for (int i = 0; i < 4; i++)
        c.push_back(static_cast<uint8_t>(crc >> (24 - 8 * i)));
    return c;
}

// A PNG from its image data as stored (filter bytes included), compressed
// at zlib's best, with `extra` chunks before the data.
Bytes PNGFromImageData(uint32_t w, uint32_t h, int color_type, int depth, bool interlace, const Bytes &data,
                       const Bytes &extra = {})
{
    Bytes ihdr;
    for (uint32_t v : {w, h})
        for (int i = 0; i < 4; i++)
            ihdr.push_back(static_cast<uint8_t>(v >> (24 - 8 * i)));
    ihdr.insert(ihdr.end(), {static_cast<uint8_t>(depth), static_cast<uint8_t>(color_type), 0, 0,
                             static_cast<uint8_t>(interlace ? 1 : 0)});
    uLongf n = compressBound(static_cast<uLong>(data.size()));
    Bytes z(n);
    compress2(z.data(), &n, data.data(), static_cast<uLong>(data.size()), 9);
    z.resize(n);
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    for (const Bytes &c : {PNGChunk("IHDR", ihdr), extra, PNGChunk("IDAT", z), PNGChunk("IEND", {})})
        png.insert(png.end(), c.begin(), c.end());
    return png;
}

// DecodePNG on a memory stream, which has no file descriptor: the CRCs are
// then checked on the decoding thread.
bool DecodeMemory(const Bytes &bytes, const DecodeRequest &req, PrepPicture *pic, std::string *why)
{
    FILE *f = fmemopen(const_cast<uint8_t *>(bytes.data()), bytes.size(), "rb");
    const bool ok = f != nullptr && DecodePNG(f, req, pic, why);
    if (f != nullptr)
        fclose(f);
    return ok;
}

// The decoder's own path for large 8-bit pictures (inflate, unfilter and
// shrink on two threads) gives libspng's bytes: every filter type on every
// channel count, from a file and from memory, and the same reasons.
TEST(DecodePNG, OwnImageDataPathGivesLibspngBytes)
{
    const uint32_t w = 2400, h = 1000;  // fit: 576 x 240 needed, so 2 x 2 blocks
    PrepOptions opt;
    DecodeRequest shrunk;
    shrunk.options = &opt;
    const struct {
        const char *name;
        int type, channels;
    } kinds[] = {{"grey", 0, 1}, {"grey+alpha", 4, 2}, {"rgb", 2, 3}, {"rgba", 6, 4}};
    for (const auto &kind : kinds) {
        SCOPED_TRACE(kind.name);
        // Any bytes are valid filtered data: each row takes filter y % 5.
        Bytes data;
        uint32_t seed = 7;
        for (uint32_t y = 0; y < h; y++) {
            data.push_back(static_cast<uint8_t>(y % 5));
            for (uint32_t i = 0; i < w * static_cast<uint32_t>(kind.channels); i++) {
                seed = seed * 1103515245u + 12345u;
                data.push_back(static_cast<uint8_t>(seed >> 24 & (y % 3 ? 0xFF : 0x0F)));
            }
        }
        const Bytes png = PNGFromImageData(w, h, kind.type, 8, false, data);
        PrepPicture whole, want, got, mem;
        std::string why;
        ASSERT_TRUE(DecodeBytes(png, &whole, &why)) << why;  // libspng, whole
        ASSERT_TRUE(PrepShrink(whole, 2, &want));
        ASSERT_TRUE(DecodeBytes(png, &got, &why, shrunk)) << why;
        ASSERT_TRUE(DecodeMemory(png, shrunk, &mem, &why)) << why;
        EXPECT_EQ(got.width, 1200);
        EXPECT_TRUE(got.rgba == want.rgba);
        EXPECT_TRUE(mem.rgba == want.rgba);

        // A filter type of 5 and a damaged byte of the data: the reasons of
        // libspng's own path, from memory too (the CRC checked on the way).
        Bytes bad_filter = data;
        bad_filter[size_t{h / 2} * (w * kind.channels + 1)] = 5;
        const Bytes png_bad = PNGFromImageData(w, h, kind.type, 8, false, bad_filter);
        std::string why_whole, why_own;
        EXPECT_FALSE(DecodeBytes(png_bad, &got, &why_whole));
        EXPECT_FALSE(DecodeBytes(png_bad, &got, &why_own, shrunk));
        EXPECT_EQ(why_own, why_whole);
        Bytes damaged = png;
        damaged[damaged.size() / 2] ^= 0x10;
        EXPECT_FALSE(DecodeMemory(damaged, shrunk, &got, &why));
        EXPECT_EQ(why, "a chunk's checksum (CRC) is wrong: the file is damaged");
    }
}

// Ancillary chunks the decoder does not use are skipped, however many: a
// 64 x 48 picture with 5,000 tEXt chunks decodes.
TEST(DecodePNG, ManyAncillaryChunksSkipped)
{
    const Pic src = GreyPic(64, 48, 256);
    Bytes data;
    for (int y = 0; y < src.h; y++) {
        data.push_back(0);
        for (int x = 0; x < src.w; x++)
            data.push_back(src.rgba[(static_cast<size_t>(y) * src.w + x) * 4]);
    }
    Bytes text;
    for (int i = 0; i < 5000; i++) {
        const std::string t = "Comment" + std::string(1, '\0') + "note " + std::to_string(i);
        const Bytes c = PNGChunk("tEXt", Bytes(t.begin(), t.end()));
        text.insert(text.end(), c.begin(), c.end());
    }
    for (const bool after : {false, true}) {
        SCOPED_TRACE(after ? "after the data" : "before the data");
        Bytes png = PNGFromImageData(64, 48, 0, 8, false, data, after ? Bytes() : text);
        if (after)
            png.insert(png.end() - 12, text.begin(), text.end());  // before IEND
        PrepPicture pic;
        std::string why;
        ASSERT_TRUE(DecodeBytes(png, &pic, &why)) << why;
        EXPECT_EQ(MaxDiff(pic, src), 0);
    }
}


// The pages the process holds: the first field of /proc/self/statm, or -1
// when it cannot be read.
long HeldPages()
{
    FILE *statm = fopen("/proc/self/statm", "r");
    if (statm == nullptr)
        return -1;
    char text[64];
    const bool got = fgets(text, sizeof text, statm) != nullptr;
    fclose(statm);
    if (!got)
        return -1;
    char *end = nullptr;
    const long pages = strtol(text, &end, 10);
    return end == text ? -1 : pages;
}

// In a child process: decodes `file` with `headroom` bytes of address space
// beyond what the process holds; exits 0 when the reason is `want_why`
// ("" for success with the pixels of `want`).
[[noreturn]] void PNGDecodeUnderLimit(const Bytes &file, const DecodeRequest &req, long headroom,
                                      const std::string &want_why, const PrepPicture &want)
{
    const long pages = HeldPages();
    if (pages < 0)
        _exit(3);
    const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + static_cast<rlim_t>(headroom);
    const rlimit r = {limit, limit};
    setrlimit(RLIMIT_AS, &r);
    PrepPicture pic;
    std::string why;
    const bool ok = DecodeBytes(file, &pic, &why, req);
    fprintf(stderr, "%s\n", ok ? "decoded" : why.c_str());
    if (want_why.empty())
        _exit(ok && pic.width == want.width && pic.height == want.height && pic.rgba == want.rgba ? 0 : 1);
    _exit(!ok && why.compare(0, want_why.size(), want_why) == 0 ? 0 : 1);
}

// Small files declaring huge pictures cost little: refused by their length
// (deflate's best ratio) before anything is allocated, or decoded as their
// data arrive; a valid file of zeros at that ratio still converts.
TEST(DecodePNG, SmallFilesDeclaringHugePictures)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    const Bytes few(1000, 0);
    Bytes zeros(size_t{10000} * 10001, 0);  // 10000 x 10000 grey of zeros, filter 0
    PrepOptions fit, stretch;
    stretch.geometry = PREP_STRETCH;
    DecodeRequest board, strip;
    board.options = &fit;
    strip.options = &stretch;
    const std::string refused = std::string(DECODE_ENDED) + ": its ";
    const struct {
        const char *name;
        Bytes file;
        DecodeRequest req;
        std::string why;  // "": decodes
        int32_t width, height;
    } cases[] = {
        {"wide RGBA", PNGFromImageData(100000000, 1, 6, 8, false, few), board, refused, 0, 0},
        {"wide RGBA, whole", PNGFromImageData(100000000, 1, 6, 8, false, few), DecodeRequest(), refused, 0, 0},
        {"interlaced RGBA", PNGFromImageData(10000, 10000, 6, 8, true, few), board, refused, 0, 0},
        {"interlaced 1-bit", PNGFromImageData(10000, 10000, 0, 1, true, few), board, refused, 0, 0},
        {"zeros at deflate's best", PNGFromImageData(10000, 10000, 0, 8, false, zeros), board, "", 1000, 1000},
        // An axis one pixel long does not bound the block size: 64 x 64.
        {"strip, stretched", PNGFromImageData(1, 2000000, 0, 8, false, Bytes(4000000, 0)), strip, "", 1, 31250},
    };
    zeros.clear();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PrepPicture pic;
        std::string why;
        const double t0 = ProcessSeconds();
        const bool ok = DecodeBytes(c.file, &pic, &why, c.req);
        const double s = ProcessSeconds() - t0;
        EXPECT_EQ(ok, c.why.empty()) << why;
        EXPECT_EQ(why.compare(0, c.why.size(), c.why), 0) << why;
        EXPECT_EQ(pic.width, c.width);
        EXPECT_EQ(pic.height, c.height);
        if (!UnderAddressSanitizer()) {
            // Refused before any work; a picture decoded is inflated whole
            // (100 MB of zeros: about 0.4 s of processor time on all threads).
            EXPECT_LT(s, c.why.empty() ? 2.0 : 0.05);
            EXPECT_EXIT(PNGDecodeUnderLimit(c.file, c.req, 64L << 20, c.why, pic), testing::ExitedWithCode(0), "");
        }
    }
}

// Where memory runs out, the PNG path says "out of memory"; where no thread
// can start, a shrunk picture is decoded on one thread, to the same bytes.
TEST(DecodePNG, OutOfMemoryAndNoThreads)
{
    if (UnderAddressSanitizer())
        GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit leaves";
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // 3000 x 3000 RGB: 36 MB of RGBA whole.
    std::vector<Bytes> rows(3000, Bytes(9000));
    for (size_t y = 0; y < rows.size(); y++)
        for (size_t i = 0; i < rows[y].size(); i++)
            rows[y][i] = static_cast<uint8_t>(i * 7 + y * 3);
    const Bytes rgb = EncodePNGRaw(3000, 3000, PNG_COLOR_TYPE_RGB, 8, false, rows);
    const Bytes grey = EncodePNGRaw(3000, 3000, PNG_COLOR_TYPE_GRAY, 8, false, std::vector<Bytes>(3000, Bytes(3000, 90)));
    const Bytes interlaced = EncodePNGRaw(3000, 3000, PNG_COLOR_TYPE_RGB, 8, true, rows);
    PrepOptions stretch;
    stretch.geometry = PREP_STRETCH;
    DecodeRequest small;
    small.options = &stretch;
    const struct {
        const char *name;
        const Bytes *file;
        DecodeRequest req;
        long headroom;
        const char *why;
    } cases[] = {
        {"whole picture", &rgb, DecodeRequest(), 24L << 20, DECODE_NO_MEMORY},
        {"interlaced, shrunk afterwards", &interlaced, small, 24L << 20, DECODE_NO_MEMORY},
        // Below a thread's stack (8 MiB): one thread does it all.
        {"own path, no thread", &rgb, small, 6L << 20, ""},
        {"own path grey, no thread", &grey, small, 6L << 20, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PrepPicture want;
        std::string why;
        ASSERT_TRUE(DecodeBytes(*c.file, &want, &why, c.req)) << why;
        EXPECT_EXIT(PNGDecodeUnderLimit(*c.file, c.req, c.headroom, c.why, want), testing::ExitedWithCode(0), "");
    }
}

// ---------------------------------------------------------------- JPEG

TEST(DecodeJPEG, BaselineProgressiveGreyCMYK)
{
    // Smooth colours, so that a good JPEG stays close to them.
    Pic src{64, 48, std::vector<uint8_t>(size_t{64} * 48 * 4)};
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 64; x++) {
            uint8_t *px = src.At(x, y);
            px[0] = static_cast<uint8_t>(x * 4);
            px[1] = static_cast<uint8_t>(y * 5);
            px[2] = static_cast<uint8_t>(255 - x * 2);
            px[3] = 255;
        }
    Pic grey = src;
    for (size_t i = 0; i < grey.rgba.size(); i += 4)
        grey.rgba[i] = grey.rgba[i + 2] = grey.rgba[i + 1];
    struct Case {
        const char *name;
        JPEGFixture o;
        const Pic *want;
    } cases[] = {
        {"baseline", {false, false, false, 95, {}}, &src},
        {"progressive", {true, false, false, 95, {}}, &src},
        {"grey", {false, true, false, 95, {}}, &grey},
        {"grey progressive", {true, true, false, 95, {}}, &grey},
        {"cmyk (ycck, Adobe)", {false, false, true, 95, {}}, &src},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PrepPicture pic;
        std::string why;
        ASSERT_TRUE(DecodeBytes(EncodeJPEG(src, c.o), &pic, &why)) << why;
        EXPECT_LT(MeanDiff(pic, *c.want), 3.0);
        EXPECT_LT(MaxDiff(pic, *c.want), 40);
        for (size_t i = 3; i < pic.rgba.size(); i += 4)
            ASSERT_EQ(pic.rgba[i], 255);
    }
}

TEST(DecodeJPEG, DCTScalingStopsAtTheSizeTheBoardNeeds)
{
    const Bytes photo = EncodeJPEG(GreyPic(2400, 1800, 256), {false, false, false, 80, {}});
    const Bytes wide = EncodeJPEG(GreyPic(3200, 800, 256), {false, false, false, 80, {}});
    const Bytes wide6 = EncodeJPEG(GreyPic(3200, 800, 256), {false, false, false, 80, ExifBlock(6, false)});
    struct Case {
        const char *name;
        const Bytes *file;
        PrepGeometry geometry;
        int rotate;
        int w, h;  // the decoded size
    } cases[] = {
        // fit needs 576 x 432: 2/8 gives 600 x 450, 1/8 only 300 x 225.
        {"4:3 fit", &photo, PREP_FIT, 0, 600, 450},
        // fill needs 607 x 455; 2/8 gives 600, too narrow: 3/8.
        {"4:3 fill", &photo, PREP_FILL, 0, 900, 675},
        // stretch needs 576 x 455: 2/8 is too short (450).
        {"4:3 stretch", &photo, PREP_STRETCH, 0, 900, 675},
        // fill needs 1820 x 455: 5/8.
        {"4:1 fill", &wide, PREP_FILL, 0, 2000, 500},
        // a quarter turn makes it 800 x 3200, which fill covers at 576 wide,
        // so 2304 x 576 as stored: 6/8.
        {"4:1 fill turned", &wide, PREP_FILL, 90, 2400, 600},
        // the EXIF orientation 6 (a quarter turn) counts the same way.
        {"4:1 fill EXIF 6", &wide6, PREP_FILL, 0, 2400, 600},
        // and a second quarter turn undoes it.
        {"4:1 fill EXIF 6 turned back", &wide6, PREP_FILL, 270, 2000, 500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PrepOptions opt;
        opt.geometry = c.geometry;
        opt.rotate = c.rotate;
        DecodeRequest req;
        req.options = &opt;
        PrepPicture pic;
        std::string why;
        ASSERT_TRUE(DecodeBytes(*c.file, &pic, &why, req)) << why;
        EXPECT_EQ(pic.width, c.w);
        EXPECT_EQ(pic.height, c.h);
        EXPECT_EQ(pic.rgba.size(), static_cast<size_t>(c.w) * c.h * 4);
    }
    PrepPicture full;
    std::string why;
    ASSERT_TRUE(DecodeBytes(photo, &full, &why)) << why;
    EXPECT_EQ(full.width, 2400);
    EXPECT_EQ(full.height, 1800);
}

TEST(DecodeJPEG, ExifOrientationOfEveryValue)
{
    const Pic src = ColourPic(16, 8);
    for (int v = 1; v <= 8; v++)
        for (bool big : {false, true}) {
            SCOPED_TRACE(testing::Message() << "orientation " << v << (big ? " MM" : " II"));
            PrepPicture pic;
            std::string why;
            ASSERT_TRUE(DecodeBytes(EncodeJPEG(src, {false, false, false, 90, ExifBlock(v, big)}),
                                    &pic, &why)) << why;
            EXPECT_EQ(pic.orientation, v);
            EXPECT_EQ(pic.width, 16);  // stored as it is; the pipeline turns it
        }
}

// A grey picture of one level, `w` x `h`, encoded row by row (no picture
// held in memory), with `scans` successive-approximation scans per
// coefficient band (Al from scans - 1 down to 0) when progressive: 64 bands
// of one coefficient each, so 64 * scans scans in all.
Bytes EncodeGreyJPEG(int w, int h, uint8_t level, bool progressive, int scans = 1)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char *mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    std::vector<jpeg_scan_info> script;
    if (progressive) {
        for (int band = 0; band < 64; band++)
            for (int al = scans - 1; al >= 0; al--) {
                jpeg_scan_info si = {};
                si.comps_in_scan = 1;
                si.Ss = si.Se = band;
                si.Ah = al == scans - 1 ? 0 : al + 1;
                si.Al = al;
                script.push_back(si);
            }
        c.scan_info = script.data();
        c.num_scans = static_cast<int>(script.size());
    }
    jpeg_start_compress(&c, TRUE);
    Bytes row(static_cast<size_t>(w), level);
    for (int y = 0; y < h; y++) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    Bytes out(mem, mem + size);
    jpeg_destroy_compress(&c);
    free(mem);
    return out;
}

// The offset of the first `marker` (0xFF, marker) after the start of image.
size_t FindMarker(const Bytes &jpeg, uint8_t marker)
{
    for (size_t i = 2; i + 1 < jpeg.size(); i++)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == marker)
            return i;
    return jpeg.size();
}

// Damaged, cut and hostile JPEG files are refused, each with its reason,
// quickly and before the picture they declare is allocated; a damaged EXIF
// block only loses the orientation.
TEST(DecodeJPEG, DamagedAndHostileFiles)
{
    const Bytes black = EncodeGreyJPEG(256, 256, 0, false);
    const size_t sos = FindMarker(black, 0xDA);
    const size_t data = sos + 2 + (black[sos + 2] << 8 | black[sos + 3]);
    // A quarter of the entropy-coded data, with and without an end marker.
    Bytes quarter(black.begin(), black.begin() + static_cast<long>(data + (black.size() - data) / 4));
    Bytes quarter_eoi = quarter;
    quarter_eoi.push_back(0xFF);
    quarter_eoi.push_back(0xD9);
    // Stray bytes between two markers of the header.
    Bytes stray = black;
    stray.insert(stray.begin() + static_cast<long>(FindMarker(black, 0xDB)), {0x12, 0x34, 0x56});
    // A small progressive file (4:2:0, MCUs of 16 x 16) whose frame header
    // declares 600 x 65000 and 10000 x 10000 pixels: 154,394 and 390,625
    // MCUs, at least 19 KB and 48 KB of data.
    Bytes huge = EncodeJPEG(ColourPic(16, 16), {true, false, false, 90, {}});
    Bytes huger = huge;
    const size_t sof = FindMarker(huge, 0xC2);
    huge[sof + 5] = 65000 >> 8, huge[sof + 6] = 65000 & 0xFF;
    huge[sof + 7] = 600 >> 8, huge[sof + 8] = 600 & 0xFF;
    huger[sof + 5] = huger[sof + 7] = 10000 >> 8;
    huger[sof + 6] = huger[sof + 8] = 10000 & 0xFF;
    // EXIF blocks whose directory lies outside them, or with no byte order.
    Bytes ifd_out = ExifBlock(6, false);
    ifd_out[6 + 4] = 0xF0;
    Bytes no_order = ExifBlock(6, true);
    no_order[6] = 'X';
    const Pic src = ColourPic(16, 8);

    struct Case {
        const char *name;
        Bytes file;
        const char *reason;   // in *why when refused, in the warning when not
        bool ok;
        int orientation;
    } cases[] = {
        {"whole", black, "", true, 1},
        {"cut to a quarter", quarter, DECODE_ENDED, false, 0},
        {"cut to a quarter, end marker appended", quarter_eoi, DECODE_ENDED, false, 0},
        {"stray bytes before the end marker", stray, "3 extraneous bytes before marker 0xdb", false, 0},
        {"declares 600 x 65000 in a few hundred bytes", huge, "cannot hold the 600 x 65000 picture", false, 0},
        {"declares 10000 x 10000 in a few hundred bytes", huger, "at least one bit for each of its 390625 blocks of 16 x 16 pixels, 48829 bytes", false, 0},
        {"448 scans", EncodeGreyJPEG(16, 16, 90, true, 7), "", true, 1},
        {"704 scans", EncodeGreyJPEG(16, 16, 90, true, 11), "more than 500 scans", false, 0},
        {"EXIF directory outside its block",
         EncodeJPEG(src, {false, false, false, 90, ifd_out}), "first directory at 240, outside the block", true, 1},
        {"EXIF block without a byte order",
         EncodeJPEG(src, {false, false, false, 90, no_order}), "no TIFF byte order mark", true, 1},
        {"EXIF orientation 6", EncodeJPEG(src, {false, false, false, 90, ExifBlock(6, false)}), "", true, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PrepPicture pic;
        std::string why;
        const double t0 = ProcessSeconds();
        ASSERT_EQ(DecodeBytes(c.file, &pic, &why), c.ok) << why;
        EXPECT_LT(ProcessSeconds() - t0, 0.5);
        if (!c.ok) {
            EXPECT_NE(why.find(c.reason), std::string::npos) << why;
            EXPECT_TRUE(pic.rgba.empty());
            continue;
        }
        EXPECT_EQ(pic.orientation, c.orientation);
        if (c.reason[0] == '\0') {
            EXPECT_TRUE(pic.warnings.empty());
        } else {
            ASSERT_EQ(pic.warnings.size(), 1u);
            EXPECT_NE(pic.warnings[0].find(c.reason), std::string::npos) << pic.warnings[0];
        }
    }
}

// In a child process: decodes `file` with 24 MB of address space beyond
// what the process holds, prints the reason and exits 0 when it is "out of
// memory".
[[noreturn]] void DecodeUnderLimit(const Bytes &file, const DecodeRequest &req)
{
    const long pages = HeldPages();
    if (pages < 0)
        _exit(3);
    const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (24 << 20);
    const rlimit r = {limit, limit};
    setrlimit(RLIMIT_AS, &r);
    PrepPicture pic;
    std::string why;
    const bool ok = DecodeBytes(file, &pic, &why, req);
    fprintf(stderr, "%s\n", why.c_str());
    _exit(!ok && why == DECODE_NO_MEMORY ? 0 : 1);
}

// Where memory runs out (an address-space limit in a child process), the
// picture's own buffer and libjpeg's coefficients of a progressive picture
// both end in "out of memory", never in an exception or an abort.
TEST(DecodeJPEG, OutOfMemoryIsAReason)
{
    if (UnderAddressSanitizer())
        GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit leaves";
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // 4000 x 4000: 64 MB of RGBA at full size; 32 MB of coefficients when
    // progressive, decoded at 1/8 for the board (1 MB of RGBA).
    const Bytes baseline = EncodeGreyJPEG(4000, 4000, 40, false);
    const Bytes progressive = EncodeGreyJPEG(4000, 4000, 40, true);
    PrepOptions fit;
    DecodeRequest small;
    small.options = &fit;
    const struct {
        const char *name;
        const Bytes *file;
        DecodeRequest req;
    } cases[] = {
        {"the picture's buffer", &baseline, DecodeRequest()},
        {"libjpeg's coefficients", &progressive, small},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(DecodeUnderLimit(*c.file, c.req), testing::ExitedWithCode(0), "out of memory");
        // Without the limit both decode.
        PrepPicture pic;
        std::string why;
        EXPECT_TRUE(DecodeBytes(*c.file, &pic, &why, c.req)) << why;
    }
}

// ---------------------------------------------------------------- EXIF

TEST(Exif, OrientationTable)
{
    struct Case {
        const char *name;
        Bytes block;
        bool ok;
        int orientation;
    };
    std::vector<Case> cases;
    for (int v = 1; v <= 8; v++) {
        cases.push_back({"II", ExifBlock(v, false), true, v});
        cases.push_back({"MM", ExifBlock(v, true), true, v});
    }
    Bytes out_of_range = ExifBlock(9, false);
    cases.push_back({"value 9 is taken as upright", out_of_range, true, 1});
    cases.push_back({"value 0 is taken as upright", ExifBlock(0, true), true, 1});
    cases.push_back({"XMP block", Text(std::string("http://ns.adobe.com/xap/1.0/\0<x/>", 33)), true, 1});
    cases.push_back({"empty block", {}, true, 1});
    Bytes long_type = ExifBlock(6, false);
    long_type[6 + 8 + 2 + 12 + 2] = 4;  // Orientation as a LONG: not a valid entry
    cases.push_back({"wrong type", long_type, true, 1});
    Bytes no_tag = ExifBlock(6, false);
    no_tag[6 + 8 + 2 + 12] = 0x13;  // another tag
    cases.push_back({"no orientation entry", no_tag, true, 1});
    // Damaged blocks: the orientation cannot be known.
    Bytes ifd_out = ExifBlock(6, false);
    ifd_out[6 + 4] = 0xF0;  // first directory at 240, past the block
    cases.push_back({"directory offset outside", ifd_out, false, 1});
    Bytes ifd_huge = ExifBlock(6, true);
    ifd_huge[6 + 4] = 0xFF;  // 0xFF000008: far outside, no wrap
    cases.push_back({"directory offset near 2^32", ifd_huge, false, 1});
    Bytes count_out = ExifBlock(6, false);
    count_out[6 + 8] = 200;  // 200 entries, past the block
    cases.push_back({"entries past the end", count_out, false, 1});
    Bytes cut = ExifBlock(6, false);
    cut.resize(6 + 8 + 2 + 12 + 6);  // ends inside the Orientation entry
    cases.push_back({"block cut inside the directory", cut, false, 1});
    cases.push_back({"header cut short", Bytes{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42}, false, 1});
    Bytes bad_order = ExifBlock(6, false);
    bad_order[6] = 'X';
    cases.push_back({"no byte order", bad_order, false, 1});
    Bytes no42 = ExifBlock(6, false);
    no42[8] = 41;
    cases.push_back({"no 42", no42, false, 1});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An exact-size copy, so that a read past the end is seen by the sanitizers.
        std::vector<uint8_t> copy(c.block);
        int orientation = -1;
        std::string why;
        EXPECT_EQ(ExifOrientation(copy.data(), copy.size(), &orientation, &why), c.ok) << why;
        EXPECT_EQ(orientation, c.orientation);
        EXPECT_EQ(why.empty(), c.ok);
    }
}

// ---------------------------------------------------------------- GIF, WebP

TEST(DecodeGIF, FirstFrameWithTransparencyPlainAndInterlaced)
{
    const std::vector<GifColorType> colours = {{0, 0, 0}, {255, 0, 0}, {0, 128, 255}, {9, 9, 9}};
    const int w = 11, h = 13;
    for (bool interlace : {false, true})
        for (int frames : {1, 3}) {
            SCOPED_TRACE(testing::Message() << "interlace " << interlace << " frames " << frames);
            PrepPicture pic;
            std::string why;
            ASSERT_TRUE(DecodeBytes(EncodeGIF(w, h, colours, 2, interlace, frames), &pic, &why)) << why;
            ASSERT_EQ(pic.width, w);
            ASSERT_EQ(pic.height, h);
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    const int i = (x + y) % 4;  // the first frame's index
                    const uint8_t *px = &pic.rgba[(static_cast<size_t>(y) * w + x) * 4];
                    if (i == 2) {
                        ASSERT_EQ(px[3], 0) << x << "," << y;
                    } else {
                        ASSERT_EQ(px[0], colours[i].Red) << x << "," << y;
                        ASSERT_EQ(px[1], colours[i].Green);
                        ASSERT_EQ(px[2], colours[i].Blue);
                        ASSERT_EQ(px[3], 255);
                    }
                }
        }
}

TEST(DecodeWebP, LosslessWithAlpha)
{
    Pic src = ColourPic(21, 10);
    for (size_t i = 3; i < src.rgba.size(); i += 4)
        src.rgba[i] = static_cast<uint8_t>(i * 7);
    // Lossless WebP may change the colour of a fully transparent pixel.
    for (size_t i = 0; i < src.rgba.size(); i += 4)
        if (src.rgba[i + 3] == 0)
            src.rgba[i + 3] = 1;
    PrepPicture pic;
    std::string why;
    ASSERT_TRUE(DecodeBytes(EncodeWebPLossless(src), &pic, &why)) << why;
    EXPECT_EQ(MaxDiff(pic, src), 0);
}

// A GIF of a `sw` x `sh` screen whose one frame, `fw` x `fh` at (left, top),
// has pixel (x, y) of index (x + y) % colours, `transparent` (or -1) being
// transparent; *screen is the picture users expect: the frame on a
// transparent screen.
Bytes EncodeGIFOnScreen(int sw, int sh, int left, int top, int fw, int fh, bool interlace,
                        int transparent, Pic *screen)
{
    const std::vector<GifColorType> colours = {{0, 0, 0}, {255, 0, 0}, {0, 128, 255}, {9, 9, 9}};
    Bytes out;
    int err = 0;
    GifFileType *gif = EGifOpen(&out, GIFFixtureWrite, &err);
    ColorMapObject *map = GifMakeMapObject(4, colours.data());
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, sw, sh, 8, 0, map);
    GraphicsControlBlock gcb = {};
    gcb.TransparentColor = transparent;
    GifByteType ext[4];
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(EGifGCBToExtension(&gcb, ext)), ext);
    EGifPutImageDesc(gif, left, top, fw, fh, interlace, nullptr);
    std::vector<int> order;
    static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    for (int p = 0; p < (interlace ? 4 : 1); p++)
        for (int y = interlace ? start[p] : 0; y < fh; y += interlace ? step[p] : 1)
            order.push_back(y);
    std::vector<GifPixelType> line(static_cast<size_t>(fw));
    for (int y : order) {
        for (int x = 0; x < fw; x++)
            line[x] = static_cast<GifPixelType>((x + y) % 4);
        EGifPutLine(gif, line.data(), fw);
    }
    EGifCloseFile(gif, &err);
    GifFreeMapObject(map);
    *screen = Pic{sw, sh, std::vector<uint8_t>(static_cast<size_t>(sw) * sh * 4, 0)};
    for (int y = 0; y < fh; y++)
        for (int x = 0; x < fw; x++) {
            const int i = (x + y) % 4;
            if (i == transparent || left + x >= sw || top + y >= sh)
                continue;
            uint8_t *px = screen->At(left + x, top + y);
            px[0] = colours[i].Red;
            px[1] = colours[i].Green;
            px[2] = colours[i].Blue;
            px[3] = 255;
        }
    return out;
}

// In a child process: decodes `file` with `mib` MiB of address space beyond
// what the process holds (less the free memory its heap already holds, which
// building the fixtures leaves), prints "decoded W x H" or the reason and
// exits 0 when it decoded, 1 when it did not.
[[noreturn]] void DecodeWithin(const Bytes &file, const DecodeRequest &req, int mib)
{
    const long pages = HeldPages();
    if (pages < 0)
        _exit(3);
    const rlim_t held = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE);
    const rlim_t limit = held + (static_cast<rlim_t>(mib) << 20) - std::min<rlim_t>(mallinfo2().fordblks, held);
    const rlimit r = {limit, limit};
    setrlimit(RLIMIT_AS, &r);
    PrepPicture pic;
    std::string why;
    const bool ok = DecodeBytes(file, &pic, &why, req);
    if (ok)
        fprintf(stderr, "decoded %d x %d\n", pic.width, pic.height);
    else
        fprintf(stderr, "%s\n", why.c_str());
    _exit(ok ? 0 : 1);
}

// A small frame on a large screen: the screen is allocated only once the
// frame's rows are in, and around a small frame it is given shrunk to what
// the board needs, byte for byte what shrinking the whole screen gives; a
// 35-byte file declaring a 10000 x 10000 screen costs little.
TEST(DecodeGIF, LargeScreenAroundASmallFrame)
{
    // 10000 x 10000, two colours, a 1 x 1 frame of index 0 (black).
    const Bytes tiny = {'G', 'I', 'F', '8', '9', 'a', 0x10, 0x27, 0x10, 0x27, 0x80, 0, 0,
                        0, 0, 0, 255, 255, 255,
                        ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, ';'};
    ASSERT_EQ(tiny.size(), 35u);
    Pic small_ref, large_ref, cover_ref;
    const Bytes small = EncodeGIFOnScreen(3000, 3000, 1234, 567, 100, 61, false, 2, &small_ref);
    const Bytes small_il = EncodeGIFOnScreen(3000, 3000, 1234, 567, 100, 61, true, 2, &small_ref);
    const Bytes edge = EncodeGIFOnScreen(3000, 2999, 2950, 2990, 80, 20, false, -1, &large_ref);
    // A frame covering most of a screen above 4 megapixels: laid out whole.
    const Bytes cover = EncodeGIFOnScreen(2100, 2100, 50, 40, 2000, 2000, true, 1, &cover_ref);
    const Bytes cut(small.begin(), small.begin() + static_cast<long>(small.size() * 2 / 3));
    PrepOptions fit;
    DecodeRequest board;
    board.options = &fit;
    const struct {
        const char *name;
        const Bytes *file;
        DecodeRequest req;
        const Pic *screen;  // the expected screen before shrinking, or none
        bool ok;
        const char *reason;  // when refused
        int w, h;            // the decoded size
    } cases[] = {
        {"35 bytes, 10000 x 10000 screen, 1 x 1 frame", &tiny, board, nullptr, true, "", 1000, 1000},
        {"the same, no board to shrink for", &tiny, DecodeRequest(), nullptr, false,
         "cannot justify the screen", 0, 0},
        {"3000 x 3000 screen, 100 x 61 frame", &small, board, &small_ref, true, "", 1000, 1000},
        {"the same, interlaced", &small_il, board, &small_ref, true, "", 1000, 1000},
        {"a frame past the screen's corner", &edge, board, &large_ref, true, "", 1000, 1000},
        {"a frame covering the screen", &cover, board, &cover_ref, true, "", 2100, 2100},
        {"cut inside the frame", &cut, board, nullptr, false, DECODE_ENDED, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PrepPicture pic;
        std::string why;
        const double t0 = ProcessSeconds();
        ASSERT_EQ(DecodeBytes(*c.file, &pic, &why, c.req), c.ok) << why;
        EXPECT_LT(ProcessSeconds() - t0, 0.5);
        if (!c.ok) {
            EXPECT_NE(why.find(c.reason), std::string::npos) << why;
            EXPECT_TRUE(pic.rgba.empty());
            continue;
        }
        ASSERT_EQ(pic.width, c.w);
        ASSERT_EQ(pic.height, c.h);
        if (c.screen != nullptr) {
            PrepPicture whole, want;
            whole.width = c.screen->w;
            whole.height = c.screen->h;
            whole.rgba = c.screen->rgba;
            const int k = c.screen->w == c.w ? 1 : PrepShrinkFactorFor(whole.width, whole.height, fit);
            ASSERT_TRUE(PrepShrink(whole, k, &want));
            EXPECT_TRUE(pic.rgba == want.rgba);
        }
    }
    // The 1 x 1 black frame is a 10 x 10 block's hundredth: alpha 3 of 255;
    // the rest of the screen is transparent.
    PrepPicture pic;
    std::string why;
    ASSERT_TRUE(DecodeBytes(tiny, &pic, &why, board)) << why;
    EXPECT_EQ(pic.rgba[0] + pic.rgba[1] + pic.rgba[2], 0);
    EXPECT_EQ(pic.rgba[3], 3);
    EXPECT_EQ(std::count(pic.rgba.begin() + 4, pic.rgba.end(), 0), static_cast<long>(pic.rgba.size() - 4));
    // Within 64 MiB (AddressSanitizer reserves more address space than any
    // limit leaves, so there only the checks above run).
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    if (!UnderAddressSanitizer()) {
        EXPECT_EXIT(DecodeWithin(tiny, board, 64), testing::ExitedWithCode(0), "decoded 1000 x 1000");
    }
}

// A WebP's file length bounds the picture it can hold: a few dozen bytes
// declaring 10000 x 10000 pixels are refused at once, while the flattest
// pictures libwebp writes still decode.
TEST(DecodeWebP, FileTooShortForItsSize)
{
    // A 2 x 2 lossless picture whose VP8L header (14 bits each for width
    // and height less one, from bit 8 on) is made to say 10000 x 10000.
    Bytes lossless = EncodeWebPLossless(ColourPic(2, 2));
    ASSERT_EQ(lossless[20], 0x2F);
    uint32_t bits = lossless[21] | lossless[22] << 8 | lossless[23] << 16 | static_cast<uint32_t>(lossless[24]) << 24;
    bits = (bits & ~((1u << 28) - 1)) | 9999 | 9999u << 14;
    for (int i = 0; i < 4; i++)
        lossless[21 + i] = static_cast<uint8_t>(bits >> (8 * i));
    // A 16 x 16 lossy picture whose key frame header (after the 3-byte tag
    // and the start code) is made to say 10000 x 10000.
    const Pic grey = ColourPic(16, 16);
    uint8_t *mem = nullptr;
    const size_t n = WebPEncodeRGBA(grey.rgba.data(), 16, 16, 64, 80, &mem);
    const Bytes lossy_ok(mem, mem + n);
    WebPFree(mem);
    Bytes lossy = lossy_ok;
    ASSERT_EQ(lossy[23], 0x9D);
    lossy[26] = lossy[28] = 10000 & 0xFF;
    lossy[27] = lossy[29] = 10000 >> 8;
    // The VP8X canvas and the lossless picture inside both say 16384 x 16384.
    Bytes canvas = EncodeWebPLossless(ColourPic(2, 2));
    bits = canvas[21] | canvas[22] << 8 | canvas[23] << 16 | static_cast<uint32_t>(canvas[24]) << 24;
    bits = (bits & ~((1u << 28) - 1)) | 16383 | 16383u << 14;
    for (int i = 0; i < 4; i++)
        canvas[21 + i] = static_cast<uint8_t>(bits >> (8 * i));
    const Bytes vp8x = {'V', 'P', '8', 'X', 10, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x3F, 0, 0xFF, 0x3F, 0};
    canvas.insert(canvas.begin() + 12, vp8x.begin(), vp8x.end());
    Put32(canvas, 4, static_cast<uint32_t>(canvas.size() - 8));
    Pic flat{2000, 2000, std::vector<uint8_t>(size_t{2000} * 2000 * 4, 255)};
    const Bytes flat_file = EncodeWebPLossless(flat);
    DecodeRequest roomy;
    roomy.max_pixels = int64_t{1} << 30;
    const struct {
        const char *name;
        const Bytes *file;
        DecodeRequest req;
        bool ok;
        const char *reason;
    } cases[] = {
        {"lossless header 10000 x 10000", &lossless, DecodeRequest(), false,
         "cannot hold the 10000 x 10000 picture it declares (a lossless WebP"},
        {"lossy header 10000 x 10000", &lossy, DecodeRequest(), false,
         "cannot hold the 10000 x 10000 picture it declares (a lossy WebP"},
        {"VP8X canvas 16384 x 16384", &canvas, roomy, false, "cannot hold the 16384 x 16384 picture"},
        {"libwebp's flat 2000 x 2000", &flat_file, DecodeRequest(), true, ""},
        {"a small lossy picture", &lossy_ok, DecodeRequest(), true, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PrepPicture pic;
        std::string why;
        const double t0 = ProcessSeconds();
        ASSERT_EQ(DecodeBytes(*c.file, &pic, &why, c.req), c.ok) << why;
        EXPECT_LT(ProcessSeconds() - t0, 0.5);
        if (c.ok)
            EXPECT_FALSE(pic.rgba.empty());
        else
            EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
    // The bound leaves libwebp's flattest pictures a margin of more than 4.
    EXPECT_LT(static_cast<double>(2000 * 2000) / static_cast<double>(flat_file.size()), 131072 / 4.0);
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    if (!UnderAddressSanitizer()) {  // as above
        EXPECT_EXIT(DecodeWithin(lossless, DecodeRequest(), 64), testing::ExitedWithCode(1), "cannot hold");
    }
}

// Where memory runs out, every GIF and WebP path ends in "out of memory":
// the screen allocated first or after the frame, libwebp's own buffers and
// the picture's.
TEST(DecodeGIFWebP, OutOfMemoryIsAReason)
{
    if (UnderAddressSanitizer())
        GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit leaves";
    // Forked where it stands: the child does not build the fixtures again.
    testing::FLAGS_gtest_death_test_style = "fast";
    Pic unused;
    const Bytes gif = EncodeGIF(3000, 3000, {{0, 0, 0}, {255, 255, 255}}, -1, false);
    const Bytes gif_large = EncodeGIFOnScreen(4000, 3000, 0, 0, 3000, 3000, false, -1, &unused);
    Pic flat{3000, 3000, std::vector<uint8_t>(size_t{3000} * 3000 * 4, 255)};
    const Bytes webp_flat = EncodeWebPLossless(flat);
    const Pic photo = ColourPic(3000, 3000);
    uint8_t *mem = nullptr;
    const size_t n = WebPEncodeRGBA(photo.rgba.data(), 3000, 3000, 12000, 50, &mem);
    const Bytes webp_lossy(mem, mem + n);
    WebPFree(mem);
    const struct {
        const char *name;
        const Bytes *file;
    } cases[] = {
        {"GIF, the screen first", &gif},
        {"GIF, the screen after the frame", &gif_large},
        {"WebP lossless, libwebp's buffers", &webp_flat},
        {"WebP lossy, the picture's buffer", &webp_lossy},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(DecodeWithin(*c.file, DecodeRequest(), 24), testing::ExitedWithCode(1), "out of memory");
        PrepPicture pic;
        std::string why;
        EXPECT_TRUE(DecodeBytes(*c.file, &pic, &why)) << why;
    }
}

// ---------------------------------------------------------------- PNM

TEST(DecodePNM, EveryKind)
{
    // 3 x 2: the expected picture as RGB triples.
    struct Case {
        const char *name;
        std::string file;
        std::vector<int> rgb;
    };
    const std::string p4 = std::string("P4\n3 2\n") + static_cast<char>(0xA0) + static_cast<char>(0x40);
    const std::string p5 = std::string("P5 3 2 255\n") + std::string("\x00\x80\xff\x10\x20\x30", 6);
    const std::string p5_16 = std::string("P5 3 2 65535\n") + std::string("\x00\x00\x80\x00\xff\xff\x10\x00\x20\x00\x30\x00", 12);
    const std::string p6 = std::string("P6\n# a comment\n3 2\n255\n") +
                           std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12", 18);
    const std::vector<int> bw = {0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 255, 255};
    std::vector<Case> cases = {
        {"P1", "P1\n# black white black\n3 2\n1 0 1\n0 1 0\n", bw},
        {"P1 without spaces", "P1 3 2 101010", bw},
        {"P4", p4, bw},
        {"P2 maxval 10", "P2 3 2 10\n0 5 10\n1 2 3\n",
         {0, 0, 0, 128, 128, 128, 255, 255, 255, 26, 26, 26, 51, 51, 51, 77, 77, 77}},
        {"P5", p5, {0, 0, 0, 128, 128, 128, 255, 255, 255, 16, 16, 16, 32, 32, 32, 48, 48, 48}},
        {"P5 16-bit", p5_16, {0, 0, 0, 128, 128, 128, 255, 255, 255, 16, 16, 16, 32, 32, 32, 48, 48, 48}},
        {"P3", "P3 3 2 255 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18\n",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}},
        {"P6 with a comment", p6, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}},
        {"P2 sample above maxval", "P2 3 2 100 0 100 200 0 0 0", {0, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PrepPicture pic;
        std::string why;
        ASSERT_TRUE(DecodeBytes(Text(c.file), &pic, &why)) << why;
        ASSERT_EQ(pic.width, 3);
        ASSERT_EQ(pic.height, 2);
        for (int i = 0; i < 6; i++) {
            const size_t p = static_cast<size_t>(i) * 4, q = static_cast<size_t>(i) * 3;
            EXPECT_EQ(pic.rgba[p], c.rgb[q]) << i;
            EXPECT_EQ(pic.rgba[p + 1], c.rgb[q + 1]) << i;
            EXPECT_EQ(pic.rgba[p + 2], c.rgb[q + 2]) << i;
            EXPECT_EQ(pic.rgba[p + 3], 255) << i;
        }
    }
}

// A PAM header for a 3 x 2 picture.
std::string PAM(int depth, int maxval, const char *tupltype)
{
    return "P7\nWIDTH 3\nHEIGHT 2\nDEPTH " + std::to_string(depth) + "\nMAXVAL " + std::to_string(maxval) +
           "\n" + (tupltype != nullptr ? std::string("TUPLTYPE ") + tupltype + "\n" : "") + "ENDHDR\n";
}

// PAM: every tuple type, 8 and 16 bits, straight alpha, comments anywhere
// in the header; RGBA expected.
TEST(DecodePNM, PAMEveryTupleType)
{
    struct Case {
        const char *name;
        std::string file;
        std::vector<int> rgba;
    };
    const std::vector<int> grey = {0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255,
                                   16, 16, 16, 255, 32, 32, 32, 255, 48, 48, 48, 255};
    const std::string samples("\x00\x80\xff\x10\x20\x30", 6);
    std::vector<Case> cases = {
        {"BLACKANDWHITE", PAM(1, 1, "BLACKANDWHITE") + std::string("\x00\x01\x00\x01\x01\x00", 6),
         {0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 255}},
        {"GRAYSCALE", PAM(1, 255, "GRAYSCALE") + samples, grey},
        {"GRAYSCALE, no TUPLTYPE", PAM(1, 255, nullptr) + samples, grey},
        {"GRAYSCALE, comments", "P7 # a PAM\n# made by hand\nWIDTH 3\n  HEIGHT\t2\n#\nDEPTH 1\nMAXVAL 255\n"
                                "TUPLTYPE GRAYSCALE\nENDHDR\n" + samples, grey},
        {"GRAYSCALE 16-bit", PAM(1, 65535, "GRAYSCALE") +
                                 std::string("\x00\x00\x80\x00\xff\xff\x10\x00\x20\x00\x30\x00", 12), grey},
        {"GRAYSCALE_ALPHA", PAM(2, 255, "GRAYSCALE_ALPHA") + std::string("\x00\xff\x80\x80\xff\x00"
                                                                          "\x10\x01\x20\x02\x30\x03", 12),
         {0, 0, 0, 255, 128, 128, 128, 128, 255, 255, 255, 0, 16, 16, 16, 1, 32, 32, 32, 2, 48, 48, 48, 3}},
        {"RGB", PAM(3, 255, "RGB") + std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09"
                                                 "\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11\x12", 18),
         {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255, 13, 14, 15, 255, 16, 17, 18, 255}},
        {"RGB_ALPHA maxval 15", PAM(4, 15, "RGB_ALPHA") + std::string("\x0f\x00\x00\x0f\x00\x0f\x00\x05"
                                                                      "\x00\x00\x0f\x00\x01\x02\x03\x04"
                                                                      "\x05\x06\x07\x08\x0f\x0f\x0f\x0f", 24),
         {255, 0, 0, 255, 0, 255, 0, 85, 0, 0, 255, 0, 17, 34, 51, 68, 85, 102, 119, 136, 255, 255, 255, 255}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PrepPicture pic;
        std::string why;
        ASSERT_TRUE(DecodeBytes(Text(c.file), &pic, &why)) << why;
        ASSERT_EQ(pic.width, 3);
        ASSERT_EQ(pic.height, 2);
        EXPECT_EQ(std::vector<int>(pic.rgba.begin(), pic.rgba.end()), c.rgba);
    }
}

// Damaged or unsupported PAM headers are refused with their reason.
TEST(DecodePNM, PAMRefused)
{
    const struct {
        std::string file;
        const char *why;
    } cases[] = {
        {PAM(3, 255, "CMYK"), "the PAM tuple type 'CMYK' is none of"},
        {PAM(2, 255, "RGB"), "the PAM header's DEPTH is 2, and RGB has 3"},
        {PAM(1, 255, "BLACKANDWHITE"), "the PAM header's MAXVAL is 255, and BLACKANDWHITE has 1"},
        {PAM(3, 255, "\x1b[2J"), "the PAM tuple type '\\x1b[2J' is none of"},
        {"P7\nWIDTH 3\nHEIGHT 2\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n", "the PAM header gives no DEPTH"},
        {"P7\nWIDTH 3\nDEPTH 1\nMAXVAL 255\nENDHDR\n", "the PAM header gives no HEIGHT"},
        {"P7\nWIDTH 3\nHEIGHT 2\nDEPTH 1\nMAXVAL 65536\nENDHDR\n", "the PAM header's MAXVAL '65536' is no number"},
        {"P7\nWIDTH 3\nHEIGHT 2\nDEPTH 5\nMAXVAL 255\nENDHDR\n", "the PAM header's DEPTH '5' is no number"},
        {"P7\nWIDTH -3\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\nENDHDR\n", "the PAM header's WIDTH '-3' is no number"},
        {"P7\nWIDTH 3\nHEIGHT 2\nCOLOUR 1\n", "the PAM header holds an unknown line starting 'COLOUR'"},
        {"P7\nWIDTH 3\nHEIGHT 2\n", "the file ends before the picture does"},
        {PAM(1, 255, "GRAYSCALE") + "\x01\x02", "the file ends before the picture does"},
        {"P7 WIDTH 3\n", "the PAM header is damaged: the line of P7 holds more"},
        {"P7\nWIDTH " + std::string(300, '1') + "\n", "the PAM header has a line of more than 256 characters"},
        {"P7\nWIDTH 0\nHEIGHT 2\nDEPTH 1\nMAXVAL 255\nENDHDR\n", "the picture is 0 x 2 pixels"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        PrepPicture pic;
        std::string why;
        EXPECT_FALSE(DecodeBytes(Text(c.file), &pic, &why));
        EXPECT_EQ(why.compare(0, strlen(c.why), c.why), 0) << why;
        EXPECT_TRUE(pic.rgba.empty());
    }
}

TEST(DecodePNM, DamagedFiles)
{
    const char *cases[] = {
        "P5 3 2 255\n\x01\x02",    // pixel data cut short
        "P2 3 2 255 1 2 3 4 5",    // plain data cut short
        "P2 3 2 255 1 2 x 4 5 6",  // a sample that is no number
        "P1 3 2 1 0 2 0 0 0",      // a PBM digit other than 0 and 1
        "P5 3 2 0\n\x01\x02\x03\x04\x05\x06",   // maxval 0
        "P5 3 2 65536\n\x01",      // maxval too large
        "P5 3\n",                  // no height
        "P6 99999999999 2 255\n",  // width beyond 32 bits
        "P5 3 2 255x",             // no white space after the header
    };
    for (const char *c : cases) {
        SCOPED_TRACE(c);
        PrepPicture pic;
        std::string why;
        EXPECT_FALSE(DecodeBytes(Text(c), &pic, &why));
        EXPECT_FALSE(why.empty());
        EXPECT_TRUE(pic.rgba.empty());
    }
}

// ---------------------------------------------------------------- BMP

// The palette pictures list their colours in an order unlike their indices,
// and the expected pixels are looked up by colour.
TEST(DecodeBMP, EveryCommonKind)
{
    const int w = 5, h = 3;
    const std::vector<uint32_t> pal = {0xFFFFFF, 0x000000, 0x336699, 0xFF0000,
                                       0x00FF00, 0x0000FF, 0x808080, 0x123456};
    auto idx = [](int x, int y, int n) { return (x * 3 + y) % n; };
    struct Case {
        std::string name;
        Bytes file;
        std::vector<uint32_t> want;  // 0xAARRGGBB, rows top first
    };
    std::vector<Case> cases;

    for (int bits : {1, 2, 4, 8}) {
        const int n = std::min(1 << bits, 8);
        std::vector<uint32_t> want;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                want.push_back(0xFF000000 | pal[idx(x, y, n)]);
        for (bool topdown : {false, true}) {
            Bytes px;
            for (int r = 0; r < h; r++) {
                const int y = topdown ? r : h - 1 - r;
                std::vector<int> row;
                for (int x = 0; x < w; x++)
                    row.push_back(idx(x, y, n));
                const Bytes packed = PackRow(row, bits, 4);
                px.insert(px.end(), packed.begin(), packed.end());
            }
            const std::vector<uint32_t> p(pal.begin(), pal.begin() + n);
            cases.push_back({std::to_string(bits) + "-bit" + (topdown ? " top-down" : ""),
                             BuildBMP(40, w, topdown ? -h : h, bits, BI_RGB, p, px), want});
            if (!topdown && bits == 8)
                cases.push_back({"8-bit core header", BuildBMP(12, w, h, bits, BI_RGB, p, px), want});
            if (!topdown && bits == 4)
                cases.push_back({"4-bit V5 header", BuildBMP(124, w, h, bits, BI_RGB, p, px), want});
        }
    }
    // Direct colours: c(x, y) as 0xRRGGBB.
    auto colour = [](int x, int y) { return static_cast<uint32_t>((x * 50) << 16 | (y * 90) << 8 | (x * y * 20)); };
    {
        Bytes px24, px32;
        std::vector<uint32_t> want;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                want.push_back(0xFF000000 | colour(x, y));
        for (int r = h - 1; r >= 0; r--) {
            for (int x = 0; x < w; x++) {
                const uint32_t c = colour(x, r);
                px24.insert(px24.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)});
                px32.insert(px32.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 0});
            }
            while (px24.size() % 4 != 0)
                px24.push_back(0);
        }
        cases.push_back({"24-bit", BuildBMP(40, w, h, 24, BI_RGB, {}, px24), want});
        cases.push_back({"32-bit, 4th byte unused", BuildBMP(40, w, h, 32, BI_RGB, {}, px32), want});
        // 32-bit bit fields in an unusual order (A B G R) with real alpha.
        Bytes pxa;
        std::vector<uint32_t> wanta;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                wanta.push_back(static_cast<uint32_t>(x * 60) << 24 | colour(x, y));
        for (int r = h - 1; r >= 0; r--)
            for (int x = 0; x < w; x++) {
                const uint32_t c = colour(x, r);
                const uint32_t v = (c >> 16 & 0xFF) | (c >> 8 & 0xFF) << 8 | (c & 0xFF) << 16 |
                                   static_cast<uint32_t>(x * 60) << 24;
                pxa.insert(pxa.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
            }
        cases.push_back({"32-bit bit fields with alpha (V4 header)",
                         BuildBMP(108, w, h, 32, BI_BITFIELDS, {}, pxa,
                                  {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000}),
                         wanta});
        // The same pixels with every alpha 0 are opaque.
        Bytes px0 = pxa;
        for (size_t i = 3; i < px0.size(); i += 4)
            px0[i] = 0;
        cases.push_back({"32-bit bit fields, alpha all 0",
                         BuildBMP(108, w, h, 32, BI_BITFIELDS, {}, px0,
                                  {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000}),
                         want});
    }
    {
        // 16-bit: 5-5-5 plain and 5-6-5 bit fields after a 40-byte header.
        Bytes p555, p565;
        std::vector<uint32_t> w555, w565;
        auto five = [](int v) { return static_cast<uint32_t>((v * 255 + 15) / 31); };
        auto six = [](int v) { return static_cast<uint32_t>((v * 255 + 31) / 63); };
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                const int r = x * 7, g = y * 13, b = 31 - x;
                w555.push_back(0xFF000000 | five(r) << 16 | five(g) << 8 | five(b));
                w565.push_back(0xFF000000 | five(r) << 16 | six(g * 2) << 8 | five(b));
            }
        for (int y = h - 1; y >= 0; y--) {
            for (int x = 0; x < w; x++) {
                const int r = x * 7, g = y * 13, b = 31 - x;
                const uint16_t a = static_cast<uint16_t>(r << 10 | g << 5 | b);
                const uint16_t c = static_cast<uint16_t>(r << 11 | (g * 2) << 5 | b);
                p555.insert(p555.end(), {uint8_t(a), uint8_t(a >> 8)});
                p565.insert(p565.end(), {uint8_t(c), uint8_t(c >> 8)});
            }
            p555.insert(p555.end(), {0, 0});
            p565.insert(p565.end(), {0, 0});
        }
        cases.push_back({"16-bit 5-5-5", BuildBMP(40, w, h, 16, BI_RGB, {}, p555), w555});
        cases.push_back({"16-bit 5-6-5 bit fields", BuildBMP(40, w, h, 16, BI_BITFIELDS, {}, p565,
                                                             {0xF800, 0x07E0, 0x001F}), w565});
    }
    {
        // Run-length coding, rows bottom first; the colours again out of index order.
        const std::vector<uint32_t> p = {0x00FF00, 0xFFFFFF, 0x000000};
        // RLE8 4 x 2: bottom row run of 4 x index 2; top row absolute 0 1 2 (then pad), 1 x index 1.
        const Bytes rle8 = {4, 2, 0, 0, 0, 3, 0, 1, 2, 0, 1, 1, 0, 1};
        cases.push_back({"RLE8", BuildBMP(40, 4, 2, 8, BI_RLE8, p, rle8),
                         {0xFF00FF00, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF,
                          0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000}});
        // RLE4 4 x 2: bottom row 4 pixels alternating 1, 0; top row run of 4 x 2, 2.
        const Bytes rle4 = {4, 0x10, 0, 0, 4, 0x22, 0, 1};
        cases.push_back({"RLE4", BuildBMP(40, 4, 2, 4, BI_RLE4, p, rle4),
                         {0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000,
                          0xFFFFFFFF, 0xFF00FF00, 0xFFFFFFFF, 0xFF00FF00}});
    }

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PrepPicture pic;
        std::string why;
        ASSERT_TRUE(DecodeBytes(c.file, &pic, &why)) << why;
        const int cw = static_cast<int>(c.want.size()) / pic.height;
        ASSERT_EQ(static_cast<size_t>(pic.width) * pic.height, c.want.size());
        ASSERT_EQ(pic.width, cw);
        for (size_t i = 0; i < c.want.size(); i++) {
            const uint32_t v = c.want[i];
            const uint8_t *px = &pic.rgba[i * 4];
            EXPECT_EQ(px[0], v >> 16 & 0xFF) << "pixel " << i;
            EXPECT_EQ(px[1], v >> 8 & 0xFF) << "pixel " << i;
            EXPECT_EQ(px[2], v & 0xFF) << "pixel " << i;
            EXPECT_EQ(px[3], v >> 24) << "pixel " << i;
        }
    }
}

TEST(DecodeBMP, RefusedFiles)
{
    const Bytes row = {0, 0, 0, 0};
    Bytes cut = BuildBMP(40, 32, 4, 1, BI_RGB, {0, 0xFFFFFF}, Bytes(12, 0));
    Bytes rle_cut = BuildBMP(40, 4, 2, 8, BI_RLE8, {0, 0xFFFFFF}, {4, 1});
    Bytes bad_masks = BuildBMP(40, 1, 1, 16, BI_BITFIELDS, {}, row, {0x0F0F, 0x00F0, 0x000F});
    Bytes header_size = BuildBMP(40, 1, 1, 24, BI_RGB, {}, row);
    Put32(header_size, 14, 200);
    Bytes min_height = BuildBMP(40, 1, 1, 24, BI_RGB, {}, row);
    Put32(min_height, 22, 0x80000000u);
    struct Case {
        const char *name;
        Bytes file;
    } cases[] = {
        {"pixel rows cut short", cut},
        {"RLE8 codes cut short", rle_cut},
        {"RLE8 top-down", BuildBMP(40, 4, -2, 8, BI_RLE8, {0}, {0, 1})},
        {"RLE8 at 4 bits", BuildBMP(40, 4, 2, 4, BI_RLE8, {0}, {0, 1})},
        {"bit fields at 24 bits", BuildBMP(40, 1, 1, 24, BI_BITFIELDS, {}, row, {1, 2, 4})},
        {"masks not contiguous", bad_masks},
        {"JPEG inside", BuildBMP(40, 1, 1, 24, BI_JPEG, {}, row)},
        {"compression 9", BuildBMP(40, 1, 1, 24, 9, {}, row)},
        {"3 bits a pixel", BuildBMP(40, 1, 1, 3, BI_RGB, {0}, row)},
        {"header size 200", header_size},
        {"zero width", BuildBMP(40, 0, 1, 24, BI_RGB, {}, row)},
        {"height -2^31", min_height},
        {"palette missing", BuildBMP(40, 1, 1, 8, BI_RGB, {}, {})},
        {"header only", Bytes{'B', 'M', 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FILE *f = fmemopen(const_cast<uint8_t *>(c.file.data()), c.file.size(), "rb");
        ASSERT_NE(f, nullptr);
        DecodeRequest req;
        req.max_pixels = 1000000;
        PrepPicture pic;
        std::string why;
        EXPECT_FALSE(DecodeBMP(f, req, &pic, &why));
        fclose(f);
        EXPECT_FALSE(why.empty());
        EXPECT_TRUE(pic.rgba.empty());
    }
}

// ---------------------------------------------------------------- all formats

TEST(Decode, FormatByContentNotName)
{
    const Pic src = ColourPic(6, 4);
    struct Case {
        SniffFormat format;
        Bytes file;
    } cases[] = {
        {SNIFF_PNG, EncodePNG(src)},
        {SNIFF_JPEG, EncodeJPEG(src, {})},
        {SNIFF_GIF, EncodeGIF(6, 4, {{0, 0, 0}, {255, 255, 255}}, -1, false)},
        {SNIFF_WEBP, EncodeWebPLossless(src)},
        {SNIFF_BMP, BuildBMP(40, 1, 1, 24, BI_RGB, {}, {1, 2, 3, 0})},
        {SNIFF_PNM, Text("P5 1 1 255\n\x07")},
        {SNIFF_PNM, Text("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n\x07")},
        {SNIFF_TIFF, Text(std::string("II*\0\x08\0\0\0", 8))},
        {SNIFF_UNKNOWN, Text("just some text, named picture.png\n")},
        {SNIFF_UNKNOWN, Text("P8 1 1")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(SniffName(c.format));
        EXPECT_EQ(Sniff(c.file.data(), c.file.size()), c.format);
        // Under a name that claims another format, the content decides.
        char path[] = "/tmp/monoprep_name.XXXXXX.jpg";
        const int fd = mkstemps(path, 4);
        ASSERT_GE(fd, 0);
        close(fd);
        WriteBytes(path, c.file);
        PrepPicture pic;
        std::string why;
        EXPECT_EQ(DecodeFile(path, DecodeRequest(), &pic, &why), SniffMonoprepReads(c.format)) << why;
        if (!SniffMonoprepReads(c.format)) {
            EXPECT_EQ(why, SniffRefusal(c.format));
        }
        unlink(path);
    }
}

// Each format's header declares 60000 x 60000 (3.6 gigapixels) or its
// largest size; each is refused by the pixel limit before its pixels are
// allocated, and a limit below a small picture's size refuses it as well.
TEST(Decode, PixelLimitBeforeAllocating)
{
    Bytes png = EncodePNG(ColourPic(2, 2));
    // IHDR width and height at 16 and 20; a libpng-made file has a valid
    // CRC only for the old values, so give a new CRC as well.
    const uint32_t big = 60000;
    for (int i = 0; i < 4; i++) {
        png[16 + i] = static_cast<uint8_t>(big >> (24 - 8 * i));
        png[20 + i] = static_cast<uint8_t>(big >> (24 - 8 * i));
    }
    const uint32_t crc = static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), &png[12], 17));
    for (int i = 0; i < 4; i++)
        png[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    Bytes jpeg = EncodeJPEG(ColourPic(8, 8), {});
    for (size_t i = 2; i + 8 < jpeg.size(); i++)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {  // SOF0: height, width at +5, +7
            jpeg[i + 5] = jpeg[i + 7] = 0xEA;
            jpeg[i + 6] = jpeg[i + 8] = 0x60;
            break;
        }
    Bytes gif = EncodeGIF(2, 2, {{0, 0, 0}, {255, 255, 255}}, -1, false);
    gif[6] = gif[8] = 0x60;
    gif[7] = gif[9] = 0xEA;  // the screen: 60000 x 60000
    Bytes bmp = BuildBMP(40, 60000, 60000, 24, BI_RGB, {}, {});
    const struct {
        const char *name;
        Bytes file;
    } cases[] = {
        {"PNG", png}, {"JPEG", jpeg}, {"GIF", gif}, {"BMP", bmp},
        {"PNM", Text("P6 60000 60000 255\n")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PrepPicture pic;
        std::string why;
        EXPECT_FALSE(DecodeBytes(c.file, &pic, &why));
        EXPECT_NE(why.find("60000 x 60000 pixels, more than the limit of 100000000"), std::string::npos) << why;
    }
    DecodeRequest small;
    small.max_pixels = 15;
    PrepPicture pic;
    std::string why;
    EXPECT_FALSE(DecodeBytes(EncodeWebPLossless(ColourPic(4, 4)), &pic, &why, small));
    EXPECT_NE(why.find("4 x 4 pixels, more than the limit of 15"), std::string::npos) << why;
    small.max_pixels = 16;
    EXPECT_TRUE(DecodeBytes(EncodeWebPLossless(ColourPic(4, 4)), &pic, &why, small)) << why;
}

}  // namespace

// A small file declaring a large picture is refused from its length, before
// the picture is allocated: the reason says what the file holds and what the
// size needs. One byte more than each bound decodes (but for the large ones).
TEST(DecodeBounds, SmallFilesDeclaringLargePictures)
{
    const uint32_t white = 0xFFFFFF;
    struct Case {
        const char *name;
        Bytes file;
        const char *why;  // "" for a file that decodes
    } cases[] = {
        {"P5 10000 x 10000, no pixels", Text("P5 10000 10000 255\n"),
         "it holds 0 bytes of pixels, and 10000 x 10000 needs 100000000"},
        {"P6 one byte short", Text("P6 2 2 255\n" + std::string(11, 'x')),
         "it holds 11 bytes of pixels, and 2 x 2 needs 12"},
        {"P6 whole", Text("P6 2 2 255\n" + std::string(12, 'x')), ""},
        {"P5 16-bit", Text("P5 4000 4000 65535\n" + std::string(1000, 'x')), "needs 32000000"},
        {"P4 rows in whole bytes", Text("P4 9 3\n" + std::string(5, 'x')), "and 9 x 3 needs 6"},
        {"PAM RGB_ALPHA", Text("P7\nWIDTH 3000\nHEIGHT 3000\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"),
         "and 3000 x 3000 needs 36000000"},
        {"P2 plain: a digit and a separator", Text("P2 5000 5000 255\n" + std::string(1000, '0')),
         "(a digit and a separator a sample at least)"},
        {"P3 plain, three samples a pixel", Text("P3 100 100 255\n0 0 0\n"), "needs 60000"},
        {"P1 digits without separators", Text("P1 3 2 101010"), ""},
        {"P1 one digit short", Text("P1 3000 3000 10101"), "and 3000 x 3000 needs 9000000"},
        {"BMP 24-bit 10000 x 10000, no pixels", BuildBMP(40, 10000, 10000, 24, BI_RGB, {}, {}),
         "it holds 0 bytes of pixels, and 10000 x 10000 at 24 bits a pixel needs 300000000"},
        {"BMP 1-bit, rows of whole words", BuildBMP(40, 33, 2, 1, BI_RGB, {0, white}, Bytes(15, 0)),
         "it holds 15 bytes of pixels, and 33 x 2 at 1 bits a pixel needs 16"},
        {"BMP 1-bit whole", BuildBMP(40, 33, 2, 1, BI_RGB, {0, white}, Bytes(16, 0)), ""},
        {"BMP RLE8 10000 x 10000 ending at once", BuildBMP(40, 10000, 10000, 8, BI_RLE8, {0, white}, {0, 1}),
         "the file holds 2 bytes of run-length codes, which store at most 255 pixels"},
        {"BMP RLE4 ending at once", BuildBMP(40, 3000, 3000, 4, BI_RLE4, {0, white}, {0, 0, 0, 1}),
         "which store at most 510 pixels (255 for each 2-byte code), and it declares 3000 x 3000"},
        // Up to BOUNDS_FREE_PIXELS, a run-length picture may be all skipped.
        {"BMP RLE8 2048 x 2048 ending at once", BuildBMP(40, 2048, 2048, 8, BI_RLE8, {0, white}, {0, 1}), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PrepPicture pic;
        std::string why;
        const bool ok = DecodeBytes(c.file, &pic, &why);
        EXPECT_EQ(ok, *c.why == '\0') << why;
        if (*c.why != '\0') {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
            EXPECT_TRUE(pic.rgba.empty());
        }
    }
}

// A pipe is read into memory first, so its length bounds the picture too.
TEST(DecodeBounds, PipedFileBoundByItsLength)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string pgm = "P5 10000 10000 255\n";
    ASSERT_EQ(write(fds[1], pgm.data(), pgm.size()), static_cast<ssize_t>(pgm.size()));
    close(fds[1]);
    const int saved = dup(STDIN_FILENO);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
    PrepPicture pic;
    std::string why;
    const bool ok = DecodeFile("-", DecodeRequest(), &pic, &why);
    dup2(saved, STDIN_FILENO);
    close(saved);
    EXPECT_FALSE(ok);
    EXPECT_NE(why.find("it holds 0 bytes of pixels, and 10000 x 10000 needs"), std::string::npos) << why;
}

// The page's check: each format's declared size against the limit and the
// file's length, and a JPEG's scans counted, without decoding anything.
TEST(DecodeBounds, PageCheckOfAWholeFile)
{
    Bytes gif = Text("GIF89a");
    for (int v : {10000, 10000})
        gif.insert(gif.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
    gif.insert(gif.end(), {0, 0, 0, ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0, ';'});
    Bytes small_gif = gif;
    Put16(small_gif, 6, 2000);
    Put16(small_gif, 8, 2000);
    const Bytes jpeg = EncodeJPEG(ColourPic(16, 16), JPEGFixture{true, false, false, 95, {}});
    Bytes big_jpeg = jpeg;  // the frame header patched to 8000 x 8000
    for (size_t i = 2; i + 9 < big_jpeg.size(); i++)
        if (big_jpeg[i] == 0xFF && big_jpeg[i + 1] == 0xC2) {
            big_jpeg[i + 5] = big_jpeg[i + 7] = 8000 >> 8;
            big_jpeg[i + 6] = big_jpeg[i + 8] = 8000 & 255;
            break;
        }
    // 501 scans: the last scan of the file repeated.
    Bytes scans = jpeg;
    size_t last = 0;
    for (size_t i = 2; i + 1 < jpeg.size(); i++)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA)
            last = i;
    const Bytes scan(jpeg.begin() + static_cast<ptrdiff_t>(last), jpeg.end() - 2);
    int count = 0;
    for (size_t i = 2; i + 1 < jpeg.size(); i++)
        count += jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA;
    scans.resize(scans.size() - 2);
    for (int i = count; i <= BOUNDS_MAX_SCANS; i++)
        scans.insert(scans.end(), scan.begin(), scan.end());
    scans.insert(scans.end(), {0xFF, 0xD9});
    Bytes png = EncodePNG(ColourPic(2, 2));
    for (size_t at : {16, 20})  // IHDR's width and height, big-endian
        png[at] = 0, png[at + 1] = 0, png[at + 2] = 20000 >> 8, png[at + 3] = 20000 & 255;
    struct Case {
        const char *name;
        Bytes file;
        const char *why;
    } cases[] = {
        {"GIF of 29 bytes, 10000 x 10000 screen", gif, "bytes codes at most"},
        {"GIF of 29 bytes, 2000 x 2000 screen", small_gif, ""},
        {"JPEG progressive 16 x 16", jpeg, ""},
        {"JPEG declaring 8000 x 8000", big_jpeg, "cannot hold the 8000 x 8000 picture it declares"},
        {"JPEG of 501 scans", scans, "the JPEG file has more than 500 scans"},
        {"PNG of 20000 x 20000", png, "the picture is 20000 x 20000 pixels, more than the limit of 100000000"},
        {"BMP RLE8 ending at once", BuildBMP(40, 10000, 10000, 8, BI_RLE8, {0}, {0, 1}), "run-length codes"},
        {"BMP 24-bit without pixels", BuildBMP(40, 5000, 5000, 24, BI_RGB, {}, {}), "it holds 0 bytes"},
        {"BMP 24-bit whole", BuildBMP(40, 3, 2, 24, BI_RGB, {}, Bytes(24, 0)), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string why = BoundsCheckFile(c.file.data(), c.file.size(), DECODE_DEFAULT_MAX_PIXELS);
        if (*c.why == '\0')
            EXPECT_EQ(why, "");
        else
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
}
