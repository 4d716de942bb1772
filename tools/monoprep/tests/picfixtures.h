// Test pictures built in code: a picture's RGBA pixels encoded as PNG
// (libpng), JPEG (libjpeg), GIF (giflib), WebP (libwebp), BMP and PNM (by
// hand), each as the bytes of a file.
#pragma once

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "fixtures.h"  // the converter's tests: Bytes, Put16, Put32, ReadAll, WriteAll

// True when AddressSanitizer runs: it reserves more address space than any
// ulimit -v or RLIMIT_AS of these tests leaves.
inline bool UnderAddressSanitizer()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

// The processor time this process has used, on all its threads, in seconds.
// A decode's cost is bounded by it rather than by the wall clock, which the
// other tests that ctest runs beside this one stretch at will.
inline double ProcessSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Pic {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;  // straight alpha, rows top first
    const uint8_t *At(int x, int y) const { return rgba.data() + (static_cast<size_t>(y) * w + x) * 4; }
    uint8_t *At(int x, int y) { return rgba.data() + (static_cast<size_t>(y) * w + x) * 4; }
};

// A picture of distinct colours: every pixel differs from its neighbours.
inline Pic ColourPic(int w, int h)
{
    Pic p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t *px = p.At(x, y);
            px[0] = static_cast<uint8_t>(x * 37 + y * 11);
            px[1] = static_cast<uint8_t>(x * 5 + y * 71);
            px[2] = static_cast<uint8_t>((x ^ y) * 23);
            px[3] = 255;
        }
    return p;
}

// --- PNG through libpng -----------------------------------------------------

struct PNGSink {
    Bytes *out;
};

inline void PNGFixtureWrite(png_structp png, png_bytep data, png_size_t n)
{
    Bytes *b = static_cast<PNGSink *>(png_get_io_ptr(png))->out;
    b->insert(b->end(), data, data + n);
}

inline void PNGFixtureFlush(png_structp) {}

