// The GIF decoder, on giflib: the first frame, interlaced or not, placed on
// the logical screen with its transparent colour; the rest of the screen is
// transparent, and a large screen around a small frame is given shrunk.
#include <gif_lib.h>

#include <algorithm>
#include <new>
#include <vector>

#include "decode.h"
#include "prep/shrink.h"

namespace {

int GIFRead(GifFileType *gif, GifByteType *buf, int n)
{
    return static_cast<int>(fread(buf, 1, static_cast<size_t>(n), static_cast<FILE *>(gif->UserData)));
}

std::string GIFReason(int code)
{
    if (code == D_GIF_ERR_READ_FAILED || code == D_GIF_ERR_EOF_TOO_SOON)
        return DECODE_ENDED;
    if (code == D_GIF_ERR_NOT_ENOUGH_MEM)
        return DECODE_NO_MEMORY;
    const char *s = GifErrorString(code);
    return std::string("the GIF data are damaged (") + (s != nullptr ? s : "unknown error") + ")";
}

// Reads one extension with its sub-blocks; a graphics control block sets
// *transparent, the transparent colour of the frame after it.
bool GIFReadExtension(GifFileType *gif, int *transparent, std::string *why)
{
    int code = 0;
    GifByteType *ext = nullptr;
    if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) {
        *why = GIFReason(gif->Error);
        return false;
    }
    GraphicsControlBlock gcb;
    if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr &&
        DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK)
        *transparent = gcb.TransparentColor;
    while (ext != nullptr) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) {
            *why = GIFReason(gif->Error);
            return false;
        }
    }
    return true;
}

// Reads records up to the first frame's image descriptor, which it reads
// too, with the transparent colour that the extensions before it give.
bool GIFFindFrame(GifFileType *gif, int *transparent, std::string *why)
{
    *transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
            *why = GIFReason(gif->Error);
            return false;
        }
        if (type == TERMINATE_RECORD_TYPE) {
            *why = "the GIF file holds no picture";
            return false;
        }
        if (type == EXTENSION_RECORD_TYPE && !GIFReadExtension(gif, transparent, why))
            return false;
        if (type == IMAGE_DESC_RECORD_TYPE)
            break;
    }
    if (DGifGetImageDesc(gif) == GIF_ERROR) {
        *why = GIFReason(gif->Error);
        return false;
    }
    return true;
}

// The logical screen's size for the frame just read, both checked against
// the request. A screen of no size (some writers leave it 0) takes the
// frame's.
bool GIFScreenSize(const GifFileType *gif, const DecodeRequest &req, int64_t *sw, int64_t *sh,
                   std::string *why)
{
    const GifImageDesc &d = gif->Image;
    *sw = gif->SWidth;
    *sh = gif->SHeight;
    if (*sw <= 0 || *sh <= 0) {
        *sw = static_cast<int64_t>(d.Left) + d.Width;
        *sh = static_cast<int64_t>(d.Top) + d.Height;
    }
    *why = DecodeCheckSize(*sw, *sh, req);
    if (why->empty())
        *why = DecodeCheckSize(d.Width, d.Height, req);
    return why->empty();
}

// Puts row `r` of the frame (its colour indices in `line`) on the screen
// region of `width` x `height` pixels at (x0, y0) whose rows `out` holds
// (`out` is row y0); the parts outside the region and the transparent colour
// are left.
void GIFPutRow(const GifImageDesc &d, const ColorMapObject *map, int transparent,
               const GifPixelType *line, int64_t r, int64_t x0, int64_t y0, int64_t width,
               int64_t height, uint8_t *out)
{
    const int64_t y = d.Top + r - y0;
    if (y < 0 || y >= height)
        return;
    uint8_t *row = out + y * width * 4;
    const int64_t a = std::max<int64_t>(d.Left, x0), b = std::min<int64_t>(d.Left + d.Width, x0 + width);
    for (int64_t x = a; x < b; x++) {
        const int i = line[static_cast<size_t>(x - d.Left)];
        uint8_t *px = row + (x - x0) * 4;
        if (i == transparent)
            continue;
        if (i < map->ColorCount) {
            px[0] = map->Colors[i].Red;
            px[1] = map->Colors[i].Green;
            px[2] = map->Colors[i].Blue;
        } else {
            px[0] = px[1] = px[2] = 0;  // outside the table: black
        }
        px[3] = 255;
    }
}

