// Output files replaced whole, through a temporary file and a rename, with
// the temporary file removed when a signal ends the program while writing.
// Every call on the file system goes through port/.
#include "outfile.h"

#include <atomic>
#include <cstdint>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "port/port.h"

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

extern "C" void OutFileOnSignal(int sig)
{
    for (OutSlot &s : outslots)
        if (s.used.load() != 0)
            PortRemoveInHandler(s.name);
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
    size_t n = 0;
    const int *signals = PortEndSignals(&n);
    for (size_t i = 0; i < n; i++) {
        const int sig = signals[i];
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

// The `n`th temporary name for `path`: in its folder, OUTFILE_TEMP_PREFIX
// and eight letters or digits from the process id and `n`, so it is as short
// as the folder allows whatever the output's own name (a name of 250 bytes
// plus a suffix would pass the 255 bytes a folder entry may hold).
std::string OutFileTempName(const std::string &path, unsigned long n)
{
    const size_t cut = PortLastSeparator(path);
    const std::string dir = cut == std::string::npos ? "" : path.substr(0, cut + 1);
    // Mixed (splitmix64's finaliser) so that the names of one run, and of
    // runs with nearby ids, differ in every place, not only the last.
    uint64_t x = (static_cast<uint64_t>(PortProcessId()) << 32) ^ n;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9u;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebu;
    x ^= x >> 31;
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string name = dir + OUTFILE_TEMP_PREFIX;
    for (int i = 0; i < 8; i++, x /= 36)
        name += digits[x % 36];
    return name;
}

}  // namespace

bool OutFileOpen(const char *path, OutFile *out)
{
    *out = OutFile{};
    out->path = path;
    unsigned mode = 0;
    const PortFileKind kind = PortKind(path, &mode);
    // A file we may not write stays as it is, as a plain fopen would leave
    // it, though the rename could replace it.
    if (kind == PORT_FILE_REGULAR && !PortWritable(path))
        return false;
    if (kind != PORT_FILE_OTHER) {
        OutFileCatchSignals();
        // A name of our own beside the output, created exclusively, so
        // parallel runs never share one.
        static unsigned long counter = 0;
        for (int tries = 0; tries < 100; tries++) {
            const std::string temp = OutFileTempName(out->path, counter++);
            const int slot = OutFileTake(temp);
            if (slot < 0)
                break;
            FILE *f = PortCreate(temp.c_str());
            if (f != nullptr) {
                if (kind == PORT_FILE_REGULAR)
                    PortSetMode(temp.c_str(), mode);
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
    out->f = PortOpen(path, "wb");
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
    if (ok && PortRename(out->temp.c_str(), out->path.c_str()) != 0) {
        *err = errno;
        ok = false;
    }
    if (!ok)
        PortRemove(out->temp.c_str());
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
        PortRemove(out->temp.c_str());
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
