// The three programs side by side: a name with control characters shown
// escaped alike by monohex, monoprep and xes2png, and monohex's hint for a
// file that is no BMP agreeing, format by format, with what monoprep reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "picfixtures.h"
#include "runprogram.h"
#include "sniff.h"

namespace {

// Every line of `text` begins as one of the program's lines do.
void ExpectOwnLines(const std::string &text, const std::string &program)
{
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        EXPECT_TRUE(line.rfind(program + ": ", 0) == 0 || line.rfind("usage: ", 0) == 0 ||
                    line.rfind("Try '", 0) == 0)
            << "a line of its own: '" << line << "'";
        at = end == std::string::npos ? text.size() : end + 1;
    }
}

// An ESC sequence and a newline in a file name reach neither stdout nor
// stderr: each program shows \x1b and \x0a instead.
TEST(Programs, NamesEscapedAlike)
{
    const std::string name = "a\x1b[2Jb\nc.png", shown = "a\\x1b[2Jb\\x0ac.png";
    const std::string output = "none/\x1b]0;t\x07.xes", output_shown = "none/\\x1b]0;t\\x07.xes";
    Workdir wd;
    WriteBytes(wd.Path("p.png"), EncodePNG(ColourPic(6, 4)));
    const struct {
        const char *program, *exe;
        Bytes file;  // written under `name`
        std::vector<std::string> args;
        std::string err;  // stderr holds it
        std::string out;  // stdout holds it ("" for nothing to find)
    } cases[] = {
        {"monohex", MONOHEX_EXE, EncodePNG(ColourPic(6, 4)), {name},
         "monohex: warning: '" + shown + "' does not start with 'BM', so it is not a BMP file", ""},
        {"monohex", MONOHEX_EXE, Text("BM"), {name, name},
         "monohex: warning: arguments after the picture are ignored: " + shown + "\n", ""},
        {"monoprep", MONOPREP_EXE, Text("no picture\n"), {name, "o.xes"},
         "monoprep: " + shown + ": not a picture in a format monoprep reads", ""},
        {"monoprep", MONOPREP_EXE, Text("no picture\n"), {"p.png", output},
         "monoprep: " + output_shown + ": cannot write it", ""},
        {"monoprep", MONOPREP_EXE, Text("no picture\n"), {"--\x1b[2J", "p.png", "o.xes"},
         "monoprep: unknown option '--\\x1b[2J'", ""},
#ifdef XES2PNG_EXE
        {"xes2png", XES2PNG_EXE, Text("- 48 0 00\r\n"), {name, "preview.png"},
         "", shown + ":1: byte count 48 (72) does not match the 1 data fields\n"},
        {"xes2png", XES2PNG_EXE, Text("junk"), {name, "preview.png"},
         "xes2png: " + shown + " gives no bytes of the image; preview.png not written\n", "problems in " + shown},
        {"xes2png", XES2PNG_EXE, Text("junk"), {name + ".missing"},
         "xes2png: cannot read " + shown + ".missing: No such file or directory\n", ""},
#endif
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program + std::string(" ") + c.err + c.out);
        ASSERT_TRUE(WriteBytes(wd.Path(name), c.file));
        const Result r = RunProgram(c.exe, wd.Dir(), c.args);
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        for (const std::string *text : {&r.out, &r.err}) {
            EXPECT_EQ(text->find('\x1b'), std::string::npos) << *text;
            EXPECT_EQ(text->find('\x07'), std::string::npos) << *text;
        }
        ExpectOwnLines(r.err, c.program);
    }
}

// A full standard output gets the same one line from each program.
TEST(Programs, StdoutWriteErrorsAlike)
{
    Workdir wd;
    WriteBytes(wd.Path("junk.xes"), Text("junk\n"));
    const struct {
        const char *program, *exe, *args;
    } cases[] = {
        {"monohex", MONOHEX_EXE, ""},
        {"monoprep", MONOPREP_EXE, "--help"},
#ifdef XES2PNG_EXE
        {"xes2png", XES2PNG_EXE, "junk.xes"},
#endif
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program);
        const std::string cmd = std::string("'") + c.exe + "' " + c.args + " > /dev/full";
        const Result r = RunProgram("/bin/sh", wd.Dir(), {"-c", cmd});
        EXPECT_NE(r.err.find(c.program + std::string(": cannot write standard output: No space left on device\n")),
                  std::string::npos)
            << r.err;
    }
}

// Each program's help fits a terminal of 80 columns.
TEST(Programs, HelpFitsEightyColumns)
{
    Workdir wd;
    const struct {
        const char *exe, *arg;
    } cases[] = {
        {MONOHEX_EXE, "--help"},
        {MONOPREP_EXE, "--help"},
#ifdef XES2PNG_EXE
        {XES2PNG_EXE, "--help"},
#endif
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.exe);
        const Result r = RunProgram(c.exe, wd.Dir(), {c.arg});
        const std::string text = r.out + r.err;
        EXPECT_GT(text.size(), 40u);
        size_t from = 0;
        while (from < text.size()) {
            size_t end = text.find('\n', from);
            if (end == std::string::npos)
                end = text.size();
            size_t len = end - from;
            if (len > 0 && text[end - 1] == '\r')  // a Windows console's line end
                len--;
            EXPECT_LE(len, 80u) << text.substr(from, len);
            from = end + 1;
        }
    }
}

