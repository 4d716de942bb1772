// The bounds on what a picture file may declare for its length, and the page's
// check of a whole file's header before the browser decodes it.
#include "bounds.h"

#include <cstring>

#include "bmp/format.h"
#include "sniff.h"

namespace {

// a x b, at most INT64_MAX; 0 when either is below 1.
int64_t BoundsMul(int64_t a, int64_t b)
{
    // The test for zero also keeps b out of the division below, and it makes a negative size count
    // as nothing instead of multiplying two negatives into a positive.
    if (a <= 0 || b <= 0)
        return 0;
    // Dividing first tells whether the product fits without computing it, since signed overflow is
    // undefined. A capped product still compares as larger than ordinary limits.
    return a > INT64_MAX / b ? INT64_MAX : a * b;
}

std::string BoundsSize(int64_t width, int64_t height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

uint32_t BoundsBE16(const uint8_t *p) { return static_cast<uint32_t>(p[0] << 8 | p[1]); }
uint32_t BoundsBE32(const uint8_t *p) { return BoundsBE16(p) << 16 | BoundsBE16(p + 2); }
uint32_t BoundsLE16(const uint8_t *p) { return static_cast<uint32_t>(p[0] | p[1] << 8); }
uint32_t BoundsLE24(const uint8_t *p) { return BoundsLE16(p) | static_cast<uint32_t>(p[2]) << 16; }
// The top byte is cast before the shift: as an int, a value of 0x80 or more moved up 24 bits would
// reach the sign bit.
uint32_t BoundsLE32(const uint8_t *p) { return BoundsLE24(p) | static_cast<uint32_t>(p[3]) << 24; }

// The size a PNG's IHDR declares, checked against the limit.
std::string BoundsCheckPNG(const uint8_t *d, size_t n, int64_t max_pixels)
{
    // Width and height take bytes 16 to 23, so 24 bytes are enough for both reads. With less, the
    // empty answer leaves the file to the decoder.
    if (n < 24 || memcmp(d + 12, "IHDR", 4) != 0)
        return "";
    return BoundsPixels(BoundsBE32(d + 16), BoundsBE32(d + 20), max_pixels);
}

// A GIF's logical screen, against the limit and the file's length.
std::string BoundsCheckGIF(const uint8_t *d, size_t n, int64_t max_pixels)
{
    if (n < 10)
        return "";
    const int64_t w = BoundsLE16(d + 6), h = BoundsLE16(d + 8);
    std::string why = BoundsPixels(w, h, max_pixels);
    // The length bound is asked only once the size has passed, so an empty or oversized screen is
    // reported as such and not as a short file.
    return why.empty() ? BoundsGIF(w, h, static_cast<int64_t>(n)) : why;
}

// The canvas of a WebP file, simple (VP8, VP8L) or extended (VP8X).
std::string BoundsCheckWebP(const uint8_t *d, size_t n, int64_t max_pixels)
{
    // The three bytes tested are the start code of a VP8 key frame. Each size field after it holds
    // the size in its low 14 bits and a scaling hint in the top two, which the mask drops.
    if (n >= 30 && memcmp(d + 12, "VP8 ", 4) == 0 && d[23] == 0x9d && d[24] == 0x01 && d[25] == 0x2a)
        return BoundsPixels(BoundsLE16(d + 26) & 0x3fff, BoundsLE16(d + 28) & 0x3fff, max_pixels);
    if (n >= 25 && memcmp(d + 12, "VP8L", 4) == 0 && d[20] == 0x2f) {
        // Both sides are stored less one in 14 bits each, width lowest. For 100 x 50 the bits are
        // 99 + (49 << 14) = 802915, and the line below turns them back into 100 and 50.
        const uint32_t bits = BoundsLE32(d + 21);
        return BoundsPixels((bits & 0x3fff) + 1, (bits >> 14 & 0x3fff) + 1, max_pixels);
    }
    if (n >= 30 && memcmp(d + 12, "VP8X", 4) == 0)
        return BoundsPixels(int64_t{BoundsLE24(d + 24)} + 1, int64_t{BoundsLE24(d + 27)} + 1, max_pixels);
    return "";
}

// A BMP's header, against the limit and the bytes after its pixel offset.
std::string BoundsCheckBMP(const uint8_t *d, size_t n, int64_t max_pixels)
{
    if (n < BMP_FILEHEADER_SIZE + BMP_OS2_SHORT_SIZE)
        return "";
    const uint8_t *ih = d + BMP_FILEHEADER_SIZE;
    const uint32_t size = BoundsLE32(ih + BMP_BI_SIZE);
    int64_t w, h;
    int bitcount;
    uint32_t compression = BI_RGB;
    if (size == BMP_COREHEADER_SIZE) {
        w = BoundsLE16(ih + BMP_BC_WIDTH);
        // The height is read as signed, as BMPReadHeaders does, so 0xFFFF is -1 and becomes 1 row
        // further down.
        h = static_cast<int16_t>(BoundsLE16(ih + BMP_BC_HEIGHT));
        bitcount = static_cast<int>(BoundsLE16(ih + BMP_BC_BITCOUNT));
    } else {
        w = static_cast<int32_t>(BoundsLE32(ih + BMP_BI_WIDTH));
        h = static_cast<int32_t>(BoundsLE32(ih + BMP_BI_HEIGHT));
        bitcount = static_cast<int>(BoundsLE16(ih + BMP_BI_BITCOUNT));
        // The length test at the top does not reach this field, so it needs its own. A file too
        // short for it keeps BI_RGB.
        if (n >= BMP_FILEHEADER_SIZE + BMP_BI_COMPRESSION + 4)
            compression = BoundsLE32(ih + BMP_BI_COMPRESSION);
        // OS/2 2.x gives 3 and 4 meanings (Huffman, 24-bit runs) not bound here.
        if (size == BMP_OS2_HEADER_SIZE && (compression == BI_OS2_HUFFMAN || compression == BI_OS2_RLE24))
            return BoundsPixels(w, h < 0 ? -h : h, max_pixels);
    }
    // In 64 bits even -2147483648 can be negated. The result is above INT32_MAX, so BoundsPixels
    // refuses it.
    h = h < 0 ? -h : h;
    std::string why = BoundsPixels(w, h, max_pixels);
    if (!why.empty())
        return why;
    const int64_t offbits = BoundsLE32(d + BMP_BF_OFFBITS);
    // An offset beyond the end makes this negative. It is then passed on as 0 bytes, so an
    // uncompressed picture is refused as ending early.
    const int64_t bytes = static_cast<int64_t>(n) - offbits;
    return BoundsBMP(w, h, bitcount, compression, bytes < 0 ? 0 : bytes);
}

// Whether a JPEG marker starts a frame (SOF0 to SOF15 but DHT, JPG and DAC).
bool BoundsJPEGFrame(int m)
{
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// A JPEG's markers walked: the frame's size against the limit and the
// file's length, and its scans counted.
std::string BoundsCheckJPEG(const uint8_t *d, size_t n, int64_t max_pixels)
{
    size_t at = 2;
    int scans = 0;
    while (at + 1 < n) {
        if (d[at] != 0xFF) {
            at++;  // not where a marker belongs: the decoder names the damage
            continue;
        }
        const int m = d[at + 1];
        if (m == 0xFF) {
            at++;  // fill bytes before a marker
            continue;
        }
        at += 2;
        if (m == 0xD9)
            break;
        // These markers stand alone with no length after them. Reading one would take the next
        // marker's bytes for a length and lose the walk's place.
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD8))
            continue;
        if (at + 2 > n)
            break;
        // The length counts its own two bytes, so less than 2 cannot be right. A segment running
        // past the end stops the walk too, which keeps the reads through seg inside the data.
        const size_t len = BoundsBE16(d + at);
        if (len < 2 || at + len > n)
            break;
        const uint8_t *seg = d + at;
        at += len;
        if (BoundsJPEGFrame(m) && len >= 8) {
            const int64_t h = BoundsBE16(seg + 3), w = BoundsBE16(seg + 5);
            const int components = seg[7];
            int max_h = 1, max_v = 1;
            // The second condition asks for the whole three-byte entry of component c inside the
            // segment, so a component count larger than the segment holds cannot lead past it.
            for (int c = 0; c < components && 8 + 3 * static_cast<size_t>(c) + 2 < len; c++) {
                // High four bits are the horizontal sampling factor, low four the vertical. A
                // value of 0x22 gives 2 and 2, hence blocks of 16 x 16 pixels in the call below.
                // Starting from 1 keeps them at least 8 x 8.
                const int hv = seg[8 + 3 * c + 1];
                max_h = (hv >> 4) > max_h ? (hv >> 4) : max_h;
                max_v = (hv & 15) > max_v ? (hv & 15) : max_v;
            }
            std::string why = BoundsPixels(w, h, max_pixels);
            if (why.empty())
                why = BoundsJPEG(w, h, 8 * max_h, 8 * max_v, m >= 0xC9, static_cast<int64_t>(n));
            if (!why.empty())
                return why;
        } else if (m == 0xDA) {
            // Scan 500 still passes and scan 501 is refused.
            if (++scans > BOUNDS_MAX_SCANS)
                return "the JPEG file has more than " + std::to_string(BOUNDS_MAX_SCANS) +
                       " scans, more than any picture needs: refused";
            // The coded data run to the next marker but a restart or a stuffed 0xFF.
            while (at + 1 < n && !(d[at] == 0xFF && d[at + 1] != 0 && !(d[at + 1] >= 0xD0 && d[at + 1] <= 0xD7)))
                at++;
        }
    }
    return "";
}

}  // namespace

