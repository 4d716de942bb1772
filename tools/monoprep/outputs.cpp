// The outputs: the BMP from the pipeline's writer, the XES text from the
// converter's writer, the PNG from the preview writer, and the replacing
// write of each.
#include "outputs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "io/console.h"
#include "io/outfile.h"
#include "port/port.h"
#include "prep/prep.h"
#include "preview.h"
#include "xes/xes.h"

namespace {

const struct {
    const char *name;
    OutputKind kind;
} output_kinds[] = {{"bmp", OUTPUT_BMP}, {"xes", OUTPUT_XES}, {"png", OUTPUT_PNG}};

// The board (a byte a pixel) as the preview writer's 1-bit rows, 8 pixels
// a byte, bit 7 leftmost, a 1 white: the bytes of the board's memory.
std::vector<uint8_t> OutputBoardBits(const uint8_t *board)
{
    std::vector<uint8_t> bits(XES_BYTES, 0);
    for (size_t i = 0; i < XES_PIXELS; i++)
        if (board[i])
            bits[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return bits;
}

// Whether `a` and `b` are the same letters in either case, ASCII only: an
// extension is compared as the C locale would.
bool OutputSameASCII(const std::string &a, const char *b)
{
    size_t i = 0;
    for (; i < a.size() && b[i] != 0; i++) {
        const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return i == a.size() && b[i] == 0;
}

}  // namespace

bool OutputKindOfPath(const std::string &path, OutputKind *kind)
{
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    const std::string ext = path.substr(dot + 1);
    for (const auto &k : output_kinds)
        if (OutputSameASCII(ext, k.name)) {
            *kind = k.kind;
            return true;
        }
    return false;
}

bool OutputKindByName(const std::string &name, OutputKind *kind)
{
    for (const auto &k : output_kinds)
        if (name == k.name) {
            *kind = k.kind;
            return true;
        }
    return false;
}

const char *OutputKindName(OutputKind kind)
{
    for (const auto &k : output_kinds)
        if (k.kind == kind)
            return k.name;
    return "";
}

bool OutputBytes(OutputKind kind, const uint8_t *board, int scale, std::vector<uint8_t> *bytes,
                 std::string *why)
{
    switch (kind) {
    case OUTPUT_BMP:
        *bytes = PrepBoardBMP(board);
        return true;
    case OUTPUT_XES: {
        // The board's bytes are the pixels monohex reads from the board's
        // BMP (index 0 black, 1 white), so the text is the one it writes.
        std::vector<char> text(XES_MAX_TEXT);
        const size_t n = FormatXES(text.data(), board, XES_PIXELS, false);
        bytes->assign(text.begin(), text.begin() + static_cast<ptrdiff_t>(n));
        return true;
    }
    case OUTPUT_PNG:
        return PreviewPNG(OutputBoardBits(board).data(), XES_WIDTH, XES_HEIGHT, scale, bytes, why);
    }
    return false;
}

bool OutputWrite(const std::string &path, const std::vector<uint8_t> &bytes, std::string *why)
{
    int err = 0;
    if (!OutFileWriteAll(path.c_str(), bytes.data(), bytes.size(), &err)) {
        *why = strerror(err);
        return false;
    }
    return true;
}

bool OutputWriteStdout(const std::vector<uint8_t> &bytes, std::string *why)
{
    // Straight to the descriptor, past stdio, so that a failure keeps its
    // reason; whatever stdout held goes first.
    ConsoleFlushStdout();
    const int err = PortWriteStdout(bytes.data(), bytes.size());
    if (err != 0) {
        *why = strerror(err);
        return false;
    }
    return true;
}
