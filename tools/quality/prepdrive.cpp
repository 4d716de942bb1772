// A small driver of the picture pipeline for the quality script: reads a
// binary PPM (P6) or PAM (P7, RGB or RGB_ALPHA), writes the board as a PGM.
// With "shrink", a large picture is first shrunk as monoprep's PNG decoder
// shrinks it.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "prep/prep.h"
#include "prep/shrink.h"
#include "xes/xes.h"

// Skips blanks and '#' comments, then gathers bytes up to the next blank or the end of the file.
// The one blank that ends the token is consumed too, so after a header's last token the file
// stands at the first pixel byte. False only when the file ends before a token starts, and then
// *tok is empty.
static bool ReadToken(FILE *f, std::string *tok)
{
    tok->clear();
    int c = fgetc(f);
    while (c != EOF) {
        // Stops on the newline itself, which the next turn of the outer loop skips as a blank. A
        // '#' further inside a token does not start a comment.
        if (c == '#')
            while (c != EOF && c != '\n')
                c = fgetc(f);
        else if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            c = fgetc(f);
        else
            break;
    }
    while (c != EOF && !(c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
        *tok += static_cast<char>(c);
        c = fgetc(f);
    }
    return !tok->empty();
}

// The whole of `s` as a decimal integer in lo..hi; false for anything else
// (empty, trailing characters, out of range).
static bool ParseInt(const std::string &s, long lo, long hi, int *out)
{
    if (s.empty())
        return false;
    // strtol reports overflow through errno but leaves it alone on success, so an old error has to
    // be cleared first.
    errno = 0;
    char *end = nullptr;
    const long v = strtol(s.c_str(), &end, 10);
    // `end` short of the string's end means trailing characters: "12x" stops at the x and is
    // refused.
    if (errno != 0 || end != s.c_str() + s.size() || v < lo || v > hi)
        return false;
    *out = static_cast<int>(v);
    return true;
}

// The P6 or P7 header's fields; false for any other header, a maxval other
// than 255, a depth other than 3 (RGB) or 4 (RGB_ALPHA), or a size of 0 or
// of more than INT32_MAX bytes of RGBA.
static bool ReadHeader(FILE *f, int *w, int *h, int *depth)
{
    std::string magic, t, v;
    ReadToken(f, &magic);
    // 0 stands for a missing MAXVAL: a P7 header without one fails the last check, as does one
    // without WIDTH or HEIGHT. A missing DEPTH counts as 3.
    int maxval = 0;
    *w = *h = 0;
    *depth = 3;
    if (magic == "P6") {
        if (!(ReadToken(f, &t) && ParseInt(t, 1, INT_MAX, w) && ReadToken(f, &t) && ParseInt(t, 1, INT_MAX, h) &&
              ReadToken(f, &t) && ParseInt(t, 1, 65535, &maxval)))
            return false;
    } else if (magic == "P7") {
        bool ok = true;
        // P7 fields come as name and value pairs in any order, and a name not known here has its
        // value read and dropped. At the end of the file ReadToken leaves `t` empty, so a header
        // without ENDHDR is refused below.
        while (ok && ReadToken(f, &t) && t != "ENDHDR") {
            ok = ReadToken(f, &v);
            if (t == "WIDTH")
                ok = ok && ParseInt(v, 1, INT_MAX, w);
            else if (t == "HEIGHT")
                ok = ok && ParseInt(v, 1, INT_MAX, h);
            else if (t == "DEPTH")
                ok = ok && ParseInt(v, 1, 4, depth);
            else if (t == "MAXVAL")
                ok = ok && ParseInt(v, 1, 65535, &maxval);
        }
        if (!ok || t != "ENDHDR")
            return false;
    } else {
        return false;
    }
    // The product is taken in 64 bits, as two int sides can overflow 32. The limit is 536870911
    // pixels: 23170 x 23170 passes, 23171 x 23171 does not.
    return maxval == 255 && (*depth == 3 || *depth == 4) && *w > 0 && *h > 0 &&
           static_cast<int64_t>(*w) * *h <= INT32_MAX / 4;
}

// Fills *pic with RGBA, four bytes a pixel. False when the file does not open, its header is
// refused or its pixels are cut short; bytes after the last pixel are ignored.
static bool ReadPicture(const char *path, PrepPicture *pic)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return false;
    int w = 0, h = 0, depth = 3;
    if (!ReadHeader(f, &w, &h, &depth)) {
        fclose(f);
        return false;
    }
    pic->width = w;
    pic->height = h;
    // Filled with 255 so that a picture of depth 3 comes out opaque: the loop below never writes
    // its alpha bytes.
    pic->rgba.assign(static_cast<size_t>(w) * h * 4, 255);
    std::string px(static_cast<size_t>(w) * h * depth, '\0');
    const bool ok = fread(&px[0], 1, px.size(), f) == px.size();
    fclose(f);
    // With depth 3, pixel 2 takes file bytes 6 to 8 into rgba 8 to 10, and rgba 11 stays 255.
    for (size_t i = 0; i < static_cast<size_t>(w) * h; i++)
        for (int c = 0; c < depth; c++)
            pic->rgba[i * 4 + c] = static_cast<uint8_t>(px[i * depth + c]);
    return ok;
}