// A PNG of `color_type` and `depth` from raw rows already in PNG's own
// sample layout (packed, big-endian), with an optional palette and tRNS.
inline Bytes EncodePNGRaw(int w, int h, int color_type, int depth, bool interlace,
                          const std::vector<Bytes> &rows, const std::vector<png_color> &palette = {},
                          const Bytes &trns_alpha = {}, const png_color_16 *trns_colour = nullptr)
{
    Bytes out;
    PNGSink sink{&out};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {  // NOLINT(cert-err52-cpp): libpng reports errors by longjmp
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &sink, PNGFixtureWrite, PNGFixtureFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), depth,
                 color_type, interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty())
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    if (!trns_alpha.empty() || trns_colour != nullptr)
        png_set_tRNS(png, info, trns_alpha.empty() ? nullptr : trns_alpha.data(),
                     static_cast<int>(trns_alpha.size()), trns_colour);
    png_write_info(png, info);
    std::vector<png_bytep> ptrs;
    for (const Bytes &r : rows)
        ptrs.push_back(const_cast<png_bytep>(r.data()));
    png_write_image(png, ptrs.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

inline Bytes EncodePNG(const Pic &p, bool interlace = false)
{
    std::vector<Bytes> rows;
    for (int y = 0; y < p.h; y++)
        rows.emplace_back(p.At(0, y), p.At(0, y) + static_cast<ptrdiff_t>(p.w) * 4);
    return EncodePNGRaw(p.w, p.h, PNG_COLOR_TYPE_RGB_ALPHA, 8, interlace, rows);
}

// --- JPEG through libjpeg ---------------------------------------------------

struct JPEGFixture {
    bool progressive = false;
    bool grey = false;
    bool cmyk = false;     // Adobe-style inverted CMYK
    int quality = 95;
    Bytes app1;            // an APP1 block's data, written when not empty
};

inline Bytes EncodeJPEG(const Pic &p, const JPEGFixture &o)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char *mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = static_cast<JDIMENSION>(p.w);
    c.image_height = static_cast<JDIMENSION>(p.h);
    c.input_components = o.grey ? 1 : o.cmyk ? 4 : 3;
    c.in_color_space = o.grey ? JCS_GRAYSCALE : o.cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&c);
    if (o.cmyk)
        jpeg_set_colorspace(&c, JCS_YCCK);
    jpeg_set_quality(&c, o.quality, TRUE);
    if (o.progressive)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    if (!o.app1.empty())
        jpeg_write_marker(&c, JPEG_APP0 + 1, o.app1.data(), static_cast<unsigned>(o.app1.size()));
    Bytes row(static_cast<size_t>(p.w) * 4);
    for (int y = 0; y < p.h; y++) {
        for (int x = 0; x < p.w; x++) {
            const uint8_t *px = p.At(x, y);
            if (o.grey) {
                row[x] = px[1];
            } else if (o.cmyk) {
                // Inverted inks as Adobe writes them: no black ink, so
                // each ink's stored value is the colour's channel itself.
                uint8_t *o = &row[static_cast<size_t>(x) * 4];
                o[0] = px[0];
                o[1] = px[1];
                o[2] = px[2];
                o[3] = 255;
            } else {
                memcpy(&row[static_cast<size_t>(x) * 3], px, 3);
            }
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    Bytes out(mem, mem + size);
    jpeg_destroy_compress(&c);
    free(mem);
    return out;
}

// An APP1 EXIF block holding one Orientation entry, in Intel ("II") or
// Motorola ("MM") order.
inline Bytes ExifBlock(int orientation, bool big)
{
    Bytes b = {'E', 'x', 'i', 'f', 0, 0};
    auto u16 = [&](unsigned v) {
        if (big) {
            b.push_back(static_cast<uint8_t>(v >> 8));
            b.push_back(static_cast<uint8_t>(v));
        } else {
            b.push_back(static_cast<uint8_t>(v));
            b.push_back(static_cast<uint8_t>(v >> 8));
        }
    };
    auto u32 = [&](uint32_t v) {
        if (big) {
            u16(v >> 16);
            u16(v & 0xFFFF);
        } else {
            u16(v & 0xFFFF);
            u16(v >> 16);
        }
    };
    b.push_back(big ? 'M' : 'I');
    b.push_back(big ? 'M' : 'I');
    u16(42);
    u32(8);      // the first directory right after the header
    u16(2);      // two entries: ImageWidth-like filler, then Orientation
    u16(0x010F); // Make, ASCII, 4 bytes inline
    u16(2);
    u32(4);
    b.insert(b.end(), {'c', 'a', 'm', 0});
    u16(0x0112);
    u16(3);      // SHORT
    u32(1);
    u16(static_cast<unsigned>(orientation));
    u16(0);
    u32(0);      // no next directory
    return b;
}

// --- GIF through giflib -----------------------------------------------------

inline int GIFFixtureWrite(GifFileType *gif, const GifByteType *data, int n)
{
    Bytes *b = static_cast<Bytes *>(gif->UserData);
    b->insert(b->end(), data, data + n);
    return n;
}

// A GIF of `frames` frames of a w x h screen; frame k's pixel (x, y) is index
// (x + y + k) % colours, index `transparent` (or -1) is transparent; the
// first frame is interlaced when asked.
inline Bytes EncodeGIF(int w, int h, const std::vector<GifColorType> &colours, int transparent,
                       bool interlace, int frames = 1)
{
    Bytes out;
    int err = 0;
    GifFileType *gif = EGifOpen(&out, GIFFixtureWrite, &err);
    // A GIF colour table has a power of two entries; the rest are black.
    std::vector<GifColorType> table(colours);
    while (table.size() < 2 || (table.size() & (table.size() - 1)) != 0)
        table.push_back({0, 0, 0});
    ColorMapObject *map = GifMakeMapObject(static_cast<int>(table.size()), table.data());
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, w, h, 8, 0, map);
    for (int k = 0; k < frames; k++) {
        GraphicsControlBlock gcb = {};
        gcb.TransparentColor = transparent;
        gcb.DelayTime = 10;
        GifByteType ext[4];
        const size_t n = EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
        const bool il = interlace && k == 0;
        EGifPutImageDesc(gif, 0, 0, w, h, il, nullptr);
        std::vector<int> order;
        if (il) {
            static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
            for (int p = 0; p < 4; p++)
                for (int y = start[p]; y < h; y += step[p])
                    order.push_back(y);
        } else {
            for (int y = 0; y < h; y++)
                order.push_back(y);
        }
        std::vector<GifPixelType> line(static_cast<size_t>(w));
        for (int y : order) {
            for (int x = 0; x < w; x++)
                line[x] = static_cast<GifPixelType>((x + y + k) % static_cast<int>(colours.size()));
            EGifPutLine(gif, line.data(), w);
        }
    }
    EGifCloseFile(gif, &err);
    GifFreeMapObject(map);
    return out;
}

