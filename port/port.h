// The platform, alone: opening, creating, renaming and removing files by UTF-8
// names, file kinds, 64-bit seeks, aligned buffers, signals, UTF-8 arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// fopen for a path in UTF-8. On Windows the name goes to _wfopen as UTF-16,
// so names outside the ANSI code page open; elsewhere this is fopen. NULL
// with errno set when the file cannot be opened.
FILE *PortOpen(const char *path, const char *mode);

// Seeks `f` to `offset` (SEEK_SET, SEEK_CUR or SEEK_END) with a 64-bit
// offset on every platform (fseeko; _fseeki64 on Windows, where off_t has
// 32 bits). Returns 0 on success, else -1 with errno set.
int PortSeek(FILE *f, int64_t offset, int whence);

// What lies at a path.
enum PortFileKind {
    PORT_FILE_ABSENT,   // nothing of that name
    PORT_FILE_REGULAR,  // a regular file
    PORT_FILE_OTHER,    // a folder, a symbolic link, a FIFO, a device; or it cannot be told
};

// What is at `path`, a symbolic link (on Windows a reparse point) taken as
// itself. A regular file's permission bits go to *mode (on Windows 0444 for
// a read-only file, else 0666); *mode is 0 for anything else.
PortFileKind PortKind(const char *path, unsigned *mode);

// Whether `path` names a folder (a symbolic link to one counts, as the
// folder it leads to). False with errno set (ENOENT when nothing is there,
// ENOTDIR when something else is) when it does not.
bool PortIsFolder(const char *path);

// Whether the stream is a terminal (on Windows a console).
bool PortIsTerminal(FILE *f);

// Whether this process may write the file at `path`; false with errno set
// when it may not.
bool PortWritable(const char *path);

// Gives the file at `path` the permission bits `mode` (Windows keeps no
// such bits; there it does nothing). 0, or -1 with errno set.
int PortSetMode(const char *path, unsigned mode);

// A new file of that name, created exclusively, opened for binary writing;
// NULL with errno set (EEXIST when something of that name exists).
FILE *PortCreate(const char *path);

// rename and remove for UTF-8 names. PortRename replaces an existing file
// on Windows too, as POSIX rename does. 0, or -1 with errno set.
int PortRename(const char *from, const char *to);
int PortRemove(const char *path);

// PortRemove for a signal handler: the POSIX call it makes (unlink) is
// async-signal-safe; Windows runs handlers on a thread of their own.
void PortRemoveInHandler(const char *path);

// The process's id, for names no other process running picks.
long PortProcessId();

// What tells one regular file from every other on this machine (device and
// inode; on Windows the volume and file index), as text; "" for a name that
// is no regular file or cannot be looked at. `path` NULL asks it of
// standard input.
std::string PortFileKey(const char *path);

// Makes the folder `path`, one level, as mkdir does. 0, or -1 with errno set
// (EEXIST when something of that name is there, ENOENT when its parent is
// missing).
int PortMakeFolder(const char *path);

// The position of the last folder separator in `path` ('/'; on Windows '\'
// and a drive's ':' too), std::string::npos for none.
size_t PortLastSeparator(const std::string &path);

// Writes the `n` bytes of `data` to standard output's descriptor as they
// are (binary on Windows too), past stdio, retrying where a write is
// interrupted; the caller flushes stdout first. 0, or the errno of the
// failed write.
int PortWriteStdout(const void *data, size_t n);

// The signals that end a program unless it catches them and that a writer
// cleans up after: SIGINT and SIGTERM, and SIGHUP and SIGXFSZ where the
// platform has them. *n gets their count.
const int *PortEndSignals(size_t *n);

// `size` bytes aligned to `align` (a power of two, at least sizeof(void *)),
// or NULL when there is no memory. Release with PortAlignedFree only.
void *PortAlignedAlloc(size_t align, size_t size);
void PortAlignedFree(void *p);

// A write to a closed pipe fails with EPIPE instead of ending the program:
// SIGPIPE is ignored. Windows has no such signal; the write fails there.
void PortIgnoreBrokenPipe();

#ifdef _WIN32
// UTF-8 to UTF-16 and back. Unpaired surrogates, which Windows allows in
// names, travel as their three-byte forms, so every name comes back as it
// was; a byte that is no UTF-8 becomes U+FFFD.
std::wstring PortWide(const char *utf8);
std::string PortUTF8(const wchar_t *wide);

// For wmain: converts the arguments to UTF-8 and returns run(argc, argv).
int PortRunUTF8(int argc, wchar_t **wargv, int (*run)(int, char **));
#endif

// The program's entry point, handing `run` the arguments in UTF-8: Windows
// gives them to wmain in UTF-16.
#ifdef _WIN32
#define PORT_MAIN(run)                          \
    int wmain(int argc, wchar_t **argv)         \
    {                                           \
        return PortRunUTF8(argc, argv, run);    \
    }
#else
#define PORT_MAIN(run)                          \
    int main(int argc, char **argv)             \
    {                                           \
        return run(argc, argv);                 \
    }
#endif