std::string BoundsPixels(int64_t width, int64_t height, int64_t max_pixels)
{
    if (width <= 0 || height <= 0)
        return "the picture is " + BoundsSize(width, height) + " pixels: it has no pixels";
    // Each side has its own cap besides the product, because DecodeBMP later narrows both to
    // int32_t.
    if (width > INT32_MAX || height > INT32_MAX || BoundsMul(width, height) > max_pixels)
        return "the picture is " + BoundsSize(width, height) + " pixels, more than the limit of " +
               std::to_string(max_pixels);
    return "";
}

std::string BoundsPNM(int kind, int64_t width, int64_t height, int depth, int64_t maxval, int64_t bytes)
{
    // A side of 0 or less makes the need 0 here, so such a size has to be refused by BoundsPixels.
    const int64_t pixels = BoundsMul(width, height);
    int64_t need;
    const char *what;
    if (kind == '1') {
        need = pixels;
        what = " (a digit a pixel at least)";
    } else if (kind == '2' || kind == '3') {
        need = BoundsMul(BoundsMul(pixels, depth), 2);
        what = " (a digit and a separator a sample at least)";
    } else if (kind == '4') {
        // Rows are padded to whole bytes: 10 x 3 pixels need 2 bytes a row, 6 in all, although 30
        // bits would fit in 4.
        need = BoundsMul((width + 7) / 8, height);
        what = "";
    } else {
        // Samples take two bytes once maxval exceeds 255: 100 x 100 with 3 samples needs 30000
        // bytes at 255 and 60000 at 65535.
        need = BoundsMul(BoundsMul(pixels, depth), maxval > 255 ? 2 : 1);
        what = "";
    }
    if (bytes >= need)
        return "";
    return "the file ends before the picture does: it holds " + std::to_string(bytes) +
           " bytes of pixels, and " + BoundsSize(width, height) + " needs " + std::to_string(need) + what;
}