// Exits with 2 for bad arguments, an unreadable picture or a failed step of the pipeline, and with
// 3 when the output cannot be opened or closed.
int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: prepdrive in.ppm|in.pam out.pgm|out.bmp [fit|fill|stretch] [auto|dbs|fs|atkinson|stucki|bayer|none] [shrink] [key=value...]\n");
        return 2;
    }
    PrepPicture pic;
    if (!ReadPicture(argv[1], &pic)) {
        fprintf(stderr, "prepdrive: %s: cannot read\n", argv[1]);
        return 2;
    }
    PrepOptions opt;
    int repeat = 1;
    bool shrink = false;
    // key=value options: the field each sets and its range, as monoprep takes it.
    struct Number {
        const char *key;
        int *field;
        long lo, hi;
    } numbers[] = {
        {"threshold", &opt.threshold, 0, 255},
        {"brightness", &opt.brightness, -100, 100},
        {"contrast", &opt.contrast, -100, 100},
        {"gamma", &opt.gamma, 10, 1000},  // hundredths
        {"rotate", &opt.rotate, 0, 270},
        {"orientation", &pic.orientation, INT_MIN, INT_MAX},  // outside 1..8 counts as 1
        {"repeat", &repeat, 1, 1000000},
        {"threads", &opt.threads, 0, 64},
    };
    for (int i = 3; i < argc; i++) {
        const std::string a = argv[i];
        const size_t eq = a.find('=');
        // Without a '=' the key is the whole argument and the value empty. "gamma" alone then ends
        // as an unknown option, while "gamma=" is refused by ParseInt.
        const std::string k = a.substr(0, eq), v = eq == std::string::npos ? "" : a.substr(eq + 1);
        if (PrepGeometryByName(a, &opt.geometry) || PrepDitherByName(a, &opt.dither))
            continue;
        const Number *n = nullptr;
        for (const Number &c : numbers)
            if (eq != std::string::npos && k == c.key)
                n = &c;
        if (n != nullptr) {
            if (!ParseInt(v, n->lo, n->hi, n->field)) {
                fprintf(stderr, "prepdrive: %s: not a whole number in %ld..%ld\n", argv[i], n->lo, n->hi);
                return 2;
            }
        } else if (a == "shrink") {
            shrink = true;
        } else if (a == "mirror") {
            opt.mirror = true;
        } else if (a == "normalize") {
            opt.normalize = true;
        } else if (a == "invert") {
            opt.invert = true;
        } else if (a == "black") {
            opt.background_black = true;
        } else {
            fprintf(stderr, "prepdrive: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    // Waits until all options are parsed, since the size needed depends on them and on the
    // orientation, which may stand after "shrink".
    if (shrink) {
        int64_t need_w, need_h;
        PrepNeededSize(pic.width, pic.height, pic.orientation, opt, &need_w, &need_h);
        PrepPicture small;
        if (!PrepShrink(pic, PrepShrinkFactor(pic.width, pic.height, need_w, need_h), &small)) {
            fprintf(stderr, "prepdrive: out of memory\n");
            return 2;
        }
        pic = std::move(small);
    }
    std::vector<uint16_t> luma;
    bool reduced = false;
    std::vector<uint8_t> board(static_cast<size_t>(XES_WIDTH) * XES_HEIGHT);
    std::vector<double> tl, tr;
    // Each run overwrites the same board, so the last one is written out. Layout and render are
    // timed apart.
    for (int r = 0; r < repeat; r++) {
        auto t0 = std::chrono::steady_clock::now();
        if (!PrepLayout(pic, opt, &luma, &reduced)) {
            fprintf(stderr, "prepdrive: layout failed\n");
            return 2;
        }
        auto t1 = std::chrono::steady_clock::now();
        PrepRender(luma.data(), opt, board.data(), reduced);
        auto t2 = std::chrono::steady_clock::now();
        tl.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        tr.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    if (repeat > 1) {
        std::sort(tl.begin(), tl.end());
        std::sort(tr.begin(), tr.end());
        // An even count averages the two middle times: of 4 runs, those at 1 and 2; of 5 runs, the
        // one at 2 is taken. The two lists are sorted separately, so the best layout and best
        // render may come from different runs.
        const size_t mid = tl.size() / 2;
        const double ml = tl.size() % 2 ? tl[mid] : (tl[mid - 1] + tl[mid]) / 2;
        const double mr = tr.size() % 2 ? tr[mid] : (tr[mid - 1] + tr[mid]) / 2;
        fprintf(stderr, "layout %.2f ms, render %.2f ms (median of %d; best %.2f, %.2f)\n", ml, mr, repeat,
                tl[0], tr[0]);
    }
    // Opened only now, so a run that fails earlier leaves an existing output file as it was.
    FILE *out = fopen(argv[2], "wb");
    if (!out)
        return 3;
    const std::string name = argv[2];
    // The match is on lower case and needs a name before the suffix; any other name gets a PGM.
    if (name.size() > 4 && name.substr(name.size() - 4) == ".bmp") {
        const std::vector<uint8_t> bmp = PrepBoardBMP(board.data());
        fwrite(bmp.data(), 1, bmp.size(), out);
    } else {
        fprintf(out, "P5\n%d %d\n255\n", XES_WIDTH, XES_HEIGHT);
        for (uint8_t &b : board)
            b = b ? 255 : 0;
        // One byte a pixel, as the P5 header announces, with every nonzero board value turned into
        // 255 above.
        fwrite(board.data(), 1, board.size(), out);
    }
    return fclose(out) == 0 ? 0 : 3;
}
