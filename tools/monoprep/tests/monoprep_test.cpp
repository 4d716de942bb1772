// The monoprep program as a user runs it: image.xes as monohex writes it
// from the board's BMP, the PNG preview, bad inputs and outputs, the
// command line, batches, the EXIF orientation, geometry and background.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>

#include "bmp/format.h"
#include "decode.h"
#include "outputs.h"
#include "picfixtures.h"
#include "runprogram.h"
#include "xes/xes.h"

namespace {

Result Monoprep(const Workdir &wd, const std::vector<std::string> &args, long fileLimit = -1)
{
    return RunProgram(MONOPREP_EXE, wd.Dir(), args, fileLimit);
}

// The names in a folder, the test runner's own files left out.
std::set<std::string> Listing(const std::string &dir)
{
    std::set<std::string> names;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir, ec)) {
        const std::string n = e.path().filename().string();
        if (n != ".stdout" && n != ".stderr")
            names.insert(n);
    }
    return names;
}

// The board's pixel (x, y) in a board BMP: 1 white, 0 black, -1 when the
// file is not one.
int BoardPixel(const std::string &bmp, int x, int y)
{
    const size_t off = 14 + 40 + 8;
    if (bmp.size() != off + size_t{XES_RECORD_BYTES} * XES_HEIGHT)
        return -1;
    const unsigned char b = static_cast<unsigned char>(
        bmp[off + static_cast<size_t>(XES_HEIGHT - 1 - y) * XES_RECORD_BYTES + x / 8]);
    return b >> (7 - x % 8) & 1;
}

// How many of the board's pixels differ between two board BMPs.
long BoardDiff(const std::string &a, const std::string &b)
{
    long n = 0;
    for (int y = 0; y < XES_HEIGHT; y++)
        for (int x = 0; x < XES_WIDTH; x++)
            n += BoardPixel(a, x, y) != BoardPixel(b, x, y);
    return n;
}

// A photo-like picture: smooth gradients, a few hard edges, some texture.
Pic PhotoPic(int w, int h)
{
    Pic p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t *px = p.At(x, y);
            const int edge = (x - w / 3) * (x - w / 3) + (y - h / 2) * (y - h / 2) < h * h / 16 ? 90 : 0;
            px[0] = static_cast<uint8_t>(std::min(255, x * 255 / w + edge));
            px[1] = static_cast<uint8_t>(y * 255 / h);
            px[2] = static_cast<uint8_t>(((x * 7) ^ (y * 5)) & 0x3F);
            px[3] = 255;
        }
    return p;
}

// ------------------------------------------------------------ image.xes

TEST(Monoprep, XesIsWhatMonohexWritesFromTheBMP)
{
    Pic icon = ColourPic(40, 30);
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 40; x++)
            icon.At(x, y)[3] = static_cast<uint8_t>(x < 20 ? 0 : 255);
    const struct {
        const char *name;
        Bytes file;
        std::vector<std::string> options;
    } cases[] = {
        {"photo.jpg", EncodeJPEG(PhotoPic(800, 600), {}), {}},
        {"photo.jpg", EncodeJPEG(PhotoPic(800, 600), {true, false, false, 90, {}}),
         {"--fill", "--dither", "atkinson"}},
        {"tall.png", EncodePNG(PhotoPic(200, 500)),
         {"--stretch", "--invert", "--dither", "none", "--threshold", "100"}},
        {"icon.png", EncodePNG(icon), {"--background", "black", "--rotate", "90", "--mirror", "--dither", "bayer"}},
        {"photo.webp", EncodeWebPLossless(PhotoPic(300, 200)),
         {"--dither", "stucki", "--gamma", "1.5", "--brightness", "20", "--contrast", "-30"}},
        {"anim.gif", EncodeGIF(64, 48, {{0, 0, 0}, {255, 255, 255}, {128, 128, 128}}, 2, true, 2), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << testing::PrintToString(c.options));
        Workdir wd;
        WriteBytes(wd.Path(c.name), c.file);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {c.name, "picture.bmp", "board.xes"});
        const Result r = Monoprep(wd, args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        const Result m = RunProgram(MONOHEX_EXE, wd.Dir(), {"picture.bmp"});
        ASSERT_EQ(m.status, 1) << m.err;  // monohex's success
        const std::string mine = ReadAll(wd.Path("board.xes")), theirs = ReadAll(wd.Path("image.xes"));
        EXPECT_EQ(mine.size(), static_cast<size_t>(XES_MONO_TEXT));
        EXPECT_TRUE(mine == theirs) << "board.xes differs from monohex's image.xes";
    }
}

