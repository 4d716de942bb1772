// XES memory-image writer: 455 hex records of 72 bytes, 8 pixels a byte,
// leftmost pixel in bit 7, CRLF line ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The board's frame: 576 x 455 one-bit pixels, one record per row.
enum {
    XES_WIDTH = 576,
    XES_HEIGHT = 455,
    XES_RECORDS = XES_HEIGHT,
    XES_RECORD_BYTES = XES_WIDTH / 8,
    XES_PIXELS_PER_BYTE = 8,
    XES_BYTES = XES_RECORDS * XES_RECORD_BYTES,     // 32,760
    XES_PIXELS = XES_BYTES * XES_PIXELS_PER_BYTE,   // 262,080
};

// The longest image text: 455 records of a 10-character prefix, 72 fields
// of up to 5 characters and CRLF. A 0/1 picture gives XES_MONO_TEXT bytes.
enum {
    XES_MAX_TEXT = XES_RECORDS * (10 + XES_RECORD_BYTES * 5 + 2),
    XES_MONO_TEXT = XES_RECORDS * (10 + XES_RECORD_BYTES * 3 + 2),  // 103,740
};

// The text of the 455 records, as WriteXES writes it, into `text` (room for
// XES_MAX_TEXT bytes); returns its length. Same pixels, length and invert
// rules as WriteXES.
size_t FormatXES(char *text, const unsigned char *buffer, int32_t length, bool invert);

// Writes the 455 records of the image to `out`, taking the first 262,080
// pixels of `buffer` in index order; pixels at or past `length` (a length
// below 0 counts as 0) are taken as 0. With `invert` each byte is
// complemented. Tests no write: the caller checks the stream. Does not close.
void WriteXES(FILE *out, const unsigned char *buffer, int32_t length, bool invert);