// The "(...)" monohex adds to its not-a-BMP warning for `file`, "" for
// none, "no warning" when it gives no such warning.
std::string MonohexHint(const Workdir &wd, const Bytes &file)
{
    WriteBytes(wd.Path("in"), file);
    const Result r = RunProgram(MONOHEX_EXE, wd.Dir(), {"in"});
    const std::string warning = "monohex: warning: 'in' does not start with 'BM', so it is not a BMP file";
    const size_t at = r.err.find(warning);
    if (at == std::string::npos)
        return "no warning";
    const size_t from = at + warning.size(), end = r.err.find('\n', from);
    std::string rest = r.err.substr(from, end - from);
    return rest.size() >= 3 ? rest.substr(2, rest.size() - 3) : rest;
}

// Whether monoprep converts `file`.
bool MonoprepReads(const Workdir &wd, const Bytes &file)
{
    WriteBytes(wd.Path("in"), file);
    return RunProgram(MONOPREP_EXE, wd.Dir(), {"in", "out.xes"}).status == 0;
}

std::string PAMOf(int depth, int maxval, const char *tupltype, const Bytes &samples)
{
    return "P7\nWIDTH 2\nHEIGHT 1\nDEPTH " + std::to_string(depth) + "\nMAXVAL " + std::to_string(maxval) +
           "\nTUPLTYPE " + tupltype + "\nENDHDR\n" + std::string(samples.begin(), samples.end());
}

// For every format: what monohex says of it and whether monoprep reads it.
// A hint that says "monoprep converts it" is one monoprep keeps.
TEST(Programs, MonohexHintAgreesWithMonoprep)
{
    const std::string converts = " picture; monoprep converts it";
    const Pic pic = ColourPic(6, 4);
    const struct {
        const char *name;
        Bytes file;
        std::string hint;  // the part in brackets, "" for none, "no warning" for a BMP
        bool reads;
    } cases[] = {
        {"PNG", EncodePNG(pic), "it is a PNG" + converts, true},
        {"JPEG", EncodeJPEG(pic, {}), "it is a JPEG" + converts, true},
        {"GIF", EncodeGIF(6, 4, {{0, 0, 0}, {255, 255, 255}}, -1, false), "it is a GIF" + converts, true},
        {"WebP", EncodeWebPLossless(pic), "it is a WebP" + converts, true},
        {"BMP", BuildBMP(40, 1, 1, 24, 0, {}, {1, 2, 3, 0}), "no warning", true},
        {"PBM plain", Text("P1 2 1 1 0"), "it is a PNM" + converts, true},
        {"PBM", Text("P4\n2 1\n\x80"), "it is a PNM" + converts, true},
        {"PGM plain", Text("P2 2 1 9 0 9\n"), "it is a PNM" + converts, true},
        {"PGM", Text("P5 2 1 255\n\x07\x08"), "it is a PNM" + converts, true},
        {"PGM, a comment after P5", Text("P5# made by hand\n2 1 255\n\x07\x08"), "it is a PNM" + converts, true},
        {"PGM, a vertical tab after P5", Text("P5\v2 1 255\n\x07\x08"), "it is a PNM" + converts, true},
        {"PPM plain", Text("P3 2 1 255 1 2 3 4 5 6\n"), "it is a PNM" + converts, true},
        {"PPM", Text("P6 2 1 255\n\x01\x02\x03\x04\x05\x06"), "it is a PNM" + converts, true},
        {"PAM BLACKANDWHITE", Text(PAMOf(1, 1, "BLACKANDWHITE", {0, 1})), "it is a PNM" + converts, true},
        {"PAM GRAYSCALE", Text(PAMOf(1, 65535, "GRAYSCALE", {0, 1, 2, 3})), "it is a PNM" + converts, true},
        {"PAM GRAYSCALE_ALPHA", Text(PAMOf(2, 255, "GRAYSCALE_ALPHA", {0, 1, 2, 3})), "it is a PNM" + converts,
         true},
        {"PAM RGB", Text(PAMOf(3, 255, "RGB", {1, 2, 3, 4, 5, 6})), "it is a PNM" + converts, true},
        {"PAM RGB_ALPHA", Text(PAMOf(4, 255, "RGB_ALPHA", {1, 2, 3, 4, 5, 6, 7, 8})), "it is a PNM" + converts,
         true},
        {"PAM, a comment after P7", Text("P7#x\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n\x07"),
         "it is a PNM" + converts, true},
        {"TIFF", Text(std::string("II*\0\x08\0\0\0", 8)), "it is a TIFF picture, which monoprep does not read",
         false},
        {"P7 run into a word", Text("P7x\n"), "", false},
        {"P8", Text("P8 2 1 255\n\x07\x08"), "", false},
        {"text", Text("just some text, named picture.png\n"), "", false},
    };
    Workdir wd;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string hint = MonohexHint(wd, c.file);
        EXPECT_EQ(hint, c.hint);
        EXPECT_EQ(MonoprepReads(wd, c.file), c.reads);
        // The rule that holds them together, whatever the rows say.
        if (hint != "no warning") {
            EXPECT_EQ(hint.find("monoprep converts it") != std::string::npos, c.reads);
        }
        EXPECT_EQ(SniffMonoprepReads(Sniff(c.file.data(), c.file.size())), c.reads);
    }
}

}  // namespace
