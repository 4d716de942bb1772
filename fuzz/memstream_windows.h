// Memory streams for the replay on Windows, whose C library has no
// fmemopen: the harnesses' streams become temporary files. Read streams
// hold a copy of the bytes; a write stream hands what was written back to
// its buffer when it is closed. Force-included into the harnesses there.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

struct MemStreamBuffer {
    FILE *f;
    void *buf;
    size_t size;
};

inline MemStreamBuffer memstreams[4];

inline FILE *fmemopen(void *buf, size_t size, const char *mode)
{
    // A new name in %TMP%, created exclusively; deleted when closed.
    FILE *f = nullptr;
    for (int tries = 0; tries < 100 && f == nullptr; tries++) {
        wchar_t *name = _wtempnam(nullptr, L"mem");
        if (name == nullptr)
            return nullptr;
        const int fd = _wopen(name, _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_TEMPORARY,
                              _S_IREAD | _S_IWRITE);
        free(name);
        if (fd < 0 && errno != EEXIST)
            return nullptr;
        if (fd >= 0 && (f = _wfdopen(fd, L"w+b")) == nullptr) {
            _close(fd);
            return nullptr;
        }
    }
    if (f == nullptr)
        return nullptr;
    if (mode[0] == 'r') {
        if (size > 0 && fwrite(buf, 1, size, f) != size) {
            fclose(f);
            return nullptr;
        }
        rewind(f);
        return f;
    }
    for (MemStreamBuffer &m : memstreams)
        if (m.f == nullptr) {
            m = {f, buf, size};
            return f;
        }
    fclose(f);
    return nullptr;
}

// fclose, first copying a write stream's bytes to its buffer. More bytes
// than the buffer holds is a harness failure, as the fixed buffer is meant
// to be large enough.
inline int MemStreamClose(FILE *f)
{
    for (MemStreamBuffer &m : memstreams) {
        if (m.f != f || f == nullptr)
            continue;
        m.f = nullptr;
        fflush(f);
        const long n = ftell(f);
        if (n < 0 || static_cast<size_t>(n) > m.size) {
            fprintf(stderr, "memory stream: %ld bytes for a buffer of %zu\n", n, m.size);
            abort();
        }
        rewind(f);
        if (fread(m.buf, 1, static_cast<size_t>(n), f) != static_cast<size_t>(n))
            abort();
    }
    return fclose(f);
}

#define fclose MemStreamClose
