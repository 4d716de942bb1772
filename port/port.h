// What differs between the platforms the converter runs on: opening files by
// UTF-8 names, 64-bit seeks, aligned buffers, and UTF-8 arguments on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#ifdef _WIN32
#include <string>
#endif

// fopen for a path in UTF-8. On Windows the name goes to _wfopen as UTF-16,
// so names outside the ANSI code page open; elsewhere this is fopen. NULL
// with errno set when the file cannot be opened.
FILE *PortOpen(const char *path, const char *mode);

// Seeks `f` to `offset` (SEEK_SET, SEEK_CUR or SEEK_END) with a 64-bit
// offset on every platform (fseeko; _fseeki64 on Windows, where off_t has
// 32 bits). Returns 0 on success, else -1 with errno set.
int PortSeek(FILE *f, int64_t offset, int whence);

// The position of `f` as a 64-bit number, -1 on failure.
int64_t PortTell(FILE *f);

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
