// Output files replaced whole, through a temporary file and a rename, with
// the temporary file removed when a signal ends the program while writing.
#include "outfile.h"

#include <atomic>
#include <cstdint>
#include <cerrno>
#include <csignal>
#include <cstring>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#else
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "port/port.h"
#endif

namespace {

// The temporary files now open, for the signal handler. A slot's name is
// written before the slot is marked in use and stays until it is released,
// so the handler only reads whole names.
enum {
    OUT_SLOTS = 8,
    OUT_NAME_MAX = 4096,
};

struct OutSlot {
    std::atomic<int> used;
    char name[OUT_NAME_MAX];
};

OutSlot outslots[OUT_SLOTS];

const int outsignals[] = {
    SIGINT, SIGTERM,
#ifndef _WIN32
    SIGHUP, SIGXFSZ,
#endif
};

extern "C" void OutFileOnSignal(int sig)
{
    for (OutSlot &s : outslots)
        if (s.used.load() != 0) {
#ifndef _WIN32
            unlink(s.name);  // async-signal-safe, unlike remove()
#else
            // Windows runs the handler on a thread of its own, where the
            // conversion's allocation is safe.
            _wremove(PortWide(s.name).c_str());
#endif
        }
    // End as the signal would have ended the program without the handler.
    signal(sig, SIG_DFL);
    raise(sig);
}

// Installs the handler once, for the signals that are not ignored: a program
// started with SIGHUP ignored (nohup) keeps it ignored.
void OutFileCatchSignals()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    for (int sig : outsignals) {
        void (*old)(int) = signal(sig, OutFileOnSignal);
        if (old == SIG_IGN)
            signal(sig, SIG_IGN);
    }
}

int OutFileTake(const std::string &name)
{
    if (name.size() >= OUT_NAME_MAX)
        return -1;
    for (int i = 0; i < OUT_SLOTS; i++) {
        OutSlot &s = outslots[i];
        if (s.used.load() == 0) {
            memcpy(s.name, name.c_str(), name.size() + 1);
            s.used.store(1);
            return i;
        }
    }
    return -1;
}

void OutFileRelease(const std::string &name)
{
    for (OutSlot &s : outslots)
        if (s.used.load() != 0 && name == s.name)
            s.used.store(0);
}