TEST(Monoprep, PNGIsTheBoardsPixelsScaled)
{
    Workdir wd;
    WriteBytes(wd.Path("p.jpg"), EncodeJPEG(PhotoPic(640, 480), {}));
    const Result r = Monoprep(wd, {"--scale", "3", "p.jpg", "b.bmp", "b.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bmp = ReadAll(wd.Path("b.bmp"));
    PrepPicture png;
    std::string why;
    ASSERT_TRUE(DecodeFile(wd.Path("b.png"), DecodeRequest(), &png, &why)) << why;
    ASSERT_EQ(png.width, XES_WIDTH * 3);
    ASSERT_EQ(png.height, XES_HEIGHT * 3);
    long whites = 0;
    for (int y = 0; y < png.height; y++)
        for (int x = 0; x < png.width; x++) {
            const uint8_t *px = &png.rgba[(static_cast<size_t>(y) * png.width + x) * 4];
            const int want = BoardPixel(bmp, x / 3, y / 3);
            ASSERT_EQ(px[0], want ? 255 : 0) << x << "," << y;
            whites += want;
        }
    // A photo gives both colours.
    EXPECT_GT(whites, 0);
    EXPECT_LT(whites, static_cast<long>(png.width) * png.height);
}

// The two programs' previews come from one writer: monoprep's PNG is the
// file xes2png writes from monoprep's image.xes, byte for byte, at every
// scale both take.
TEST(Monoprep, PNGIsXes2pngsPreviewOfTheXes)
{
#ifndef XES2PNG_EXE
    GTEST_SKIP() << "xes2png is not built";
#else
    Workdir wd;
    WriteBytes(wd.Path("p.png"), EncodePNG(PhotoPic(300, 200)));
    for (const int scale : {1, 7, int{PREVIEW_MAX_SCALE}}) {
        SCOPED_TRACE(scale);
        const std::string n = std::to_string(scale);
        const Result r = Monoprep(wd, {"--scale", n, "p.png", "b.xes", "b.png"});
        ASSERT_EQ(r.status, 0) << r.err;
        const Result x = RunProgram(XES2PNG_EXE, wd.Dir(), {"--scale", n, "b.xes", "x.png"});
        ASSERT_EQ(x.status, 0) << x.out << x.err;
        const std::string mine = ReadAll(wd.Path("b.png")), theirs = ReadAll(wd.Path("x.png"));
        EXPECT_GT(mine.size(), 8u);
        EXPECT_TRUE(mine == theirs) << "monoprep's PNG differs from xes2png's preview";
    }
    // One past the limit is refused by both.
    const std::string past = std::to_string(PREVIEW_MAX_SCALE + 1);
    EXPECT_EQ(Monoprep(wd, {"--scale", past, "p.png", "c.png"}).status, 2);
    EXPECT_EQ(RunProgram(XES2PNG_EXE, wd.Dir(), {"--scale", past, "b.xes", "c.png"}).status, 2);
    EXPECT_FALSE(std::filesystem::exists(wd.Path("c.png")));
#endif
}

// ------------------------------------------------------------ bad inputs

TEST(Monoprep, BadInputsWriteNothing)
{
    const Bytes png = EncodePNG(PhotoPic(60, 40));
    Bytes huge = png;
    for (int i = 0; i < 4; i++)
        huge[16 + i] = huge[20 + i] = static_cast<uint8_t>(60000u >> (24 - 8 * i));
    const uint32_t crc = static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), &huge[12], 17));
    for (int i = 0; i < 4; i++)
        huge[29 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    Bytes bad_crc = png;
    bad_crc[17] ^= 1;  // the width changes, its CRC stays
    const Bytes jpeg = EncodeJPEG(PhotoPic(64, 64), {true, false, false, 90, {}});
    const Bytes gif = EncodeGIF(32, 32, {{0, 0, 0}, {255, 255, 255}}, -1, false);
    const Bytes webp = EncodeWebPLossless(PhotoPic(32, 32));
    const Bytes bmp = BuildBMP(40, 64, 64, 24, BI_RGB, {}, Bytes(size_t{64} * 64 * 3, 7));
    const struct {
        const char *name;
        Bytes file;
        const char *reason;
    } cases[] = {
        {"empty.png", {}, "the file is empty"},
        {"truncated.png", Bytes(png.begin(), png.begin() + static_cast<long>(png.size() * 2 / 3)),
         "the file ends before the picture does"},
        {"text.png", Text("this is not a picture\n"), "not a picture in a format monoprep reads"},
        {"huge.png", huge, "60000 x 60000 pixels, more than the limit"},
        {"crc.png", bad_crc, "checksum (CRC) is wrong"},
        {"short.jpg", Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2)),
         "the file ends before the picture does"},
        {"short.gif", Bytes(gif.begin(), gif.begin() + static_cast<long>(gif.size() - 8)),
         "the file ends before the picture does"},
        {"short.webp", Bytes(webp.begin(), webp.begin() + static_cast<long>(webp.size() / 2)),
         "the file ends before the picture does"},
        {"short.bmp", Bytes(bmp.begin(), bmp.begin() + 5000), "the file ends before the picture does"},
        {"short.ppm", Text("P6 10 10 255\nabc"), "the file ends before the picture does"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Workdir wd;
        WriteBytes(wd.Path(c.name), c.file);
        WriteAll(wd.Path("old.xes"), Text("the old image\n"));
        const Result r = Monoprep(wd, {c.name, "old.xes", "new.bmp", "new.png"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.find(std::string("monoprep: ") + c.name + ": "), 0u) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(ReadAll(wd.Path("old.xes")), "the old image\n");
        EXPECT_EQ(Listing(wd.Dir()), (std::set<std::string>{c.name, "old.xes"}));
    }
    Workdir wd;
    const Result r = Monoprep(wd, {"missing.jpg", "out.xes"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "monoprep: missing.jpg: cannot open it: No such file or directory\n");
}

// A picture through a pipe on standard input gives the bytes the file gives.
TEST(Monoprep, PictureFromAPipe)
{
    Workdir wd;
    WriteBytes(wd.Path("p.jpg"), EncodeJPEG(PhotoPic(300, 200), {true, false, false, 90, {}}));
    const std::string cmd = std::string("cat p.jpg | '") + MONOPREP_EXE + "' - piped.xes";
    const Result r = RunProgram("/bin/sh", wd.Dir(), {"-c", cmd});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(Monoprep(wd, {"p.jpg", "file.xes"}).status, 0);
    EXPECT_EQ(ReadAll(wd.Path("piped.xes")), ReadAll(wd.Path("file.xes")));
    const Result empty = RunProgram("/bin/sh", wd.Dir(), {"-c", std::string("'") + MONOPREP_EXE + "' - x.xes < /dev/null"});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.err, "monoprep: standard input: the file is empty\n");
}

