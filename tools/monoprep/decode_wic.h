// Decoding on Windows through the Windows Imaging Component: the system's own
// PNG, JPEG, GIF, TIFF and BMP decoders, and WebP where a codec is installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "decode.h"

// Decodes the first frame of the picture in data[0..size) into *pic, as the
// Linux decoders do: 8-bit RGBA with straight alpha, a GIF's first frame on
// its logical screen (transparent pixels all zero), a PNG shrunk by the same
// rule as DecodePNG, the EXIF Orientation of a JPEG (or a TIFF's own) read by
// the project's parser, never by WIC's. The size is checked with
// DecodeCheckSize before anything is allocated for the pixels. On failure
// returns false with *pic empty and the reason in plain words in *why, e.g.
// "WebP needs a WebP codec on this Windows (none installed)". Initialises COM
// for the call and releases everything it made on every path.
bool DecodeWICBytes(const uint8_t *data, size_t size, const DecodeRequest &req, PrepPicture *pic,
                    std::string *why);

// The same for the rest of the stream `f` (from its position on), read into
// memory first. Does not close `f`.
bool DecodeWIC(FILE *f, const DecodeRequest &req, PrepPicture *pic, std::string *why);

// DecodeFile for Windows: opens `path` (UTF-8; "-" is standard input, read in
// binary), tells the format by content and decodes it: BMP and PNM with the
// project's own readers, so their bytes match Linux, everything else through
// WIC (TIFF too, which monoprep refuses on Linux). A file whose first bytes
// announce no format is refused in DecodeFile's words (SniffRefusal).
// Failures as DecodeFile gives them; the caller names the file.
bool DecodeFileWIC(const std::string &path, const DecodeRequest &req, PrepPicture *pic,
                   std::string *why);
