// The program as a user runs it: arguments, console text byte for byte,
// image.xes, exit statuses, and what happens when the output fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "fixtures.h"
#include "runprogram.h"

namespace {

// Runs the converter in `cwd` with `args`.
static Result Monohex(const std::string &cwd, const std::vector<std::string> &args)
{
    return RunProgram(MONOHEX_EXE, cwd, args);
}

// The 72 bytes of a record are one 576-pixel row at 8 pixels to a byte. Tests compare this text
// whole with standard output, so new wording in the program has to be repeated here.
static const std::string BANNER =
    "\nBitmap to XESS XES File Format Converter\n"
    "monohex 1.0: 576 x 455 pixels, 1 bit each, 455 records of 72 bytes\n\n";

// Expected on standard output straight after BANNER when no picture is named. A picture that
// cannot be opened gives a one-line usage on standard error instead.
static const std::string USAGE =
    "Converts monochrome formatted bitmap .bmp formatted\n"
    "files to XESS .xsa format memory hex files\n\n"
    "monohex [-i] <image.bmp>\n\n"
    "  -i   Invert colors.\n\n"
    "Output file is named image.xes\n\n";

// The first line where two texts differ, for readable golden failures.
static std::string FirstDifference(const std::string &a, const std::string &b)
{
    size_t line = 1, start = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++) {
        // On a last line without '\n', find gives npos; npos - start is still past the end, and
        // substr cuts it to what is there.
        if (a[i] != b[i])
            return "line " + std::to_string(line) + ": got '" +
                   a.substr(start, a.find('\n', start) - start) + "', want '" +
                   b.substr(start, b.find('\n', start) - start) + "'";
        // Both texts have the same character here, so one test for '\n' counts lines in both.
        if (a[i] == '\n') {
            line++;
            start = i + 1;
        }
    }
    // No difference in the common part: the texts are equal, or one is the beginning of the other
    // and the lengths tell.
    return a.size() == b.size() ? "same" : "lengths " + std::to_string(a.size()) + " and " +
                                               std::to_string(b.size());
}

static std::string Golden(const std::string &name)
{
    return std::string(MONOHEX_SOURCE_DIR) + "/tests/golden/" + name;
}

// Golden output: compared byte for byte; MONOHEX_UPDATE_GOLDEN=1 rewrites.
static void ExpectGolden(const std::string &got, const std::string &name)
{
    // The variable's presence counts, not its value: setting it to 0 rewrites the files too.
    if (getenv("MONOHEX_UPDATE_GOLDEN") != nullptr)
        WriteAll(Golden(name), Bytes(got.begin(), got.end()));
    // Read back even after a rewrite, so an update run still goes through the checks below and
    // fails on empty output.
    const std::string want = ReadAll(Golden(name));
    // An empty golden file counts as missing. ASSERT returns from this helper alone; the calling
    // test goes on with its next check.
    ASSERT_FALSE(want.empty()) << "missing golden file " << name;
    // EXPECT_EQ would print both texts on a failure, over 100 KB each for a full image; this names
    // the one line that differs.
    EXPECT_TRUE(got == want) << name << ": " << FirstDifference(got, want);
}

// A lone -i leaves no picture name, so it gets the same usage text as an empty command line.
// Status 1 is also what a finished conversion returns, so the missing image.xes is what tells the
// two apart.
TEST(CommandLine, UsageWithoutAPath)
{
    for (const std::vector<std::string> &args : {std::vector<std::string>{},
                                                  std::vector<std::string>{"-i"}}) {
        Workdir w;
        const Result r = Monohex(w.Dir(), args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, BANNER + USAGE);
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(Exists(w.Path("image.xes")));
    }
}

