// The format sniffer: one table of signatures, names and whether monoprep
// reads each format, asked by monoprep's decoder choice and monohex's hint.
#include "sniff.h"

#include <cstring>

namespace {

// Netpbm: "P1" to "P7", then white space or a comment.
bool SniffNetpbm(const unsigned char *h, size_t n)
{
    // The array ends in a NUL that `sizeof after - 1` leaves out of the search, so "P5" followed
    // by a zero byte is not taken for Netpbm.
    static const char after[] = " \t\n\r\v\f#";
    return n >= 3 && h[0] == 'P' && h[1] >= '1' && h[1] <= '7' && memchr(after, h[2], sizeof after - 1) != nullptr;
}

bool SniffTIFF(const unsigned char *h, size_t n)
{
    // Both signatures hold a zero byte, so they are compared by count with memcmp; a string
    // comparison would stop at that zero.
    return n >= 4 && (memcmp(h, "II*\0", 4) == 0 || memcmp(h, "MM\0*", 4) == 0);
}

bool SniffWebP(const unsigned char *h, size_t n)
{
    // Bytes 4 to 7 lie between the two tags and are not compared, so they may hold anything.
    return n >= 12 && memcmp(h, "RIFF", 4) == 0 && memcmp(h + 8, "WEBP", 4) == 0;
}

// A signature of `len` bytes at offset 0, or a test of its own.
struct SniffRow {
    SniffFormat format;
    bool monoprep_reads;
    const char *name;
    const char *magic;  // NULL: `test` decides
    size_t len;
    bool (*test)(const unsigned char *, size_t);
};

// Sniff takes the first row that matches. Rows of one format must stay adjacent, since
// SniffMonoprepList drops a repeat only when it directly follows its twin.
const SniffRow SNIFF_ROWS[] = {
    {SNIFF_PNG, true, "PNG", "\x89PNG\r\n\x1a\n", 8, nullptr},
    {SNIFF_JPEG, true, "JPEG", "\xff\xd8\xff", 3, nullptr},
    {SNIFF_GIF, true, "GIF", "GIF87a", 6, nullptr},
    {SNIFF_GIF, true, "GIF", "GIF89a", 6, nullptr},
    {SNIFF_WEBP, true, "WebP", nullptr, 0, SniffWebP},
    {SNIFF_BMP, true, "BMP", "BM", 2, nullptr},
    {SNIFF_PNM, true, "PNM", nullptr, 0, SniffNetpbm},
    {SNIFF_TIFF, false, "TIFF", nullptr, 0, SniffTIFF},
};

const SniffRow *SniffFind(SniffFormat format)
{
    // GIF has two rows; the first answers for both, so their name and flag must agree.
    for (const SniffRow &r : SNIFF_ROWS)
        if (r.format == format)
            return &r;
    return nullptr;
}

}  // namespace

SniffFormat Sniff(const unsigned char *head, size_t n)
{
    for (const SniffRow &r : SNIFF_ROWS) {
        // The length is checked before memcmp, so a short head is never read past `n`; a row's own
        // test must do the same.
        const bool match = r.magic != nullptr ? n >= r.len && memcmp(head, r.magic, r.len) == 0
                                              : r.test(head, n);
        if (match)
            return r.format;
    }
    return SNIFF_UNKNOWN;
}

const char *SniffName(SniffFormat format)
{
    const SniffRow *r = SniffFind(format);
    return r != nullptr ? r->name : "unknown";
}

bool SniffMonoprepReads(SniffFormat format)
{
    const SniffRow *r = SniffFind(format);
    return r != nullptr && r->monoprep_reads;
}

std::string SniffMonoprepList()
{
    std::string list;
    SniffFormat last = SNIFF_UNKNOWN;
    for (const SniffRow &r : SNIFF_ROWS) {
        // The second GIF row is skipped here, giving "PNG, JPEG, GIF, WebP, BMP, PNM".
        if (!r.monoprep_reads || r.format == last)
            continue;
        list += (list.empty() ? "" : ", ") + std::string(r.name);
        last = r.format;
    }
    return list;
}

std::string SniffHint(SniffFormat format)
{
    if (format == SNIFF_UNKNOWN || format == SNIFF_BMP)
        return "";
    const std::string it = std::string("it is a ") + SniffName(format) + " picture";
    return it + (SniffMonoprepReads(format) ? "; monoprep converts it" : ", which monoprep does not read");
}

std::string SniffRefusal(SniffFormat format)
{
    const std::string list = SniffMonoprepList();
    // SNIFF_UNKNOWN has no row and so no name worth quoting; the message gives only the list.
    if (format == SNIFF_UNKNOWN)
        return "not a picture in a format monoprep reads (" + list + ")";
    return std::string("a ") + SniffName(format) + " picture, which monoprep does not read (it reads " +
           list + ")";
}
