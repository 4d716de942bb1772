// Writes the Windows decoder's fixtures (wic_cases.h) into a folder: each
// picture built in code, its pixels as the Linux decoder gives them, its board.
//
//   monoprep_wic_fixtures FOLDER
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <functional>
#include <map>

#include "decode.h"
#include "outputs.h"
#include "picfixtures.h"
#include "wic_cases.h"
#include "xes/xes.h"

namespace {

// A smooth picture with a few hard edges, as a photo has: gradients, a disc,
// a bar of fine stripes.
Pic PhotoPic(int w, int h)
{
    // Needs w and h above zero, since the gradients divide by them. Widening w to size_t first
    // keeps the whole size product out of int.
    Pic p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t *px = p.At(x, y);
            // The disc's centre lies at 0.6 of the width and 0.4 of the height, its radius is a
            // quarter of the height: for 320 x 240 that is (192, 96) and 60 pixels. Comparing
            // squares spares the root.
            const double dx = x - w * 0.6, dy = y - h * 0.4;
            const bool disc = dx * dx + dy * dy < (h * 0.25) * (h * 0.25);
            // Three columns on, three off, in a band near the bottom: for h = 240 rows 181 to 209,
            // both comparisons being strict. The stripes change blue only, so they run over
            // whatever red and green the gradient or disc gives.
            const bool stripes = y > h * 3 / 4 && y < h * 7 / 8 && (x / 3) % 2 == 0;
            px[0] = static_cast<uint8_t>(disc ? 230 : x * 255 / w);
            px[1] = static_cast<uint8_t>(disc ? 40 : y * 255 / h);
            // The sine term stays between 28 and 228, so the cast to a byte never wraps.
            px[2] = static_cast<uint8_t>(stripes ? 250 : 128 + 100 * std::sin(x * 0.05 + y * 0.03));
            px[3] = 255;
        }
    return p;
}

// Takes its picture by value, so the caller's copy stays opaque and can serve other fixtures. The
// alpha is meant modulo 256: x = 14, y = 0 gives 266, stored as 10, so the ramp restarts several
// times across a row.
Pic WithAlpha(Pic p)
{
    for (int y = 0; y < p.h; y++)
        for (int x = 0; x < p.w; x++)
            p.At(x, y)[3] = static_cast<uint8_t>(x * 19 + y * 3);
    return p;
}

// Samples of `depth` bits packed into a PNG row, leftmost in the high bits.
Bytes Pack(const std::vector<int> &v, int depth)
{
    // Rounded up to whole bytes: 19 samples of 4 bits are 76 bits, so 10 bytes. The zeros matter,
    // as samples are ORed in and the unused tail bits keep them.
    Bytes row((v.size() * depth + 7) / 8, 0);
    // With depth 4, sample 0 is shifted by 4 into the high half of byte 0 and sample 1 by 0 into
    // its low half. The depth must divide 8, or a sample would straddle two bytes, and a value
    // wider than the depth would spill into its neighbour.
    for (size_t i = 0; i < v.size(); i++)
        row[i * depth / 8] |= static_cast<uint8_t>(v[i] << (8 - depth - (i * depth) % 8));
    return row;
}

// Rows of a w x h PNG of `channels` samples of `depth` bits from f(x, y, channel).
std::vector<Bytes> PNGRows(int w, int h, int channels, int depth, const std::function<int(int, int, int)> &f)
{
    std::vector<Bytes> rows;
    for (int y = 0; y < h; y++) {
        std::vector<int> s;
        for (int x = 0; x < w; x++)
            for (int c = 0; c < channels; c++) {
                const int v = f(x, y, c);
                // PNG stores 16-bit samples high byte first: 3851 becomes 15 and 11.
                if (depth == 16) {
                    s.push_back(v >> 8);
                    s.push_back(v & 0xFF);
                } else {
                    s.push_back(v);
                }
            }
        // The 16-bit samples are already split into bytes, so they are packed as twice as many
        // 8-bit ones.
        rows.push_back(Pack(s, depth == 16 ? 8 : depth));
    }
    return rows;
}

