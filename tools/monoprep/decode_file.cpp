// Decoding a file: open it (a pipe or standard input is read into memory
// first, as the decoders seek), tell its format by content, hand it to the
// format's decoder.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "decode.h"

namespace {

enum {
    DECODE_MAX_PIPED = 1 << 30,  // bytes read from a pipe into memory at most
};

// Opens `path` ("-": standard input) as a stream the decoders can seek in:
// the file itself, or a memory stream over `*copy` holding all of a pipe
// whose first bytes announce a format monoprep reads.
FILE *DecodeOpen(const std::string &path, std::vector<uint8_t> *copy, std::string *why)
{
    FILE *f = path == "-" ? fdopen(dup(STDIN_FILENO), "rb") : fopen(path.c_str(), "rb");
    if (f == nullptr) {
        *why = std::string("cannot open it: ") + strerror(errno);
        return nullptr;
    }
    if (fseek(f, 0, SEEK_CUR) == 0)
        return f;
    // The first bytes tell whether it is a picture at all: anything else is
    // refused before the rest is read (an endless or huge stream costs
    // nothing then).
    uint8_t block[65536];
    size_t n = fread(block, 1, SNIFF_HEAD_BYTES, f);
    const SniffFormat format = Sniff(block, n);
    if (n > 0 && !SniffMonoprepReads(format)) {
        fclose(f);
        *why = SniffRefusal(format);
        return nullptr;
    }
    // A block past the limit is not stored: the copy never holds more.
    bool over = false, no_memory = false;
    try {
        copy->insert(copy->end(), block, block + n);
        while (!over && (n = fread(block, 1, sizeof block, f)) > 0) {
            over = copy->size() + n > DECODE_MAX_PIPED;
            if (!over)
                copy->insert(copy->end(), block, block + n);
        }
    } catch (const std::bad_alloc &) {
        no_memory = true;
    }
    const bool failed = ferror(f) != 0;
    const int err = errno;
    fclose(f);
    if (no_memory || over) {
        *copy = std::vector<uint8_t>();
        *why = no_memory ? DECODE_NO_MEMORY : "more than 1 GiB through a pipe: give the file's name instead";
        return nullptr;
    }
    if (failed) {
        *why = std::string("cannot read it: ") + strerror(err);
        return nullptr;
    }
    if (copy->empty()) {
        *why = "the file is empty";
        return nullptr;
    }
    f = fmemopen(copy->data(), copy->size(), "rb");
    if (f == nullptr)
        *why = std::string("cannot read it: ") + strerror(errno);
    return f;
}

}  // namespace

bool DecodeStream(FILE *f, const DecodeRequest &req, PrepPicture *pic, std::string *why)
{
    *pic = PrepPicture();
    unsigned char head[SNIFF_HEAD_BYTES];
    const size_t n = fread(head, 1, sizeof head, f);
    bool ok = false;
    if (ferror(f)) {
        *why = std::string("cannot read it: ") + strerror(errno);
    } else if (n == 0) {
        *why = "the file is empty";
    } else if (fseek(f, 0, SEEK_SET) != 0) {
        *why = std::string("cannot read it from the start again: ") + strerror(errno);
    } else {
        const SniffFormat format = Sniff(head, n);
        switch (format) {
        case SNIFF_PNG: ok = DecodePNG(f, req, pic, why); break;
        case SNIFF_JPEG: ok = DecodeJPEG(f, req, pic, why); break;
        case SNIFF_GIF: ok = DecodeGIF(f, req, pic, why); break;
        case SNIFF_WEBP: ok = DecodeWebP(f, req, pic, why); break;
        case SNIFF_BMP: ok = DecodeBMP(f, req, pic, why); break;
        case SNIFF_PNM: ok = DecodePNM(f, req, pic, why); break;
        case SNIFF_TIFF:
        case SNIFF_UNKNOWN: *why = SniffRefusal(format); break;
        }
        if (!ok && ferror(f))
            *why = std::string("cannot read it: ") + strerror(errno);
    }
    if (!ok)
        *pic = PrepPicture();
    return ok;
}

bool DecodeFile(const std::string &path, const DecodeRequest &req, PrepPicture *pic,
                std::string *why)
{
    *pic = PrepPicture();
    std::vector<uint8_t> copy;
    FILE *f = DecodeOpen(path, &copy, why);
    if (f == nullptr)
        return false;
    const bool ok = DecodeStream(f, req, pic, why);
    fclose(f);
    return ok;
}