// --- WebP through libwebp ---------------------------------------------------

inline Bytes EncodeWebPLossless(const Pic &p)
{
    uint8_t *out = nullptr;
    const size_t n = WebPEncodeLosslessRGBA(p.rgba.data(), p.w, p.h, p.w * 4, &out);
    Bytes b(out, out + n);
    WebPFree(out);
    return b;
}

// --- BMP and PNM by hand ----------------------------------------------------

// A BMP: header of `header_size` bytes (12 for the core header), the masks
// after a 40-byte header when `masks` is given with bit fields, the palette
// (B, G, R[, 0]) and the pixel data exactly as given.
inline Bytes BuildBMP(int header_size, int32_t w, int32_t h, int bits, uint32_t compression,
                      const std::vector<uint32_t> &palette_rgb, const Bytes &pixels,
                      const std::vector<uint32_t> &masks = {})
{
    const bool core = header_size == 12;
    const size_t extra = header_size == 40 ? masks.size() * 4 : 0;
    const size_t entry = core ? 3 : 4;
    const size_t off = 14 + header_size + extra + palette_rgb.size() * entry;
    Bytes b(off, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, static_cast<uint32_t>(off + pixels.size()));
    Put32(b, 10, static_cast<uint32_t>(off));
    Put32(b, 14, static_cast<uint32_t>(header_size));
    if (core) {
        Put16(b, 18, static_cast<uint32_t>(w));
        Put16(b, 20, static_cast<uint32_t>(h));
        Put16(b, 22, 1);
        Put16(b, 24, static_cast<uint32_t>(bits));
    } else {
        Put32(b, 18, static_cast<uint32_t>(w));
        Put32(b, 22, static_cast<uint32_t>(h));
        Put16(b, 26, 1);
        Put16(b, 28, static_cast<uint32_t>(bits));
        Put32(b, 30, compression);
        Put32(b, 46, static_cast<uint32_t>(palette_rgb.size()));
        for (size_t i = 0; i < masks.size(); i++)
            Put32(b, 54 + 4 * i, masks[i]);  // in the header (52+) or right after it (40)
    }
    size_t at = 14 + header_size + extra;
    for (uint32_t c : palette_rgb) {
        b[at] = static_cast<uint8_t>(c);
        b[at + 1] = static_cast<uint8_t>(c >> 8);
        b[at + 2] = static_cast<uint8_t>(c >> 16);
        at += entry;
    }
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

inline Bytes Text(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

inline bool WriteBytes(const std::string &path, const Bytes &b)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = b.empty() || fwrite(b.data(), 1, b.size(), f) == b.size();
    return fclose(f) == 0 && ok;
}

inline Bytes ReadBytes(const std::string &path)
{
    Bytes b;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return b;
    int c;
    while ((c = getc(f)) != EOF)
        b.push_back(static_cast<uint8_t>(c));
    fclose(f);
    return b;
}
