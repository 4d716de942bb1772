// Output files replaced whole: the bytes go to a temporary file in the same
// folder, which is renamed over the output, so a reader sees the old file or
// the new one and never a part of either.
#pragma once

#include <cstdio>
#include <string>

// How the temporary files' names begin: each is this and eight letters or
// digits, in the output's folder (".mh3k0q9zxa").
constexpr const char OUTFILE_TEMP_PREFIX[] = ".mh";

struct OutFile {
    FILE *f = nullptr;  // where to write
    std::string path;   // the output's name
    std::string temp;   // the temporary file, empty when writing straight to path
};

// Opens `path` for writing in binary mode. When it is absent or a regular
// file, `f` is a new temporary file beside it; when it is anything else (a
// symbolic link, a FIFO, a device), or the folder takes no new file, `f` is
// `path` itself, opened and truncated as a plain fopen would. Until the
// commit, SIGINT, SIGTERM, SIGHUP and SIGXFSZ remove the temporary file
// before they end the program. Returns false with errno set when nothing
// could be opened; `out` then holds no open file.
bool OutFileOpen(const char *path, OutFile *out);

// Flushes and closes the file, checking both, and renames the temporary
// file over the output with the old file's permission bits. Returns true on
// success; else false with the system error in *err and the temporary file
// removed, the old output as it was.
bool OutFileCommit(OutFile *out, int *err);

// Closes the file and removes the temporary one, leaving the output as it was.
void OutFileAbandon(OutFile *out);

// Writes the `n` bytes of `data` to `path` whole, as OutFileOpen, fwrite and
// OutFileCommit do. Returns true on success; else false with the system
// error in *err and the old output as it was.
bool OutFileWriteAll(const char *path, const void *data, size_t n, int *err);