std::string BoundsBMP(int64_t width, int64_t height, int bitcount, uint32_t compression, int64_t bytes)
{
    if (compression == BI_RLE8 || compression == BI_RLE4) {
        const int64_t pixels = BoundsMul(width, height);
        // For example, 40000 bytes are 20000 codes and at most 5100000 pixels, so a 3000 x 2000
        // picture, 6000000 pixels, is refused.
        const int64_t most = BoundsMul(bytes / 2, 255);
        if (pixels <= BOUNDS_FREE_PIXELS || pixels <= most)
            return "";
        return "the file holds " + std::to_string(bytes) + " bytes of run-length codes, which store at most " +
               std::to_string(most) + " pixels (255 for each 2-byte code), and it declares " +
               BoundsSize(width, height) + ", " + std::to_string(pixels) + " pixels";
    }
    if (compression != BI_RGB && compression != BI_BITFIELDS && compression != BI_ALPHABITFIELDS)
        return "";
    if (bitcount < 1 || bitcount > 32)
        return "";
    // BMP rows are padded to a multiple of 4 bytes, so 10 pixels of 24 bits take 32 bytes and not
    // 30. The height must come in positive: a negative one would make the need 0.
    const int64_t need = BoundsMul(BMPRowStride(width, bitcount), height);
    if (bytes >= need)
        return "";
    return "the file ends before the picture does: it holds " + std::to_string(bytes) +
           " bytes of pixels, and " + BoundsSize(width, height) + " at " + std::to_string(bitcount) +
           " bits a pixel needs " + std::to_string(need);
}

