// XES memory-image writer: 455 hex records of 72 bytes, 8 pixels a byte,
// leftmost pixel in bit 7, CRLF line ends.
#pragma once

#include <cstdint>
#include <cstdio>

enum {
    XES_RECORDS = 455,
    XES_RECORD_BYTES = 72,
    XES_PIXELS_PER_BYTE = 8,
    XES_BYTES = XES_RECORDS * XES_RECORD_BYTES,     // 32,760
    XES_PIXELS = XES_BYTES * XES_PIXELS_PER_BYTE,   // 262,080
};

// Writes the 455 records of the image to `out`, taking the first 262,080
// pixels of `buffer` in index order; pixels at or past `length` (a length
// below 0 counts as 0) are taken as 0. With `invert` each byte is
// complemented. Tests no write: the caller checks the stream. Does not close.
void WriteXES(FILE *out, const unsigned char *buffer, int32_t length, bool invert);
