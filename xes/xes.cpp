// XES memory-image writer: each record is "- 48 %4x " followed by 72 data
// fields "%02X " and CRLF; one fwrite a record.
#include "xes.h"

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

void WriteXES(FILE *out, const unsigned char *buffer, int32_t length, bool invert)
{
    const int64_t avail = length < 0 ? 0 : length;
    // The longest record: 10 characters of prefix, 72 fields of up to 5, CRLF.
    char line[10 + XES_RECORD_BYTES * 5 + 2];
    for (int n = 0; n < XES_RECORDS; n++) {
        int len = snprintf(line, sizeof line, "- 48 %4x ", n * XES_RECORD_BYTES);
        for (int k = 0; k < XES_RECORD_BYTES; k++) {
            const int64_t at = (static_cast<int64_t>(n) * XES_RECORD_BYTES + k) * XES_PIXELS_PER_BYTE;
            const int64_t left = avail - at;
            const int have = left <= 0 ? 0 : left >= 8 ? 8 : static_cast<int>(left);
            unsigned v = have > 0 ? XESValue(buffer + at, have) : 0;
            if (invert)
                v = ~v & 0xFF;
            len += XESField(line + len, v);
        }
        line[len++] = '\r';
        line[len++] = '\n';
        fwrite(line, 1, static_cast<size_t>(len), out);
    }
}
