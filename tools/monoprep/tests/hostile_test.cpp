// Hostile files and arguments through the monoprep program, one row each: the
// status, a bound on time and memory, and no output where a file is refused.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "picfixtures.h"
#include "runprogram.h"

namespace {

// What a run cost: its status, wall time, peak resident memory, stderr.
struct Cost {
    int status = -1;
    double seconds = 0;
    long max_rss_kib = 0;
    std::string err;
};

// Runs `command` with /bin/sh in `wd` (so that a row may use ulimit and
// pipes), the program as $MONOPREP.
Cost RunCosted(const Workdir &wd, const std::string &command)
{
    Cost c;
    const std::string err = wd.Path(".err");
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(wd.Dir().c_str()) != 0 || !freopen(err.c_str(), "w", stderr))
            _exit(127);
        setenv("MONOPREP", MONOPREP_EXE, 1);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int st = 0;
    rusage ru = {};
    wait4(pid, &st, 0, &ru);
    c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    c.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    c.max_rss_kib = ru.ru_maxrss;
    c.err = ReadAll(err);
    unlink(err.c_str());
    return c;
}


Bytes FromFile(const std::string &name)
{
    return ReadBytes(std::string(MONOHEX_FUZZ_DIR) + "/regressions/fuzz_decodefile/" + name);
}

// A JPEG of 16 x 16 whose frame header declares width x height.
Bytes JPEGDeclaring(int width, int height, bool progressive)
{
    Bytes j = EncodeJPEG(ColourPic(16, 16), JPEGFixture{progressive, false, false, 95, {}});
    for (size_t i = 2; i + 9 < j.size(); i++)
        if (j[i] == 0xFF && (j[i + 1] == 0xC0 || j[i + 1] == 0xC2)) {
            j[i + 5] = static_cast<uint8_t>(height >> 8), j[i + 6] = static_cast<uint8_t>(height);
            j[i + 7] = static_cast<uint8_t>(width >> 8), j[i + 8] = static_cast<uint8_t>(width);
            break;
        }
    return j;
}

