// image.xes is replaced whole: interrupted, limited, parallel and refused
// writes leave the old image or the new one, never a mix and never a stray
// temporary file; links, FIFOs and devices are written through.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#endif

#include "fixtures.h"
#include "io/outfile.h"
#include "runprogram.h"
#ifdef _WIN32
#include "port/port.h"
#endif

namespace {

// The names in a folder, without "." and "..".
static std::vector<std::string> Names(const std::string &dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(dir, ec))
        names.push_back(e.path().filename().string());
    return names;
}

static bool HasTemporary(const std::string &dir)
{
    for (const std::string &n : Names(dir))
        if (n.rfind(OUTFILE_TEMP_PREFIX, 0) == 0)
            return true;
    return false;
}

// Two pictures of the board's size whose images differ in every record,
// and the images monohex writes for them.
struct TwoPictures {
    Bytes a, b;
    std::string xa, xb;
    TwoPictures()
    {
        Bytes pa(XES_PIXELS), pb(XES_PIXELS);
        for (size_t i = 0; i < pa.size(); i++) {
            pa[i] = static_cast<uint8_t>((i / 3) & 1);
            pb[i] = static_cast<uint8_t>(((i / 5) & 1) ^ 1);
        }
        a = MakePicture(XES_WIDTH, XES_HEIGHT, 1, pa);
        b = MakePicture(XES_WIDTH, XES_HEIGHT, 1, pb);
        xa = XesText(pa.data(), XES_PIXELS, false);
        xb = XesText(pb.data(), XES_PIXELS, false);
    }
};

// Signals, file size limits, permission bits, links and FIFOs are POSIX's;
// the Windows counterparts follow this part.
#ifndef _WIN32

