// The BMP decoder: the project's BMP reader for prepared pictures, whose
// RGBA pixels become the pipeline's picture as they are.
#include "bmp/bmpdecode.h"
#include "decode.h"

bool DecodeBMP(FILE *f, const DecodeRequest &req, PrepPicture *pic, std::string *why)
{
    BMPPicture bmp;
    if (!BMPDecodeRGBA(f, req.max_pixels, &bmp, why))
        return false;
    pic->width = bmp.width;
    pic->height = bmp.height;
    pic->rgba = std::move(bmp.rgba);
    pic->orientation = 1;
    return true;
}