// A pipe that does not start as a picture is refused by its first bytes,
// not after a gigabyte of it: an endless stream ends the run at once.
TEST(Monoprep, PipeThatIsNoPictureIsRefusedAtOnce)
{
    Workdir wd;
    const std::string unknown = "not a picture in a format monoprep reads (PNG, JPEG, GIF, WebP, BMP, PNM)";
    const struct {
        const char *producer;
        std::string reason;
    } cases[] = {
        {"yes", unknown},
        {"cat /dev/zero", unknown},
        {"while :; do printf 'II*\\000'; done", "a TIFF picture, which monoprep does not read "
                                                 "(it reads PNG, JPEG, GIF, WebP, BMP, PNM)"},
        {"printf P", unknown},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.producer);
        const std::string cmd = std::string("(") + c.producer + ") | '" + MONOPREP_EXE + "' - o.xes";
        const auto start = std::chrono::steady_clock::now();
        const Result r = RunProgram("/bin/sh", wd.Dir(), {"-c", cmd});
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "monoprep: standard input: " + c.reason + "\n");
        // Reading the old limit of 1 GiB took seconds; the sniff takes milliseconds.
        EXPECT_LT(seconds, 2.0);
        EXPECT_EQ(Listing(wd.Dir()), std::set<std::string>{});
    }
}

// ------------------------------------------------------------ outputs

