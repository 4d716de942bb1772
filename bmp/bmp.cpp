// BMP loader: reads and reports the two headers, allocates the pixel buffer,
// decodes uncompressed 1-, 4- and 8-bit rows and puts the rows top to bottom.
#include "bmp.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bmp/format.h"
#include "io/console.h"
#include "port/port.h"

enum {
    BMP_READ_BUFFER = 1 << 18,  // bytes of the input stream's buffer
};

BMPFileHeader bmfh;
BMPInfoHeader bmih;
int32_t bmnumcolors;
BMPPalette bmpalette;

// The buffer LoadBMP handed out last. The program keeps it to its end and
// never frees it; this reference (volatile, so the store stays) leaves it
// reachable, so that a leak checker does not count it.
static unsigned char *volatile bmkept;

const char *BMPCheckText(int check)
{
    switch (check) {
    case BMP_CHECK_OPEN:
        return "f != NULL";
    case BMP_CHECK_BUFFER:
        return "buffer != NULL";
    case BMP_CHECK_RGB24:
    case BMP_CHECK_BITCOUNT:
    case BMP_CHECK_COMPRESSION:
        return "0";
    default:
        return "";
    }
}

// Two's complement views of the unsigned fields; the header's signed fields
// are stored that way on disk.
static int16_t BMPSigned16(uint16_t v)
{
    return static_cast<int16_t>(v);
}

static int32_t BMPSigned32(uint32_t v)
{
    return static_cast<int32_t>(v);
}

// Both headers from the 54 bytes `h`; a file shorter than the headers
// leaves 0 in every byte it lacks.
static void BMPParseHeaders(const unsigned char *h)
{
    bmfh.bfType[0] = h[BMP_BF_TYPE];
    bmfh.bfType[1] = h[BMP_BF_TYPE + 1];
    bmfh.bfSize = BMPSigned32(BMPGet32(h + BMP_BF_SIZE));
    bmfh.bfReserved1 = BMPSigned16(BMPGet16(h + BMP_BF_RESERVED1));
    bmfh.bfReserved2 = BMPSigned16(BMPGet16(h + BMP_BF_RESERVED2));
    bmfh.bfOffBits = BMPGet32(h + BMP_BF_OFFBITS);

    const unsigned char *i = h + BMP_FILEHEADER_SIZE;
    bmih.biSize = BMPSigned32(BMPGet32(i + BMP_BI_SIZE));
    bmih.biWidth = BMPSigned32(BMPGet32(i + BMP_BI_WIDTH));
    bmih.biHeight = BMPSigned32(BMPGet32(i + BMP_BI_HEIGHT));
    bmih.biPlanes = BMPSigned16(BMPGet16(i + BMP_BI_PLANES));
    bmih.biBitCount = BMPSigned16(BMPGet16(i + BMP_BI_BITCOUNT));
    bmih.biCompression = BMPSigned32(BMPGet32(i + BMP_BI_COMPRESSION));
    bmih.biSizeImage = BMPSigned32(BMPGet32(i + BMP_BI_SIZEIMAGE));
    bmih.biXPelsPerMeter = BMPSigned32(BMPGet32(i + BMP_BI_XPELSPERMETER));
    bmih.biYPelsPerMeter = BMPSigned32(BMPGet32(i + BMP_BI_YPELSPERMETER));
    bmih.biClrUsed = BMPSigned32(BMPGet32(i + BMP_BI_CLRUSED));
    bmih.biClrImportant = BMPSigned32(BMPGet32(i + BMP_BI_CLRIMPORTANT));
}

