// xes2png as a user runs it: pictures converted by monohex and back, broken
// files with their exact problem lines and exit statuses, --scale, and the
// files it cannot read or write.
#include <gtest/gtest.h>

#if XES2PNG_TEST_LIBPNG
#include <png.h>
#endif

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "greypng.h"
#include "port/port.h"
#include "tests/fixtures.h"
#include "tests/runprogram.h"
#include "xes/xes.h"

namespace {

Result Xes2png(const std::string &cwd, const std::vector<std::string> &args, long fileLimit = -1)
{
    return RunProgram(XES2PNG_EXE, cwd, args, fileLimit);
}

// A PNG read back as 8-bit grey, one byte a pixel, rows top first.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> grey;
    uint8_t At(int x, int y) const { return grey[static_cast<size_t>(y) * width + x]; }
};

// Read with libpng where it is installed, a decoder of its own; on Windows,
// where Debian has no MinGW libpng, with the preview tests' reader over zlib.
#if XES2PNG_TEST_LIBPNG
bool ReadPNG(const std::string &path, Picture *p)
{
    png_image img;
    memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str()))
        return false;
    img.format = PNG_FORMAT_GRAY;
    p->width = static_cast<int>(img.width);
    p->height = static_cast<int>(img.height);
    p->grey.assign(PNG_IMAGE_SIZE(img), 0);
    return png_image_finish_read(&img, nullptr, p->grey.data(), 0, nullptr) != 0;
}
#else
bool ReadPNG(const std::string &path, Picture *p)
{
    // Opened by its UTF-8 name through port/, as the program opens it.
    FILE *f = PortOpen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    fclose(f);
    GreyPNG png;
    std::string why;
    if (!ReadGreyPNG(bytes, &png, &why))
        return false;
    p->width = png.width;
    p->height = png.height;
    p->grey = png.grey;
    return true;
}
#endif

// The text of image.xes for a 576 x 455 picture, as the converter writes it.
std::string GoodXES(const Bytes &pixels)
{
    return XesText(pixels.data(), static_cast<int32_t>(pixels.size()), false);
}

