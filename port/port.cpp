// The platform layer: POSIX and the C library on Linux, the Windows C runtime
// and API (wide names, 64-bit seeks, _aligned_malloc, MoveFileExW) under _WIN32.
#include "port.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <process.h>
#include <string>
#include <sys/stat.h>
#include <vector>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

#ifdef _WIN32

// Decodes UTF-8 by hand into UTF-16, the form the wide Windows calls take. Malformed input never
// fails: each bad sequence becomes one U+FFFD and decoding goes on, so two different malformed
// names can give the same wide name. The encoded surrogates D800 to DFFF are not rejected, which
// lets a lone surrogate written by PortUTF8 come back unchanged.
std::wstring PortWide(const char *utf8)
{
    std::wstring w;
    const unsigned char *s = reinterpret_cast<const unsigned char *>(utf8);
    while (*s != 0) {
        const unsigned c = *s;
        // The sequence's length and the bits its lead byte carries.
        const int n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3
                    : (c & 0xF8) == 0xF0 ? 4 : 0;
        uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
        int i = 1;
        // The terminating zero is no continuation byte, so a sequence cut short by the end of the
        // string stops here and nothing past the end is read.
        for (; i < n && (s[i] & 0xC0) == 0x80; i++)
            cp = (cp << 6) | (s[i] & 0x3F);
        // Overlong forms and values past U+10FFFF are no UTF-8.
        const uint32_t least = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
        if (n == 0 || i < n || (n > 1 && cp < least) || cp > 0x10FFFF) {
            w.push_back(static_cast<wchar_t>(0xFFFD));
            // Skips the lead byte and the continuation bytes already taken, but not the byte that
            // broke the sequence, which may start a character of its own.
            s += i > 1 ? i : 1;
            continue;
        }
        if (cp >= 0x10000) {
            // A code point past U+FFFF takes two units: U+1F600 less 0x10000 is 0xF600, whose
            // upper ten bits 0x3D give D83D and whose lower ten 0x200 give DE00.
            w.push_back(static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10)));
            w.push_back(static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            w.push_back(static_cast<wchar_t>(cp));
        }
        s += n;
    }
    return w;
}

