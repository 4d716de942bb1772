// XES memory-image writer: each record is "- 48 %4x " followed by 72 data
// fields "%02X " and CRLF; the whole image goes out in one fwrite.
#include "xes.h"

#include <array>
#include <cstring>

// The value of 8 pixels, first pixel in bit 7. Pixels are not clipped: each
// enters as a signed 8-bit number, the sum is kept to its low 16 bits, so a
// 4- or 8-bit picture can give three or four hex digits. The wrap is meant.
static unsigned XESValue(const unsigned char *p, int n)
{
    uint32_t sum = 0;
    for (int j = 0; j < n; j++)
        sum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(p[j]))) << (7 - j);
    return sum & 0xFFFF;
}

// The value of 8 pixels that are all 0 or 1, as XESValue gives it, or -1
// when one of them is not: the pixels as the bytes of one little-endian
// 64-bit number, whose product with 0x8040201008040201 gathers bit 0 of
// byte j into bit 63 - j without carries.
static int XESPack(const unsigned char *p)
{
    uint64_t w;
    memcpy(&w, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    if ((w & ~UINT64_C(0x0101010101010101)) != 0)
        return -1;
    return static_cast<int>((w * UINT64_C(0x8040201008040201)) >> 56);
}

// "%02X " of every byte value, padded to 4 characters.
using XESHexTable = std::array<std::array<char, 4>, 256>;

static constexpr XESHexTable XESMakeHex()
{
    XESHexTable t{};
    const char hex[] = "0123456789ABCDEF";
    for (int v = 0; v < 256; v++)
        t[v] = {hex[v >> 4], hex[v & 15], ' ', ' '};
    return t;
}

static constexpr XESHexTable xeshex = XESMakeHex();

// The 72 data fields of a record whose 576 pixels are all in the buffer and
// all 0 or 1, into `s` (which has room for one character more); returns
// false, with `s` partly written, as soon as a pixel is neither.
static bool XESMonoFields(char *s, const unsigned char *p, bool invert)
{
    for (int64_t k = 0; k < XES_RECORD_BYTES; k++) {
        const int v = XESPack(p + k * XES_PIXELS_PER_BYTE);
        if (v < 0)
            return false;
        memcpy(s + 3 * k, xeshex[invert ? ~v & 0xFF : v].data(), 4);
    }
    return true;
}

// "- 48 %4x " into `s` for an address below 0x10000; returns 10.
static int XESPrefix(char *s, unsigned addr)
{
    static const char hex[] = "0123456789abcdef";
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result): record text, not a C string
    memcpy(s, "- 48      ", 10);  // "- 48 ", the address field, " "
    char *d = s + 8;
    do {
        *d-- = hex[addr & 15];
        addr >>= 4;
    } while (addr != 0);
    return 10;
}

// "%02X " into `s`; returns the characters written.
static int XESField(char *s, unsigned v)
{
    static const char hex[] = "0123456789ABCDEF";
    int n = 0;
    if (v > 0xFFF)
        s[n++] = hex[(v >> 12) & 15];
    if (v > 0xFF)
        s[n++] = hex[(v >> 8) & 15];
    s[n++] = hex[(v >> 4) & 15];
    s[n++] = hex[v & 15];
    s[n++] = ' ';
    return n;
}

size_t FormatXES(char *image, const unsigned char *buffer, int32_t length, bool invert)
{
    const int64_t avail = length < 0 ? 0 : length;
    size_t len = 0;
    for (int n = 0; n < XES_RECORDS; n++) {
        len += XESPrefix(image + len, static_cast<unsigned>(n * XES_RECORD_BYTES));
        const int64_t from = static_cast<int64_t>(n) * XES_RECORD_BYTES * XES_PIXELS_PER_BYTE;
        if (avail - from >= int64_t{XES_RECORD_BYTES} * XES_PIXELS_PER_BYTE &&
            XESMonoFields(image + len, buffer + from, invert)) {
            len += size_t{3} * XES_RECORD_BYTES;
            image[len++] = '\r';
            image[len++] = '\n';
            continue;
        }
        for (int k = 0; k < XES_RECORD_BYTES; k++) {
            const int64_t at = (static_cast<int64_t>(n) * XES_RECORD_BYTES + k) * XES_PIXELS_PER_BYTE;
            const int64_t left = avail - at;
            const int have = left <= 0 ? 0 : left >= 8 ? 8 : static_cast<int>(left);
            unsigned v = have > 0 ? XESValue(buffer + at, have) : 0;
            if (invert)
                v = ~v & 0xFF;
            len += XESField(image + len, v);
        }
        image[len++] = '\r';
        image[len++] = '\n';
    }
    return len;
}

void WriteXES(FILE *out, const unsigned char *buffer, int32_t length, bool invert)
{
    // Kept for the run rather than on the stack.
    static char image[XES_MAX_TEXT];
    fwrite(image, 1, FormatXES(image, buffer, length, invert), out);
}