// What is at `path`: 0 nothing, 1 a regular file, 2 anything else. The
// permission bits of a regular file go to *mode.
int OutFileKind(const char *path, unsigned *mode)
{
#ifndef _WIN32
    struct stat st;
    if (lstat(path, &st) != 0)
        return errno == ENOENT ? 0 : 2;
    *mode = static_cast<unsigned>(st.st_mode & 07777);
    return S_ISREG(st.st_mode) ? 1 : 2;
#else
    // A folder, a device or a link (a reparse point) is not replaced.
    const DWORD a = GetFileAttributesW(PortWide(path).c_str());
    *mode = 0;
    if (a == INVALID_FILE_ATTRIBUTES) {
        const DWORD e = GetLastError();
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? 0 : 2;
    }
    if ((a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        return 2;
    *mode = (a & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
    return 1;
#endif
}

long OutFileId()
{
#ifndef _WIN32
    return static_cast<long>(getpid());
#else
    return static_cast<long>(_getpid());
#endif
}

// The `n`th temporary name for `path`: in its folder, OUTFILE_TEMP_PREFIX
// and eight letters or digits from the process id and `n`, so it is as short
// as the folder allows whatever the output's own name (a name of 250 bytes
// plus a suffix would pass the 255 bytes a folder entry may hold).
std::string OutFileTempName(const std::string &path, unsigned long n)
{
#ifndef _WIN32
    const size_t cut = path.rfind('/');
#else
    const size_t cut = path.find_last_of("/\\:");
#endif
    const std::string dir = cut == std::string::npos ? "" : path.substr(0, cut + 1);
    // Mixed (splitmix64's finaliser) so that the names of one run, and of
    // runs with nearby ids, differ in every place, not only the last.
    uint64_t x = (static_cast<uint64_t>(OutFileId()) << 32) ^ n;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
    x ^= x >> 31;
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string name = dir + OUTFILE_TEMP_PREFIX;
    for (int i = 0; i < 8; i++, x /= 36)
        name += digits[x % 36];
    return name;
}

// A new file of that name, created exclusively, opened for binary writing.
FILE *OutFileCreate(const char *name)
{
#ifndef _WIN32
    return fopen(name, "wbx");
#else
    // The Windows C library's fopen knows no "x".
    const int fd = _wopen(PortWide(name).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                          _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return nullptr;
    FILE *f = _wfdopen(fd, L"wb");
    if (f == nullptr)
        _close(fd);
    return f;
#endif
}

// fopen, rename and remove for UTF-8 names. On Windows rename replaces an
// existing file (MoveFileExW), as POSIX rename does.
FILE *OutFileFopen(const char *name, const char *mode)
{
#ifndef _WIN32
    return fopen(name, mode);
#else
    return _wfopen(PortWide(name).c_str(), PortWide(mode).c_str());
#endif
}

int OutFileRename(const char *from, const char *to)
{
#ifndef _WIN32
    return rename(from, to);
#else
    if (MoveFileExW(PortWide(from).c_str(), PortWide(to).c_str(), MOVEFILE_REPLACE_EXISTING))
        return 0;
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        errno = ENOENT;
        break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        errno = EACCES;
        break;
    case ERROR_DISK_FULL:
        errno = ENOSPC;
        break;
    default:
        errno = EIO;
        break;
    }
    return -1;
#endif
}

int OutFileRemove(const char *name)
{
#ifndef _WIN32
    return remove(name);
#else
    return _wremove(PortWide(name).c_str());
#endif
}

}  // namespace

bool OutFileOpen(const char *path, OutFile *out)
{
    *out = OutFile{};
    out->path = path;
    unsigned mode = 0;
    const int kind = OutFileKind(path, &mode);
    // A file we may not write stays as it is, as a plain fopen would leave
    // it, though the rename could replace it.
#ifndef _WIN32
    if (kind == 1 && access(path, W_OK) != 0)
        return false;
#else
    if (kind == 1 && (mode & 0222) == 0) {
        errno = EACCES;
        return false;
    }
#endif
    if (kind != 2) {
        OutFileCatchSignals();
        // A name of our own beside the output, created exclusively, so
        // parallel runs never share one.
        static unsigned long counter = 0;
        for (int tries = 0; tries < 100; tries++) {
            const std::string temp = OutFileTempName(out->path, counter++);
            const int slot = OutFileTake(temp);
            if (slot < 0)
                break;
            FILE *f = OutFileCreate(temp.c_str());
            if (f != nullptr) {
#ifndef _WIN32
                if (kind == 1)
                    chmod(temp.c_str(), mode);
#endif
                out->f = f;
                out->temp = temp;
                return true;
            }
            const int err = errno;
            OutFileRelease(temp);
            if (err != EEXIST)
                break;
        }
    }
    // The output itself: not a regular file, or a folder that takes no new
    // file while the output may still be writable.
    out->f = OutFileFopen(path, "wb");
    return out->f != nullptr;
}

bool OutFileCommit(OutFile *out, int *err)
{
    *err = 0;
    const bool flushed = fflush(out->f) == 0 && !ferror(out->f);
    if (!flushed)
        *err = errno;
    const bool closed = fclose(out->f) == 0;
    if (!closed && *err == 0)
        *err = errno;
    out->f = nullptr;
    if (out->temp.empty())
        return flushed && closed;
    bool ok = flushed && closed;
    if (ok && OutFileRename(out->temp.c_str(), out->path.c_str()) != 0) {
        *err = errno;
        ok = false;
    }
    if (!ok)
        OutFileRemove(out->temp.c_str());
    OutFileRelease(out->temp);
    out->temp.clear();
    if (!ok && *err == 0)
        *err = EIO;
    return ok;
}

void OutFileAbandon(OutFile *out)
{
    if (out->f != nullptr)
        fclose(out->f);
    out->f = nullptr;
    if (!out->temp.empty()) {
        OutFileRemove(out->temp.c_str());
        OutFileRelease(out->temp);
        out->temp.clear();
    }
}

bool OutFileWriteAll(const char *path, const void *data, size_t n, int *err)
{
    OutFile out;
    if (!OutFileOpen(path, &out)) {
        *err = errno;
        return false;
    }
    if (n > 0 && fwrite(data, 1, n, out.f) != n) {
        *err = errno != 0 ? errno : EIO;
        OutFileAbandon(&out);
        return false;
    }
    return OutFileCommit(&out, err);
}