// The inverse of PortWide. A surrogate pair is joined into one code point of four bytes; a
// surrogate without its partner is written as three bytes like any other unit, so that a file name
// holding one still survives the round trip.
std::string PortUTF8(const wchar_t *wide)
{
    std::string s;
    for (const wchar_t *p = wide; *p != 0; p++) {
        uint32_t cp = static_cast<uint16_t>(*p);
        // Looking at p[1] is in bounds even on the last unit, as it is then the terminating zero,
        // which is no low surrogate.
        if (cp >= 0xD800 && cp < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint16_t>(p[1]) - 0xDC00);
            p++;
        }
        if (cp < 0x80) {
            s.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return s;
}

// Turns the wide arguments into a UTF-8 argv and hands it to run, whose result it returns. It is
// meant to be called once: the vectors are static and a second call would append to them.
int PortRunUTF8(int argc, wchar_t **wargv, int (*run)(int, char **))
{
    // Kept to the end of the run, as the C runtime keeps argv.
    static std::vector<std::string> args;
    static std::vector<char *> argv;
    for (int i = 0; i < argc; i++)
        args.push_back(PortUTF8(wargv[i]));
    // The pointers are taken only once args is complete, since a push_back that regrows the vector
    // can move the strings and leave earlier pointers dangling.
    for (std::string &a : args)
        argv.push_back(&a[0]);
    // Standard C promises that argv[argc] is null.
    argv.push_back(nullptr);
    return run(argc, argv.data());
}

FILE *PortOpen(const char *path, const char *mode)
{
    return _wfopen(PortWide(path).c_str(), PortWide(mode).c_str());
}

// Uses the 64-bit seek because long, which plain fseek takes, has 32 bits on Windows.
int PortSeek(FILE *f, int64_t offset, int whence)
{
    return _fseeki64(f, offset, whence) == 0 ? 0 : -1;
}

PortFileKind PortKind(const char *path, unsigned *mode)
{
    // A folder, a device or a link (a reparse point) is no regular file.
    const DWORD a = GetFileAttributesW(PortWide(path).c_str());
    *mode = 0;
    if (a == INVALID_FILE_ATTRIBUTES) {
        const DWORD e = GetLastError();
        // Only a name known to be missing counts as absent. After any other error OutFileOpen
        // makes no temporary file and opens the path itself.
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? PORT_FILE_ABSENT
                                                                      : PORT_FILE_OTHER;
    }
    if ((a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        return PORT_FILE_OTHER;
    *mode = (a & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
    return PORT_FILE_REGULAR;
}

bool PortIsFolder(const char *path)
{
    const DWORD a = GetFileAttributesW(PortWide(path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
        const DWORD e = GetLastError();
        // The Windows API reports through GetLastError, so errno is set by hand for callers that
        // read it as they do on POSIX.
        errno = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
        return false;
    }
    if ((a & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

bool PortIsTerminal(FILE *f)
{
    return _isatty(_fileno(f)) != 0;
}

// Only the read-only attribute is tested. A missing file passes, and other refusals show up when
// the file is opened.
bool PortWritable(const char *path)
{
    const DWORD a = GetFileAttributesW(PortWide(path).c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY) != 0) {
        errno = EACCES;
        return false;
    }
    return true;
}

int PortSetMode(const char *, unsigned)
{
    return 0;
}

FILE *PortCreate(const char *path)
{
    // The C runtime's fopen knows no "x".
    const int fd = _wopen(PortWide(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                          _S_IREAD | _S_IWRITE);
    // errno stays as _wopen left it: on EEXIST OutFileOpen tries another name, on any other error
    // it gives up on a temporary file.
    if (fd < 0)
        return nullptr;
    FILE *f = _wfdopen(fd, L"wb");
    if (f == nullptr)
        _close(fd);
    return f;
}

// Replaces an existing target, which the C runtime's own rename refuses to do on Windows. Failures
// are mapped to errno, which OutFileCommit passes on.
int PortRename(const char *from, const char *to)
{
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
}

int PortRemove(const char *path)
{
    return _wremove(PortWide(path).c_str());
}

void PortRemoveInHandler(const char *path)
{
    // The handler runs on a thread of its own, where the conversion's
    // allocation is safe.
    _wremove(PortWide(path).c_str());
}

long PortProcessId()
{
    return static_cast<long>(_getpid());
}

// A key that is equal for two names of one file, hard links included: volume serial number and
// file index. A null path means standard input; an empty result means that there is no key, as for
// a pipe or a folder.
std::string PortFileKey(const char *path)
{
    HANDLE h = path == nullptr ? GetStdHandle(STD_INPUT_HANDLE)
                               : CreateFileW(PortWide(path).c_str(), 0,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE || h == nullptr)
        return "";
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
                    (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    // Only a handle opened here is closed; the standard input handle belongs to the process.
    if (path != nullptr)
        CloseHandle(h);
    if (!ok)
        return "";
    return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(info.nFileIndexHigh) + ":" +
           std::to_string(info.nFileIndexLow);
}

int PortMakeFolder(const char *path)
{
    return _wmkdir(PortWide(path).c_str());
}

size_t PortLastSeparator(const std::string &path)
{
    // The colon counts too: for "C:out.bmp" the result is 1, so OutFileTempName keeps "C:" as the
    // folder part.
    return path.find_last_of("/\\:");
}

// Writes to the descriptor, past stdout's own buffer, so text still buffered there must be flushed
// first to keep its place. Returns 0 or an errno value, not -1.
int PortWriteStdout(const void *data, size_t n)
{
    _setmode(_fileno(stdout), _O_BINARY);  // no CR before each LF of a BMP or PNG
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        const unsigned want = static_cast<unsigned>(n < (1u << 20) ? n : (1u << 20));
        const int w = _write(_fileno(stdout), p, want);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return w < 0 ? errno : EIO;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

const int *PortEndSignals(size_t *n)
{
    static const int signals[] = {SIGINT, SIGTERM};
    *n = sizeof signals / sizeof signals[0];
    return signals;
}

void *PortAlignedAlloc(size_t align, size_t size)
{
    // _aligned_malloc takes the size first, and its memory must go back through _aligned_free,
    // hence PortAlignedFree.
    return _aligned_malloc(size, align);
}

void PortAlignedFree(void *p)
{
    _aligned_free(p);
}

// Windows has no SIGPIPE; a closed pipe is just a failed write.
void PortIgnoreBrokenPipe() {}

#else

FILE *PortOpen(const char *path, const char *mode)
{
    return fopen(path, mode);
}

int PortSeek(FILE *f, int64_t offset, int whence)
{
    // off_t has 64 bits on the 64-bit targets; a larger offset fails as
    // the system would.
    const off_t o = static_cast<off_t>(offset);
    if (static_cast<int64_t>(o) != offset) {
        errno = EOVERFLOW;
        return -1;
    }
    return fseeko(f, o, whence) == 0 ? 0 : -1;
}

PortFileKind PortKind(const char *path, unsigned *mode)
{
    struct stat st;
    *mode = 0;
    // lstat does not follow a symbolic link, so a link is PORT_FILE_OTHER and OutFileOpen writes
    // through it, where a rename would replace the link itself.
    if (lstat(path, &st) != 0)
        return errno == ENOENT ? PORT_FILE_ABSENT : PORT_FILE_OTHER;
    if (!S_ISREG(st.st_mode))
        return PORT_FILE_OTHER;
    *mode = static_cast<unsigned>(st.st_mode & 07777);
    return PORT_FILE_REGULAR;
}

bool PortIsFolder(const char *path)
{
    struct stat st;
    // Here stat does follow links, so a link to a folder is a folder. On failure errno is the one
    // stat set.
    if (stat(path, &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

bool PortIsTerminal(FILE *f)
{
    return isatty(fileno(f)) != 0;
}

bool PortWritable(const char *path)
{
    return access(path, W_OK) == 0;
}

int PortSetMode(const char *path, unsigned mode)
{
    // Unlike the mode given at creation, chmod is not narrowed by the umask, so the temporary file
    // gets exactly the old output's bits and carries them through the rename.
    return chmod(path, static_cast<mode_t>(mode));
}

FILE *PortCreate(const char *path)
{
    // The "x" makes creation exclusive: an existing file fails with EEXIST instead of being
    // truncated.
    return fopen(path, "wbx");
}

int PortRename(const char *from, const char *to)
{
    // Replaces the target in one step, but only within one file system, which is why the temporary
    // file lies in the output's folder.
    return rename(from, to);
}

int PortRemove(const char *path)
{
    return remove(path);
}

void PortRemoveInHandler(const char *path)
{
    unlink(path);  // async-signal-safe, unlike remove()
}

long PortProcessId()
{
    return static_cast<long>(getpid());
}

std::string PortFileKey(const char *path)
{
    struct stat st;
    const int got = path == nullptr ? fstat(STDIN_FILENO, &st) : stat(path, &st);
    if (got != 0 || !S_ISREG(st.st_mode))
        return "";
    return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(st.st_ino));
}

int PortMakeFolder(const char *path)
{
    return mkdir(path, 0777);
}

size_t PortLastSeparator(const std::string &path)
{
    return path.rfind('/');
}

int PortWriteStdout(const void *data, size_t n)
{
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        // At most 1 MiB goes out per call: 2500000 bytes take two full pieces and one of 402848,
        // more if a write is cut short.
        const size_t want = n < (1u << 20) ? n : (1u << 20);
        const ssize_t w = write(STDOUT_FILENO, p, want);
        if (w < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes is turned into EIO, as retrying it could loop forever.
        if (w <= 0)
            return w < 0 ? errno : EIO;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

const int *PortEndSignals(size_t *n)
{
    // Static, so the pointer stays valid after the return. OutFileCatchSignals installs its
    // handler for these.
    static const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};
    *n = sizeof signals / sizeof signals[0];
    return signals;
}

void *PortAlignedAlloc(size_t align, size_t size)
{
    // aligned_alloc wants a size that is a multiple of the alignment.
    const size_t rounded = (size + align - 1) / align * align;
    // With align 64, a size of 100 rounds up to 128. A size near SIZE_MAX wraps to a small number,
    // which the comparison catches, so the caller gets null and not a block that is too small.
    return rounded < size ? nullptr : aligned_alloc(align, rounded);
}

void PortAlignedFree(void *p)
{
    free(p);
}

void PortIgnoreBrokenPipe()
{
    // With the signal ignored, writing to a closed pipe fails with EPIPE, which
    // ConsoleReportStdout passes over in silence.
    signal(SIGPIPE, SIG_IGN);
}

#endif