// Reads the frame's rows in the order they are stored and hands each to
// put(row number, indices). Interlaced rows come in four passes: every 8th
// from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
template <typename Put>
bool GIFReadRows(GifFileType *gif, std::vector<GifPixelType> *line, Put put, std::string *why)
{
    const GifImageDesc &d = gif->Image;
    static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    const int passes = d.Interlace ? 4 : 1;
    for (int p = 0; p < passes; p++) {
        const int first = d.Interlace ? start[p] : 0, by = d.Interlace ? step[p] : 1;
        for (int64_t r = first; r < d.Height; r += by) {
            if (DGifGetLine(gif, line->data(), d.Width) == GIF_ERROR) {
                *why = GIFReason(gif->Error);
                return false;
            }
            put(r, line->data());
        }
    }
    return true;
}

// A screen of up to this many pixels (16 MB as RGBA) is allocated before
// the frame's data are read, as it always was.
const int64_t GIF_SMALL_SCREEN = int64_t{1} << 22;
// A larger screen is laid out whole only when the frame covers at least a
// quarter of it; else the transparent screen around the frame is given
// shrunk (prep/shrink.h) to the size the board needs.
const int64_t GIF_SCREEN_PER_FRAME = 4;

// The screen of a large GIF, once every row of its frame is in `rows`: whole
// as a small one's is when the frame justifies it; else shrunk by k x k
// blocks, the same bytes as PrepShrink of the whole screen, though only the
// blocks the frame touches are summed (the others are transparent, 0 0 0 0);
// refused when even that would hold far more pixels than the frame.
bool GIFLargeScreen(const GifImageDesc &d, const ColorMapObject *map, int transparent,
                    const std::vector<std::vector<GifPixelType>> &rows, int64_t sw, int64_t sh,
                    const DecodeRequest &req, PrepPicture *pic, std::string *why)
{
    const int64_t frame = static_cast<int64_t>(d.Width) * d.Height;
    if (sw * sh <= GIF_SCREEN_PER_FRAME * frame) {
        pic->rgba.assign(static_cast<size_t>(sw * sh * 4), 0);
        for (int64_t r = 0; r < d.Height; r++)
            GIFPutRow(d, map, transparent, rows[r].data(), r, 0, 0, sw, sh, pic->rgba.data());
        pic->width = static_cast<int32_t>(sw);
        pic->height = static_cast<int32_t>(sh);
        return true;
    }
    const int k = req.options == nullptr ? 1 : PrepShrinkFactorFor(sw, sh, *req.options);
    const int64_t ow = (sw + k - 1) / k, oh = (sh + k - 1) / k;
    if (ow * oh > GIF_SMALL_SCREEN) {
        *why = "the GIF's screen of " + std::to_string(sw) + " x " + std::to_string(sh) +
               " pixels is " + std::to_string(sw * sh / std::max<int64_t>(frame, 1)) +
               " times the size of its picture (" + std::to_string(d.Width) + " x " +
               std::to_string(d.Height) + "): the file cannot justify the screen";
        return false;
    }
    pic->width = static_cast<int32_t>(ow);
    pic->height = static_cast<int32_t>(oh);
    pic->rgba.assign(static_cast<size_t>(ow * oh * 4), 0);
    // The frame's part of the screen, widened to whole blocks.
    const int64_t x0 = std::max<int64_t>(d.Left, 0) / k * k, y0 = std::max<int64_t>(d.Top, 0) / k * k;
    const int64_t x1 = std::min<int64_t>((static_cast<int64_t>(d.Left) + d.Width + k - 1) / k * k, sw);
    const int64_t y1 = std::min<int64_t>((static_cast<int64_t>(d.Top) + d.Height + k - 1) / k * k, sh);
    if (x0 >= x1 || y0 >= y1)
        return true;  // the frame lies outside the screen
    PrepShrinker shrink;
    if (!shrink.Start(static_cast<int32_t>(x1 - x0), static_cast<int32_t>(y1 - y0), k)) {
        *why = DECODE_NO_MEMORY;
        return false;
    }
    std::vector<uint8_t> row(static_cast<size_t>(x1 - x0) * 4);
    for (int64_t y = y0; y < y1; y++) {
        std::fill(row.begin(), row.end(), 0);
        const int64_t r = y - d.Top;
        if (r >= 0 && r < d.Height)
            GIFPutRow(d, map, transparent, rows[r].data(), r, x0, y, x1 - x0, 1, row.data());
        shrink.AddRow(row.data());
    }
    const PrepPicture part = shrink.Finish();
    for (int32_t y = 0; y < part.height; y++)
        std::copy_n(part.rgba.data() + static_cast<size_t>(y) * part.width * 4,
                    static_cast<size_t>(part.width) * 4,
                    pic->rgba.data() + (static_cast<size_t>(y0 / k + y) * ow + x0 / k) * 4);
    return true;
}