TEST(CommandLine, OptionOnlyAsTheExactFirstArgument)
{
    const Bytes px = Pattern(576, 455, 1);
    const Bytes bmp = MakePicture(576, 455, 1, px);
    const struct {
        const char *name;
        std::vector<std::string> args;
        // 1 after a conversion, 2 when the picture cannot be opened.
        int status;
        int inverted;          // 0 plain, 1 inverted, -1 no output
        const char *err;       // standard error
    } cases[] = {
        {"plain", {"p.bmp"}, 1, 0, ""},
        {"-i", {"-i", "p.bmp"}, 1, 1, ""},
        {"trailing -i is ignored", {"p.bmp", "-i"}, 1, 0,
         "monohex: warning: arguments after the picture are ignored: -i\n"},
        {"extra arguments are ignored", {"-i", "p.bmp", "q.bmp", "-i"}, 1, 1,
         "monohex: warning: arguments after the picture are ignored: q.bmp -i\n"},
        {"-I is a file name", {"-I", "p.bmp"}, 2, -1,
         "monohex: warning: arguments after the picture are ignored: p.bmp\n"
         "monohex: cannot open '-I': No such file or directory (check 86: f != NULL)\n"
         "usage: monohex [-i] <image.bmp>\n"},
        {"--i is a file name", {"--i"}, 2, -1,
         "monohex: cannot open '--i': No such file or directory (check 86: f != NULL)\n"
         "usage: monohex [-i] <image.bmp>\n"},
        {"-i -i loads a file named -i", {"-i", "-i"}, 2, -1,
         "monohex: cannot open '-i': No such file or directory (check 86: f != NULL)\n"
         "usage: monohex [-i] <image.bmp>\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Workdir w;
        // Present in the failing cases too. With "-I p.bmp" the run must stop although p.bmp could
        // be read, which shows that -I was taken as the picture's name.
        WriteAll(w.Path("p.bmp"), bmp);
        const Result r = Monohex(w.Dir(), c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        if (c.inverted >= 0) {
            // The expected image is built from the pixels themselves, so this test does not depend
            // on the golden files.
            const std::string want =
                XesText(px.data(), static_cast<int32_t>(px.size()), c.inverted == 1);
            EXPECT_TRUE(ReadAll(w.Path("image.xes")) == want);
            EXPECT_EQ(r.out.substr(r.out.size() - 5), "Done\n");
        } else {
            EXPECT_FALSE(Exists(w.Path("image.xes")));
            EXPECT_EQ(r.out, BANNER);  // no report line before the open fails
        }
    }
}

// Byte-exact console text and image.xes for pictures of each bit count.
TEST(Conversion, GoldenOutput)
{
    // The smaller pictures have padded rows, as BMP rows fill up to a multiple of 4 bytes: 577
    // pixels at 1 bit need 73 bytes and take 76, 75 at 4 bits need 38 and take 40, 301 at 8 bits
    // take 304. A row of 576 pixels at 1 bit is 72 bytes and has no padding.
    const struct {
        // Also the stem of the two golden files, name.out and name.xes; renaming a case means
        // renaming both.
        const char *name;
        Bytes bmp;
        bool invert;
        const char *err;  // the warnings; the golden files hold standard output
    } cases[] = {
        {"pal1-576x455", MakePicture(576, 455, 1, Pattern(576, 455, 1)), false, ""},
        {"pal1-577x13-inverted", MakePicture(577, 13, 1, Pattern(577, 13, 1)), true,
         "monohex: warning: the picture is 577 x 13 pixels; the board shows 576 x 455, so its rows will not line up\n"},
        {"pal4-75x61", MakePicture(75, 61, 4, Pattern(75, 61, 4)), false,
         "monohex: warning: the picture is 75 x 61 pixels; the board shows 576 x 455, so its rows will not line up\n"
         "monohex: warning: pixel values above 1 (up to 15): image.xes gets fields of more than two hex digits\n"},
        {"pal8-301x7", MakePicture(301, 7, 8, Pattern(301, 7, 8)), false,
         "monohex: warning: the picture is 301 x 7 pixels; the board shows 576 x 455, so its rows will not line up\n"
         "monohex: warning: pixel values above 1 (up to 255): image.xes gets fields of more than two hex digits\n"},
        {"pal8-301x7-inverted", MakePicture(301, 7, 8, Pattern(301, 7, 8)), true,
         "monohex: warning: the picture is 301 x 7 pixels; the board shows 576 x 455, so its rows will not line up\n"
         "monohex: warning: pixel values above 1 (up to 255): image.xes gets fields of more than two hex digits\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Workdir w;
        WriteAll(w.Path("in.bmp"), c.bmp);
        const Result r = c.invert ? Monohex(w.Dir(), {"-i", "in.bmp"}) : Monohex(w.Dir(), {"in.bmp"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        ExpectGolden(r.out, std::string(c.name) + ".out");
        ExpectGolden(ReadAll(w.Path("image.xes")), std::string(c.name) + ".xes");
    }
}

// The picture lies in a subfolder so that the folder of the input and the working directory
// differ; the image must land in the latter.
TEST(Conversion, CountsAndOutputInTheWorkingDirectory)
{
    Workdir w;
    ASSERT_EQ(mkdir(w.Path("pics").c_str(), 0755), 0);
    WriteAll(w.Path("pics/ten.bmp"), MakePicture(10, 1, 1, Bytes(10, 1)));
    const Result r = Monohex(w.Dir(), {"pics/ten.bmp"});
    EXPECT_EQ(r.status, 1);
    // One string for all four lines, so their order is checked and nothing may come between them.
    // The byte count is rounded down: 10 bits / 8 gives 1.
    EXPECT_NE(r.out.find("\nNumber of Bits: 10\nNumber of Bytes: 1\nWriting file image.xes\nDone\n"),
              std::string::npos);
    EXPECT_TRUE(Exists(w.Path("image.xes")));
    EXPECT_FALSE(Exists(w.Path("pics/image.xes")));
    // 10 pixels, then zeros.
    EXPECT_EQ(ReadAll(w.Path("image.xes")).substr(0, 19), "- 48    0 FF C0 00 ");
}

TEST(Conversion, TruncatedFileWarnsAndConverts)
{
    Workdir w;
    Bytes bmp = MakePicture(576, 455, 1, Bytes(size_t{576} * 455, 1));
    // BMP stores the bottom row first, so cutting the end of the file removes the top rows. Each
    // row is 72 bytes without padding, 7200 bytes in all.
    bmp.resize(bmp.size() - size_t{72} * 100);  // the top 100 rows are missing
    WriteAll(w.Path("cut.bmp"), bmp);
    const Result r = Monohex(w.Dir(), {"cut.bmp"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "monohex: warning: 'cut.bmp' is truncated; pixels not in the file are 0\n");
    const std::string xes = ReadAll(w.Path("image.xes"));
    // A record is 10 characters of prefix, 72 fields of 3 and CR LF, 228 in all; 455 of them make
    // 103740. The offsets below rely on this size, hence ASSERT.
    ASSERT_EQ(xes.size(), 103740u);
    // The two sides of the cut: record 99, with its first field at 99 * 228 + 10 = 22582, is the
    // last missing row, and record 100 is the first one read from the file.
    EXPECT_EQ(xes.substr(99 * 228 + 10, 3), "00 ");
    EXPECT_EQ(xes.substr(100 * 228 + 10, 3), "FF ");
}

TEST(Stops, LoaderStopLeavesImageXesUntouched)
{
    const struct {
        const char *name;
        // Enough pixel bytes for the size given, such as 4 x 4 x 2 = 32 at 16 bits, so the format
        // causes the stop and not a short file.
        Bytes bmp;
        // Two to the power of the bits per pixel: 24 bits give 16777216, 16 give 65536, 1 gives 2.
        const char *colors;
        // Compared whole, including the check number and condition in brackets; a change to either
        // in the program needs the same change here.
        const char *diagnostic;
    } cases[] = {
        {"24 bit", MakeBMP(4, 4, 24, BI_RGB, Bytes(64, 0)), "16777216",
         "monohex: 'in.bmp' has 24 bits per pixel, which monohex does not read uncompressed: "
         "save it as a 1-bit BMP, or convert it with monoprep (check 208: 0)\n"},
        {"16 bit", MakeBMP(4, 4, 16, BI_RGB, Bytes(32, 0)), "65536",
         "monohex: 'in.bmp' has 16 bits per pixel, and monohex reads 1, 4 and 8: "
         "save it as a 1-bit BMP, or convert it with monoprep (check 211: 0)\n"},
        {"compression 3", MakeBMP(4, 4, 24, 3, Bytes(64, 0)), "16777216",
         "monohex: 'in.bmp' uses compression 3 (bit fields, used by 16- and 32-bit pictures), "
         "and monohex reads 0 (none), 1 (RLE8) and 2 (RLE4): "
         "save it as a 1-bit BMP, or convert it with monoprep (check 335: 0)\n"},
        {"top-down", MakeBMP(4, -4, 1, BI_RGB, Bytes(16, 0)), "2",
         "monohex: 'in.bmp' is stored top-down (width 4, height -4), which monohex does not read: "
         "save it as a 1-bit BMP, or convert it with monoprep (check 129: buffer != NULL)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Workdir w;
        WriteAll(w.Path("in.bmp"), c.bmp);
        // An earlier image with known content: a run that opened the output before it had accepted
        // the picture would show up as a change to it.
        WriteAll(w.Path("image.xes"), {'o', 'l', 'd'});
        const Result r = Monohex(w.Dir(), {"in.bmp"});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.diagnostic);
        // The whole report comes before the stop, nothing after it.
        const std::string tail = "\nNumber of colors: " + std::string(c.colors) + "\n";
        EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
        EXPECT_EQ(ReadAll(w.Path("image.xes")), "old");
    }
}

TEST(Stops, OutputThatCannotBeCreatedIsStatus3)
{
    Workdir w;
    WriteAll(w.Path("in.bmp"), MakePicture(8, 1, 1, Bytes(8, 1)));
    // A folder with the output's name stands in the way, so the file cannot be created whatever
    // rights the user has.
    ASSERT_EQ(mkdir(w.Path("image.xes").c_str(), 0755), 0);
    const Result r = Monohex(w.Dir(), {"in.bmp"});
    EXPECT_EQ(r.status, 3);
    // The picture is loaded and counted before the output is opened, and the failure message takes
    // the place of "Writing file image.xes".
    const std::string tail = "Number of Bits: 8\nNumber of Bytes: 1\nCannot create destination file.\n";
    // Keeps the subtraction below from wrapping round when the output is shorter than the tail.
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

// A full disk is /dev/full here; the Windows build leaves it to this run.
#ifndef _WIN32
TEST(Stops, FailedWriteIsStatus3WithoutDone)
{
    if (!Exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    Workdir w;
    // The board's size, so that no warning comes before the write's message.
    WriteAll(w.Path("in.bmp"), MakePicture(576, 455, 1, Bytes(size_t{576} * 455, 1)));
    // Opening /dev/full works and writing to it fails with ENOSPC, so this run gets past the point
    // where the test above stops.
    ASSERT_EQ(symlink("/dev/full", w.Path("image.xes").c_str()), 0);
    const Result r = Monohex(w.Dir(), {"in.bmp"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "monohex: cannot write image.xes: No space left on device\n");
    EXPECT_EQ(r.out.find("Done"), std::string::npos);
    // The line is printed once the output is open, which shows that the write failed and not the
    // open.
    EXPECT_NE(r.out.find("Writing file image.xes\n"), std::string::npos);
}
#endif

// The example that ships with the project is the pattern its generator
// draws, and converts to the committed image.
TEST(Example, ShippedPictureAndItsImage)
{
    Workdir w;
    // The generator returns 0 on success, unlike monohex, whose finished conversion returns 1.
    ASSERT_EQ(RunProgram(MONOHEX_PATTERN_EXE, w.Dir(), {w.Path("p.bmp")}).status, 0);
    const std::string example = std::string(MONOHEX_SOURCE_DIR) + "/examples/pattern.bmp";
    EXPECT_TRUE(ReadAll(w.Path("p.bmp")) == ReadAll(example)) << "examples/pattern.bmp is stale";
    // The picture is read from the source folder, but image.xes goes to the work folder, so the
    // project's own files stay as they are.
    const Result r = Monohex(w.Dir(), {example});
    EXPECT_EQ(r.status, 1);
    const std::string want = ReadAll(std::string(MONOHEX_SOURCE_DIR) + "/examples/pattern.xes");
    const std::string got = ReadAll(w.Path("image.xes"));
    EXPECT_TRUE(got == want) << FirstDifference(got, want);
}

// Console text has the platform's line ends (CR LF on Windows); image.xes
// has CR LF everywhere, byte for byte the same.
TEST(Platform, ConsoleLineEndsAreThePlatformsImageXesIsNot)
{
    Workdir w;
    const Result usage = Monohex(w.Dir(), {});
    std::string want = BANNER + USAGE;
#ifdef _WIN32
    // The insert moves the '\n' to at + 1, so the search resumes at at + 2; one step less would
    // find the same '\n' again without end.
    for (size_t at = 0; (at = want.find('\n', at)) != std::string::npos; at += 2)
        want.insert(at, 1, '\r');
#endif
    // rawOut keeps the line ends as the program wrote them; `out`, used by the other tests, is
    // compared with plain '\n' on each platform.
    EXPECT_TRUE(usage.rawOut == want);

    WriteAll(w.Path("in.bmp"), MakePicture(576, 455, 1, Pattern(576, 455, 1)));
    ASSERT_EQ(Monohex(w.Dir(), {"in.bmp"}).status, 1);
    // The same golden file on both platforms, with no change to its line ends.
    EXPECT_TRUE(ReadAll(w.Path("image.xes")) == ReadAll(Golden("pal1-576x455.xes")));
}

// Names in UTF-8 with letters outside any one ANSI code page: the picture
// opens, and one that is missing is named in the diagnostic as given.
TEST(Platform, FileNamesInUTF8)
{
    // A hex escape takes in all hex digits that follow it. The '.' ends the last one here; a
    // letter from a to f in its place would become part of the byte.
    const std::string name = "bild-\xC3\xBC\xE5\x9B\xBE.bmp";  // bild-ü图.bmp
    const Bytes px = Pattern(576, 455, 1);
    Workdir w;
    {
        // Written through std::filesystem, not the program's own open.
        std::ofstream out(std::filesystem::u8path(w.Path(name)), std::ios::binary);
        // The stream closes at the end of this block, so the whole picture is on disk before the
        // program starts.
        const Bytes bmp = MakePicture(576, 455, 1, px);
        out.write(reinterpret_cast<const char *>(bmp.data()), static_cast<std::streamsize>(bmp.size()));
    }
    const Result r = Monohex(w.Dir(), {"-i", name});
    EXPECT_EQ(r.status, 1);
    // The picture has the board's size, so no warning is due.
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(ReadAll(w.Path("image.xes")) == XesText(px.data(), static_cast<int32_t>(px.size()), true));

    const std::string missing = "fehlt-\xC3\xBC\xE5\x9B\xBE.bmp";
    const Result m = Monohex(w.Dir(), {missing});
    EXPECT_EQ(m.status, 2);
    // Searched for and not compared whole, as the check number and the usage line follow it.
    EXPECT_NE(m.err.find("cannot open '" + missing + "': No such file or directory"),
              std::string::npos)
        << m.err;
}

}  // namespace
