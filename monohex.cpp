// monohex: converts a monochrome BMP picture into image.xes, the XES memory
// image of a 576 x 455 one-bit frame buffer.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bmp/bmp.h"
#include "io/console.h"
#include "io/outfile.h"
#include "port/port.h"
#include "xes/xes.h"

// Success is 1, not 0, as the tool has always reported it.
enum {
    EXIT_USAGE = 1,
    EXIT_DONE = 1,
    EXIT_LOADER = BMP_STOP_STATUS,  // LoadBMP's stop exits with it
    EXIT_OUTPUT = 3,
};

static const char *const XES_NAME = "image.xes";

static int Usage()
{
    printf("Converts monochrome formatted bitmap .bmp formatted\n");
    printf("files to XESS .xsa format memory hex files\n\n");
    printf("monohex [-i] <image.bmp>\n\n");
    printf("  -i   Invert colors.\n\n");
    printf("Output file is named image.xes\n\n");
    return EXIT_USAGE;
}

// 299 R + 587 G + 114 B of a colour-table entry (blue, green, red, reserved).
static int Luma(const unsigned char *rgbquad)
{
    return 299 * rgbquad[2] + 587 * rgbquad[1] + 114 * rgbquad[0];
}

// What the board will make of a picture that loaded: the warnings for a
// size other than the board's, pixel values that are no bits, and a palette
// that puts white first.
static void WarnPicture(const unsigned char *buffer, int32_t width, int32_t height, bool invert)
{
    char text[256];
    if (width != XES_WIDTH || height != XES_HEIGHT) {
        snprintf(text, sizeof text,
                 "the picture is %d x %d pixels; the board shows %d x %d, so its rows will not line up",
                 width, height, XES_WIDTH, XES_HEIGHT);
        ConsoleWarn(text);
    }
    // The pixels that reach image.xes; a loaded picture's count is at least 0.
    const int64_t pixels = static_cast<int64_t>(width) * height;
    const int64_t n = pixels < int64_t{XES_PIXELS} ? pixels : int64_t{XES_PIXELS};
    int most = 0;
    for (int64_t i = 0; i < n; i++)
        most = buffer[i] > most ? buffer[i] : most;
    if (most > 1) {
        snprintf(text, sizeof text,
                 "pixel values above 1 (up to %d): image.xes gets fields of more than two hex digits",
                 most);
        ConsoleWarn(text);
    }
    const unsigned char *c0 = bmpalette.rgbquad[0], *c1 = bmpalette.rgbquad[1];
    if (bmih.biBitCount == 1 && !invert && bmpalette.entries == 2 && Luma(c1) < Luma(c0)) {
        snprintf(text, sizeof text,
                 "palette colour 1 (#%02x%02x%02x) is darker than colour 0 (#%02x%02x%02x), "
                 "so the board will show this picture inverted; -i puts it right",
                 c1[2], c1[1], c1[0], c0[2], c0[1], c0[0]);
        ConsoleWarn(text);
    }
}

static int Run(int argc, char **argv)
{
    // A closed pipe on stdout is a failed write to report, not the end of
    // the run: the conversion and its status stay those of any other run.
    PortIgnoreBrokenPipe();
    ConsoleSetProgram("monohex");
    ConsoleCheckStdoutAtExit();
    printf("\n");
    printf("Bitmap to XESS XES File Format Converter\n");
    printf("monohex 1.0: 576 x 455 pixels, 1 bit each, 455 records of 72 bytes\n\n");
    if (argc <= 1)
        return Usage();

    const bool invert = strcmp(argv[1], "-i") == 0;
    if (invert && argc < 3)
        return Usage();
    const char *path = invert ? argv[2] : argv[1];
    const int extra = invert ? 3 : 2;  // the first argument after the path
    if (argc > extra) {
        std::string ignored = "arguments after the picture are ignored:";
        for (int i = extra; i < argc; i++)
            ignored += " " + ConsoleEscape(argv[i]);
        ConsoleWarn(ignored);
    }

    int32_t width, height;
    const unsigned char *buffer = LoadBMP(path, &width, &height);
    WarnPicture(buffer, width, height, invert);

    // The product wraps modulo 2^32 like the 32-bit count it is reported as.
    const int32_t bits = static_cast<int32_t>(static_cast<uint32_t>(width) * static_cast<uint32_t>(height));
    printf("Number of Bits: %d\n", bits);
    printf("Number of Bytes: %d\n", bits / 8);

    // image.xes is replaced whole, through a temporary file, so that a
    // failed or interrupted run leaves the previous image as it was.
    OutFile out;
    if (!OutFileOpen(XES_NAME, &out)) {
        const int err = errno;
        printf("Cannot create destination file.\n");
        ConsoleFail(std::string("cannot create ") + XES_NAME + ": " + strerror(err));
        return EXIT_OUTPUT;
    }
    printf("Writing file image.xes\n");
    WriteXES(out.f, buffer, bits, invert);
    int err = 0;
    if (!OutFileCommit(&out, &err)) {
        ConsoleFail(std::string("cannot write ") + XES_NAME + ": " + strerror(err));
        return EXIT_OUTPUT;
    }
    printf("Done\n");
    return EXIT_DONE;
}

PORT_MAIN(Run)
