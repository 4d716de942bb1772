// The picture formats told apart by a file's first bytes, once: monoprep
// picks its decoder here and monohex its hint. Standard library only.
#pragma once

#include <cstddef>
#include <string>

enum SniffFormat {
    SNIFF_UNKNOWN,
    SNIFF_PNG,
    SNIFF_JPEG,
    SNIFF_GIF,
    SNIFF_WEBP,
    SNIFF_BMP,
    SNIFF_PNM,   // P1 to P6 (PBM, PGM, PPM) and P7 (PAM)
    SNIFF_TIFF,  // known, so that both programs can say monoprep does not read it
};

enum {
    SNIFF_HEAD_BYTES = 12,  // the most bytes any signature needs
};

// The format the first `n` bytes of a file announce; SNIFF_UNKNOWN when
// they announce none (or are too few to tell).
SniffFormat Sniff(const unsigned char *head, size_t n);

// The format's name as a user knows it ("PNG", "JPEG", ...; "unknown").
const char *SniffName(SniffFormat format);

// Whether monoprep decodes the format.
bool SniffMonoprepReads(SniffFormat format);

// The formats monoprep decodes, as a list for messages: "PNG, JPEG, ...".
std::string SniffMonoprepList();

// monohex's note on a file that is not a BMP: "it is a PNG picture;
// monoprep converts it", "it is a TIFF picture, which monoprep does not
// read", or "" for SNIFF_UNKNOWN and SNIFF_BMP.
std::string SniffHint(SniffFormat format);

// monoprep's reason for refusing a file of a format it does not decode.
std::string SniffRefusal(SniffFormat format);
