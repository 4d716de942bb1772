// BMP files built in code for the tests: headers, palette and pixel data,
// plus helpers that run the loader core on them from a temporary stream.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bmp/bmp.h"
#include "xes/xes.h"

#ifdef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#endif

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes &b, size_t at, uint32_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

inline void Put32(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Little-endian numbers read back from the bytes at p.
inline uint16_t Get16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline uint32_t Get32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A BMP file: 14 + 40 header bytes, `palette` colour entries of 4 bytes, then
// `data` as the pixel data, found through bfOffBits.
inline Bytes MakeBMP(int32_t width, int32_t height, int16_t bits, int32_t compression,
                     const Bytes &data, int palette = -1)
{
    if (palette < 0)
        palette = bits >= 1 && bits <= 8 ? 1 << bits : 0;
    const uint32_t off = 54 + 4 * static_cast<uint32_t>(palette);
    Bytes b(off, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, off + static_cast<uint32_t>(data.size()));
    Put32(b, 10, off);
    Put32(b, 14, 40);
    Put32(b, 18, static_cast<uint32_t>(width));
    Put32(b, 22, static_cast<uint32_t>(height));
    Put16(b, 26, 1);
    Put16(b, 28, static_cast<uint16_t>(bits));
    Put32(b, 30, static_cast<uint32_t>(compression));
    Put32(b, 34, static_cast<uint32_t>(data.size()));
    Put32(b, 38, 2835);
    Put32(b, 42, 2835);
    for (int i = 0; i < palette; i++) {
        // A grey ramp; for 1 bit, black and white.
        const uint8_t v = static_cast<uint8_t>(palette > 1 ? i * 255 / (palette - 1) : 0);
        b[54 + 4 * i] = b[55 + 4 * i] = b[56 + 4 * i] = v;
    }
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Uncompressed pixel data for `pixels` given top row first, one index a
// byte: rows bottom first, packed at `bits` per pixel, each padded to 4 bytes.
inline Bytes PackRows(int32_t width, int32_t height, int bits, const Bytes &pixels)
{
    const size_t rowbytes = (static_cast<size_t>(width) * bits + 7) / 8;
    const size_t stride = (rowbytes + 3) & ~static_cast<size_t>(3);
    Bytes out;
    for (int32_t r = height - 1; r >= 0; r--) {
        Bytes row(stride, 0);
        for (int32_t x = 0; x < width; x++) {
            const uint8_t p = pixels[static_cast<size_t>(r) * width + x];
            const size_t bit = static_cast<size_t>(x) * bits;
            row[bit / 8] |= static_cast<uint8_t>(p << (8 - bits - bit % 8));
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

// An uncompressed picture of the given top-down pixels.
inline Bytes MakePicture(int32_t width, int32_t height, int bits, const Bytes &pixels)
{
    return MakeBMP(width, height, static_cast<int16_t>(bits), BI_RGB,
                   PackRows(width, height, bits, pixels));
}

// A pattern of pixel values below 2^bits, different in every row and column.
inline Bytes Pattern(int32_t width, int32_t height, int bits)
{
    Bytes p(static_cast<size_t>(width) * height);
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++)
            p[static_cast<size_t>(y) * width + x] =
                static_cast<uint8_t>((x * 7 + y * 3 + (x * y) / 5) & ((1 << bits) - 1));
    return p;
}

// The oracle for rows put top down: reverses the order of `height` rows of
// `width` bytes in place, as decoding in file order and then flipping would
// leave them. Nothing for a height below 2 or a width below 1.
inline void FlipRows(int32_t width, int32_t height, unsigned char *buffer)
{
    if (width <= 0 || height < 2)
        return;
    for (int32_t i = 0; i < height / 2; i++) {
        unsigned char *a = buffer + static_cast<int64_t>(i) * width;
        unsigned char *b = buffer + static_cast<int64_t>(height - 1 - i) * width;
        std::swap_ranges(a, a + width, b);
    }
}

// One row of `width` pixels in BI_RLE8 (bits 8) or BI_RLE4 (bits 4) codes,
// appended to `out`: encoded runs for two or more equal pixels, absolute
// runs for three or more others, single encoded pixels for the rest. No
// end-of-line code.
inline void EncodeRLERow(const uint8_t *p, int32_t width, int bits, Bytes &out)
{
    for (int32_t i = 0; i < width;) {
        int32_t j = i + 1;
        while (j < width && p[j] == p[i] && j - i < 255)
            j++;
        if (j - i >= 2) {
            out.push_back(static_cast<uint8_t>(j - i));
            out.push_back(bits == 8 ? p[i] : static_cast<uint8_t>(p[i] << 4 | p[i]));
            i = j;
            continue;
        }
        int32_t k = i;
        while (k < width && k - i < 255 && !(k + 1 < width && p[k] == p[k + 1]))
            k++;
        const int32_t n = k - i;
        if (n < 3) {
            for (int32_t x = i; x < k; x++) {
                out.push_back(1);
                out.push_back(bits == 8 ? p[x] : static_cast<uint8_t>(p[x] << 4));
            }
        } else {
            out.push_back(0);
            out.push_back(static_cast<uint8_t>(n));
            size_t bytes = 0;
            if (bits == 8) {
                out.insert(out.end(), p + i, p + k);
                bytes = static_cast<size_t>(n);
            } else {
                for (int32_t x = i; x < k; x += 2, bytes++)
                    out.push_back(static_cast<uint8_t>(p[x] << 4 | (x + 1 < k ? p[x + 1] : 0)));
            }
            if (bytes & 1)
                out.push_back(0);
        }
        i = k;
    }
}


// A temporary stream, removed when it is closed: tmpfile(), but on Windows,
// whose tmpfile() puts its file in the root of the drive (and under wine can
// fail when several processes call it at once), a file in the temp folder.
inline FILE *TempStream()
{
#ifdef _WIN32
    // A new name in %TMP%, created exclusively; deleted when closed.
    for (int tries = 0; tries < 100; tries++) {
        wchar_t *name = _wtempnam(nullptr, L"mhx");
        if (name == nullptr)
            return nullptr;
        const int fd = _wopen(name, _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_TEMPORARY,
                              _S_IREAD | _S_IWRITE);
        free(name);
        if (fd >= 0) {
            FILE *f = _wfdopen(fd, L"w+b");
            if (f == nullptr)
                _close(fd);
            return f;
        }
        if (errno != EEXIST)
            return nullptr;
    }
    return nullptr;
#else
    return tmpfile();
#endif
}

// A stream holding `bytes`, positioned at 0. A file so that seeks past the
// end behave as on a real file.
inline FILE *StreamOf(const Bytes &bytes)
{
    FILE *f = TempStream();
    if (f != nullptr) {
        if (!bytes.empty())
            fwrite(bytes.data(), 1, bytes.size(), f);
        rewind(f);
    }
    return f;
}

// The loader core's result for a file of `bytes`; the report is kept when
// `report` is given. The buffer is copied out and freed.
struct Loaded {
    int check = -1;
    int32_t width = 0, height = 0;
    bool truncated = false;
    Bytes pixels;
};

inline Loaded LoadBytes(const Bytes &bytes, std::string *report = nullptr)
{
    Loaded out;
    FILE *f = StreamOf(bytes);
    FILE *rep = report != nullptr ? TempStream() : nullptr;
    BMPImage img;
    out.check = BMPReadStream(f, rep, &img);
    fclose(f);
    if (rep != nullptr) {
        report->clear();
        rewind(rep);
        int ch;
        while ((ch = getc(rep)) != EOF)
            report->push_back(static_cast<char>(ch));
        fclose(rep);
    }
    out.width = img.width;
    out.height = img.height;
    out.truncated = img.truncated;
    if (img.buffer != nullptr) {
        out.pixels.assign(img.buffer, img.buffer + img.size);
        free(img.buffer);
    }
    return out;
}

// A whole file as bytes ("" when it cannot be read).
inline std::string ReadAll(const std::string &path)
{
    std::string s;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return s;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

inline void WriteAll(const std::string &path, const Bytes &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f != nullptr) {
        if (!bytes.empty())
            fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
}

// The text WriteXES gives for a buffer of `length` pixels.
inline std::string XesText(const unsigned char *buffer, int32_t length, bool invert)
{
    std::string s;
    FILE *m = TempStream();
    if (m == nullptr)
        return s;
    WriteXES(m, buffer, length, invert);
    rewind(m);
    int ch;
    while ((ch = getc(m)) != EOF)
        s.push_back(static_cast<char>(ch));
    fclose(m);
    return s;
}