// A GIF whose first frame (fw x fh at left, top; index (x + 2 y) % 4, index 1
// transparent) lies inside a larger screen.
Bytes OffsetGIF(int sw, int sh, int left, int top, int fw, int fh)
{
    Bytes out;
    int err = 0;
    GifFileType *gif = EGifOpen(&out, GIFFixtureWrite, &err);
    GifColorType table[4] = {{250, 10, 10}, {0, 0, 0}, {10, 250, 10}, {10, 10, 250}};
    ColorMapObject *map = GifMakeMapObject(4, table);
    // Has to precede the screen descriptor, because giflib writes the version in the file's header
    // along with it. The graphics control extension belongs to GIF89a.
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, sw, sh, 8, 0, map);
    GraphicsControlBlock gcb = {};
    // The zeroed block alone would make index 0 transparent, since giflib marks "none" with -1.
    gcb.TransparentColor = 1;
    GifByteType ext[4];
    const size_t n = EGifGCBToExtension(&gcb, ext);
    // A graphics control block applies to the image that follows it, so it goes out before the
    // image descriptor.
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
    // Without a colour map of its own the frame uses the screen's. A 9 x 5 frame at (3, 2) covers
    // columns 3 to 11 and rows 2 to 6.
    EGifPutImageDesc(gif, left, top, fw, fh, false, nullptr);
    std::vector<GifPixelType> line(static_cast<size_t>(fw));
    for (int y = 0; y < fh; y++) {
        for (int x = 0; x < fw; x++)
            line[x] = static_cast<GifPixelType>((x + 2 * y) % 4);
        EGifPutLine(gif, line.data(), fw);
    }
    // Closing writes the GIF trailer, so `out` is complete only after this. giflib keeps its own
    // copy of the map, which leaves this one to be freed here.
    EGifCloseFile(gif, &err);
    GifFreeMapObject(map);
    return out;
}

// A bottom-up BMP of `bits` 8 (a 16-colour palette), 24 or 32 (bit fields
// with alpha) from a picture.
Bytes PicBMP(const Pic &p, int bits)
{
    // BMP rows are padded to a multiple of 4 bytes: 37 pixels take 40 bytes at 8 bits, and 111
    // rounded up to 112 at 24.
    const size_t stride = (static_cast<size_t>(p.w) * bits / 8 + 3) / 4 * 4;
    Bytes pixels;
    std::vector<uint32_t> palette;
    // The depth test in the loop condition leaves the palette empty for 24 and 32 bits.
    for (int i = 0; i < 16 && bits == 8; i++)
        palette.push_back(static_cast<uint32_t>(i * 16 | (255 - i * 16) << 8 | (i * 5) << 16));
    for (int y = p.h - 1; y >= 0; y--) {
        Bytes row(stride, 0);
        for (int x = 0; x < p.w; x++) {
            const uint8_t *px = p.At(x, y);
            if (bits == 8) {
                // Only the picture's size counts at 8 bits: the indices form a diagonal pattern
                // through all 16 palette entries.
                row[x] = static_cast<uint8_t>((x + y) % 16);
            } else {
                uint8_t *o = &row[static_cast<size_t>(x) * bits / 8];
                // BMP stores blue first, so red and blue trade places. At 32 bits the four bytes
                // read as a little-endian word agree with the masks passed below.
                o[0] = px[2];
                o[1] = px[1];
                o[2] = px[0];
                if (bits == 32)
                    o[3] = px[3];
            }
        }
        pixels.insert(pixels.end(), row.begin(), row.end());
    }
    // Compression 3 is BI_BITFIELDS, with the masks in the order red, green, blue, alpha.
    if (bits == 32)
        return BuildBMP(40, p.w, p.h, 32, 3, {}, pixels, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000});
    return BuildBMP(40, p.w, p.h, bits, 0, palette, pixels);
}

