// The GIF decoder, on giflib: the first frame, interlaced or not, placed on
// the logical screen with its transparent colour; the rest of the screen is
// transparent.
#include <gif_lib.h>

#include <algorithm>
#include <vector>

#include "decode.h"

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

// Puts row `r` of the frame (its colour indices in `line`) on the screen in
// *pic; the parts outside the screen and the transparent colour are left.
void GIFPutRow(const GifImageDesc &d, const ColorMapObject *map, int transparent,
               const GifPixelType *line, int64_t r, PrepPicture *pic)
{
    const int64_t sw = pic->width, y = d.Top + r;
    if (y < 0 || y >= pic->height)
        return;
    uint8_t *row = pic->rgba.data() + y * sw * 4;
    const int64_t x0 = std::max<int64_t>(d.Left, 0), x1 = std::min<int64_t>(d.Left + d.Width, sw);
    for (int64_t x = x0; x < x1; x++) {
        const int i = line[static_cast<size_t>(x - d.Left)];
        uint8_t *px = row + x * 4;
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

// Decodes the first frame of an open file into *pic.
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
    pic->width = static_cast<int32_t>(sw);
    pic->height = static_cast<int32_t>(sh);
    pic->rgba.assign(static_cast<size_t>(sw * sh * 4), 0);
    std::vector<GifPixelType> line(static_cast<size_t>(d.Width));
    // Interlaced rows come in four passes: every 8th from 0, every 8th from
    // 4, every 4th from 2, every 2nd from 1.
    static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
    const int passes = d.Interlace ? 4 : 1;
    for (int p = 0; p < passes; p++) {
        const int first = d.Interlace ? start[p] : 0, by = d.Interlace ? step[p] : 1;
        for (int64_t r = first; r < d.Height; r += by) {
            if (DGifGetLine(gif, line.data(), d.Width) == GIF_ERROR) {
                *why = GIFReason(gif->Error);
                return false;
            }
            GIFPutRow(d, map, transparent, line.data(), r, pic);
        }
    }
    pic->orientation = 1;
    return true;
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
