// Decoding: a picture file to the pipeline's plain picture (8-bit sRGB RGBA,
// straight alpha, the EXIF orientation), whatever its format.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "prep/prep.h"
#include "sniff.h"

enum {
    DECODE_DEFAULT_MAX_PIXELS = 100000000,  // 100 megapixels
};

// What the caller asks of a decoder. `max_pixels` refuses a picture whose
// declared width x height is larger, before anything is allocated for it.
// `options` tells the size the board needs (geometry, rotation), so that a
// decoder that can decode at a reduced scale (JPEG) picks the smallest scale
// that still gives at least that many pixels; NULL decodes at full size.
struct DecodeRequest {
    int64_t max_pixels = DECODE_DEFAULT_MAX_PIXELS;
    const PrepOptions *options = nullptr;
};

// Reasons every decoder may give, written once here.
extern const char *const DECODE_ENDED;      // "the file ends before the picture does"
extern const char *const DECODE_NO_MEMORY;  // "out of memory"

// Each decoder reads the whole picture from `f` (positioned at its first
// byte) into *pic. On failure it returns false with the reason in plain
// words in *why ("the file ends inside the pixel data") and *pic empty; the
// caller adds the file's name. None of them closes `f`.
bool DecodePNG(FILE *f, const DecodeRequest &req, PrepPicture *pic, std::string *why);
bool DecodeJPEG(FILE *f, const DecodeRequest &req, PrepPicture *pic, std::string *why);
bool DecodeGIF(FILE *f, const DecodeRequest &req, PrepPicture *pic, std::string *why);
bool DecodeWebP(FILE *f, const DecodeRequest &req, PrepPicture *pic, std::string *why);
bool DecodePNM(FILE *f, const DecodeRequest &req, PrepPicture *pic, std::string *why);
bool DecodeBMP(FILE *f, const DecodeRequest &req, PrepPicture *pic, std::string *why);

// Tells the format of the stream `f` (at its first byte, seekable) by
// content and decodes it with that format's decoder; DecodeFile's work
// once the file is open. Does not close `f`.
bool DecodeStream(FILE *f, const DecodeRequest &req, PrepPicture *pic, std::string *why);

// Opens `path` ("-" for standard input; a pipe is read into memory first),
// tells its format by content (Sniff) and decodes it. On failure returns
// false with *why the reason in plain words (the caller names the file),
// e.g. "the file is empty", or SniffRefusal's for a format it does not read.
bool DecodeFile(const std::string &path, const DecodeRequest &req, PrepPicture *pic,
                std::string *why);

// The reason for refusing a `width` x `height` picture under `req`, or ""
// when it may be decoded: a size of 0, or more pixels than the limit.
std::string DecodeCheckSize(int64_t width, int64_t height, const DecodeRequest &req);

// The bytes from `f`'s position to its end (a file or a memory stream: a
// pipe is read into memory first), the position kept; -1 when unknown.
int64_t DecodeBytesLeft(FILE *f);