TEST(Monoprep, OutputsThatCannotBeWritten)
{
    Workdir wd;
    WriteBytes(wd.Path("p.png"), EncodePNG(PhotoPic(60, 40)));
    const Result full = Monoprep(wd, {"--kind", "xes", "p.png", "/dev/full"});
    EXPECT_EQ(full.status, 3);
    EXPECT_EQ(full.err, "monoprep: /dev/full: cannot write it: No space left on device\n");

    const Result nodir = Monoprep(wd, {"p.png", "no/such/folder/x.bmp", "ok.bmp"});
    EXPECT_EQ(nodir.status, 3);
    EXPECT_NE(nodir.err.find("no/such/folder/x.bmp: cannot write it: No such file or directory"),
              std::string::npos) << nodir.err;
    EXPECT_TRUE(Exists(wd.Path("ok.bmp")));  // the other output is still written

    // A write cut off by the file size limit leaves the old file whole and
    // no temporary file behind.
    WriteAll(wd.Path("old.xes"), Text("the old image\n"));
    const Result cut = Monoprep(wd, {"p.png", "old.xes"}, 50000);
    EXPECT_EQ(cut.status, 3) << cut.err;
    EXPECT_NE(cut.err.find("old.xes: cannot write it: "), std::string::npos) << cut.err;
    EXPECT_EQ(ReadAll(wd.Path("old.xes")), "the old image\n");
    EXPECT_EQ(Listing(wd.Dir()), (std::set<std::string>{"p.png", "ok.bmp", "old.xes"}));

    // So does one whose name is as long as a folder entry may be: the
    // temporary file's name fits beside it.
    const std::string longest = std::string(251, 'n') + ".xes";
    WriteAll(wd.Path(longest), Text("the old image\n"));
    const Result cut_long = Monoprep(wd, {"p.png", longest}, 50000);
    EXPECT_EQ(cut_long.status, 3) << cut_long.err;
    EXPECT_EQ(ReadAll(wd.Path(longest)), "the old image\n");
    EXPECT_EQ(Listing(wd.Dir()), (std::set<std::string>{"p.png", "ok.bmp", "old.xes", longest}));
    ASSERT_EQ(Monoprep(wd, {"p.png", longest}).status, 0);
    EXPECT_EQ(ReadAll(wd.Path(longest)).size(), static_cast<size_t>(XES_MONO_TEXT));
    std::filesystem::remove(wd.Path(longest));

    // An existing output is replaced whole.
    const Result ok = Monoprep(wd, {"p.png", "old.xes"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ReadAll(wd.Path("old.xes")).size(), static_cast<size_t>(XES_MONO_TEXT));
}

// A FIFO is written directly (no temporary file can be renamed over it),
// with the same bytes as a file.
TEST(Monoprep, FIFOIsWrittenDirectly)
{
    Workdir wd;
    WriteBytes(wd.Path("p.png"), EncodePNG(PhotoPic(60, 40)));
    ASSERT_EQ(mkfifo(wd.Path("fifo").c_str(), 0644), 0);
    const std::string cmd = std::string("cat fifo > got & '") + MONOPREP_EXE + "' -k xes p.png fifo; s=$?; wait; exit $s";
    const Result r = RunProgram("/bin/sh", wd.Dir(), {"-c", cmd});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(Monoprep(wd, {"p.png", "file.xes"}).status, 0);
    EXPECT_EQ(ReadAll(wd.Path("got")), ReadAll(wd.Path("file.xes")));
    EXPECT_EQ(Listing(wd.Dir()), (std::set<std::string>{"p.png", "fifo", "got", "file.xes"}));
}

// '-' as an output is standard output, in the kind --kind names, with the
// bytes a file of that kind gets.
TEST(Monoprep, DashWritesStandardOutput)
{
    Workdir wd;
    WriteBytes(wd.Path("p.png"), EncodePNG(PhotoPic(60, 40)));
    for (const char *kind : {"xes", "bmp", "png"}) {
        SCOPED_TRACE(kind);
        const std::string file = std::string("file.") + kind;
        ASSERT_EQ(Monoprep(wd, {"-s", "2", "p.png", file}).status, 0);
        const Result r = Monoprep(wd, {"-s", "2", "-k", kind, "p.png", "-"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.out == ReadAll(wd.Path(file))) << "standard output differs from " << file;
    }
    // Beside a file output, and from standard input to standard output.
    const std::string cmd = std::string("'") + MONOPREP_EXE + "' -k bmp - also.xes - < p.png > piped.bmp";
    ASSERT_EQ(RunProgram("/bin/sh", wd.Dir(), {"-c", cmd}).status, 0);
    EXPECT_EQ(ReadAll(wd.Path("piped.bmp")), ReadAll(wd.Path("file.bmp")));
    EXPECT_EQ(ReadAll(wd.Path("also.xes")), ReadAll(wd.Path("file.xes")));

    const struct {
        std::string cmd;  // after the program's name, through /bin/sh
        int status;
        std::string err;
    } refused[] = {
        {"p.png -", 2, "monoprep: '-' (standard output) as an output needs --kind to say what to write\n"
                       "Try 'monoprep --help' for more information.\n"},
        {"-k xes p.png - -", 2, "monoprep: '-' (standard output) is given as an output twice\n"
                                "Try 'monoprep --help' for more information.\n"},
        {"-k xes p.png - > /dev/full", 3, "monoprep: standard output: cannot write it: No space left on device\n"},
        {"-k png missing.png -", 1, "monoprep: missing.png: cannot open it: No such file or directory\n"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.cmd);
        const Result r = RunProgram("/bin/sh", wd.Dir(), {"-c", std::string("'") + MONOPREP_EXE + "' " + c.cmd});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

// An output that is one of the pictures (the same file under any name) is
// refused before anything is read or written, naming both.
TEST(Monoprep, OutputThatIsAPictureIsRefused)
{
    const Bytes picture = EncodePNG(PhotoPic(60, 40));
    const struct {
        std::vector<std::string> args;
        const char *shell;  // when set, run through /bin/sh instead
        const char *err;
    } cases[] = {
        {{"--out-dir", "in", "--kind", "xes,png", "in/a.png"}, nullptr,
         "monoprep: the output 'in/a.png' is the picture 'in/a.png': writing it would replace the picture\n"},
        {{"-o", "./in/", "-k", "png", "in/b.png", "in/a.png"}, nullptr,
         "monoprep: the output './in/b.png' is the picture 'in/b.png': writing it would replace the picture\n"},
        {{"in/a.png", "x.xes", "in/../in/a.png"}, nullptr,
         "monoprep: the output 'in/../in/a.png' is the picture 'in/a.png': writing it would replace the picture\n"},
        {{"in/a.png", "link.png"}, nullptr,
         "monoprep: the output 'link.png' is the picture 'in/a.png': writing it would replace the picture\n"},
        {{"in/a.png", "hard.png"}, nullptr,
         "monoprep: the output 'hard.png' is the picture 'in/a.png': writing it would replace the picture\n"},
        {{}, "- in/a.png < in/a.png",
         "monoprep: the output 'in/a.png' is the picture on standard input: writing it would replace the picture\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shell != nullptr ? c.shell : testing::PrintToString(c.args).c_str());
        Workdir wd;
        ASSERT_EQ(mkdir(wd.Path("in").c_str(), 0755), 0);
        WriteBytes(wd.Path("in/a.png"), picture);
        WriteBytes(wd.Path("in/b.png"), picture);
        ASSERT_EQ(symlink("in/a.png", wd.Path("link.png").c_str()), 0);
        ASSERT_EQ(link(wd.Path("in/a.png").c_str(), wd.Path("hard.png").c_str()), 0);
        const Result r = c.shell != nullptr
                             ? RunProgram("/bin/sh", wd.Dir(), {"-c", std::string("'") + MONOPREP_EXE + "' " + c.shell})
                             : Monoprep(wd, c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, std::string(c.err) + "Try 'monoprep --help' for more information.\n");
        EXPECT_TRUE(ReadBytes(wd.Path("in/a.png")) == picture);
        EXPECT_EQ(Listing(wd.Dir()), (std::set<std::string>{"in", "link.png", "hard.png"}));
        EXPECT_EQ(Listing(wd.Path("in")), (std::set<std::string>{"a.png", "b.png"}));
    }
}

// ------------------------------------------------------------ command line

TEST(Monoprep, CommandLine)
{
    Workdir wd;
    WriteBytes(wd.Path("p.png"), EncodePNG(PhotoPic(60, 40)));
    const struct {
        std::vector<std::string> args;
        int status;
        const char *text;  // in stdout for status 0, else in stderr
    } cases[] = {
        {{"--help"}, 0, "usage: monoprep [options] <picture> <output>..."},
        {{"-h"}, 0, "Exit status: 0 when every output is written"},
        {{"--version"}, 0, "monoprep "},
        {{}, 2, "monoprep: no picture and no output given\nTry 'monoprep --help'"},
        {{"p.png"}, 2, "no output given"},
        {{"p.png", "out.txt"}, 2, "cannot tell what to write to 'out.txt'"},
        {{"--frobnicate", "p.png", "o.bmp"}, 2, "unknown option '--frobnicate'"},
        {{"-z", "p.png", "o.bmp"}, 2, "unknown option"},
        {{"p.png", "o.bmp", "--dither"}, 2, "option '--dither' needs a value"},
        {{"--dither", "ordered", "p.png", "o.bmp"}, 2, "--dither takes auto, dbs, fs, atkinson, stucki, bayer or none, not 'ordered'"},
        {{"--rotate", "45", "p.png", "o.bmp"}, 2, "--rotate takes 0, 90, 180 or 270, not '45'"},
        {{"--background", "grey", "p.png", "o.bmp"}, 2, "--background takes white or black"},
        {{"--threshold", "256", "p.png", "o.bmp"}, 2, "--threshold takes a whole number from 0 to 255"},
        {{"--brightness", "101", "p.png", "o.bmp"}, 2, "--brightness takes"},
        {{"--contrast", "x", "p.png", "o.bmp"}, 2, "--contrast takes"},
        {{"--gamma", "0.05", "p.png", "o.bmp"}, 2, "--gamma takes a number from 0.1 to 10"},
        {{"--gamma", "1.234", "p.png", "o.bmp"}, 2, "--gamma takes"},
        {{"--scale", "0", "p.png", "o.png"}, 2, "--scale takes a whole number from 1 to 16"},
        {{"--kind", "xes,jpg", "-o", ".", "p.png"}, 2, "--kind takes a list of bmp, xes and png"},
        {{"--max-pixels", "-5", "p.png", "o.bmp"}, 2, "--max-pixels takes a positive number"},
        {{"--out-dir", "."}, 2, "no picture given"},
        // Options anywhere, "--" ends them, both spellings of a value.
        {{"p.png", "--dither=none", "-t", "90", "o.bmp"}, 0, ""},
        {{"--gamma=2", "--brightness=-10", "--", "p.png", "o.bmp"}, 0, ""},
        {{"--max-pixels", "2399", "p.png", "o.bmp"}, 1, "60 x 40 pixels, more than the limit of 2399 (--max-pixels)"},
        {{"--max-pixels", "1M", "p.png", "o.bmp"}, 0, ""},
        // A long option by a prefix that names it alone, as getopt_long takes it.
        {{"--st", "--dith", "none", "--thr=90", "p.png", "o.bmp"}, 0, ""},
        {{"--fi", "p.png", "o.bmp"}, 2, "monoprep: ambiguous option '--fi' (--fit, --fill)\n"},
        {{"--max", "p.png", "o.bmp"}, 2, "--max-pixels takes a positive number"},
        // One geometry, given as often as wanted; two are an error.
        {{"--fill", "--fill", "p.png", "o.bmp"}, 0, ""},
        {{"--fit", "--fill", "p.png", "o.bmp"}, 2, "--fit and --fill cannot be given together"},
        {{"p.png", "--stretch", "o.bmp", "--fi=1"}, 2, "ambiguous option '--fi'"},
        {{"--fill", "p.png", "o.bmp", "--str"}, 2, "--fill and --stretch cannot be given together"},
        {{"--fit=1", "p.png", "o.bmp"}, 2, "option '--fit' takes no value"},
        {{"--frob=2", "p.png", "o.bmp"}, 2, "unknown option '--frob=2'"},
        // Short options together, the last one's value joined or next.
        {{"-mi", "-s2", "-dnone", "-t", "90", "p.png", "o.bmp"}, 0, ""},
        {{"-mzi", "p.png", "o.bmp"}, 2, "unknown option '-z'"},
        {{"p.png", "o.bmp", "-ms"}, 2, "option '-s' needs a value"},
        {{"--\x1b[2J", "p.png", "o.bmp"}, 2, "unknown option '--\\x1b[2J'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Result r = Monoprep(wd, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        const std::string &where = c.status == 0 ? r.out : r.err;
        EXPECT_NE(where.find(c.text), std::string::npos) << where;
        if (c.status != 0) {
            EXPECT_EQ(r.out, "");
        }
    }
    EXPECT_EQ(Listing(wd.Dir()), (std::set<std::string>{"p.png", "o.bmp"}));
}

// An option the chosen method does not use is named in a warning, and the
// board is the one the method gives without it.
TEST(Monoprep, OptionTheMethodIgnoresIsWarned)
{
    Workdir wd;
    WriteBytes(wd.Path("p.png"), EncodePNG(PhotoPic(60, 40)));
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> same_as;  // the options that give the same board
        const char *err;
    } cases[] = {
        {{"-t", "90", "-d", "fs"}, {"-d", "fs"}, "monoprep: warning: --threshold is ignored by --dither fs\n"},
        {{"--dither=bayer", "--threshold=10"}, {"-d", "bayer"},
         "monoprep: warning: --threshold is ignored by --dither bayer\n"},
        {{"--thr", "200", "--dither", "atkinson"}, {"-d", "atkinson"},
         "monoprep: warning: --threshold is ignored by --dither atkinson\n"},
        {{"-t", "5", "-d", "stucki"}, {"-d", "stucki"},
         "monoprep: warning: --threshold is ignored by --dither stucki\n"},
        {{"-t", "5", "-d", "dbs"}, {"-d", "dbs"}, "monoprep: warning: --threshold is ignored by --dither dbs\n"},
        {{"-t", "5", "-d", "auto"}, {}, "monoprep: warning: --threshold is ignored by --dither auto\n"},
        // The methods that use it, and the threshold alone choosing one.
        {{"-d", "none", "-t", "90"}, {"-t", "90"}, ""},
        {{"-t", "90"}, {"--dither", "none", "--threshold", "90"}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> args = c.args, plain = c.same_as;
        args.insert(args.end(), {"p.png", "a.bmp"});
        plain.insert(plain.end(), {"p.png", "b.bmp"});
        const Result r = Monoprep(wd, args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
        ASSERT_EQ(Monoprep(wd, plain).status, 0);
        EXPECT_EQ(ReadAll(wd.Path("a.bmp")), ReadAll(wd.Path("b.bmp")));
    }
}

// ------------------------------------------------------------ batches

TEST(Monoprep, BatchGoesOnPastABadPicture)
{
    Workdir wd;
    ASSERT_EQ(mkdir(wd.Path("out").c_str(), 0755), 0);
    WriteBytes(wd.Path("a.png"), EncodePNG(PhotoPic(60, 40)));
    WriteBytes(wd.Path("bad.png"), Text("no picture"));
    WriteBytes(wd.Path("c.photo.jpg"), EncodeJPEG(PhotoPic(64, 48), {}));
    const Result r = Monoprep(wd, {"--out-dir", "out", "--kind", "xes,bmp", "a.png", "bad.png", "c.photo.jpg"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "monoprep: bad.png: not a picture in a format monoprep reads "
                     "(PNG, JPEG, GIF, WebP, BMP, PNM)\n");
    EXPECT_EQ(Listing(wd.Path("out")),
              (std::set<std::string>{"a.xes", "a.bmp", "c.photo.xes", "c.photo.bmp"}));
    // The same results as one picture at a time.
    const Result one = Monoprep(wd, {"a.png", "single.xes"});
    ASSERT_EQ(one.status, 0);
    EXPECT_EQ(ReadAll(wd.Path("single.xes")), ReadAll(wd.Path("out/a.xes")));

    // Two pictures that would write the same file: nothing is done.
    WriteBytes(wd.Path("a.jpg"), EncodeJPEG(PhotoPic(64, 48), {}));
    ASSERT_EQ(mkdir(wd.Path("out2").c_str(), 0755), 0);
    const Result clash = Monoprep(wd, {"-o", "out2", "a.png", "a.jpg"});
    EXPECT_EQ(clash.status, 2);
    EXPECT_NE(clash.err.find("a.png and a.jpg would both be written to out2/a.xes"), std::string::npos) << clash.err;
    EXPECT_TRUE(Listing(wd.Path("out2")).empty());

}

// --out-dir makes its folder as mkdir does (one level), and says which
// parent is missing.
TEST(Monoprep, OutDirIsMadeOneLevel)
{
    const struct {
        const char *dir;
        int status;
        const char *err;
        const char *written;  // the output, or nullptr
    } cases[] = {
        {"new", 0, "", "new/a.xes"},
        {"new/", 0, "", "new/a.xes"},
        {"there", 0, "", "there/a.xes"},  // made before the run
        {"there/sub", 0, "", "there/sub/a.xes"},
        {"no/sub", 3, "monoprep: no/sub: cannot make the folder: its parent 'no' does not exist\n", nullptr},
        {"no/sub/", 3, "monoprep: no/sub/: cannot make the folder: its parent 'no' does not exist\n", nullptr},
        {"a.png", 3, "monoprep: a.png: cannot write into it: not a folder\n", nullptr},
        {"a.png/sub", 3, "monoprep: a.png/sub: cannot make the folder: Not a directory\n", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dir);
        Workdir wd;
        ASSERT_EQ(mkdir(wd.Path("there").c_str(), 0755), 0);
        WriteBytes(wd.Path("a.png"), EncodePNG(PhotoPic(60, 40)));
        const Result r = Monoprep(wd, {"-o", c.dir, "a.png"});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        if (c.written != nullptr) {
            EXPECT_EQ(ReadAll(wd.Path(c.written)).size(), static_cast<size_t>(XES_MONO_TEXT));
        } else {
            EXPECT_EQ(Listing(wd.Dir()), (std::set<std::string>{"a.png", "there"}));
        }
    }
}

// Runs monoprep in `cwd` with its standard error on a terminal (a pseudo
// terminal) and returns what it printed there; *status gets the exit status.
std::string RunOnTerminal(const std::string &cwd, const std::vector<std::string> &args, int *status,
                          bool stdout_too = false)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return "no pseudo terminal";
    const std::string slave = ptsname(master);
    const pid_t pid = fork();
    if (pid == 0) {
        const int t = open(slave.c_str(), O_RDWR | O_NOCTTY);
        const int null = open("/dev/null", O_WRONLY);
        if (t < 0 || null < 0 || chdir(cwd.c_str()) != 0 || dup2(t, 2) < 0 || dup2(stdout_too ? t : null, 1) < 0)
            _exit(127);
        std::vector<char *> argv{const_cast<char *>(MONOPREP_EXE)};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(MONOPREP_EXE, argv.data());
        _exit(127);
    }
    std::string text;
    char buf[4096];
    int st = 0;
    for (;;) {
        pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 200) > 0) {
            const ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) {
                text.append(buf, static_cast<size_t>(n));
                continue;
            }
        }
        if (waitpid(pid, &st, WNOHANG) == pid)
            break;
    }
    // What is left after the program ended.
    pollfd p = {master, POLLIN, 0};
    while (poll(&p, 1, 0) > 0) {
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(master);
    *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return text;
}

TEST(Monoprep, BatchOnATerminalShowsOneLinePerPicture)
{
    Workdir wd;
    ASSERT_EQ(mkdir(wd.Path("out").c_str(), 0755), 0);
    WriteBytes(wd.Path("a.png"), EncodePNG(PhotoPic(60, 40)));
    WriteBytes(wd.Path("b.ppm"), Text("P6 2 2 255\nabcdefghijkl"));
    int status = -1;
    const std::string text = RunOnTerminal(wd.Dir(), {"-o", "out", "-k", "xes,png", "a.png", "b.ppm"}, &status);
    EXPECT_EQ(status, 0);
    // The terminal turns each line end into CR LF.
    EXPECT_EQ(text, "[1/2] a.png -> out/a.xes, out/a.png\r\n[2/2] b.ppm -> out/b.xes, out/b.png\r\n");
}

// A binary kind is not written to a terminal; the XES text is.
TEST(Monoprep, BinaryKindsAreNotWrittenToATerminal)
{
    Workdir wd;
    WriteBytes(wd.Path("a.png"), EncodePNG(PhotoPic(60, 40)));
    for (const char *kind : {"bmp", "png"}) {
        SCOPED_TRACE(kind);
        int status = -1;
        const std::string text = RunOnTerminal(wd.Dir(), {"-k", kind, "a.png", "-"}, &status, true);
        EXPECT_EQ(status, 3);
        const std::string upper = kind == std::string("bmp") ? "BMP" : "PNG";
        EXPECT_EQ(text, "monoprep: standard output is a terminal: a " + upper +
                            " is not written to it; redirect it to a file or a pipe\r\n");
    }
    int status = -1;
    const std::string text = RunOnTerminal(wd.Dir(), {"-k", "xes", "a.png", "-"}, &status, true);
    EXPECT_EQ(status, 0);
    // The file's text, each LF given a CR before it by the terminal.
    ASSERT_EQ(Monoprep(wd, {"a.png", "a.xes"}).status, 0);
    std::string want;
    for (const char ch : ReadAll(wd.Path("a.xes")))
        want += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), long{XES_RECORDS});
    EXPECT_TRUE(text == want) << text.substr(0, 80);
}

// ------------------------------------------------------------ orientation

// Where the stored pixel (sx, sy) of a sw x sh picture is shown under EXIF
// orientation v.
void Shown(int v, int sx, int sy, int sw, int sh, int *dx, int *dy)
{
    switch (v) {
    case 2: *dx = sw - 1 - sx; *dy = sy; break;
    case 3: *dx = sw - 1 - sx; *dy = sh - 1 - sy; break;
    case 4: *dx = sx; *dy = sh - 1 - sy; break;
    case 5: *dx = sy; *dy = sx; break;
    case 6: *dx = sh - 1 - sy; *dy = sx; break;
    case 7: *dx = sh - 1 - sy; *dy = sw - 1 - sx; break;
    case 8: *dx = sy; *dy = sw - 1 - sx; break;
    default: *dx = sx; *dy = sy; break;
    }
}

// An upright picture stored as a camera held otherwise would store it, with
// the EXIF value that turns it back: every value gives the upright board.
TEST(Monoprep, ExifOrientationGivesTheUprightBoard)
{
    // Black blocks in an asymmetric layout on white, edges on 16-pixel lines.
    Pic up{320, 240, std::vector<uint8_t>(size_t{320} * 240 * 4, 255)};
    for (int y = 0; y < 240; y++)
        for (int x = 0; x < 320; x++) {
            const bool black = (x < 160 && y < 48) || (x >= 32 && x < 80 && y < 192) || (x >= 256 && y >= 176);
            if (black)
                up.At(x, y)[0] = up.At(x, y)[1] = up.At(x, y)[2] = 0;
        }
    Workdir wd;
    WriteBytes(wd.Path("up.png"), EncodePNG(up));
    const std::vector<std::string> opts = {"--dither", "none"};
    std::vector<std::string> args = opts;
    args.insert(args.end(), {"up.png", "up.bmp"});
    ASSERT_EQ(Monoprep(wd, args).status, 0);
    const std::string want = ReadAll(wd.Path("up.bmp"));
    for (int v = 1; v <= 8; v++) {
        SCOPED_TRACE(testing::Message() << "orientation " << v);
        const int sw = v >= 5 ? 240 : 320, sh = v >= 5 ? 320 : 240;
        Pic stored{sw, sh, std::vector<uint8_t>(static_cast<size_t>(sw) * sh * 4)};
        for (int sy = 0; sy < sh; sy++)
            for (int sx = 0; sx < sw; sx++) {
                int dx, dy;
                Shown(v, sx, sy, sw, sh, &dx, &dy);
                memcpy(stored.At(sx, sy), up.At(dx, dy), 4);
            }
        WriteBytes(wd.Path("s.jpg"), EncodeJPEG(stored, {false, false, false, 95, ExifBlock(v, v % 2 == 0)}));
        WriteBytes(wd.Path("s.png"), EncodePNG(stored));
        args = opts;
        args.insert(args.end(), {"s.jpg", "s.bmp"});
        ASSERT_EQ(Monoprep(wd, args).status, 0);
        // JPEG's error moves a few edge pixels at most.
        EXPECT_LT(BoardDiff(ReadAll(wd.Path("s.bmp")), want), XES_WIDTH * XES_HEIGHT / 100);
        // Without the EXIF value the stored picture is not upright.
        args = opts;
        args.insert(args.end(), {"s.png", "raw.bmp"});
        ASSERT_EQ(Monoprep(wd, args).status, 0);
        if (v != 1) {
            EXPECT_GT(BoardDiff(ReadAll(wd.Path("raw.bmp")), want), XES_WIDTH * XES_HEIGHT / 10);
        }
    }
}

// A damaged EXIF block loses only the orientation: the picture converts as
// stored, with a warning naming the damage.
TEST(Monoprep, DamagedExifWarnsAndConvertsAsStored)
{
    Bytes exif = ExifBlock(6, false);
    exif[6 + 4] = 0xF0;  // the first directory at 240, outside the block
    Workdir wd;
    WriteBytes(wd.Path("exif.jpg"), EncodeJPEG(PhotoPic(64, 48), {false, false, false, 90, exif}));
    WriteBytes(wd.Path("plain.jpg"), EncodeJPEG(PhotoPic(64, 48), {false, false, false, 90, {}}));
    const Result r = Monoprep(wd, {"exif.jpg", "exif.bmp"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "monoprep: warning: exif.jpg: its EXIF block points to a first directory at 240, "
                     "outside the block of " + std::to_string(exif.size() - 6) +
                     " bytes: its orientation is not known, so it is shown as stored\n");
    ASSERT_EQ(Monoprep(wd, {"plain.jpg", "plain.bmp"}).status, 0);
    EXPECT_EQ(ReadAll(wd.Path("exif.bmp")), ReadAll(wd.Path("plain.bmp")));
}

// ------------------------------------------------------------ geometry, background

TEST(Monoprep, GeometryAndBackground)
{
    // A black square, and a picture that is all transparent.
    Pic square{100, 100, std::vector<uint8_t>(size_t{100} * 100 * 4, 0)};
    for (size_t i = 3; i < square.rgba.size(); i += 4)
        square.rgba[i] = 255;
    Pic clear{50, 20, std::vector<uint8_t>(size_t{50} * 20 * 4, 0)};
    Workdir wd;
    WriteBytes(wd.Path("square.png"), EncodePNG(square));
    WriteBytes(wd.Path("clear.png"), EncodePNG(clear));
    const struct {
        const char *picture;
        std::vector<std::string> options;
        int left, centre;  // pixels (5, 227) and (288, 227): 1 white, 0 black
    } cases[] = {
        // fit: a 455 x 455 square between bars of the background
        {"square.png", {}, 1, 0},
        {"square.png", {"--fit", "--background", "black"}, 0, 0},
        {"square.png", {"--fill"}, 0, 0},
        {"square.png", {"--stretch"}, 0, 0},
        {"square.png", {"--invert"}, 0, 1},
        {"clear.png", {}, 1, 1},
        {"clear.png", {"--background", "black"}, 0, 0},
        {"clear.png", {"--background", "black", "--invert"}, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.picture << " " << testing::PrintToString(c.options));
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {c.picture, "b.bmp"});
        const Result r = Monoprep(wd, args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string bmp = ReadAll(wd.Path("b.bmp"));
        EXPECT_EQ(BoardPixel(bmp, 5, 227), c.left);
        EXPECT_EQ(BoardPixel(bmp, 288, 227), c.centre);
    }
}

// An output's kind from its name's last extension, in either case, ASCII
// only; a dot inside a folder's name is no extension.
TEST(Outputs, KindOfPath)
{
    const struct {
        const char *path;
        bool known;
        OutputKind kind;
    } cases[] = {
        {"a.bmp", true, OUTPUT_BMP},     {"A.XES", true, OUTPUT_XES},   {"b.Png", true, OUTPUT_PNG},
        {"d.x/pic.pNg", true, OUTPUT_PNG}, {"d.png/pic", false, OUTPUT_BMP}, {"a.bm", false, OUTPUT_BMP},
        {"a.bmpx", false, OUTPUT_BMP},   {"a.pn\xC4\x9F", false, OUTPUT_BMP}, {"bmp", false, OUTPUT_BMP},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        OutputKind kind = OUTPUT_XES;
        EXPECT_EQ(OutputKindOfPath(c.path, &kind), c.known);
        if (c.known) {
            EXPECT_EQ(kind, c.kind);
        }
    }
}

}  // namespace
