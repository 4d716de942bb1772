// monohex: converts a monochrome BMP picture into image.xes, the XES memory
// image of a 576 x 455 one-bit frame buffer.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bmp/bmp.h"
#include "io/outfile.h"
#include "xes/xes.h"

// Success is 1, not 0, as the tool has always reported it.
enum {
    EXIT_USAGE = 1,
    EXIT_DONE = 1,
    EXIT_LOADER = 2,  // used by LoadBMP's stop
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

int main(int argc, char **argv)
{
    printf("\n");
    printf("Bitmap to XESS XES File Format Converter\n");
    printf("monohex 1.0: 576 x 455 pixels, 1 bit each, 455 records of 72 bytes\n\n");
    if (argc <= 1)
        return Usage();

    const bool invert = strcmp(argv[1], "-i") == 0;
    if (invert && argc < 3)
        return Usage();
    const char *path = invert ? argv[2] : argv[1];

    int32_t width, height;
    const unsigned char *buffer = LoadBMP(path, &width, &height);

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
        fflush(stdout);
        fprintf(stderr, "monohex: cannot create %s: %s\n", XES_NAME, strerror(err));
        return EXIT_OUTPUT;
    }
    printf("Writing file image.xes\n");
    WriteXES(out.f, buffer, bits, invert);
    int err = 0;
    if (!OutFileCommit(&out, &err)) {
        fflush(stdout);
        fprintf(stderr, "monohex: cannot write %s: %s\n", XES_NAME, strerror(err));
        return EXIT_OUTPUT;
    }
    printf("Done\n");
    return EXIT_DONE;
}