// Lines without their CR LF, and back.
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    for (size_t pos = 0; pos < text.size();) {
        const size_t end = text.find("\r\n", pos);
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

std::string Join(const std::vector<std::string> &lines, const char *end = "\r\n")
{
    std::string s;
    for (const std::string &l : lines)
        s += l + end;
    return s;
}

void WriteText(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    EXPECT_EQ(fwrite(text.data(), 1, text.size(), f), text.size());
    EXPECT_EQ(fclose(f), 0);
}

// Pixels a picture with no pattern to line up with the records' bytes.
Bytes Noise(size_t n)
{
    Bytes p(n);
    uint32_t s = 12345;
    for (uint8_t &v : p) {
        s = s * 1103515245u + 12345u;
        v = static_cast<uint8_t>((s >> 16) & 1);
    }
    return p;
}

// A 1-bit 576 x 455 picture through monohex and xes2png: every pixel of the
// preview is the BMP's pixel through the BMP's palette, or its opposite
// with -i.
TEST(Xes2pngRoundTrip, PreviewShowsTheBMPThroughItsPalette)
{
    const struct {
        const char *name;
        Bytes pixels;
    } pictures[] = {
        {"pattern", Pattern(576, 455, 1)},
        {"noise", Noise(size_t{576} * 455)},
    };
    for (const auto &pic : pictures) {
        for (const bool invert : {false, true}) {
            SCOPED_TRACE(std::string(pic.name) + (invert ? " with -i" : ""));
            Workdir w;
            const Bytes bmp = MakePicture(576, 455, 1, pic.pixels);
            WriteAll(w.Path("p.bmp"), bmp);
            std::vector<std::string> args = {"p.bmp"};
            if (invert)
                args.insert(args.begin(), "-i");
            ASSERT_EQ(RunProgram(MONOHEX_EXE, w.Dir(), args).status, 1);

            const Result r = Xes2png(w.Dir(), {});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, "455 records, 32760 bytes, addresses 0 to 7fb0\n");
            EXPECT_EQ(r.err, "");
            Picture png;
            ASSERT_TRUE(ReadPNG(w.Path("preview.png"), &png));
            ASSERT_EQ(png.width, 576);
            ASSERT_EQ(png.height, 455);
            int wrong = 0;
            for (int y = 0; y < 455; y++) {
                for (int x = 0; x < 576; x++) {
                    const uint8_t index = pic.pixels[static_cast<size_t>(y) * 576 + x];
                    const uint8_t colour = bmp[54 + 4 * index + 1];  // the entry's green
                    if (png.At(x, y) != (invert ? 255 - colour : colour) && wrong++ < 5)
                        ADD_FAILURE() << "pixel " << x << "," << y;
                }
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

// A mistake made in a good image.xes, the problem lines it must give, in
// order, and what the run ends with.
TEST(Xes2pngChecks, BrokenFiles)
{
    const std::string good = GoodXES(Pattern(576, 455, 1));
    using Edit = std::function<std::string(std::vector<std::string> &)>;
    // Line n of the file, record n - 1.
    const auto set = [](int n, const std::string &text) {
        return [n, text](std::vector<std::string> &l) { l[n - 1] = text; return Join(l); };
    };
    const auto replace = [](int n, const std::string &from, const std::string &to) {
        return [n, from, to](std::vector<std::string> &l) {
            std::string &s = l[n - 1];
            s.replace(s.find(from), from.size(), to);
            return Join(l);
        };
    };
    const std::vector<std::string> lines = Lines(good);
    const std::string rec3 = lines[2], rec5 = lines[4];
    const struct {
        const char *name;
        Edit edit;
        std::vector<std::string> problems;
        int status;
        bool preview;
    } cases[] = {
        {"clean", [](std::vector<std::string> &l) { return Join(l); }, {}, 0, true},
        {"wrong marker", set(3, "+" + rec3.substr(1)),
         {"t.xes:3: record does not start with '-'"}, 1, true},
        {"no marker", set(3, rec3.substr(2)), {"t.xes:3: record does not start with '-'"}, 1, true},
        {"count is not the number of fields", replace(4, "- 48 ", "- 47 "),
         {"t.xes:4: byte count 47 (71) does not match the 72 data fields"}, 1, true},
        {"a field missing", set(4, lines[3].substr(0, lines[3].size() - 3)),
         {"t.xes:4: byte count 48 (72) does not match the 71 data fields"}, 1, true},
        {"short record, counted right", set(5, "- 47" + rec5.substr(4, rec5.size() - 7)),
         {"t.xes:5: byte count 47 (71), 48 (72) expected"}, 1, true},
        {"count not hex", replace(4, "- 48 ", "- 4Z "),
         {"t.xes:4: byte count '4Z' is not hexadecimal"}, 1, true},
        {"address off by one", replace(5, " 120 ", " 121 "),
         {"t.xes:5: address 120 expected, found 121"}, 1, true},
        {"address not hex", replace(5, " 120 ", " 12O "),
         {"t.xes:5: address '12O' is not hexadecimal"}, 1, true},
        {"address past 32 bits", replace(5, " 120 ", " 100000120 "),
         {"t.xes:5: address '100000120' is too large"}, 1, true},
        {"record missing",
         [](std::vector<std::string> &l) { l.erase(l.begin() + 10); return Join(l); },
         {"t.xes:11: address 2d0 expected, found 318", "t.xes:455: 454 records, 455 expected"}, 1,
         true},
        {"record twice",
         [](std::vector<std::string> &l) { l.insert(l.begin() + 10, l[10]); return Join(l); },
         {"t.xes:12: address 318 expected, found 2d0", "t.xes:456: 456 records, 455 expected"}, 1,
         true},
        {"record past the image",
         [](std::vector<std::string> &l) {
             l.push_back("- 48 7ff8 " + l[0].substr(10));
             return Join(l);
         },
         {"t.xes:456: data past the 32760-byte image (72 bytes at address 7ff8)",
          "t.xes:456: 456 records, 455 expected"},
         1, true},
        {"last record reaches past the image", replace(455, "7fb0", "7fd0"),
         {"t.xes:455: address 7fb0 expected, found 7fd0",
          "t.xes:455: data past the 32760-byte image (72 bytes at address 7fd0)"},
         1, true},
        {"field not hex", set(6, lines[5].substr(0, 10) + "0G" + lines[5].substr(12)),
         {"t.xes:6: field 1 '0G' is not hexadecimal"}, 1, true},
        {"field too wide", set(7, lines[6].substr(0, 10) + "1FE" + lines[6].substr(12)),
         {"t.xes:7: field 1 '1FE' does not fit a byte"}, 1, true},
        {"no address", set(8, "- 48"), {"t.xes:8: record has no address"}, 1, true},
        {"empty line",
         [](std::vector<std::string> &l) { l.insert(l.begin() + 7, ""); return Join(l); },
         {"t.xes:8: empty line"}, 1, true},
        {"last line without CR LF",
         [](std::vector<std::string> &l) { std::string s = Join(l); s.resize(s.size() - 2); return s; },
         {"t.xes:455: no CR LF at the end of the last line"}, 1, true},
        {"three lines end in LF",
         [](std::vector<std::string> &l) {
             std::string s;
             for (size_t i = 0; i < l.size(); i++)
                 s += l[i] + (i == 20 || i == 21 || i == 300 ? "\n" : "\r\n");
             return s;
         },
         {"t.xes:21: 3 lines end in LF without CR (CR LF expected)"}, 1, true},
        {"empty file", [](std::vector<std::string> &) { return std::string(); },
         {"t.xes:1: 0 records, 455 expected"}, 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Workdir w;
        std::vector<std::string> l = lines;
        WriteText(w.Path("t.xes"), c.edit(l));
        const Result r = Xes2png(w.Dir(), {"t.xes"});
        std::string want;
        for (const std::string &p : c.problems)
            want += p + "\n";
        const size_t n = c.problems.size();
        want += n == 0   ? "455 records, 32760 bytes, addresses 0 to 7fb0\n"
                : n == 1 ? "1 problem in t.xes\n"
                         : std::to_string(n) + " problems in t.xes\n";
        EXPECT_EQ(r.out, want);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(Exists(w.Path("preview.png")), c.preview);
        if (!c.preview) {
            EXPECT_EQ(r.err, "xes2png: t.xes gives no bytes of the image; preview.png not written\n");
        }
    }
}

// A file that is right but for its LF-only line ends: one problem line that
// counts them, status 1, and the same preview as the file with CR LF.
TEST(Xes2pngChecks, LFOnlyLineEnds)
{
    const Bytes px = Noise(size_t{576} * 455);
    Workdir w;
    WriteText(w.Path("crlf.xes"), GoodXES(px));
    WriteText(w.Path("lf.xes"), Join(Lines(GoodXES(px)), "\n"));
    ASSERT_EQ(Xes2png(w.Dir(), {"crlf.xes", "crlf.png"}).status, 0);
    const Result r = Xes2png(w.Dir(), {"lf.xes", "lf.png"});
    EXPECT_EQ(r.out, "lf.xes:1: 455 lines end in LF without CR (CR LF expected)\n"
                     "1 problem in lf.xes\n");
    EXPECT_EQ(r.status, 1);
    Picture crlf, lf;
    ASSERT_TRUE(ReadPNG(w.Path("crlf.png"), &crlf));
    ASSERT_TRUE(ReadPNG(w.Path("lf.png"), &lf));
    EXPECT_EQ(lf.width, 576);
    EXPECT_TRUE(lf.grey == crlf.grey);
}

// Past 20 problem lines the rest are counted, not shown.
TEST(Xes2pngChecks, LongListIsCut)
{
    std::vector<std::string> l = Lines(GoodXES(Pattern(576, 455, 1)));
    std::string want;
    for (int n = 1; n <= 30; n++) {
        l[n - 1].replace(10, 2, "XY");
        if (n <= 20)
            want += "t.xes:" + std::to_string(n) + ": field 1 'XY' is not hexadecimal\n";
    }
    want += "... and 10 more\n30 problems in t.xes\n";
    Workdir w;
    WriteText(w.Path("t.xes"), Join(l));
    const Result r = Xes2png(w.Dir(), {"t.xes"});
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.status, 1);
}

// --scale N: each pixel becomes an N x N block.
TEST(Xes2pngScale, EnlargesEveryPixel)
{
    Workdir w;
    WriteText(w.Path("image.xes"), GoodXES(Noise(size_t{576} * 455)));
    ASSERT_EQ(Xes2png(w.Dir(), {}).status, 0);
    const Result r = Xes2png(w.Dir(), {"--scale", "3", "image.xes", "big.png"});
    ASSERT_EQ(r.status, 0);
    Picture one, three;
    ASSERT_TRUE(ReadPNG(w.Path("preview.png"), &one));
    ASSERT_TRUE(ReadPNG(w.Path("big.png"), &three));
    ASSERT_EQ(three.width, 3 * 576);
    ASSERT_EQ(three.height, 3 * 455);
    int wrong = 0;
    for (int y = 0; y < three.height; y++)
        for (int x = 0; x < three.width; x++)
            wrong += three.At(x, y) != one.At(x / 3, y / 3);
    EXPECT_EQ(wrong, 0);

    // The largest scale, monoprep's too; the kind is the board's own.
    ASSERT_EQ(Xes2png(w.Dir(), {"--scale=16", "image.xes", "sixteen.png"}).status, 0);
    Picture sixteen;
    ASSERT_TRUE(ReadPNG(w.Path("sixteen.png"), &sixteen));
    EXPECT_EQ(sixteen.width, 16 * 576);
    EXPECT_EQ(sixteen.height, 16 * 455);
    const std::string bytes = ReadAll(w.Path("sixteen.png"));
    GreyPNG png;
    std::string why;
    ASSERT_TRUE(ReadGreyPNG(std::vector<uint8_t>(bytes.begin(), bytes.end()), &png, &why)) << why;
    EXPECT_EQ(png.depth, 1);
    EXPECT_EQ(png.colour, 0);  // greyscale
    EXPECT_TRUE(png.grey == sixteen.grey);
}

TEST(Xes2pngScale, OutOfRangeIsRefused)
{
    const struct {
        std::vector<std::string> args;
        const char *why;
    } cases[] = {
        {{"--scale", "0"}, "bad scale '0'"},
        {{"--scale", "17"}, "bad scale '17'"},
        {{"--scale=100"}, "bad scale '100'"},
        {{"--scale=016"}, "bad scale '016'"},
        {{"--scale", "-1"}, "bad scale '-1'"},
        {{"--scale="}, "bad scale ''"},
        {{"--scale", "x"}, "bad scale 'x'"},
        {{"--scale"}, "--scale needs a number"},
        {{"-s", "2"}, "unknown option '-s'"},
        {{"a.xes", "b.png", "c"}, "too many file names"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        Workdir w;
        WriteText(w.Path("image.xes"), GoodXES(Pattern(576, 455, 1)));
        const Result r = Xes2png(w.Dir(), c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("xes2png: ") + c.why +
                             "\nusage: xes2png [--scale N] [image.xes] [preview.png]   (N from 1 to 16)\n");
        EXPECT_FALSE(Exists(w.Path("preview.png")));
    }
}

// An input that cannot be read, or a preview that cannot be written: 2,
// and no PNG left behind.
TEST(Xes2pngTrouble, UnreadableInputOrUnwritablePreview)
{
    const char *summary = "455 records, 32760 bytes, addresses 0 to 7fb0\n";
#ifdef _WIN32
    // The Windows C runtime refuses to open a folder as a file this way.
    const std::string folder = "Permission denied";
#else
    const std::string folder = "Is a directory";
#endif
    const struct {
        const char *name;
        std::vector<std::string> args;
        const char *out;
        std::string err;
        long fileLimit;
    } cases[] = {
        {"no input", {"none.xes"}, "", "xes2png: cannot read none.xes: No such file or directory\n", -1},
        {"input is a folder", {"sub"}, "", "xes2png: cannot read sub: " + folder + "\n", -1},
        {"no such folder", {"image.xes", "none/p.png"}, summary,
         "xes2png: cannot write none/p.png: No such file or directory\n", -1},
        {"preview is a folder", {"image.xes", "sub"}, summary,
         "xes2png: cannot write sub: " + folder + "\n", -1},
        // A full disk and a file size limit are POSIX's; the Linux run has them.
#ifndef _WIN32
        {"full device", {"image.xes", "/dev/full"}, summary,
         "xes2png: cannot write /dev/full: No space left on device\n", -1},
        {"write fails half way", {}, summary, "xes2png: cannot write preview.png: File too large\n",
         100},
#endif
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Workdir w;
        WriteText(w.Path("image.xes"), GoodXES(Pattern(576, 455, 1)));
        ASSERT_EQ(mkdir(w.Path("sub").c_str(), 0755), 0);
        const Result r = Xes2png(w.Dir(), c.args, c.fileLimit);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(Exists(w.Path("preview.png")));
    }
}

// A preview that cannot be written whole leaves the old file as it was and
// no temporary file beside it; the next good run replaces it. The write
// fails at a file size limit on POSIX, and on Windows at the rename, while
// another program holds the old file open.
TEST(Xes2pngTrouble, FailedWriteKeepsTheOldPreview)
{
    Workdir w;
    WriteText(w.Path("image.xes"), GoodXES(Pattern(576, 455, 1)));
    WriteText(w.Path("preview.png"), "old preview");
#ifdef _WIN32
    HANDLE h = CreateFileW(PortWide(w.Path("preview.png").c_str()).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const Result r = Xes2png(w.Dir(), {});
    CloseHandle(h);
    const std::string why = "Permission denied";
#else
    const Result r = Xes2png(w.Dir(), {}, 100);
    const std::string why = "File too large";
#endif
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "xes2png: cannot write preview.png: " + why + "\n");
    EXPECT_EQ(ReadAll(w.Path("preview.png")), "old preview");
    int files = 0;
    for (const auto &e : std::filesystem::directory_iterator(std::filesystem::u8path(w.Dir())))
        files += e.path().filename() != ".stdout" && e.path().filename() != ".stderr";
    EXPECT_EQ(files, 2) << "a temporary file was left";

    ASSERT_EQ(Xes2png(w.Dir(), {}).status, 0);
    Picture png;
    EXPECT_TRUE(ReadPNG(w.Path("preview.png"), &png));
    EXPECT_EQ(png.width, 576);
}

// Names in UTF-8 with letters outside any one ANSI code page, in and out.
TEST(Xes2pngPlatform, FileNamesInUTF8)
{
    const std::string in = "bild-\xC3\xBC\xE5\x9B\xBE.xes", out = "vorschau-\xC3\xBC\xE5\x9B\xBE.png";
    Workdir w;
    {
        std::ofstream f(std::filesystem::u8path(w.Path(in)), std::ios::binary);
        f << GoodXES(Pattern(576, 455, 1));
    }
    const Result r = Xes2png(w.Dir(), {in, out});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::u8path(w.Path(out))));
    Picture png;
    EXPECT_TRUE(ReadPNG(w.Path(out), &png));
    EXPECT_EQ(png.width, 576);
}

}  // namespace
