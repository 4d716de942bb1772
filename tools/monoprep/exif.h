// The EXIF Orientation tag of a JPEG picture, read from its APP1 block by a
// small parser that checks every offset against the block's bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Reads the Orientation (tag 0x0112 of the first image directory) from
// `data`, the `size` bytes of an APP1 block after its length field. A block
// that is not EXIF (no "Exif\0\0" at its start, e.g. XMP) or holds no valid
// Orientation gives 1 (upright) and true; so does a value outside 1..8.
// False, with the reason in *why, when the block says it is EXIF but its
// header or its first directory lie outside the block: then the picture's
// orientation is unknown, and the JPEG decoder shows the picture as stored
// (1) with *why as a warning. Never reads outside data[0..size-1].
bool ExifOrientation(const uint8_t *data, size_t size, int *orientation, std::string *why);
