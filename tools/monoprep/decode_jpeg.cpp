// The JPEG decoder, on libjpeg-turbo: baseline and progressive, grey, YCbCr,
// RGB, CMYK and YCCK, decoded at the smallest DCT scale that still gives the
// board every pixel it uses, with the EXIF Orientation of the APP1 block.
// Damaged data, a file too short for the size it declares and more than
// BOUNDS_MAX_SCANS scans are refused; a damaged EXIF block is a warning.
//
// libjpeg reports errors by longjmp back into DecodeJPEG: the objects that
// need destructors (the picture's vector, the strings) are made before the
// setjmp and only touched through plain calls after it.
#include <csetjmp>
#include <cstdio>
#include <new>

#include <jpeglib.h>
#include <jerror.h>

#include "bounds.h"
#include "decode.h"
#include "exif.h"
#include "prep/shrink.h"

namespace {

enum JPEGStop { JPEG_DAMAGED, JPEG_ENDED, JPEG_NO_MEMORY, JPEG_TOO_MANY_SCANS };

struct JPEGError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    JPEGStop stop;
    int64_t file_bytes;  // the file's length, -1 when unknown
};

[[noreturn]] void JPEGStopWith(j_common_ptr cinfo, JPEGStop stop)
{
    JPEGError *e = reinterpret_cast<JPEGError *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    e->stop = stop;
    longjmp(e->jump, 1);
}

void JPEGErrorExit(j_common_ptr cinfo)
{
    JPEGStopWith(cinfo, cinfo->err->msg_code == JERR_OUT_OF_MEMORY ? JPEG_NO_MEMORY : JPEG_DAMAGED);
}

// Every warning about the picture's data is an error here: libjpeg would
// fill what is missing or unreadable with grey and carry on. Data that stop
// early (a cut file, or a cut scan followed by a marker) are the file ending
// before the picture; other damage is named by libjpeg's message. Notes that
// leave the pixels whole (an unknown JFIF version or Adobe transform) and
// trace messages are not shown.
void JPEGEmitMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;
    switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
        JPEGStopWith(cinfo, JPEG_ENDED);
    case JWRN_JFIF_MAJOR:
    case JWRN_ADOBE_XFORM:
        return;
    default:
        JPEGStopWith(cinfo, JPEG_DAMAGED);
    }
}

// Called by libjpeg as it reads: stops a file of too many scans before they
// cost their time.
void JPEGProgress(j_common_ptr cinfo)
{
    if (cinfo->is_decompressor &&
        reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > BOUNDS_MAX_SCANS)
        JPEGStopWith(cinfo, JPEG_TOO_MANY_SCANS);
}

// The reason for refusing a picture whose declared size its file cannot
// hold, or "". Huffman coding gives every block of a scan at least one bit
// (the shortest code is one bit, and each block codes at least its DC
// difference or an EOB), and the first scan holds at least one component,
// which has at least one block in each MCU of the frame: a whole file has at
// least one bit per MCU. Arithmetic coding has no such least cost (a run of
// likely symbols costs almost nothing), so its files are not bound here.
std::string JPEGCheckLength(j_decompress_ptr cinfo, int64_t bytes)
{
    return BoundsJPEG(cinfo->image_width, cinfo->image_height, 8 * cinfo->max_h_samp_factor,
                      8 * cinfo->max_v_samp_factor, cinfo->arith_code != 0, bytes);
}

// The orientation from the first EXIF APP1 block. A damaged block leaves
// the orientation unknown: 1 is taken, and *warning says why.
int JPEGOrientation(j_decompress_ptr cinfo, std::string *warning)
{
    for (jpeg_saved_marker_ptr m = cinfo->marker_list; m != nullptr; m = m->next) {
        if (m->marker != JPEG_APP0 + 1 || m->data_length < 6 ||
            std::string(reinterpret_cast<const char *>(m->data), 6) != std::string("Exif\0\0", 6))
            continue;
        int orientation = 1;
        std::string why;
        if (!ExifOrientation(m->data, m->data_length, &orientation, &why))
            *warning = why + ": its orientation is not known, so it is shown as stored";
        return orientation;
    }
    return 1;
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
    jpeg_progress_mgr progress;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JPEGErrorExit;
    err.mgr.emit_message = JPEGEmitMessage;
    err.message[0] = '\0';
    err.stop = JPEG_DAMAGED;
    progress.progress_monitor = JPEGProgress;
    std::string reason, warning;
    int orientation = 1;
    bool cmyk = false;
    bool ok = false;
    err.file_bytes = DecodeBytesLeft(f);
    *pic = PrepPicture();
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        *pic = PrepPicture();
        switch (err.stop) {
        case JPEG_ENDED: *why = DECODE_ENDED; break;
        case JPEG_NO_MEMORY: *why = DECODE_NO_MEMORY; break;
        case JPEG_TOO_MANY_SCANS:
            *why = "the JPEG file has more than " + std::to_string(BOUNDS_MAX_SCANS) +
                   " scans, more than any picture needs: refused";
            break;
        case JPEG_DAMAGED:
            *why = std::string("the JPEG data are damaged (") + err.message + ")";
            break;
        }
        return false;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.progress = &progress;
    jpeg_stdio_src(&cinfo, f);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);

    reason = DecodeCheckSize(cinfo.image_width, cinfo.image_height, req);
    if (reason.empty())
        reason = JPEGCheckLength(&cinfo, err.file_bytes);
    if (reason.empty()) {
        orientation = JPEGOrientation(&cinfo, &warning);
        cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
        cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
        JPEGChooseScale(&cinfo, req, orientation);
        jpeg_calc_output_dimensions(&cinfo);
        const JDIMENSION w = cinfo.output_width, h = cinfo.output_height;
        const size_t stride = static_cast<size_t>(w) * 4;
        // Made before the coefficients of a progressive picture, the larger
        // block, are: either failing is out of memory.
        try {
            pic->rgba.resize(stride * h);
            if (!warning.empty())
                pic->warnings.push_back(warning);
        } catch (const std::bad_alloc &) {
            reason = DECODE_NO_MEMORY;
        }
    }
    if (reason.empty()) {
        jpeg_start_decompress(&cinfo);
        const JDIMENSION w = cinfo.output_width, h = cinfo.output_height;
        const size_t stride = static_cast<size_t>(w) * 4;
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