static void BMPReport(FILE *out)
{
    fprintf(out, "\nType   : %c%c", bmfh.bfType[0], bmfh.bfType[1]);
    fprintf(out, "\nSize   : %d", bmfh.bfSize);
    fprintf(out, "\nRes1   : %d", bmfh.bfReserved1);
    fprintf(out, "\nRes2   : %d", bmfh.bfReserved2);
    // The offset is unsigned on disk but shown as a signed number.
    fprintf(out, "\nOffBits: %d\n", BMPSigned32(bmfh.bfOffBits));
    fprintf(out, "\nSize       : %d", bmih.biSize);
    fprintf(out, "\nWidth      : %d", bmih.biWidth);
    fprintf(out, "\nHeight     : %d", bmih.biHeight);
    fprintf(out, "\nPlanes     : %d", bmih.biPlanes);
    fprintf(out, "\nBitCount   : %d", bmih.biBitCount);
    fprintf(out, "\nCompression: %d", bmih.biCompression);
    fprintf(out, "\nSizeImage  : %d", bmih.biSizeImage);
    fprintf(out, "\nXPels      : %d", bmih.biXPelsPerMeter);
    fprintf(out, "\nYPels      : %d", bmih.biYPelsPerMeter);
    fprintf(out, "\nClrUsed    : %d", bmih.biClrUsed);
    fprintf(out, "\nClrImpor   : %d", bmih.biClrImportant);
    fprintf(out, "\n");
    fprintf(out, "\nNumber of colors: %d\n", bmnumcolors);
}

// Buffer size in bytes: width x height, three times that for 24 bits, or -1
// when it does not lie in 0..INT32_MAX. The product of two 32-bit numbers
// fits 64 bits, three times it need not (both near -2^31 makes 2^62), so the
// bound is tested before the multiplication.
static int64_t BMPBufferSize(int32_t width, int32_t height, int16_t bitcount)
{
    const int64_t pixels = static_cast<int64_t>(width) * height;
    const int64_t per = bitcount == 24 ? 3 : 1;
    if (pixels < 0 || pixels > INT32_MAX / per)
        return -1;
    return pixels * per;
}

// Pixel expansion tables: byte value -> its 8 one-bit or 2 four-bit pixels,
// leftmost pixel first.
struct BMPExpansion {
    std::array<std::array<unsigned char, 8>, 256> bits1;
    std::array<std::array<unsigned char, 2>, 256> bits4;
};

static constexpr BMPExpansion BMPMakeExpansion()
{
    BMPExpansion e{};
    for (int v = 0; v < 256; v++) {
        for (int b = 0; b < 8; b++)
            e.bits1[v][b] = static_cast<unsigned char>((v >> (7 - b)) & 1);
        e.bits4[v][0] = static_cast<unsigned char>(v >> 4);
        e.bits4[v][1] = static_cast<unsigned char>(v & 0x0F);
    }
    return e;
}

static constexpr BMPExpansion bmexpand = BMPMakeExpansion();

// Stores the pixels coded by `n` bytes that start at byte `at` of a row of
// `width` pixels into `dst`, the row's first pixel.
static void BMPExpandBytes(const unsigned char *src, int64_t at, int64_t n, int bits,
                           int32_t width, unsigned char *dst)
{
    const int per = 8 / bits;  // pixels per byte
    // Bytes whose pixels all lie inside the row take fixed-size copies, which
    // compile to one load and one store; only the row's last byte can be cut.
    int64_t whole = width / per - at;
    whole = whole < 0 ? 0 : whole > n ? n : whole;
    if (bits == 1) {
        for (int64_t i = 0; i < whole; i++)
            memcpy(dst + (at + i) * 8, bmexpand.bits1[src[i]].data(), 8);
    } else {
        int64_t i = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        // Four bytes at a time in one 64-bit number: byte k moves to the low
        // half of 16-bit lane k, then its high nibble stays there and its
        // low nibble goes to the lane's high half, which is the pixel after.
        for (; i + 4 <= whole; i += 4) {
            uint32_t x;
            memcpy(&x, src + i, 4);
            uint64_t y = x;
            y = (y | (y << 16)) & UINT64_C(0x0000FFFF0000FFFF);
            y = (y | (y << 8)) & UINT64_C(0x00FF00FF00FF00FF);
            y = ((y >> 4) & UINT64_C(0x000F000F000F000F)) |
                ((y & UINT64_C(0x000F000F000F000F)) << 8);
            memcpy(dst + (at + i) * 2, &y, 8);
        }
#endif
        for (; i < whole; i++)
            memcpy(dst + (at + i) * 2, bmexpand.bits4[src[i]].data(), 2);
    }
    for (int64_t i = whole; i < n; i++) {
        const int64_t x = (at + i) * per;
        const unsigned char *px = bits == 1 ? bmexpand.bits1[src[i]].data()
                                            : bmexpand.bits4[src[i]].data();
        const int64_t left = width - x;
        memcpy(dst + x, px, static_cast<size_t>(left < per ? left : per));
    }
}

