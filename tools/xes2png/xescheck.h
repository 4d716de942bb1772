// The XES checker: reads the text of an XES memory image, checks every
// record and collects the bytes it gives into the 32,760-byte frame buffer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One problem: the line it was found on (1 is the first line) and what is
// wrong, in words, without the file name.
struct XESProblem {
    int line;
    std::string text;
};

enum {
    XES_KEPT_PROBLEMS = 100,  // problems kept in full; the rest are counted
};

struct XESCheckResult {
    // The first XES_KEPT_PROBLEMS problems in line order, and how many
    // were found in all: a file that is no XES at all (a BMP given by
    // mistake) can have one in every word.
    std::vector<XESProblem> problems;
    int64_t problem_count = 0;
    // XES_BYTES bytes, 8 pixels each, bit 7 the leftmost pixel. A byte that
    // no record gives is 0.
    std::vector<unsigned char> image;
    int records = 0;             // lines that are not empty
    int64_t bytes = 0;           // data fields read, in or out of the image
    int64_t stored = 0;          // bytes that went into the image
    uint64_t first_address = 0;  // the first and the last record's address
    uint64_t last_address = 0;
    bool have_address = false;   // some record had a readable address
};

// Checks `text`, the whole file. Never fails: whatever the text holds, the
// result has XES_BYTES bytes of image and the problems found.
XESCheckResult XESCheck(const std::string &text);

// "name:line: text", the form in which problems are printed.
std::string XESProblemLine(const std::string &name, const XESProblem &p);

// The last line of a check: "455 records, 32760 bytes, addresses 0 to 7fb0"
// when there are no problems, else "N problems in name" ("1 problem ...").
std::string XESSummary(const std::string &name, const XESCheckResult &r);
