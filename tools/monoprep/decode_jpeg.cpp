// The JPEG decoder, on libjpeg-turbo: baseline and progressive, grey, YCbCr,
// RGB, CMYK and YCCK, decoded at the smallest DCT scale that still gives the
// board every pixel it uses, with the EXIF Orientation of the APP1 block.
//
// libjpeg reports errors by longjmp back into DecodeJPEG: the objects that
// need destructors (the picture's vector, the strings) are made before the
// setjmp and only touched through plain calls after it.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include "decode.h"
#include "exif.h"
#include "prep/shrink.h"

namespace {

struct JPEGError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool ended;  // the file ended before the picture
};

void JPEGErrorExit(j_common_ptr cinfo)
{
    JPEGError *e = reinterpret_cast<JPEGError *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    longjmp(e->jump, 1);
}

// A picture that ends early is an error here, not a warning: libjpeg would
// fill the missing part with grey and carry on. Other warnings (stray bytes
// between markers and the like) leave a usable picture and are not shown.
void JPEGEmitMessage(j_common_ptr cinfo, int level)
{
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) {
        JPEGError *e = reinterpret_cast<JPEGError *>(cinfo->err);
        e->ended = true;
        longjmp(e->jump, 1);
    }
}

// The orientation from the first EXIF APP1 block; false when that block is
// damaged.
bool JPEGOrientation(j_decompress_ptr cinfo, int *orientation, std::string *why)
{
    *orientation = 1;
    for (jpeg_saved_marker_ptr m = cinfo->marker_list; m != nullptr; m = m->next) {
        if (m->marker != JPEG_APP0 + 1 || m->data_length < 6 ||
            std::string(reinterpret_cast<const char *>(m->data), 6) != std::string("Exif\0\0", 6))
            continue;
        return ExifOrientation(m->data, m->data_length, orientation, why);
    }
    return true;
}

// Picks the smallest scale n/8 at which the output is at least the size the
// board needs; full size when no options are given.
void JPEGChooseScale(j_decompress_ptr cinfo, const DecodeRequest &req, int orientation)
{
    cinfo->scale_num = 8;
    cinfo->scale_denom = 8;
    if (req.options == nullptr)
        return;
    int64_t need_w, need_h;
    PrepNeededSize(cinfo->image_width, cinfo->image_height, orientation, *req.options,
                   &need_w, &need_h);
    for (unsigned n = 1; n <= 8; n++) {
        cinfo->scale_num = n;
        jpeg_calc_output_dimensions(cinfo);
        if (cinfo->output_width >= need_w && cinfo->output_height >= need_h)
            return;
    }
}

// CMYK to RGB in place, 4 bytes a pixel. Adobe's files store the inks
// inverted (255 no ink), as do nearly all CMYK JPEGs; the rest store them
// plainly.
void JPEGCMYKRow(uint8_t *p, JDIMENSION width, bool inverted)
{
    for (JDIMENSION x = 0; x < width; x++, p += 4) {
        unsigned c = p[0], m = p[1], y = p[2], k = p[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        p[0] = static_cast<uint8_t>((c * k + 127) / 255);
        p[1] = static_cast<uint8_t>((m * k + 127) / 255);
        p[2] = static_cast<uint8_t>((y * k + 127) / 255);
        p[3] = 255;
    }
}

}  // namespace

bool DecodeJPEG(FILE *f, const DecodeRequest &req, PrepPicture *pic, std::string *why)
{
    jpeg_decompress_struct cinfo;
    JPEGError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JPEGErrorExit;
    err.mgr.emit_message = JPEGEmitMessage;
    err.message[0] = '\0';
    err.ended = false;
    std::string reason;
    int orientation = 1;
    bool ok = false;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        *pic = PrepPicture();
        *why = err.ended ? DECODE_ENDED
                         : std::string("the JPEG data are damaged (") + err.message + ")";
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);

    reason = DecodeCheckSize(cinfo.image_width, cinfo.image_height, req);
    if (reason.empty() && JPEGOrientation(&cinfo, &orientation, &reason)) {
        const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
        cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
        JPEGChooseScale(&cinfo, req, orientation);
        jpeg_start_decompress(&cinfo);
        const JDIMENSION w = cinfo.output_width, h = cinfo.output_height;
        const size_t stride = static_cast<size_t>(w) * 4;
        pic->rgba.resize(stride * h);
        uint8_t *base = pic->rgba.data();
        while (cinfo.output_scanline < h) {
            JSAMPROW rows[16];
            JDIMENSION n = 0;
            for (; n < 16 && cinfo.output_scanline + n < h; n++)
                rows[n] = base + stride * (cinfo.output_scanline + n);
            const JDIMENSION first = cinfo.output_scanline;
            const JDIMENSION got = jpeg_read_scanlines(&cinfo, rows, n);
            if (cmyk)
                for (JDIMENSION r = 0; r < got; r++)
                    JPEGCMYKRow(base + stride * (first + r), w, cinfo.saw_Adobe_marker);
        }
        jpeg_finish_decompress(&cinfo);
        pic->width = static_cast<int32_t>(w);
        pic->height = static_cast<int32_t>(h);
        pic->orientation = orientation;
        ok = true;
    }
    jpeg_destroy_decompress(&cinfo);
    if (!ok) {
        *pic = PrepPicture();
        *why = reason;
    }
    return ok;
}