// A progressive JPEG with its last scan repeated to `scans` scans in all.
Bytes JPEGOfScans(int scans)
{
    const Bytes j = EncodeJPEG(ColourPic(16, 16), JPEGFixture{true, false, false, 95, {}});
    size_t last = 0;
    int have = 0;
    for (size_t i = 2; i + 1 < j.size(); i++)
        if (j[i] == 0xFF && j[i + 1] == 0xDA)
            last = i, have++;
    Bytes out(j.begin(), j.end() - 2);
    for (; have < scans; have++)
        out.insert(out.end(), j.begin() + static_cast<ptrdiff_t>(last), j.end() - 2);
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

struct Row {
    const char *name;
    std::function<Bytes()> file;  // written as "in" (none for a row of its own command)
    std::string command;          // run by /bin/sh; $MONOPREP is the program
    int status;                   // -1: 0 or 1 (converted with what it holds, or refused)
    double seconds;               // at most
    long max_rss_mib;             // at most, 0 for no bound
    const char *err;              // in stderr, "" for anything
};

void RunRows(const Row *rows, size_t n);

TEST(Hostile, EveryRowHolds)
{
    const Bytes pgm_tall = [] {
        Bytes b = Text("P5 4 271291 255\n");
        b.resize(b.size() + size_t{4} * 271291, 128);
        return b;
    }();
    const Row rows[] = {
        {"1: a JPEG frame of 600 x 65000 on 16 x 16 of data, --fill, 140 MB of address space",
         [] { return JPEGDeclaring(600, 65000, false); }, "ulimit -v 140000; exec $MONOPREP --fill in o.xes", 1, 2, 0,
         "cannot hold the 600 x 65000 picture"},
        {"2: a 4 x 271291 PGM, --stretch: time by the source's pixels", [&] { return pgm_tall; },
         "exec $MONOPREP --stretch in o.xes", 0, 1.0, 0, ""},
        {"3: a 19-byte PGM declaring 10000 x 10000", [] { return FromFile("pgm-19-bytes-10000x10000"); },
         "exec $MONOPREP in o.xes", 1, 0.5, 64, "it holds 0 bytes of pixels, and 10000 x 10000 needs"},
        {"3: a plain PPM declaring 5000 x 5000", [] { return FromFile("ppm-plain-5000x5000"); },
         "exec $MONOPREP in o.xes", 1, 0.5, 64, "(a digit and a separator a sample at least)"},
        {"3: a PAM declaring 3000 x 3000 RGBA", [] { return FromFile("pam-3000x3000-rgba"); },
         "exec $MONOPREP in o.xes", 1, 0.5, 64, "and 3000 x 3000 needs 36000000"},
        {"3: a 54-byte 24-bit BMP declaring 10000 x 10000", [] { return FromFile("bmp-24-bit-10000x10000"); },
         "exec $MONOPREP in o.xes", 1, 0.5, 64, "at 24 bits a pixel needs"},
        {"3: an RLE8 BMP of 10000 x 10000 that ends at once",
         [] { return FromFile("bmp-rle8-10000x10000-ends-at-once"); }, "exec $MONOPREP in o.xes", 1, 0.5, 64,
         "bytes of run-length codes, which store at most"},
        {"3: a 35-byte GIF of a 10000 x 10000 screen", [] { return FromFile("gif-10000x10000-screen"); },
         "exec $MONOPREP in o.xes", -1, 0.5, 64, ""},
        {"3: a progressive JPEG of 16 x 16 declaring 8000 x 8000", [] { return JPEGDeclaring(8000, 8000, true); },
         "exec $MONOPREP in o.xes", 1, 0.5, 64, "cannot hold the 8000 x 8000 picture"},
        {"4: a progressive JPEG of 20000 scans", [] { return JPEGOfScans(20000); }, "exec $MONOPREP in o.xes", 1,
         1.0, 0, ""},
        {"5: a JPEG cut to a quarter, an end marker after it",
         [] {
             Bytes j = EncodeJPEG(ColourPic(64, 64), JPEGFixture{});
             j.resize(j.size() / 4);
             j.insert(j.end(), {0xFF, 0xD9});
             return j;
         },
         "exec $MONOPREP in o.xes", 1, 1.0, 0, ""},
        {"8: control characters in a file name reach stderr escaped", [] { return Text("not a picture"); },
         "mv in \"$(printf 'a\\033]0;x\\007b')\" && exec $MONOPREP \"$(printf 'a\\033]0;x\\007b')\" o.xes", 1, 1.0, 0,
         "\\x1b]0;x\\x07b"},
        {"11: 1100 MB of zeros through a pipe", nullptr, "head -c 1100M /dev/zero | $MONOPREP - o.xes", 1, 1.0, 64,
         "not a picture"},
        {"12: an ambiguous option", nullptr, "exec $MONOPREP --fi x.png o.xes", 2, 1.0, 0,
         "ambiguous option '--fi'"},
    };
    RunRows(rows, sizeof rows / sizeof rows[0]);
}

// An output that is one of the inputs (the same file, by device and inode)
// is a wrong command line, refused before anything is written.
TEST(Hostile, OutputThatIsTheInputIsRefused)
{
    const Row rows[] = {
        {"6: an output that is the input", [] { return EncodePNG(ColourPic(8, 8)); },
         "mkdir d && mv in d/a.png && cp d/a.png orig && $MONOPREP --out-dir d --kind png d/a.png; s=$?; "
         "cmp -s d/a.png orig || s=99; exit $s",
         2, 2.0, 0, "is the picture"},
    };
    RunRows(rows, 1);
}

void RunRows(const Row *rows, size_t n)
{
    for (const Row *p = rows; p != rows + n; p++) {
        const Row &r = *p;
        SCOPED_TRACE(r.name);
        Workdir wd;
        if (r.file) {
            ASSERT_TRUE(WriteBytes(wd.Path("in"), r.file()));
        }
        // AddressSanitizer reserves more address space than a row's ulimit -v
        // leaves, keeps memory of its own and runs slower: there a row runs
        // without the limit, with four times the time and no bound on memory.
        const bool asan = UnderAddressSanitizer();
        std::string command = r.command;
        if (asan && command.compare(0, 10, "ulimit -v ") == 0)
            command.erase(0, command.find("; ") + 2);
        const Cost c = RunCosted(wd, command);
        if (r.status >= 0) {
            EXPECT_EQ(c.status, r.status) << c.err;
        } else {
            EXPECT_TRUE(c.status == 0 || c.status == 1) << c.status << ": " << c.err;
        }
        EXPECT_LE(c.seconds, r.seconds * (asan ? 4 : 1));
        if (r.max_rss_mib > 0 && !asan) {
            EXPECT_LE(c.max_rss_kib, r.max_rss_mib * 1024);
        }
        EXPECT_NE(c.err.find(r.err), std::string::npos) << c.err;
        if (c.status != 0) {
            EXPECT_FALSE(Exists(wd.Path("o.xes")));
        }
    }
}

}  // namespace