// Maps each fixture's name to a function that makes its bytes. The keys must match the names in
// WIC_CASES, where main looks them up. The lambdas capture by value because the locals are gone
// when they run, and the large pictures are built only when called for.
std::map<std::string, std::function<Bytes()>> Builders()
{
    const Pic colour = ColourPic(37, 23);
    const Pic photo = PhotoPic(320, 240);
    std::map<std::string, std::function<Bytes()>> b;
    b["rgba.png"] = [=] { return EncodePNG(WithAlpha(colour)); };
    b["interlaced.png"] = [=] { return EncodePNG(WithAlpha(colour), true); };
    b["palette4.png"] = [] {
        const std::vector<png_color> pal = {{10, 20, 30}, {200, 100, 0}, {0, 255, 0}, {255, 255, 255}, {1, 2, 3}};
        return EncodePNGRaw(19, 11, PNG_COLOR_TYPE_PALETTE, 4, false,
                            PNGRows(19, 11, 1, 4, [](int x, int y, int) { return (x + y) % 5; }), pal,
                            {255, 0, 128, 40});
    };
    b["grey1.png"] = [] {
        return EncodePNGRaw(21, 9, PNG_COLOR_TYPE_GRAY, 1, false,
                            PNGRows(21, 9, 1, 1, [](int x, int y, int) { return (x ^ y) & 1; }));
    };
    b["grey16.png"] = [] {
        // The mask wraps the ramp: the last pixel, x = 16 and y = 11, gives 72363, stored as 6827.
        return EncodePNGRaw(17, 12, PNG_COLOR_TYPE_GRAY, 16, false,
                            PNGRows(17, 12, 1, 16, [](int x, int y, int) { return (x * 3851 + y * 977) & 0xFFFF; }));
    };
    b["rgb16alpha.png"] = [] {
        return EncodePNGRaw(15, 10, PNG_COLOR_TYPE_RGB_ALPHA, 16, true,
                            PNGRows(15, 10, 4, 16, [](int x, int y, int c) { return (x * 4099 + y * 613 + c * 20011) & 0xFFFF; }));
    };
    b["greyalpha.png"] = [] {
        return EncodePNGRaw(16, 8, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false,
                            PNGRows(16, 8, 2, 8, [](int x, int y, int c) { return c ? x * 16 : y * 31; }));
    };
    b["colourkey.png"] = [] {
        png_color_16 key = {};
        key.red = 40;
        key.green = 80;
        key.blue = 120;
        return EncodePNGRaw(12, 6, PNG_COLOR_TYPE_RGB, 8, false,
                            PNGRows(12, 6, 3, 8, [](int x, int y, int c) {
                                // Every third diagonal is exactly the key colour 40, 80, 120.
                                // Elsewhere neighbouring channels differ by 7, not 40, so no other
                                // pixel can match the key by chance.
                                return (x + y) % 3 == 0 ? 40 * (c + 1) : x * 20 + c * 7 + y;
                            }),
                            {}, {}, &key);
    };
    b["large.png"] = [] { return EncodePNG(PhotoPic(2400, 1900)); };
    const std::vector<GifColorType> gifcolours = {{0, 0, 0}, {255, 0, 0}, {0, 128, 255}, {9, 9, 9}, {200, 200, 40}};
    b["plain.gif"] = [=] { return EncodeGIF(31, 17, gifcolours, -1, false); };
    b["interlaced.gif"] = [=] { return EncodeGIF(29, 23, gifcolours, 2, true, 3); };
    b["offset.gif"] = [] { return OffsetGIF(20, 12, 3, 2, 9, 5); };
    b["lossless.webp"] = [=] { return EncodeWebPLossless(WithAlpha(colour)); };
    b["pal8.bmp"] = [=] { return PicBMP(colour, 8); };
    b["rgb24.bmp"] = [=] { return PicBMP(colour, 24); };
    b["alpha32.bmp"] = [=] { return PicBMP(WithAlpha(colour), 32); };
    b["ascii.ppm"] = [] {
        // A maximum of 1000 forces the reader to scale samples to 8 bits. The 15 lines fill the 5
        // x 3 pixels, and their largest values, 854, 1000 and 196, stay within it.
        std::string s = "P3\n# a comment\n5 3\n1000\n";
        for (int i = 0; i < 15; i++)
            s += std::to_string(i * 61) + " " + std::to_string(1000 - i * 13) + " " + std::to_string(i * i) + "\n";
        return Text(s);
    };
    b["colour.jpg"] = [=] { return EncodeJPEG(colour, JPEGFixture()); };
    b["photo.jpg"] = [=] {
        JPEGFixture o;
        o.quality = 85;
        return EncodeJPEG(photo, o);
    };
    b["progressive.jpg"] = [=] {
        JPEGFixture o;
        o.progressive = true;
        return EncodeJPEG(photo, o);
    };
    b["grey.jpg"] = [=] {
        JPEGFixture o;
        o.grey = true;
        return EncodeJPEG(photo, o);
    };
    b["cmyk.jpg"] = [=] {
        JPEGFixture o;
        o.cmyk = true;
        return EncodeJPEG(photo, o);
    };
    b["exif6.jpg"] = [=] {
        JPEGFixture o;
        o.app1 = ExifBlock(6, true);
        return EncodeJPEG(photo, o);
    };
    b["large.jpg"] = [] {
        JPEGFixture o;
        o.quality = 90;
        return EncodeJPEG(PhotoPic(2400, 1800), o);
    };
    return b;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: monoprep_wic_fixtures FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    // The result is ignored because the folder may exist already; one that could not be made shows
    // up when the first fixture is written.
    mkdir(dir.c_str(), 0777);
    const auto builders = Builders();
    const PrepOptions opt;  // monoprep's defaults
    for (const WICCase &c : WIC_CASES) {
        const auto b = builders.find(c.file);
        const std::string path = dir + "/" + c.file;
        // The builder runs only if the name was found, as the test short-circuits.
        if (b == builders.end() || !WriteBytes(path, b->second())) {
            fprintf(stderr, "monoprep_wic_fixtures: %s: %s\n", path.c_str(),
                    b == builders.end() ? "no builder" : strerror(errno));
            return 1;
        }
        PrepPicture pic;
        std::string why;
        // The first decode goes without options, to record the picture as decoded for no
        // particular board size.
        DecodeRequest req;
        if (!DecodeFile(path, req, &pic, &why)) {
            fprintf(stderr, "monoprep_wic_fixtures: %s: %s\n", path.c_str(), why.c_str());
            return 1;
        }
        // Copied before `pic` is reused: the second decode may return a smaller picture for the
        // board, which must not end up in the .rgba file.
        WICPixels px;
        px.width = pic.width;
        px.height = pic.height;
        px.orientation = pic.orientation;
        px.rgba = pic.rgba;
        // The board as monoprep makes it: the decoder told the size it needs.
        req.options = &opt;
        // One byte for each board pixel, filled by PrepRun and then shared by all three output
        // kinds.
        std::vector<uint8_t> board(static_cast<size_t>(XES_WIDTH) * XES_HEIGHT);
        bool ok = DecodeFile(path, req, &pic, &why) && PrepRun(pic, opt, board.data()) &&
                  WriteBytes(dir + "/" + WICPixelsName(c.file), WICPixelsFile(px));
        for (OutputKind k : {OUTPUT_BMP, OUTPUT_XES, OUTPUT_PNG}) {
            std::vector<uint8_t> bytes;
            // Once a step has failed, `ok` keeps the remaining outputs from being made.
            ok = ok && OutputBytes(k, board.data(), 1, &bytes, &why) &&
                 WriteBytes(dir + "/" + WICBoardName(c.file, OutputKindName(k)), bytes);
        }
        if (!ok) {
            fprintf(stderr, "monoprep_wic_fixtures: %s: cannot make its board or write it\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