// Uncompressed rows of 1, 4 or 8 bits, each padded to a multiple of 4 bytes,
// bottom row first. Each row goes straight to its top-down place, which is
// the buffer the bottom-up order followed by a flip would give. Reading ends
// at the end of the file; rows and pixels not reached stay 0.
static void BMPReadRows(FILE *f, unsigned char *buffer, int32_t width, int32_t height, int bits)
{
    if (width <= 0 || height <= 0)
        return;
    const int64_t rowbytes = BMPRowBytes(width, bits);
    const int64_t stride = BMPRowStride(width, bits);
    unsigned char chunk[16384];

    for (int32_t r = 0; r < height; r++) {
        unsigned char *dst = buffer + static_cast<int64_t>(height - 1 - r) * width;
        int64_t at = 0;
        if (bits == 8) {
            // One byte a pixel: the data go straight into the buffer.
            const size_t got = fread(dst, 1, static_cast<size_t>(rowbytes), f);
            if (got < static_cast<size_t>(rowbytes))
                return;
            at = rowbytes;
        }
        while (at < stride) {
            const int64_t want = stride - at < static_cast<int64_t>(sizeof chunk)
                                     ? stride - at : static_cast<int64_t>(sizeof chunk);
            const size_t got = fread(chunk, 1, static_cast<size_t>(want), f);
            if (at < rowbytes) {
                const int64_t data = at + static_cast<int64_t>(got) > rowbytes
                                         ? rowbytes - at : static_cast<int64_t>(got);
                BMPExpandBytes(chunk, at, data, bits, width, dst);
            }
            if (got < static_cast<size_t>(want))
                return;
            at += want;
        }
    }
}

// A failed read: the load stops with the open check, naming the error.
static int BMPReadFailed(BMPImage *img)
{
    img->error = errno != 0 ? errno : EIO;
    img->read_failed = true;
    free(img->buffer);
    img->buffer = nullptr;
    return BMP_CHECK_OPEN;
}

// Colour-table entries 0 and 1 into bmpalette, from 14 + biSize for the
// info header sizes a table follows. Leaves the stream's position anywhere;
// false on a read error.
static bool BMPReadPalette(FILE *f)
{
    bmpalette = BMPPalette{};
    const int32_t s = bmih.biSize;
    if (s != BMP_INFOHEADER_SIZE && s != BMP_V2_HEADER_SIZE && s != BMP_V3_HEADER_SIZE &&
        s != BMP_V4_HEADER_SIZE && s != BMP_V5_HEADER_SIZE)
        return true;
    if (PortSeek(f, int64_t{BMP_FILEHEADER_SIZE} + s, SEEK_SET) != 0)
        return true;  // a pipe: the table stays unknown
    unsigned char e[2 * BMP_RGBQUAD_SIZE] = {};
    const size_t got = fread(e, 1, sizeof e, f);
    if (ferror(f))
        return false;
    clearerr(f);
    memcpy(bmpalette.rgbquad, e, sizeof e);
    // An entry counts when its blue, green and red bytes are in the file.
    bmpalette.entries = got >= BMP_RGBQUAD_SIZE + BMP_RGBTRIPLE_SIZE ? 2
                       : got >= BMP_RGBTRIPLE_SIZE                ? 1
                                                                  : 0;
    return true;
}

