// The checker core on whole files from the converter's writer: the bytes it
// collects, wide fields, and the cap on the problems it keeps.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/fixtures.h"
#include "xes/xes.h"
#include "xescheck.h"

namespace {

std::string WriterText(const Bytes &pixels, bool invert)
{
    return XesText(pixels.data(), static_cast<int32_t>(pixels.size()), invert);
}

// The 32,760 bytes a board holds for `pixels`: 8 a byte, first in bit 7.
std::vector<unsigned char> Packed(const Bytes &pixels, bool invert)
{
    std::vector<unsigned char> image(XES_BYTES, 0);
    for (size_t i = 0; i < image.size() * 8; i++)
        if (pixels[i] & 1)
            image[i / 8] |= static_cast<unsigned char>(0x80 >> (i % 8));
    if (invert)
        for (unsigned char &b : image)
            b = static_cast<unsigned char>(~b);
    return image;
}

TEST(XESCheck, CleanFileGivesTheWrittenBytes)
{
    const Bytes px = Pattern(576, 455, 1);
    for (const bool invert : {false, true}) {
        SCOPED_TRACE(invert ? "inverted" : "plain");
        const XESCheckResult r = XESCheck(WriterText(px, invert));
        EXPECT_EQ(r.problem_count, 0);
        EXPECT_TRUE(r.problems.empty());
        EXPECT_EQ(r.records, 455);
        EXPECT_EQ(r.stored, 32760);
        EXPECT_TRUE(r.image == Packed(px, invert));
        EXPECT_EQ(XESSummary("image.xes", r), "455 records, 32760 bytes, addresses 0 to 7fb0");
    }
}

// A 4-bit picture whose pixels are all 2 gives fields of 2 x 255 = 1FE in
// every record: each is a problem, and the image keeps the low 8 bits.
TEST(XESCheck, WideFieldsAreProblemsAndKeepTheirLowByte)
{
    const XESCheckResult r = XESCheck(WriterText(Bytes(XES_PIXELS, 2), false));
    EXPECT_EQ(r.problem_count, XES_BYTES);
    ASSERT_EQ(r.problems.size(), static_cast<size_t>(XES_KEPT_PROBLEMS));
    EXPECT_EQ(XESProblemLine("x.xes", r.problems[0]), "x.xes:1: field 1 '1FE' does not fit a byte");
    EXPECT_EQ(XESProblemLine("x.xes", r.problems[72]), "x.xes:2: field 1 '1FE' does not fit a byte");
    EXPECT_TRUE(r.image == std::vector<unsigned char>(XES_BYTES, 0xFE));
    EXPECT_EQ(XESSummary("x.xes", r), "32760 problems in x.xes");
}

// Past the cap only the first problems in line order are kept, and the ones
// found at the end of the file (line ends, record count) still sort in.
TEST(XESCheck, ManyProblemsKeepTheFirstInLineOrder)
{
    const std::string text = WriterText(Bytes(XES_PIXELS, 2), false);
    // Keep 450 records and drop their carriage returns.
    std::string lf;
    size_t pos = 0;
    for (int n = 0; n < 450; n++) {
        const size_t end = text.find("\r\n", pos);
        lf += text.substr(pos, end - pos) + "\n";
        pos = end + 2;
    }
    const XESCheckResult r = XESCheck(lf);
    EXPECT_EQ(r.problem_count, 450 * 72 + 2);
    ASSERT_EQ(r.problems.size(), static_cast<size_t>(XES_KEPT_PROBLEMS));
    // Within a line, the record's own problems come first.
    EXPECT_EQ(XESProblemLine("x.xes", r.problems[0]), "x.xes:1: field 1 '1FE' does not fit a byte");
    EXPECT_EQ(XESProblemLine("x.xes", r.problems[72]),
              "x.xes:1: 450 lines end in LF without CR (CR LF expected)");
    EXPECT_EQ(XESProblemLine("x.xes", r.problems.back()),
              "x.xes:2: field 27 '1FE' does not fit a byte");
    EXPECT_EQ(XESSummary("x.xes", r), "32402 problems in x.xes");
}

}  // namespace
