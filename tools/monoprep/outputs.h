// The outputs: the board's pixels as the board's BMP, as image.xes text or
// as a PNG preview, each written whole or not at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "preview.h"

enum OutputKind {
    OUTPUT_BMP,
    OUTPUT_XES,
    OUTPUT_PNG,
};

// The kind an output's name asks for by its extension (".bmp", ".xes",
// ".png", in any case); false for any other name.
bool OutputKindOfPath(const std::string &path, OutputKind *kind);

// The kind a name gives ("bmp", "xes", "png"); false for any other.
bool OutputKindByName(const std::string &name, OutputKind *kind);

// The extension of a kind, without the dot.
const char *OutputKindName(OutputKind kind);

// The file's bytes for `board` (XES_WIDTH * XES_HEIGHT bytes, 0 black, 1
// white, rows top first). The PNG is the board's preview (tools/preview,
// the one xes2png writes): 1-bit grey, each pixel a `scale` x `scale` block
// (1 to PREVIEW_MAX_SCALE). False with *why only when the PNG cannot be
// encoded.
bool OutputBytes(OutputKind kind, const uint8_t *board, int scale, std::vector<uint8_t> *bytes,
                 std::string *why);

// Writes `bytes` to `path` through a temporary file beside it, renamed into
// place once every byte is written and the file closed; a device or FIFO is
// written directly. False with the system's reason in *why; a regular file
// already there is then left as it was.
bool OutputWrite(const std::string &path, const std::vector<uint8_t> &bytes, std::string *why);

// Writes `bytes` to standard output, in binary mode, after what stdout
// already holds. False with the system's reason in *why.
bool OutputWriteStdout(const std::vector<uint8_t> &bytes, std::string *why);