int BMPReadStream(FILE *f, FILE *report, BMPImage *img)
{
    *img = BMPImage{};
    bmpalette = BMPPalette{};
    unsigned char h[BMP_FILEHEADER_SIZE + BMP_INFOHEADER_SIZE] = {};
    errno = 0;
    const size_t got = fread(h, 1, sizeof h, f);
    if (ferror(f))
        return BMPReadFailed(img);
    clearerr(f);
    img->headerbytes = static_cast<int>(got);
    img->kind = Sniff(h, got);
    BMPParseHeaders(h);
    // 1 << (bit count mod 32), wrapping to the most negative number for 31.
    bmnumcolors = BMPSigned32(UINT32_C(1) << (static_cast<uint16_t>(bmih.biBitCount) & 31));
    if (report != nullptr)
        BMPReport(report);

    img->width = bmih.biWidth;
    img->height = bmih.biHeight;
    img->size = BMPBufferSize(bmih.biWidth, bmih.biHeight, bmih.biBitCount);
    if (img->size < 0)
        return BMP_CHECK_BUFFER;
    // calloc(0) may return NULL; the empty buffer gets one byte instead.
    img->buffer = static_cast<unsigned char *>(calloc(img->size > 0 ? img->size : 1, 1));
    if (img->buffer == nullptr)
        return BMP_CHECK_BUFFER;
    errno = 0;
    if (!BMPReadPalette(f))
        return BMPReadFailed(img);

    const int32_t size = static_cast<int32_t>(img->size);
    int check = BMP_OK;
    // A stream that cannot seek to the pixel data (a pipe, an offset past the
    // end of a memory stream) has none to decode, but the format checks
    // below still hold for it.
    const bool reached = PortSeek(f, bmfh.bfOffBits, SEEK_SET) == 0;
    if (!reached)
        img->truncated = size > 0;
    errno = 0;
    // The decoders put the rows top to bottom as they go.
    if (bmih.biCompression == BI_RLE8) {
        if (reached)
            BMPDecodeRLE8(f, img->buffer, size, bmih.biWidth, bmih.biHeight);
    } else if (bmih.biCompression == BI_RLE4) {
        if (reached)
            BMPDecodeRLE4(f, img->buffer, size, bmih.biWidth, bmih.biHeight);
    } else if (bmih.biCompression != BI_RGB) {
        check = BMP_CHECK_COMPRESSION;
    } else if (bmih.biBitCount == 1 || bmih.biBitCount == 4 || bmih.biBitCount == 8) {
        if (reached)
            BMPReadRows(f, img->buffer, img->width, img->height, bmih.biBitCount);
    } else if (bmih.biBitCount == 24) {
        check = BMP_CHECK_RGB24;
    } else {
        check = BMP_CHECK_BITCOUNT;
    }
    if (check != BMP_OK) {
        free(img->buffer);
        img->buffer = nullptr;
        return check;
    }
    // The decoders stop at the end of the data and at a failed read alike;
    // only the error mark tells the two apart.
    if (ferror(f))
        return BMPReadFailed(img);
    if (feof(f))
        img->truncated = true;
    return BMP_OK;
}

int BMPReadFile(const char *path, FILE *report, BMPImage *img)
{
    *img = BMPImage{};
    FILE *f = PortOpen(path, "rb");
    if (f == nullptr) {
        img->error = errno;
        return BMP_CHECK_OPEN;
    }
    // Large reads: the stream's default buffer is one disk block, and a big
    // picture would take a system call for every row or two. The buffer is
    // given, not just its size, which the C library may ignore otherwise; it
    // must outlive the stream. Page-aligned, because the kernel copies file
    // data into a misaligned buffer at a fraction of the speed.
    char *iobuf = static_cast<char *>(PortAlignedAlloc(4096, BMP_READ_BUFFER));
    if (iobuf != nullptr)
        setvbuf(f, iobuf, _IOFBF, BMP_READ_BUFFER);
    const int check = BMPReadStream(f, report, img);
    fclose(f);
    PortAlignedFree(iobuf);
    return check;
}

static const char *const BMP_ADVICE = "save it as a 1-bit BMP, or convert it with monoprep";