// Starts monohex in `cwd` on `picture` with stdout and stderr discarded;
// with `fileLimit` >= 0 its files may grow to that many bytes, and a write
// past it raises SIGXFSZ as the shell's ulimit -f does.
static pid_t Start(const std::string &cwd, const std::string &picture, long fileLimit = -1)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0 || !freopen("/dev/null", "w", stdout) ||
            !freopen("/dev/null", "w", stderr))
            _exit(127);
        if (fileLimit >= 0) {
            const rlimit lim = {static_cast<rlim_t>(fileLimit), static_cast<rlim_t>(fileLimit)};
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        execl(MONOHEX_EXE, MONOHEX_EXE, picture.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

static int Wait(pid_t pid)
{
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

TEST(ImageReplacement, FileSizeLimitKeepsTheOldImage)
{
    const TwoPictures p;
    Workdir w;
    WriteAll(w.Path("b.bmp"), p.b);
    WriteAll(w.Path("image.xes"), Bytes(p.xa.begin(), p.xa.end()));
    // The old image's size: the new one is the same size, so the limit cuts it.
    const int status = Wait(Start(w.Dir(), "b.bmp", 50000));
    EXPECT_EQ(status, 128 + SIGXFSZ);
    EXPECT_TRUE(ReadAll(w.Path("image.xes")) == p.xa);
    EXPECT_FALSE(HasTemporary(w.Dir()));

    // With SIGXFSZ ignored the write fails instead: status 3, old image kept.
    const Result r = RunProgram(MONOHEX_EXE, w.Dir(), {"b.bmp"}, 50000);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "monohex: cannot write image.xes: File too large\n");
    EXPECT_TRUE(ReadAll(w.Path("image.xes")) == p.xa);
    EXPECT_FALSE(HasTemporary(w.Dir()));
}

TEST(ImageReplacement, SignalsWhileWritingLeaveOldOrNew)
{
    const TwoPictures p;
    Workdir w;
    WriteAll(w.Path("b.bmp"), p.b);
    int killed = 0;
    for (int round = 0; round < 60; round++) {
        SCOPED_TRACE(round);
        WriteAll(w.Path("image.xes"), Bytes(p.xa.begin(), p.xa.end()));
        const int sig = round % 3 == 0 ? SIGINT : round % 3 == 1 ? SIGTERM : SIGHUP;
        const pid_t pid = Start(w.Dir(), "b.bmp");
        // Spread the signal over the run, which takes a few milliseconds.
        const timespec pause = {0, (round % 20) * 150000L};
        nanosleep(&pause, nullptr);
        kill(pid, sig);
        const int status = Wait(pid);
        if (status == 128 + sig)
            killed++;
        else
            EXPECT_EQ(status, 1);
        const std::string got = ReadAll(w.Path("image.xes"));
        EXPECT_TRUE(got == p.xa || got == p.xb) << "a mixed or partial image, " << got.size()
                                                << " bytes";
        EXPECT_FALSE(HasTemporary(w.Dir()));
    }
    EXPECT_GT(killed, 0);
}

TEST(ImageReplacement, ParallelRunsNeverMix)
{
    const TwoPictures p;
    Workdir w;
    WriteAll(w.Path("a.bmp"), p.a);
    WriteAll(w.Path("b.bmp"), p.b);
    for (int round = 0; round < 8; round++) {
        SCOPED_TRACE(round);
        std::vector<pid_t> pids;
        for (int i = 0; i < 24; i++)
            pids.push_back(Start(w.Dir(), i % 2 ? "a.bmp" : "b.bmp"));
        for (pid_t pid : pids)
            EXPECT_EQ(Wait(pid), 1);
        const std::string got = ReadAll(w.Path("image.xes"));
        EXPECT_TRUE(got == p.xa || got == p.xb) << "a mixed image, " << got.size() << " bytes";
        EXPECT_EQ(Names(w.Dir()).size(), 3u) << "a stray temporary file";
    }
}

TEST(ImageReplacement, ReplacementKeepsPermissionBits)
{
    const TwoPictures p;
    Workdir w;
    WriteAll(w.Path("a.bmp"), p.a);
    WriteAll(w.Path("image.xes"), {'o', 'l', 'd'});
    ASSERT_EQ(chmod(w.Path("image.xes").c_str(), 0604), 0);
    EXPECT_EQ(RunProgram(MONOHEX_EXE, w.Dir(), {"a.bmp"}).status, 1);
    struct stat st;
    ASSERT_EQ(stat(w.Path("image.xes").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_TRUE(ReadAll(w.Path("image.xes")) == p.xa);
}

TEST(ImageReplacement, LinksAndFifosAreWrittenThrough)
{
    const TwoPictures p;
    Workdir w;
    WriteAll(w.Path("a.bmp"), p.a);

    // A symbolic link stays a link, and its target gets the image.
    WriteAll(w.Path("target.xes"), {'o', 'l', 'd'});
    ASSERT_EQ(symlink("target.xes", w.Path("image.xes").c_str()), 0);
    EXPECT_EQ(RunProgram(MONOHEX_EXE, w.Dir(), {"a.bmp"}).status, 1);
    struct stat st;
    ASSERT_EQ(lstat(w.Path("image.xes").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(ReadAll(w.Path("target.xes")) == p.xa);
    ASSERT_EQ(unlink(w.Path("image.xes").c_str()), 0);

    // A FIFO: the reader gets the image as the program writes it.
    ASSERT_EQ(mkfifo(w.Path("image.xes").c_str(), 0600), 0);
    std::string read;
    std::thread reader([&] { read = ReadAll(w.Path("image.xes")); });
    EXPECT_EQ(RunProgram(MONOHEX_EXE, w.Dir(), {"a.bmp"}).status, 1);
    reader.join();
    EXPECT_TRUE(read == p.xa);
    EXPECT_FALSE(HasTemporary(w.Dir()));
}

// A copy of monohex in a folder every user may enter: the build folder may
// lie in one that user nobody cannot (a clone in mktemp -d, a home folder).
static const std::string &ReachableMonohex()
{
    static Workdir bin;
    static const std::string exe = [] {
        const std::string path = bin.Path("monohex");
        if (chmod(bin.Dir().c_str(), 0755) != 0)
            return std::string(MONOHEX_EXE);
        const std::string bytes = ReadAll(MONOHEX_EXE);
        WriteAll(path, Bytes(bytes.begin(), bytes.end()));
        return chmod(path.c_str(), 0755) == 0 ? path : std::string(MONOHEX_EXE);
    }();
    return exe;
}

// Runs monohex in `cwd` as a user without special rights: as itself, or as
// "nobody" when the tests run as root, who may write any file.
static Result RunUnprivileged(const std::string &cwd, const std::string &picture)
{
    const std::string &exe = ReachableMonohex();
    const std::string out = cwd + "/.out", err = cwd + "/.err";
    WriteAll(out, {});
    WriteAll(err, {});
    chmod(out.c_str(), 0666);
    chmod(err.c_str(), 0666);
    const pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(126);
        // A checkout inside a private folder (mktemp -d) is out of nobody's reach.
        if (access(exe.c_str(), X_OK) != 0)
            _exit(125);
        if (chdir(cwd.c_str()) != 0 || !freopen(out.c_str(), "w", stdout) ||
            !freopen(err.c_str(), "w", stderr))
            _exit(127);
        execl(exe.c_str(), exe.c_str(), picture.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    Result r;
    r.status = Wait(pid);
    r.out = ReadAll(out);
    r.err = ReadAll(err);
    unlink(out.c_str());
    unlink(err.c_str());
    return r;
}

TEST(ImageReplacement, ReadOnlyImageOrFolder)
{
    const TwoPictures p;
    Workdir w;
    ASSERT_EQ(chmod(w.Dir().c_str(), 0777), 0);
    WriteAll(w.Path("a.bmp"), p.a);
    ASSERT_EQ(chmod(w.Path("a.bmp").c_str(), 0644), 0);

    // An image we may not write is no output, though its folder is writable.
    WriteAll(w.Path("image.xes"), {'o', 'l', 'd'});
    ASSERT_EQ(chmod(w.Path("image.xes").c_str(), 0444), 0);
    Result r = RunUnprivileged(w.Dir(), "a.bmp");
    ASSERT_NE(r.status, 126) << "cannot run as nobody";
    if (r.status == 125)
        GTEST_SKIP() << "user nobody cannot run a copy of monohex in " << ReachableMonohex();
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find("Cannot create destination file.\n"), std::string::npos);
    EXPECT_EQ(r.err, "monohex: cannot create image.xes: Permission denied\n");
    EXPECT_EQ(ReadAll(w.Path("image.xes")), "old");
    EXPECT_FALSE(HasTemporary(w.Dir()));

    // A folder that takes no new file, with a writable image: written in place.
    ASSERT_EQ(chmod(w.Path("image.xes").c_str(), 0666), 0);
    ASSERT_EQ(chmod(w.Dir().c_str(), 0555), 0);
    r = RunUnprivileged(w.Dir(), "a.bmp");
    chmod(w.Dir().c_str(), 0755);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(ReadAll(w.Path("image.xes")) == p.xa);
}

#else

// A read-only image.xes is no output, as on POSIX.
TEST(ImageReplacement, ReadOnlyImageIsKept)
{
    const TwoPictures p;
    Workdir w;
    WriteAll(w.Path("a.bmp"), p.a);
    WriteAll(w.Path("image.xes"), {'o', 'l', 'd'});
    ASSERT_EQ(_wchmod(PortWide(w.Path("image.xes").c_str()).c_str(), _S_IREAD), 0);
    const Result r = RunProgram(MONOHEX_EXE, w.Dir(), {"a.bmp"});
    _wchmod(PortWide(w.Path("image.xes").c_str()).c_str(), _S_IREAD | _S_IWRITE);
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find("Cannot create destination file.\n"), std::string::npos);
    EXPECT_EQ(r.err, "monohex: cannot create image.xes: Permission denied\n");
    EXPECT_EQ(ReadAll(w.Path("image.xes")), "old");
    EXPECT_FALSE(HasTemporary(w.Dir()));
}

// An image.xes that another program holds open (without letting it be
// deleted) cannot be replaced: the run fails at the rename, the old image
// stays and so does no temporary file.
TEST(ImageReplacement, ImageHeldOpenIsKept)
{
    const TwoPictures p;
    Workdir w;
    WriteAll(w.Path("a.bmp"), p.a);
    WriteAll(w.Path("image.xes"), Bytes(p.xb.begin(), p.xb.end()));
    HANDLE h = CreateFileW(PortWide(w.Path("image.xes").c_str()).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const Result r = RunProgram(MONOHEX_EXE, w.Dir(), {"a.bmp"});
    CloseHandle(h);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "monohex: cannot write image.xes: Permission denied\n");
    EXPECT_EQ(r.out.find("Done"), std::string::npos);
    EXPECT_TRUE(ReadAll(w.Path("image.xes")) == p.xb);
    EXPECT_FALSE(HasTemporary(w.Dir()));

    // Once it is closed, the next run replaces it.
    EXPECT_EQ(RunProgram(MONOHEX_EXE, w.Dir(), {"a.bmp"}).status, 1);
    EXPECT_TRUE(ReadAll(w.Path("image.xes")) == p.xa);
}

#endif

// The module itself: a commit replaces, an abandon leaves the old file.
TEST(OutFile, CommitReplacesAndAbandonKeeps)
{
    Workdir w;
    const std::string path = w.Path("out.bin");
    WriteAll(path, {'o', 'l', 'd'});

    OutFile out;
    ASSERT_TRUE(OutFileOpen(path.c_str(), &out));
    EXPECT_FALSE(out.temp.empty());
    fputs("half", out.f);
    OutFileAbandon(&out);
    EXPECT_EQ(ReadAll(path), "old");
    EXPECT_EQ(Names(w.Dir()).size(), 1u);

    ASSERT_TRUE(OutFileOpen(path.c_str(), &out));
    fputs("new", out.f);
    EXPECT_EQ(ReadAll(path), "old");  // not yet in place
    int err = -1;
    EXPECT_TRUE(OutFileCommit(&out, &err));
    EXPECT_EQ(err, 0);
    EXPECT_EQ(ReadAll(path), "new");
    EXPECT_EQ(Names(w.Dir()).size(), 1u);

    // The whole-buffer form: replaced, or refused with the reason.
    err = -1;
    EXPECT_TRUE(OutFileWriteAll(path.c_str(), "whole", 5, &err));
    EXPECT_EQ(ReadAll(path), "whole");
    EXPECT_FALSE(OutFileWriteAll(w.Path("no/such/out.bin").c_str(), "x", 1, &err));
    EXPECT_EQ(err, ENOENT);
    EXPECT_EQ(ReadAll(path), "whole");
    EXPECT_EQ(Names(w.Dir()).size(), 1u);

    // A name in a folder that does not exist: nothing opens.
    errno = 0;
    EXPECT_FALSE(OutFileOpen(w.Path("no/such/folder").c_str(), &out));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(out.f, nullptr);
}

// The temporary file's name is short whatever the output's: a name of up to
// the 255 bytes a folder entry holds is still replaced through it, beside it.
TEST(OutFile, TemporaryNameFitsBesideAnyName)
{
    Workdir w;
    ASSERT_EQ(mkdir(w.Path("sub").c_str(), 0755), 0);
    for (const size_t len : {size_t{1}, size_t{200}, size_t{240}, size_t{255}}) {
        SCOPED_TRACE(len);
        const std::string path = w.Path("sub/" + std::string(len, 'n'));
        WriteAll(path, {'o', 'l', 'd'});
        OutFile out;
        ASSERT_TRUE(OutFileOpen(path.c_str(), &out));
        ASSERT_FALSE(out.temp.empty()) << "written in place";
        EXPECT_EQ(out.temp.rfind(w.Path("sub/") + OUTFILE_TEMP_PREFIX, 0), 0u) << out.temp;
        EXPECT_EQ(out.temp.size(), w.Path("sub/").size() + strlen(OUTFILE_TEMP_PREFIX) + 8);
        EXPECT_EQ(ReadAll(path), "old");
        fputs("new", out.f);
        int err = -1;
        EXPECT_TRUE(OutFileCommit(&out, &err));
        EXPECT_EQ(ReadAll(path), "new");
        EXPECT_FALSE(HasTemporary(w.Path("sub")));
        std::filesystem::remove(path);
    }
    // Names in a row differ.
    std::set<std::string> seen;
    for (int i = 0; i < 50; i++) {
        OutFile out;
        ASSERT_TRUE(OutFileOpen(w.Path("x").c_str(), &out));
        EXPECT_TRUE(seen.insert(out.temp).second) << out.temp;
        OutFileAbandon(&out);
    }
}

}  // namespace
