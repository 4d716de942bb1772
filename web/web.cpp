// The page's WebAssembly entry point: holds one decoded picture, its layout on
// the board and the board's pixels, and hands the page image.xes and the BMP.
#include <emscripten.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "prep/prep.h"
#include "prep/shrink.h"
#include "tools/monoprep/bounds.h"
#include "xes/xes.h"

// One picture at a time, kept at full size so that a change of geometry or
// rotation shrinks and lays it out again, and a change of tone only renders
// the kept luminances again. A PNG is shrunk before its layout as monoprep's
// PNG decoder shrinks it, so that both give the same bytes; the shrunk copy
// is kept for its block size.
static PrepPicture webpicture;
static bool webpng = false;
static PrepPicture webshrunk;
static int webshrunk_k = 1;  // 1: no shrunk copy
static PrepOptions webopt;
static std::vector<uint16_t> webluma;
static uint8_t webboard[XES_WIDTH * XES_HEIGHT];
static bool webready = false;
static bool webreduced = false;  // PrepLayout's word for PrepRender
static std::vector<char> webtext;
static std::vector<uint8_t> webbmp;

// Whether `n` bytes can be had now. The page's memory may fail to grow for a
// very large picture: a null or 0 result the page can report, where a
// failing std::vector would abort.
static bool WebCanHave(size_t n) {
    void *probe = malloc(n);
    if (!probe)
        return false;
    free(probe);
    return true;
}

// A file's bytes, held for WebCheck alone.
static uint8_t *webfile = nullptr;
static std::string webwhy;

extern "C" {

// Room for a file of `n` bytes, which the page fills and hands to WebCheck;
// null when the memory cannot be had.
EMSCRIPTEN_KEEPALIVE uint8_t *WebFileRoom(double n) {
    free(webfile);
    webfile = n >= 0 && n < 4294967296.0 ? static_cast<uint8_t *>(malloc(size_t(n) + 1)) : nullptr;
    return webfile;
}

// The reason for refusing the file in WebFileRoom's room, `n` bytes, before
// the browser decodes it, as monoprep's decoders would refuse it: its
// declared size against `limit` pixels and its length, a JPEG's scans; ""
// when it may be decoded. Frees the room.
EMSCRIPTEN_KEEPALIVE const char *WebCheck(double n, double limit) {
    webwhy = webfile ? BoundsCheckFile(webfile, size_t(n), int64_t(limit)) : "";
    free(webfile);
    webfile = nullptr;
    return webwhy.c_str();
}

// Room for a picture of `width` x `height` RGBA pixels, which the page fills
// (straight alpha, rows top first, upright); `png` is 1 when the file is a
// PNG by its signature. Drops the previous picture and its layout. Null for
// a size below 1 or above `limit` pixels, or when the memory cannot be had.
EMSCRIPTEN_KEEPALIVE uint8_t *WebPicture(int32_t width, int32_t height, double limit, int png) {
    webpicture = PrepPicture();
    webpng = png != 0;
    webshrunk = PrepPicture();
    webshrunk_k = 1;
    webluma.clear();
    webready = false;
    if (width < 1 || height < 1 || double(width) * double(height) > limit)
        return nullptr;
    size_t n = size_t(width) * size_t(height) * 4;
    if (!WebCanHave(n))
        return nullptr;
    std::vector<uint8_t> rgba(n);
    webpicture.width = width;
    webpicture.height = height;
    webpicture.orientation = 1;  // the browser has applied the EXIF orientation
    webpicture.rgba.swap(rgba);
    return webpicture.rgba.data();
}

// Lays the picture out on the board: "fit", "fill" or "stretch", the
// background (1 black), the rotation in degrees clockwise and the mirror.
// A PNG is first shrunk by monoprep's rule for these options (the browser
// has applied any orientation, so the picture counts as upright). 0 for an
// unknown name or value, without a picture, or when memory runs out.
EMSCRIPTEN_KEEPALIVE int WebLayout(const char *geometry, int black, int rotate, int mirror) {
    webready = false;
    if (!PrepGeometryByName(geometry, &webopt.geometry))
        return 0;
    if (rotate != 0 && rotate != 90 && rotate != 180 && rotate != 270)
        return 0;
    webopt.background_black = black != 0;
    webopt.rotate = rotate;
    webopt.mirror = mirror != 0;
    if (webpicture.rgba.empty())
        return 0;
    const int k = webpng ? PrepShrinkFactorFor(webpicture.width, webpicture.height, webopt) : 1;
    if (k > 1 && k != webshrunk_k) {
        webshrunk = PrepPicture();
        webshrunk_k = 1;
        const size_t w = size_t(webpicture.width + k - 1) / size_t(k);
        const size_t h = size_t(webpicture.height + k - 1) / size_t(k);
        if (!WebCanHave(w * h * 4 + w * 4 * sizeof(uint64_t)) || !PrepShrink(webpicture, k, &webshrunk))
            return 0;
        webshrunk_k = k;
    }
    if (!PrepLayout(k > 1 ? webshrunk : webpicture, webopt, &webluma, &webreduced))
        return 0;
    webready = true;
    return 1;
}

// Renders the laid-out picture with these tone and dithering options (the
// method by the command line's name; a threshold of -1 follows the local ink
// and paper) into the board's 576 x 455 bytes, 0 black and 1 white, and
// returns them; the page reads them until the next call. Null for an unknown
// method or without a layout.
EMSCRIPTEN_KEEPALIVE const uint8_t *WebRender(const char *dither, int threshold, int brightness,
                                              int contrast, int gamma, int normalize, int invert) {
    if (!webready || !PrepDitherByName(dither, &webopt.dither))
        return nullptr;
    webopt.threshold = threshold;
    webopt.brightness = brightness;
    webopt.contrast = contrast;
    webopt.gamma = gamma;
    webopt.normalize = normalize != 0;
    webopt.invert = invert != 0;
    PrepRender(webluma.data(), webopt, webboard, webreduced);
    return webboard;
}

// image.xes for the last rendered board, as monohex writes it for the board's
// BMP; its length through WebLength. Valid until the next call.
EMSCRIPTEN_KEEPALIVE const char *WebXES(void) {
    webtext.resize(XES_MAX_TEXT);
    webtext.resize(FormatXES(webtext.data(), webboard, XES_PIXELS, false));
    return webtext.data();
}

// The board's BMP for the last rendered board; its length through
// WebBMPLength. Valid until the next call.
EMSCRIPTEN_KEEPALIVE const uint8_t *WebBMP(void) {
    webbmp = PrepBoardBMP(webboard);
    return webbmp.data();
}

EMSCRIPTEN_KEEPALIVE int32_t WebXESLength(void) { return int32_t(webtext.size()); }
EMSCRIPTEN_KEEPALIVE int32_t WebBMPLength(void) { return int32_t(webbmp.size()); }

}  // extern "C"