// The stop's reason for `check`, naming the file as `it`.
static std::string BMPStopReason(int check, const std::string &it, bool cut, const BMPImage &img)
{
    const int32_t w = bmih.biWidth, h = bmih.biHeight;
    const int64_t pixels = static_cast<int64_t>(w) * h;
    const std::string bits = std::to_string(bmih.biBitCount);
    const std::string size = "(width " + std::to_string(w) + ", height " + std::to_string(h) + ")";
    const std::string wxh = std::to_string(w) + " x " + std::to_string(h) + " pixels";
    std::string text;
    bool advise = !cut;
    switch (check) {
    case BMP_CHECK_BUFFER:
        if (pixels < 0 && h < 0)
            text = it + " is stored top-down " + size + ", which monohex does not read";
        else if (pixels < 0)
            text = it + " has a negative width " + size;
        else if (img.size < 0)
            text = it + " is " + wxh + (bmih.biBitCount == 24 ? " of 3 bytes" : "") +
                   ", more than one pixel buffer holds (" + std::to_string(INT32_MAX) + " bytes)";
        else
            text = "no memory for the pixel buffer of " + it + ": " + wxh + " take " +
                   std::to_string(img.size) + " bytes";
        advise = advise && pixels < 0;
        break;
    case BMP_CHECK_RGB24:
        text = it + " has " + bits + " bits per pixel, which monohex does not read uncompressed";
        break;
    case BMP_CHECK_BITCOUNT:
        text = it + " has " + bits + " bits per pixel, and monohex reads 1, 4 and 8";
        break;
    case BMP_CHECK_COMPRESSION:
        text = it + " uses compression " +
               (bmih.biCompression == BI_BITFIELDS ? "3 (bit fields, used by 16- and 32-bit pictures)"
                                        : std::to_string(bmih.biCompression)) +
               ", and monohex reads 0 (none), 1 (RLE8) and 2 (RLE4)";
        break;
    case BMP_CHECK_OPEN:
    default:
        text = std::string("cannot ") + (img.read_failed ? "read " : "open ") + it + ": " +
               strerror(img.error);
        advise = false;
        break;
    }
    return advise ? text + ": " + BMP_ADVICE : text;
}

// The loader's stop: the diagnostic says in plain words what was wrong and
// what to do, then names the check by its number and text, as
//   monohex: cannot open 'x.bmp': No such file or directory (check 86: f != NULL)
// Exits with BMP_STOP_STATUS.
[[noreturn]] static void BMPStop(int check, const char *path, const BMPImage &img)
{
    const std::string name = ConsoleQuote(path);
    // A file shorter than the headers says so first; its missing bytes are
    // the 0s behind whatever check then fails. Advice on converting it
    // would not help such a file.
    const bool cut = check != BMP_CHECK_OPEN && img.headerbytes < BMP_FILEHEADER_SIZE + BMP_INFOHEADER_SIZE;
    std::string text;
    if (cut)
        text = name + " is only " + std::to_string(img.headerbytes) + " byte" +
               (img.headerbytes == 1 ? "" : "s") + ", shorter than the BMP headers (" +
               std::to_string(BMP_FILEHEADER_SIZE + BMP_INFOHEADER_SIZE) + " bytes), so ";
    text += BMPStopReason(check, cut ? "it" : name, cut, img);
    ConsoleFail(text + " (check " + std::to_string(check) + ": " + BMPCheckText(check) + ")");
    // A path that reads as an option was most likely meant as one.
    if (check == BMP_CHECK_OPEN && !img.read_failed && path[0] == '-')
        ConsoleNote("usage: monohex [-i] <image.bmp>");
    exit(BMP_STOP_STATUS);
}

unsigned char *LoadBMP(const char *path, int32_t *width, int32_t *height)
{
    BMPImage img;
    const int check = BMPReadFile(path, stdout, &img);
    // The headers were read, whether or not a check then fails: say so when
    // they are not a BMP file's.
    if (check != BMP_CHECK_OPEN &&
        (img.headerbytes < 2 || memcmp(bmfh.bfType, BMP_SIGNATURE, sizeof BMP_SIGNATURE) != 0)) {
        const std::string hint = SniffHint(img.kind);
        ConsoleWarn(ConsoleQuote(path) + " does not start with 'BM', so it is not a BMP file" +
                    (hint.empty() ? "" : " (" + hint + ")"));
    }
    if (check != BMP_OK)
        BMPStop(check, path, img);
    if (img.truncated)
        ConsoleWarn(ConsoleQuote(path) + " is truncated; pixels not in the file are 0");
    *width = img.width;
    *height = img.height;
    bmkept = img.buffer;
    return img.buffer;
}
