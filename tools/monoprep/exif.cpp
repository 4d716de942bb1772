// The EXIF Orientation parser: the TIFF header, the first image directory
// and its Orientation entry, each bound checked before it is read.
#include "exif.h"

#include <cstring>

namespace {

enum {
    EXIF_SIGNATURE_SIZE = 6,  // "Exif\0\0"
    TIFF_HEADER_SIZE = 8,     // byte order, 42, first directory's offset
    IFD_ENTRY_SIZE = 12,      // tag, type, count, value or offset
    EXIF_TAG_ORIENTATION = 0x0112,
    TIFF_TYPE_SHORT = 3,
};

// The TIFF data after the signature, in their byte order. Every read is at
// an offset already checked to lie inside `size`.
struct Tiff {
    const uint8_t *p;
    size_t size;
    bool big;  // "MM": Motorola order
};

uint16_t TiffU16(const Tiff &t, size_t off)
{
    const uint8_t a = t.p[off], b = t.p[off + 1];
    return static_cast<uint16_t>(t.big ? (a << 8 | b) : (b << 8 | a));
}

uint32_t TiffU32(const Tiff &t, size_t off)
{
    const uint32_t hi = TiffU16(t, t.big ? off : off + 2);
    const uint32_t lo = TiffU16(t, t.big ? off + 2 : off);
    return hi << 16 | lo;
}

}  // namespace

bool ExifOrientation(const uint8_t *data, size_t size, int *orientation, std::string *why)
{
    *orientation = 1;
    if (size < EXIF_SIGNATURE_SIZE || memcmp(data, "Exif\0\0", EXIF_SIGNATURE_SIZE) != 0)
        return true;
    const Tiff t = {data + EXIF_SIGNATURE_SIZE, size - EXIF_SIGNATURE_SIZE, false};
    if (t.size < TIFF_HEADER_SIZE) {
        *why = "its EXIF block ends inside the TIFF header";
        return false;
    }
    Tiff tiff = t;
    if (memcmp(t.p, "II", 2) == 0) {
        tiff.big = false;
    } else if (memcmp(t.p, "MM", 2) == 0) {
        tiff.big = true;
    } else {
        *why = "its EXIF block has no TIFF byte order mark (II or MM)";
        return false;
    }
    if (TiffU16(tiff, 2) != 42) {
        *why = "its EXIF block's TIFF header is damaged (no 42 after the byte order)";
        return false;
    }
    // Offsets count from the TIFF header; all arithmetic below is in 64 bits
    // on values below 2^32, so none of it wraps.
    const uint64_t ifd = TiffU32(tiff, 4);
    if (ifd + 2 > tiff.size) {
        *why = "its EXIF block points to a first directory at " + std::to_string(ifd) +
               ", outside the block of " + std::to_string(tiff.size) + " bytes";
        return false;
    }
    const uint64_t count = TiffU16(tiff, static_cast<size_t>(ifd));
    if (ifd + 2 + count * IFD_ENTRY_SIZE > tiff.size) {
        *why = "its EXIF block's first directory has " + std::to_string(count) +
               " entries, which run past the end of the block";
        return false;
    }
    for (uint64_t i = 0; i < count; i++) {
        const size_t e = static_cast<size_t>(ifd + 2 + i * IFD_ENTRY_SIZE);
        if (TiffU16(tiff, e) != EXIF_TAG_ORIENTATION)
            continue;
        // A single SHORT sits in the first two bytes of the value field.
        if (TiffU16(tiff, e + 2) != TIFF_TYPE_SHORT || TiffU32(tiff, e + 4) != 1)
            return true;
        const int v = TiffU16(tiff, e + 8);
        if (v >= 1 && v <= 8)
            *orientation = v;
        return true;
    }
    return true;
}
