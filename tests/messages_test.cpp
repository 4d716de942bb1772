// What the program says on standard error, line by line: the warnings about
// what the board will show, the loader's diagnostics, read errors (with
// strace's fault injection), a closed or full standard output, and names
// with control characters.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "fixtures.h"
#include "runprogram.h"

namespace {

const std::string W = "monohex: warning: ";

// A folder given as the picture: read and refused here; Windows does not
// open a folder as a file at all.
#ifdef _WIN32
const std::string FOLDER = "monohex: cannot open '/': Permission denied";
#else
const std::string FOLDER = "monohex: cannot read '/': Is a directory";
#endif

std::string SizeWarning(int32_t width, int32_t height)
{
    return W + "the picture is " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels; the board shows 576 x 455, so its rows will not line up\n";
}

std::string ValuesWarning(int most)
{
    return W + "pixel values above 1 (up to " + std::to_string(most) +
           "): image.xes gets fields of more than two hex digits\n";
}

std::string PaletteWarning(const char *colour1, const char *colour0)
{
    return W + "palette colour 1 (" + colour1 + ") is darker than colour 0 (" + colour0 +
           "), so the board will show this picture inverted; -i puts it right\n";
}

std::string NotBMPWarning(const char *name, const char *kind = nullptr)
{
    std::string s = W + "'" + name + "' does not start with 'BM', so it is not a BMP file";
    if (kind != nullptr)
        s += std::string(" (it is a ") + kind + " picture; monoprep converts it)";
    return s + "\n";
}

std::string TruncatedWarning(const char *name)
{
    return W + "'" + name + "' is truncated; pixels not in the file are 0\n";
}

const std::string ADVICE = ": save it as a 1-bit BMP, or convert it with monoprep";
const std::string USAGE_LINE = "usage: monohex [-i] <image.bmp>\n";

// A 576 x 455 1-bit picture of the given pattern, black first.
Bytes Board(const Bytes &pixels)
{
    return MakePicture(576, 455, 1, pixels);
}

// `bmp` with colour-table entries 0 and 1 set (0xRRGGBB), the table at `at`.
Bytes WithColours(Bytes bmp, uint32_t colour0, uint32_t colour1, size_t at = 54)
{
    Put32(bmp, at, colour0);  // blue, green, red, 0 on disk
    Put32(bmp, at + 4, colour1);
    return bmp;
}

// A picture whose info header is `infosize` bytes, padded with zeros, with
// the colour table and the pixel data moved along.
Bytes WithInfoSize(Bytes bmp, uint32_t infosize)
{
    const uint32_t off = bmp[10] | bmp[11] << 8 | bmp[12] << 16 | static_cast<uint32_t>(bmp[13]) << 24;
    Put32(bmp, 14, infosize);
    bmp.insert(bmp.begin() + 54, infosize - 40, 0);
    Put32(bmp, 10, off + infosize - 40);
    return bmp;
}

Bytes Cut(Bytes bmp, size_t length)
{
    bmp.resize(length);
    return bmp;
}

Bytes Text(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

Bytes FromHex(const char *hex)
{
    Bytes b;
    for (const char *p = hex; p[0] != '\0' && p[1] != '\0'; p += 2)
        b.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    return b;
}

// The first bytes of a 16 x 16 greyscale PNG: signature, IHDR, the start
// of IDAT.
const char *const PNG_HEX =
    "89504e470d0a1a0a0000000d4948445200000010000000100800000000"
    "3aa8f2b80000001649444154789c63601805a360148c8251300a4601";

// The first bytes of a JFIF JPEG.
const char *const JPEG_HEX =
    "ffd8ffe000104a46494600010100000100010000ffdb0043000302020302020303030304"
    "030304050805050404050a070706080c0a0c0c0b0a0b0b0d0e12100d0e110e0b0b101610";

// The size overflow reproducer: 24 bits, width and height -2^31.
const char *const D1_HEX =
    "424d00000000000000003600000028000000000000800000008001001800000000000000"
    "000000000000000000000000000000000000";

struct Case {
    const char *name;
    const char *file;  // the picture's file name; "" for none
    Bytes bytes;
    std::vector<std::string> args;
    int status;
    std::string err;
};

// Runs each case in a fresh directory holding the picture and an old
// image.xes. A run that succeeds writes the image the loader core gives,
// warnings or not; one that stops leaves the old image alone.
void RunCases(const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Workdir w;
        if (c.file[0] != '\0')
            WriteAll(w.Path(c.file), c.bytes);
        WriteAll(w.Path("image.xes"), Text("old"));
        const Result r = RunProgram(MONOHEX_EXE, w.Dir(), c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        const std::string xes = ReadAll(w.Path("image.xes"));
        if (c.status == 1) {
            const Loaded want = LoadBytes(c.bytes);
            ASSERT_EQ(want.check, BMP_OK);
            const bool invert = c.args[0] == "-i";
            EXPECT_TRUE(xes == XesText(want.pixels.data(), want.width * want.height, invert));
            EXPECT_EQ(r.out.substr(r.out.size() - 5), "Done\n");
        } else {
            EXPECT_EQ(xes, "old");
            EXPECT_EQ(r.out.find("Number of Bits"), std::string::npos);
        }
    }
}

TEST(Warnings, EachPictureAndCommandLineGetsItsLines)
{
    const Bytes bits = Pattern(576, 455, 1);
    // 4- and 8-bit pictures of 0s and 1s, and with one larger value.
    Bytes one9 = bits;
    one9[1000] = 9;
    // 576 x 456: the last pixel that reaches image.xes is 7, the row past
    // the image is 250.
    Bytes tall(size_t{576} * 456, 0);
    tall[262079] = 7;
    for (size_t i = 262080; i < tall.size(); i++)
        tall[i] = 250;
    const Bytes whiteFirst = WithColours(Board(bits), 0xFFFFFF, 0x000000);

    RunCases({
        {"a picture for the board", "p.bmp", Board(bits), {"p.bmp"}, 1, ""},
        {"another size", "p.bmp", MakePicture(640, 480, 1, Pattern(640, 480, 1)), {"p.bmp"}, 1,
         SizeWarning(640, 480)},
        {"4 bit, 0s and 1s", "p.bmp", MakePicture(576, 455, 4, bits), {"p.bmp"}, 1, ""},
        {"4 bit, one value of 9", "p.bmp", MakePicture(576, 455, 4, one9), {"p.bmp"}, 1,
         ValuesWarning(9)},
        {"8 bit, 0s and 1s", "p.bmp", MakePicture(576, 455, 8, bits), {"p.bmp"}, 1, ""},
        {"8 bit, only the pixels that reach image.xes count", "p.bmp",
         MakePicture(576, 456, 8, tall), {"p.bmp"}, 1, SizeWarning(576, 456) + ValuesWarning(7)},
        {"8 bit, every value", "p.bmp", MakePicture(100, 100, 8, Pattern(100, 100, 8)), {"p.bmp"},
         1, SizeWarning(100, 100) + ValuesWarning(255)},
        {"white first", "p.bmp", whiteFirst, {"p.bmp"}, 1, PaletteWarning("#000000", "#ffffff")},
        {"white first, with -i", "p.bmp", whiteFirst, {"-i", "p.bmp"}, 1, ""},
        {"colours as red, green, blue", "p.bmp", WithColours(Board(bits), 0xC08030, 0x402010),
         {"p.bmp"}, 1, PaletteWarning("#402010", "#c08030")},
        {"equal brightness", "p.bmp", WithColours(Board(bits), 0x808080, 0x808080), {"p.bmp"}, 1,
         ""},
        {"red is brighter than blue", "p.bmp", WithColours(Board(bits), 0x0000FF, 0xFF0000),
         {"p.bmp"}, 1, ""},
        {"blue is darker than red", "p.bmp", WithColours(Board(bits), 0xFF0000, 0x0000FF),
         {"p.bmp"}, 1, PaletteWarning("#0000ff", "#ff0000")},
        {"white first after a 124-byte info header", "p.bmp",
         WithColours(WithInfoSize(Board(bits), 124), 0xFFFFFF, 0, 138), {"p.bmp"}, 1,
         PaletteWarning("#000000", "#ffffff")},
        {"white first after a 64-byte header, which no table is known to follow", "p.bmp",
         WithColours(WithInfoSize(Board(bits), 64), 0xFFFFFF, 0, 78), {"p.bmp"}, 1, ""},
        {"white first in a 4-bit picture", "p.bmp",
         WithColours(MakePicture(576, 455, 4, bits), 0xFFFFFF, 0), {"p.bmp"}, 1, ""},
        {"the file ends inside colour 1", "p.bmp", Cut(whiteFirst, 60), {"p.bmp"}, 1,
         TruncatedWarning("p.bmp")},
        {"the file ends after colour 1's red byte", "p.bmp", Cut(whiteFirst, 61), {"p.bmp"}, 1,
         TruncatedWarning("p.bmp") + PaletteWarning("#000000", "#ffffff")},
        {"a PNG", "photo.png", FromHex(PNG_HEX), {"photo.png"}, 2,
         NotBMPWarning("photo.png", "PNG") +
             "monohex: 'photo.png' is 4096 x 528384 pixels, more than one pixel buffer holds "
             "(2147483647 bytes) (check 129: buffer != NULL)\n"},
        {"a JPEG", "photo.jpg", FromHex(JPEG_HEX), {"photo.jpg"}, 2,
         NotBMPWarning("photo.jpg", "JPEG") +
             "monohex: 'photo.jpg' has a negative width (width -604045312, height 50348800)" +
             ADVICE + " (check 129: buffer != NULL)\n"},
        {"an empty file", "empty.bmp", {}, {"empty.bmp"}, 2,
         NotBMPWarning("empty.bmp") +
             "monohex: 'empty.bmp' is only 0 bytes, shorter than the BMP headers (54 bytes), so "
             "it has 0 bits per pixel, and monohex reads 1, 4 and 8 (check 211: 0)\n"},
        {"another signature, a picture otherwise", "p.bmp",
         [&] { Bytes b = Board(bits); b[0] = 'B'; b[1] = 'A'; return b; }(), {"p.bmp"}, 1,
         NotBMPWarning("p.bmp")},
        {"arguments after the picture", "p.bmp", Board(bits), {"p.bmp", "x.bmp", "-i"}, 1,
         W + "arguments after the picture are ignored: x.bmp -i\n"},
        {"arguments after -i and the picture", "p.bmp", Board(bits), {"-i", "p.bmp", "more"}, 1,
         W + "arguments after the picture are ignored: more\n"},
        {"truncated", "p.bmp", Cut(Board(bits), 62 + 72 * 100), {"p.bmp"}, 1,
         TruncatedWarning("p.bmp")},
        {"truncated, another size, values above 1", "p.bmp",
         Cut(MakePicture(100, 10, 8, Bytes(1000, 5)), 1078 + 500), {"p.bmp"}, 1,
         TruncatedWarning("p.bmp") + SizeWarning(100, 10) + ValuesWarning(5)},
        {"everything at once", "p.bmp",
         [&] { Bytes b = WithColours(MakePicture(8, 2, 1, Bytes(16, 1)), 0xFFFFFF, 0);
               b[1] = 'X'; return Cut(b, b.size() - 2); }(),
         {"p.bmp", "extra"}, 1,
         W + "arguments after the picture are ignored: extra\n" + NotBMPWarning("p.bmp") +
             TruncatedWarning("p.bmp") + SizeWarning(8, 2) +
             PaletteWarning("#000000", "#ffffff")},
    });
}

TEST(Diagnostics, ReasonFirstThenTheCheck)
{
    const std::string oldOpen = " (check 86: f != NULL)\n";
    RunCases({
        {"a missing file", "", {}, {"x.bmp"}, 2,
         "monohex: cannot open 'x.bmp': No such file or directory" + oldOpen},
        {"--help", "", {}, {"--help"}, 2,
         "monohex: cannot open '--help': No such file or directory" + oldOpen + USAGE_LINE},
        {"-h", "", {}, {"-h"}, 2,
         "monohex: cannot open '-h': No such file or directory" + oldOpen + USAGE_LINE},
        {"--version", "", {}, {"--version"}, 2,
         "monohex: cannot open '--version': No such file or directory" + oldOpen + USAGE_LINE},
        {"-o with a name", "", {}, {"-o", "out.xes"}, 2,
         W + "arguments after the picture are ignored: out.xes\n"
             "monohex: cannot open '-o': No such file or directory" + oldOpen + USAGE_LINE},
        {"-i --help", "", {}, {"-i", "--help"}, 2,
         "monohex: cannot open '--help': No such file or directory" + oldOpen + USAGE_LINE},
        {"a directory", "", {}, {"/"}, 2, FOLDER + oldOpen},
        {"24 bits", "p.bmp", MakeBMP(4, 4, 24, BI_RGB, Bytes(48, 0)), {"p.bmp"}, 2,
         "monohex: 'p.bmp' has 24 bits per pixel, which monohex does not read uncompressed" +
             ADVICE + " (check 208: 0)\n"},
        {"32 bits", "p.bmp", MakeBMP(4, 4, 32, BI_RGB, Bytes(64, 0)), {"p.bmp"}, 2,
         "monohex: 'p.bmp' has 32 bits per pixel, and monohex reads 1, 4 and 8" + ADVICE +
             " (check 211: 0)\n"},
        {"bit fields", "p.bmp", MakeBMP(4, 4, 16, 3, Bytes(32, 0)), {"p.bmp"}, 2,
         "monohex: 'p.bmp' uses compression 3 (bit fields, used by 16- and 32-bit pictures), "
         "and monohex reads 0 (none), 1 (RLE8) and 2 (RLE4)" + ADVICE + " (check 335: 0)\n"},
        {"compression 4", "p.bmp", MakeBMP(4, 4, 24, 4, Bytes(32, 0)), {"p.bmp"}, 2,
         "monohex: 'p.bmp' uses compression 4, and monohex reads 0 (none), 1 (RLE8) and 2 "
         "(RLE4)" + ADVICE + " (check 335: 0)\n"},
        {"top-down", "p.bmp", MakeBMP(576, -455, 1, BI_RGB, Bytes(size_t{72} * 455, 0)), {"p.bmp"}, 2,
         "monohex: 'p.bmp' is stored top-down (width 576, height -455), which monohex does not "
         "read" + ADVICE + " (check 129: buffer != NULL)\n"},
        {"negative width", "p.bmp", MakeBMP(-576, 455, 1, BI_RGB, {}), {"p.bmp"}, 2,
         "monohex: 'p.bmp' has a negative width (width -576, height 455)" + ADVICE +
             " (check 129: buffer != NULL)\n"},
        {"too large", "p.bmp", MakeBMP(65536, 65536, 1, BI_RGB, {}), {"p.bmp"}, 2,
         "monohex: 'p.bmp' is 65536 x 65536 pixels, more than one pixel buffer holds "
         "(2147483647 bytes) (check 129: buffer != NULL)\n"},
        {"the size overflow reproducer", "d1.bmp", FromHex(D1_HEX), {"d1.bmp"}, 2,
         "monohex: 'd1.bmp' is -2147483648 x -2147483648 pixels of 3 bytes, more than one pixel "
         "buffer holds (2147483647 bytes) (check 129: buffer != NULL)\n"},
        {"10 bytes", "p.bmp", Cut(MakePicture(8, 1, 1, Bytes(8, 0)), 10), {"p.bmp"}, 2,
         "monohex: 'p.bmp' is only 10 bytes, shorter than the BMP headers (54 bytes), so it has "
         "0 bits per pixel, and monohex reads 1, 4 and 8 (check 211: 0)\n"},
        {"1 byte", "p.bmp", {'B'}, {"p.bmp"}, 2,
         NotBMPWarning("p.bmp") +
             "monohex: 'p.bmp' is only 1 byte, shorter than the BMP headers (54 bytes), so it "
             "has 0 bits per pixel, and monohex reads 1, 4 and 8 (check 211: 0)\n"},
        {"30 bytes of a 24-bit picture", "p.bmp", Cut(MakeBMP(4, 4, 24, BI_RGB, {}), 30),
         {"p.bmp"}, 2,
         "monohex: 'p.bmp' is only 30 bytes, shorter than the BMP headers (54 bytes), so it has "
         "24 bits per pixel, which monohex does not read uncompressed (check 208: 0)\n"},
    });
}

// Names and arguments reach the terminal with their control characters
// escaped, so that no escape sequence in a name acts on it. Windows allows
// no control characters in file names; ConsoleEscape's own test runs there.
#ifndef _WIN32
TEST(Diagnostics, ControlCharactersInNamesAreEscaped)
{
    const Bytes bits = Pattern(576, 455, 1);
    RunCases({
        {"a missing file", "", {}, {"\x1b]0;owned\x07.bmp"}, 2,
         "monohex: cannot open '\\x1b]0;owned\\x07.bmp': No such file or directory "
         "(check 86: f != NULL)\n"},
        {"a stop", "a\x1b[2Jb.bmp", MakeBMP(4, 4, 24, BI_RGB, Bytes(48, 0)), {"a\x1b[2Jb.bmp"}, 2,
         "monohex: 'a\\x1b[2Jb.bmp' has 24 bits per pixel, which monohex does not read "
         "uncompressed" + ADVICE + " (check 208: 0)\n"},
        {"a warning", "new\nline.bmp", Cut(Board(bits), 100), {"new\nline.bmp"}, 1,
         TruncatedWarning("new\\x0aline.bmp")},
        {"ignored arguments", "p.bmp", Board(bits), {"p.bmp", "\x1b[31mred", "tab\there"}, 1,
         W + "arguments after the picture are ignored: \\x1b[31mred tab\\x09here\n"},
    });
}
#endif

// A closed pipe (SIGPIPE), /dev/full and strace's fault injection are
// POSIX's; the Windows build leaves these tests to the Linux run.
#ifndef _WIN32

// Runs the converter in `cwd` with standard output on `outfd` and standard
// error captured. SIGPIPE is set back to its default, as a shell leaves it.
Result RunWithStdout(const std::string &cwd, const std::vector<std::string> &args, int outfd)
{
    Result r;
    const std::string err = cwd + "/.stderr";
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (chdir(cwd.c_str()) != 0 || e < 0 || dup2(outfd, 1) < 0 || dup2(e, 2) < 0)
            _exit(127);
        std::vector<char *> argv{const_cast<char *>(MONOHEX_EXE)};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(MONOHEX_EXE, argv.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.err = ReadAll(err);
    unlink(err.c_str());
    return r;
}

// Standard output that cannot be written changes neither the conversion
// nor its status. A reader that has gone is silent; another error gets a
// line on standard error, after the run's own.
TEST(StandardOutput, ClosedPipeAndFullDevice)
{
    const Bytes bits = Pattern(576, 455, 1);
    const std::string xes = XesText(bits.data(), static_cast<int32_t>(bits.size()), false);
    const std::string full = "monohex: cannot write standard output: No space left on device\n";
    const std::string missing =
        "monohex: cannot open 'x.bmp': No such file or directory (check 86: f != NULL)\n";
    const struct {
        const char *name;
        const char *path;
        std::string err;
        int status;
        bool pipe;    // else /dev/full
        bool xesdir;  // image.xes is a directory
    } cases[] = {
        {"closed pipe, conversion", "p.bmp", "", 1, true, false},
        {"closed pipe, stop", "x.bmp", missing, 2, true, false},
        {"closed pipe, no image.xes", "p.bmp", "monohex: cannot create image.xes: Is a directory\n",
         3, true, true},
        {"full device, conversion", "p.bmp", full, 1, false, false},
        {"full device, stop", "x.bmp", missing + full, 2, false, false},
        {"full device, no image.xes", "p.bmp",
         "monohex: cannot create image.xes: Is a directory\n" + full, 3, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.pipe && !Exists("/dev/full"))
            GTEST_SKIP() << "no /dev/full";
        Workdir w;
        WriteAll(w.Path("p.bmp"), Board(bits));
        if (c.xesdir) {
            ASSERT_EQ(mkdir(w.Path("image.xes").c_str(), 0755), 0);
        }
        int fd;
        if (c.pipe) {
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            close(fds[0]);  // the reader is gone before anything is written
            fd = fds[1];
        } else {
            fd = open("/dev/full", O_WRONLY);
            ASSERT_GE(fd, 0);
        }
        const Result r = RunWithStdout(w.Dir(), {c.path}, fd);
        close(fd);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        if (c.status == 1)
            EXPECT_TRUE(ReadAll(w.Path("image.xes")) == xes);
        else
            EXPECT_EQ(Exists(w.Path("image.xes")), c.xesdir);
    }
}

// strace, where it is installed and may trace, makes reads of the picture
// fail with EIO: a failed read stops the run with the open check, whether
// it strikes the headers or the pixel data, and the old image.xes stays.
TEST(ReadErrors, InjectedEIOStopsWithCheck86)
{
    const char *strace = "/usr/bin/strace";
    if (access(strace, X_OK) != 0)
        GTEST_SKIP() << "no strace";
    {
        Workdir w;
        if (RunProgram(strace, w.Dir(), {"-o", "/dev/null", "/bin/true"}).status != 0)
            GTEST_SKIP() << "strace cannot trace here";
    }
    // 263,158 bytes: more than the loader's first read of 256 KiB.
    const Bytes bmp = MakePicture(576, 455, 8, Pattern(576, 455, 1));
    const struct {
        const char *name;
        const char *when;  // the reads that fail
        bool report;       // the headers were read and reported
    } cases[] = {
        {"every read", "1+", false},
        {"the reads after the first", "2+", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Workdir w;
        WriteAll(w.Path("p.bmp"), bmp);
        WriteAll(w.Path("image.xes"), Text("old"));
        char *real = realpath(w.Path("p.bmp").c_str(), nullptr);
        ASSERT_NE(real, nullptr);
        const std::string path = real;
        free(real);
        // LeakSanitizer cannot work under ptrace; in a sanitizer build the
        // leak check is left to the other tests.
        const char *asan = getenv("ASAN_OPTIONS");
        const std::string options = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
        const Result r = RunProgram(strace, w.Dir(),
                                    {"-o", "/dev/null", "-E", "ASAN_OPTIONS=" + options, "-P", path,
                                     "-e", std::string("inject=read:error=EIO:when=") + c.when,
                                     MONOHEX_EXE, "p.bmp"});
        // strace's own notes, if any, are not the program's.
        std::string err;
        for (size_t at = 0; at < r.err.size();) {
            const size_t end = r.err.find('\n', at);
            const std::string line = r.err.substr(at, end == std::string::npos ? end : end - at + 1);
            if (line.rfind("strace: ", 0) != 0)
                err += line;
            at = end == std::string::npos ? r.err.size() : end + 1;
        }
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(err, "monohex: cannot read 'p.bmp': Input/output error (check 86: f != NULL)\n");
        EXPECT_EQ(r.out.find("\nNumber of colors: 256\n") != std::string::npos, c.report);
        EXPECT_EQ(r.out.find("Number of Bits"), std::string::npos);
        EXPECT_EQ(ReadAll(w.Path("image.xes")), "old");
    }
}

#endif

}  // namespace