// Decodes the first frame of an open file into *pic. A large screen is
// allocated only once the frame's rows are all read, each row as it arrives,
// so that a file costs what it holds, not what its screen declares.
bool GIFFirstFrame(GifFileType *gif, const DecodeRequest &req, PrepPicture *pic, std::string *why)
{
    int transparent = NO_TRANSPARENT_COLOR;
    int64_t sw = 0, sh = 0;
    if (!GIFFindFrame(gif, &transparent, why) || !GIFScreenSize(gif, req, &sw, &sh, why))
        return false;
    const GifImageDesc &d = gif->Image;
    const ColorMapObject *map = d.ColorMap != nullptr ? d.ColorMap : gif->SColorMap;
    if (map == nullptr) {
        *why = "the GIF file has no colour table";
        return false;
    }
    std::vector<GifPixelType> line(static_cast<size_t>(d.Width));
    pic->orientation = 1;
    if (sw * sh <= GIF_SMALL_SCREEN) {
        pic->width = static_cast<int32_t>(sw);
        pic->height = static_cast<int32_t>(sh);
        pic->rgba.assign(static_cast<size_t>(sw * sh * 4), 0);
        return GIFReadRows(gif, &line, [&](int64_t r, const GifPixelType *l) {
            GIFPutRow(d, map, transparent, l, r, 0, 0, sw, sh, pic->rgba.data());
        }, why);
    }
    std::vector<std::vector<GifPixelType>> rows(static_cast<size_t>(d.Height));
    if (!GIFReadRows(gif, &line, [&](int64_t r, const GifPixelType *l) {
            rows[static_cast<size_t>(r)].assign(l, l + d.Width);
        }, why))
        return false;
    return GIFLargeScreen(d, map, transparent, rows, sw, sh, req, pic, why);
}

}  // namespace

bool DecodeGIF(FILE *f, const DecodeRequest &req, PrepPicture *pic, std::string *why)
{
    int code = 0;
    GifFileType *gif = DGifOpen(f, GIFRead, &code);
    if (gif == nullptr) {
        *why = GIFReason(code);
        return false;
    }
    bool ok = false;
    try {
        ok = GIFFirstFrame(gif, req, pic, why);
    } catch (const std::bad_alloc &) {
        *why = DECODE_NO_MEMORY;
    }
    DGifCloseFile(gif, &code);
    if (!ok)
        *pic = PrepPicture();
    return ok;
}
