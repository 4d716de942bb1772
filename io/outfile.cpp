// Output files replaced whole, through a temporary file and a rename, with
// the temporary file removed when a signal ends the program while writing.
#include "outfile.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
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
            remove(s.name);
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
    FILE *f = fopen(path, "rb");
    if (f == nullptr)
        return errno == ENOENT ? 0 : 2;
    fclose(f);
    *mode = 0;
    return 1;
#endif
}

long OutFileId()
{
#ifndef _WIN32
    return static_cast<long>(getpid());
#else
    return 0;
#endif
}

}  // namespace

bool OutFileOpen(const char *path, OutFile *out)
{
    *out = OutFile{};
    out->path = path;
    unsigned mode = 0;
    const int kind = OutFileKind(path, &mode);
#ifndef _WIN32
    // A file we may not write stays as it is, as a plain fopen would leave
    // it, though the rename could replace it.
    if (kind == 1 && access(path, W_OK) != 0)
        return false;
#endif
    if (kind != 2) {
        OutFileCatchSignals();
        // A name of our own beside the output: the process id and a counter,
        // created exclusively, so parallel runs never share one.
        static unsigned long counter = 0;
        for (int tries = 0; tries < 100; tries++) {
            const std::string temp = out->path + ".tmp." + std::to_string(OutFileId()) + "." +
                                     std::to_string(counter++);
            const int slot = OutFileTake(temp);
            if (slot < 0)
                break;
            FILE *f = fopen(temp.c_str(), "wbx");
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
    out->f = fopen(path, "wb");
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
    if (ok && rename(out->temp.c_str(), out->path.c_str()) != 0) {
        *err = errno;
        ok = false;
    }
    if (!ok)
        remove(out->temp.c_str());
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
        remove(out->temp.c_str());
        OutFileRelease(out->temp);
        out->temp.clear();
    }
}
