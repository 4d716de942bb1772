// Decoding a file: open it, tell its format by content, hand it to the
// format's decoder.
#include <cerrno>
#include <cstring>

#include "decode.h"

bool DecodeFile(const std::string &path, const DecodeRequest &req, PrepPicture *pic,
                std::string *why)
{
    *pic = PrepPicture();
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        *why = std::string("cannot open it: ") + strerror(errno);
        return false;
    }
    unsigned char head[16];
    const size_t n = fread(head, 1, sizeof head, f);
    bool ok = false;
    if (ferror(f)) {
        *why = std::string("cannot read it: ") + strerror(errno);
    } else if (n == 0) {
        *why = "the file is empty";
    } else if (fseek(f, 0, SEEK_SET) != 0) {
        *why = std::string("cannot read it from the start again: ") + strerror(errno);
    } else {
        switch (DecodeSniff(head, n)) {
        case DECODE_PNG: ok = DecodePNG(f, req, pic, why); break;
        case DECODE_JPEG: ok = DecodeJPEG(f, req, pic, why); break;
        case DECODE_GIF: ok = DecodeGIF(f, req, pic, why); break;
        case DECODE_WEBP: ok = DecodeWebP(f, req, pic, why); break;
        case DECODE_BMP: ok = DecodeBMP(f, req, pic, why); break;
        case DECODE_PNM: ok = DecodePNM(f, req, pic, why); break;
        case DECODE_UNKNOWN:
            *why = "not a picture in a format monoprep reads (PNG, JPEG, GIF, WebP, BMP, PNM)";
            break;
        }
        if (!ok && ferror(f))
            *why = std::string("cannot read it: ") + strerror(errno);
    }
    fclose(f);
    if (!ok)
        *pic = PrepPicture();
    return ok;
}