std::string BoundsJPEG(int64_t width, int64_t height, int mcu_width, int mcu_height, bool arithmetic,
                       int64_t bytes)
{
    if (arithmetic || bytes < 0 || mcu_width <= 0 || mcu_height <= 0)
        return "";
    // Both divisions round up, as a partly covered block is still coded. A 100 x 50 picture in 16
    // x 16 blocks has 7 columns and 4 rows: 28 bits, so at least 4 bytes.
    const int64_t cols = (width + mcu_width - 1) / mcu_width, rows = (height + mcu_height - 1) / mcu_height;
    const int64_t need = (BoundsMul(cols, rows) + 7) / 8;
    if (bytes >= need)
        return "";
    return "the file of " + std::to_string(bytes) + " bytes cannot hold the " + BoundsSize(width, height) +
           " picture it declares (at least one bit for each of its " + std::to_string(cols * rows) +
           " blocks of " + BoundsSize(mcu_width, mcu_height) + " pixels, " + std::to_string(need) +
           " bytes): the file ends before the picture does";
}

std::string BoundsGIF(int64_t width, int64_t height, int64_t bytes)
{
    const int64_t pixels = BoundsMul(width, height);
    // 300 bytes hold 800 codes of 3 bits, at most 3276800 pixels, so a 2000 x 3000 screen is
    // refused.
    const int64_t most = BoundsMul(BoundsMul(bytes, 8) / 3, 4096);
    if (pixels <= BOUNDS_FREE_PIXELS || pixels <= most)
        return "";
    return "the file of " + std::to_string(bytes) + " bytes codes at most " + std::to_string(most) +
           " pixels (4096 for each code of 3 bits), and its screen is " + BoundsSize(width, height);
}

std::string BoundsCheckFile(const uint8_t *data, size_t n, int64_t max_pixels)
{
    switch (Sniff(data, n)) {
    case SNIFF_PNG: return BoundsCheckPNG(data, n, max_pixels);
    case SNIFF_JPEG: return BoundsCheckJPEG(data, n, max_pixels);
    case SNIFF_GIF: return BoundsCheckGIF(data, n, max_pixels);
    case SNIFF_WEBP: return BoundsCheckWebP(data, n, max_pixels);
    case SNIFF_BMP: return BoundsCheckBMP(data, n, max_pixels);
    default: return "";
    }
}
