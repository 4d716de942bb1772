// A small driver of the picture pipeline for the quality script: reads a
// binary PPM (P6) or PAM (P7, RGB or RGB_ALPHA), writes the board as a PGM.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "prep/prep.h"
#include "xes/xes.h"

static bool ReadToken(FILE *f, std::string *tok)
{
    tok->clear();
    int c = fgetc(f);
    while (c != EOF) {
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

static bool ReadPicture(const char *path, PrepPicture *pic)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return false;
    std::string magic, t;
    ReadToken(f, &magic);
    int w = 0, h = 0, depth = 3;
    if (magic == "P6") {
        ReadToken(f, &t), w = atoi(t.c_str());
        ReadToken(f, &t), h = atoi(t.c_str());
        ReadToken(f, &t);  // maxval 255
    } else if (magic == "P7") {
        while (ReadToken(f, &t) && t != "ENDHDR") {
            std::string v;
            ReadToken(f, &v);
            if (t == "WIDTH") w = atoi(v.c_str());
            if (t == "HEIGHT") h = atoi(v.c_str());
            if (t == "DEPTH") depth = atoi(v.c_str());
        }
    } else {
        fclose(f);
        return false;
    }
    pic->width = w;
    pic->height = h;
    pic->rgba.assign(static_cast<size_t>(w) * h * 4, 255);
    std::string px(static_cast<size_t>(w) * h * depth, '\0');
    const bool ok = fread(&px[0], 1, px.size(), f) == px.size();
    fclose(f);
    for (size_t i = 0; i < static_cast<size_t>(w) * h; i++)
        for (int c = 0; c < depth; c++)
            pic->rgba[i * 4 + c] = static_cast<uint8_t>(px[i * depth + c]);
    return ok;
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: prepdrive in.ppm|in.pam out.pgm|out.bmp [fit|fill|stretch] [fs|atkinson|stucki|bayer|none] [key=value...]\n");
        return 2;
    }
    PrepPicture pic;
    if (!ReadPicture(argv[1], &pic)) {
        fprintf(stderr, "prepdrive: %s: cannot read\n", argv[1]);
        return 2;
    }
    PrepOptions opt;
    int repeat = 1;
    for (int i = 3; i < argc; i++) {
        std::string a = argv[i];
        const size_t eq = a.find('=');
        const std::string k = a.substr(0, eq), v = eq == std::string::npos ? "" : a.substr(eq + 1);
        if (PrepGeometryByName(a, &opt.geometry) || PrepDitherByName(a, &opt.dither))
            continue;
        if (k == "threshold") opt.threshold = atoi(v.c_str());
        else if (k == "brightness") opt.brightness = atoi(v.c_str());
        else if (k == "contrast") opt.contrast = atoi(v.c_str());
        else if (k == "gamma") opt.gamma = atoi(v.c_str());
        else if (k == "rotate") opt.rotate = atoi(v.c_str());
        else if (k == "orientation") pic.orientation = atoi(v.c_str());
        else if (k == "repeat") repeat = atoi(v.c_str());
        else if (a == "mirror") opt.mirror = true;
        else if (a == "invert") opt.invert = true;
        else if (a == "black") opt.background_black = true;
        else {
            fprintf(stderr, "prepdrive: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    std::vector<uint16_t> luma;
    std::vector<uint8_t> board(XES_WIDTH * XES_HEIGHT);
    double tl = 1e9, tr = 1e9;
    for (int r = 0; r < repeat; r++) {
        auto t0 = std::chrono::steady_clock::now();
        if (!PrepLayout(pic, opt, &luma)) {
            fprintf(stderr, "prepdrive: layout failed\n");
            return 2;
        }
        auto t1 = std::chrono::steady_clock::now();
        PrepRender(luma.data(), opt, board.data());
        auto t2 = std::chrono::steady_clock::now();
        tl = std::min(tl, std::chrono::duration<double, std::milli>(t1 - t0).count());
        tr = std::min(tr, std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
    if (repeat > 1)
        fprintf(stderr, "layout %.2f ms, render %.2f ms (best of %d)\n", tl, tr, repeat);
    FILE *out = fopen(argv[2], "wb");
    if (!out)
        return 3;
    const std::string name = argv[2];
    if (name.size() > 4 && name.substr(name.size() - 4) == ".bmp") {
        const std::vector<uint8_t> bmp = PrepBoardBMP(board.data());
        fwrite(bmp.data(), 1, bmp.size(), out);
    } else {
        fprintf(out, "P5\n%d %d\n255\n", XES_WIDTH, XES_HEIGHT);
        for (uint8_t &b : board)
            b = b ? 255 : 0;
        fwrite(board.data(), 1, board.size(), out);
    }
    return fclose(out) == 0 ? 0 : 3;
}
