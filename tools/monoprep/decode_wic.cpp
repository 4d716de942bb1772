// The Windows decoder: a picture's first frame through the Windows Imaging
// Component, converted to 8-bit RGBA and laid out as the Linux decoders give it.
//
// WIC decodes; the rest stays the project's: the format is told by the
// sniffer, a JPEG's orientation comes from exif.cpp (WIC's metadata reader
// is not asked), a GIF's logical screen from its own header, a large PNG is
// shrunk by prep/shrink.h as DecodePNG shrinks it. The pixels go through a
// memory stream, so the decoder never sees a file name.
#include "decode_wic.h"

#include <windows.h>
#include <wincodec.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "exif.h"
#include "port/port.h"
#include "prep/shrink.h"

namespace {

enum {
    WIC_MAX_BYTES = 0x7FFFFFFF,  // a memory stream takes a DWORD size; kept well inside it
};

// An interface pointer, released when it goes out of scope.
template <class T>
class WICRef {
public:
    WICRef() = default;
    WICRef(const WICRef &) = delete;
    WICRef &operator=(const WICRef &) = delete;
    ~WICRef()
    {
        if (p_ != nullptr)
            p_->Release();
    }
    T **Put() { return &p_; }  // for a function that hands one out; the ref is still empty
    void **PutVoid() { return reinterpret_cast<void **>(&p_); }
    T *operator->() const { return p_; }
    T *Get() const { return p_; }

private:
    T *p_ = nullptr;
};

// COM for the length of one decode, released when it goes out of scope
// (declared before every WICRef, so it outlives them). A caller that has
// already initialised COM in the other threading model keeps it as it is.
class WICCom {
public:
    WICCom() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    WICCom(const WICCom &) = delete;
    WICCom &operator=(const WICCom &) = delete;
    ~WICCom()
    {
        if (SUCCEEDED(hr_))
            CoUninitialize();
    }
    bool Ready() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }
    HRESULT Code() const { return hr_; }

private:
    HRESULT hr_;
};

std::string WICHex(HRESULT hr)
{
    char code[16];
    snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    return code;
}

// The format's name for messages, the sniffer's; "" when the first bytes
// announce none.
std::string WICFormatName(const uint8_t *d, size_t n)
{
    const SniffFormat format = Sniff(d, n);
    return format != SNIFF_UNKNOWN ? SniffName(format) : "";
}

// A failed WIC call in plain words, `format` the picture's kind ("" unknown).
std::string WICReason(HRESULT hr, const std::string &format)
{
    switch (hr) {
    case WINCODEC_ERR_COMPONENTNOTFOUND:
        if (format.empty())
            return "not a picture in a format monoprep reads (PNG, JPEG, GIF, WebP, TIFF, BMP, PNM)";
        return format + " needs a " + format + " codec on this Windows (none installed)";
    case E_OUTOFMEMORY:
        return DECODE_NO_MEMORY;
    case WINCODEC_ERR_STREAMREAD:
    case HRESULT_FROM_WIN32(ERROR_HANDLE_EOF):
        return DECODE_ENDED;
    default:
        break;
    }
    return "the " + (format.empty() ? std::string("picture") : format) +
           " data are damaged (Windows Imaging Component error " + WICHex(hr) + ")";
}

// Whether a file WIC could not decode ends before its format's closing
// mark (PNG's IEND chunk, JPEG's EOI, GIF's trailer): WIC calls a cut file
// damaged, or of no known format, where the Linux decoders say it ends early.
bool WICEndsEarly(const uint8_t *d, size_t n)
{
    switch (Sniff(d, n)) {
    case SNIFF_PNG:
        for (size_t at = 8; at < n;) {
            if (n - at < 12)
                return true;
            const size_t len = static_cast<size_t>(d[at]) << 24 | d[at + 1] << 16 | d[at + 2] << 8 | d[at + 3];
            if (len > n - at - 12)
                return true;
            if (memcmp(d + at + 4, "IEND", 4) == 0)
                return false;
            at += 12 + len;
        }
        return true;
    case SNIFF_JPEG:
        // 0xFF 0xD9 cannot occur in the coded data, where every 0xFF byte is
        // followed by 0x00 or a restart marker.
        for (size_t i = 2; i + 1 < n; i++)
            if (d[i] == 0xFF && d[i + 1] == 0xD9)
                return false;
        return true;
    case SNIFF_GIF:
        return d[n - 1] != 0x3B;
    default:
        return false;
    }
}

// The reason for a failed WIC call on the file data[0..n).
std::string WICFailure(HRESULT hr, const uint8_t *d, size_t n, const std::string &format)
{
    if (hr != WINCODEC_ERR_COMPONENTNOTFOUND && hr != E_OUTOFMEMORY && WICEndsEarly(d, n))
        return DECODE_ENDED;
    return WICReason(hr, format);
}

// The orientation from the first EXIF APP1 block before the scan, the block
// libjpeg hands DecodeJPEG on Linux; false when that block is damaged.
// Markers that end early are left to the decoder to report.
bool WICJPEGOrientation(const uint8_t *d, size_t n, int *orientation, std::string *why)
{
    *orientation = 1;
    size_t at = 2;  // after SOI
    while (at + 4 <= n && d[at] == 0xFF) {
        const uint8_t m = d[at + 1];
        if (m == 0xFF) {  // a fill byte before the marker
            at++;
            continue;
        }
        if (m == 0xD9 || m == 0xDA)  // EOI, SOS: no more header blocks
            return true;
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {  // TEM, RSTn: no length field
            at += 2;
            continue;
        }
        const size_t len = static_cast<size_t>(d[at + 2]) << 8 | d[at + 3];
        if (len < 2 || len > n - at - 2)
            return true;
        if (m == 0xE1 && len - 2 >= 6 && memcmp(d + at + 4, "Exif\0\0", 6) == 0)
            return ExifOrientation(d + at + 4, len - 2, orientation, why);
        at += 2 + len;
    }
    return true;
}

// A TIFF's Orientation is the same tag in the same first directory as
// EXIF's: the file read as an EXIF block.
bool WICTIFFOrientation(const uint8_t *d, size_t n, int *orientation, std::string *why)
{
    std::vector<uint8_t> block(6 + n);
    memcpy(block.data(), "Exif\0\0", 6);
    memcpy(block.data() + 6, d, n);
    return ExifOrientation(block.data(), block.size(), orientation, why);
}

// The logical screen's size and the first frame's place on it, from the
// GIF's header and the blocks before that frame (WIC gives the frame
// alone). False when those blocks end early.
bool WICGIFPlace(const uint8_t *d, size_t n, int64_t *sw, int64_t *sh, int64_t *left, int64_t *top)
{
    if (n < 13)
        return false;
    *sw = d[6] | d[7] << 8;
    *sh = d[8] | d[9] << 8;
    size_t at = 13;
    if (d[10] & 0x80)
        at += static_cast<size_t>(3) << ((d[10] & 7) + 1);  // the global colour table
    while (at < n) {
        if (d[at] == 0x2C) {  // the image descriptor
            if (n - at < 5)
                return false;
            *left = d[at + 1] | d[at + 2] << 8;
            *top = d[at + 3] | d[at + 4] << 8;
            return true;
        }
        if (d[at] != 0x21 || n - at < 2)  // anything but an extension
            return false;
        at += 2;
        while (at < n && d[at] != 0)  // its sub-blocks, each led by its length
            at += 1 + static_cast<size_t>(d[at]);
        at++;
    }
    return false;
}

// A converter from the frame's own pixel format to `format`.
HRESULT WICConverter(IWICImagingFactory *factory, IWICBitmapSource *frame, REFWICPixelFormatGUID format,
                     WICRef<IWICFormatConverter> *conv)
{
    HRESULT hr = factory->CreateFormatConverter(conv->Put());
    if (SUCCEEDED(hr))
        hr = (*conv)->Initialize(frame, format, WICBitmapDitherTypeNone, nullptr, 0.0,
                                 WICBitmapPaletteTypeCustom);
    return hr;
}

// The frame's w x h pixels as 8-bit RGBA with straight alpha into `out`,
// row by row. Where a system's converter lacks 32bppRGBA, 32bppBGRA (which
// every one has) is asked for and red and blue are swapped here.
HRESULT WICCopyRGBA(IWICImagingFactory *factory, IWICBitmapSource *frame, UINT w, UINT h, uint8_t *out)
{
    bool bgra = false;
    WICRef<IWICFormatConverter> rgba, bgr;
    IWICFormatConverter *conv = nullptr;
    HRESULT hr = WICConverter(factory, frame, GUID_WICPixelFormat32bppRGBA, &rgba);
    if (SUCCEEDED(hr)) {
        conv = rgba.Get();
    } else {
        hr = WICConverter(factory, frame, GUID_WICPixelFormat32bppBGRA, &bgr);
        conv = bgr.Get();
        bgra = true;
    }
    if (FAILED(hr))
        return hr;
    const UINT stride = w * 4;
    for (UINT y = 0; y < h; y++) {
        const WICRect r = {0, static_cast<INT>(y), static_cast<INT>(w), 1};
        uint8_t *row = out + static_cast<size_t>(stride) * y;
        hr = conv->CopyPixels(&r, stride, stride, row);
        if (FAILED(hr))
            return hr;
        if (bgra)
            for (UINT x = 0; x < w; x++)
                std::swap(row[x * 4], row[x * 4 + 2]);
    }
    return S_OK;
}

// The first frame of a GIF, w x h pixels, onto its logical screen as
// DecodeGIF places it: the rest of the screen, and every transparent pixel,
// is 0, 0, 0, 0.
bool WICGIFScreen(const uint8_t *d, size_t n, const std::vector<uint8_t> &frame, UINT w, UINT h,
                  const DecodeRequest &req, PrepPicture *pic, std::string *why)
{
    int64_t sw = w, sh = h, left = 0, top = 0;
    WICGIFPlace(d, n, &sw, &sh, &left, &top);
    // A screen of no size (some writers leave it 0) takes the frame's.
    if (sw <= 0 || sh <= 0) {
        sw = left + w;
        sh = top + h;
    }
    *why = DecodeCheckSize(sw, sh, req);
    if (!why->empty())
        return false;
    pic->width = static_cast<int32_t>(sw);
    pic->height = static_cast<int32_t>(sh);
    pic->rgba.assign(static_cast<size_t>(sw * sh * 4), 0);
    for (int64_t r = 0; r < h; r++) {
        const int64_t y = top + r;
        if (y >= sh)
            break;
        for (int64_t x = left; x < left + w && x < sw; x++) {
            const uint8_t *src = frame.data() + (r * w + (x - left)) * 4;
            if (src[3] != 0)
                memcpy(pic->rgba.data() + (y * sw + x) * 4, src, 4);
        }
    }
    return true;
}

// Everything after the memory is in hand; *pic is filled on success only.
bool WICDecode(const uint8_t *data, size_t size, const DecodeRequest &req, PrepPicture *pic,
               std::string *why)
{
    const std::string format = WICFormatName(data, size);
    const bool gif = Sniff(data, size) == SNIFF_GIF;
    WICCom com;
    if (!com.Ready()) {
        *why = "cannot start COM for the Windows Imaging Component (error " + WICHex(com.Code()) + ")";
        return false;
    }
    WICRef<IWICImagingFactory> factory;
    WICRef<IWICStream> stream;
    WICRef<IWICBitmapDecoder> decoder;
    WICRef<IWICBitmapFrameDecode> frame;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWICImagingFactory, factory.PutVoid());
    if (FAILED(hr)) {
        *why = "the Windows Imaging Component is not available (error " + WICHex(hr) + ")";
        return false;
    }
    hr = factory->CreateStream(stream.Put());
    if (SUCCEEDED(hr))
        hr = stream->InitializeFromMemory(const_cast<BYTE *>(data), static_cast<DWORD>(size));
    if (SUCCEEDED(hr))
        hr = factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                              decoder.Put());
    if (SUCCEEDED(hr))
        hr = decoder->GetFrame(0, frame.Put());
    UINT w = 0, h = 0;
    if (SUCCEEDED(hr))
        hr = frame->GetSize(&w, &h);
    if (FAILED(hr)) {
        *why = WICFailure(hr, data, size, format);
        return false;
    }
    *why = DecodeCheckSize(w, h, req);
    if (!why->empty())
        return false;

    int orientation = 1;
    if (format == "JPEG" && !WICJPEGOrientation(data, size, &orientation, why))
        return false;
    if (format == "TIFF" && !WICTIFFOrientation(data, size, &orientation, why))
        return false;

    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
    hr = WICCopyRGBA(factory.Get(), frame.Get(), w, h, pixels.data());
    if (FAILED(hr)) {
        *why = WICFailure(hr, data, size, format);
        return false;
    }
    if (gif)
        return WICGIFScreen(data, size, pixels, w, h, req, pic, why);
    pic->width = static_cast<int32_t>(w);
    pic->height = static_cast<int32_t>(h);
    pic->rgba = std::move(pixels);
    pic->orientation = orientation;
    // A large PNG is shrunk as DecodePNG shrinks it, so the board's bytes
    // match Linux; a large JPEG by the same rule where Linux would pick a
    // reduced DCT scale, which WIC does not offer every system.
    int k = 1;
    if (req.options != nullptr && format == "PNG") {
        k = PrepShrinkFactorFor(w, h, *req.options);
    } else if (req.options != nullptr && format == "JPEG") {
        int64_t need_w, need_h;
        PrepNeededSize(w, h, orientation, *req.options, &need_w, &need_h);
        k = PrepShrinkFactor(w, h, need_w, need_h);
    }
    if (k > 1) {
        PrepPicture small;
        if (!PrepShrink(*pic, k, &small)) {
            *why = DECODE_NO_MEMORY;
            return false;
        }
        *pic = std::move(small);
    }
    return true;
}

// Reads the rest of `f` after the `n` bytes of `head` already read.
bool WICReadAll(FILE *f, const uint8_t *head, size_t n, std::vector<uint8_t> *data, std::string *why)
{
    data->assign(head, head + n);
    uint8_t block[65536];
    size_t got;
    while ((got = fread(block, 1, sizeof block, f)) > 0) {
        if (data->size() + got > WIC_MAX_BYTES) {
            *why = "the file is larger than 2 GiB";
            return false;
        }
        data->insert(data->end(), block, block + got);
    }
    if (ferror(f)) {
        *why = std::string("cannot read it: ") + strerror(errno);
        return false;
    }
    if (data->empty()) {
        *why = "the file is empty";
        return false;
    }
    return true;
}

// A temporary file holding `data`, positioned at its start, removed by the
// system when it is closed; for a BMP or PNM from standard input, which the
// project's readers take as a stream (Windows has no memory streams).
FILE *WICTempFile(const std::vector<uint8_t> &data, std::string *why)
{
    wchar_t dir[MAX_PATH + 1], name[MAX_PATH + 1];
    const DWORD len = GetTempPathW(MAX_PATH + 1, dir);
    HANDLE file = INVALID_HANDLE_VALUE;
    if (len > 0 && len <= MAX_PATH && GetTempFileNameW(dir, L"mpr", 0, name) != 0)
        file = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *why = "cannot make a temporary copy of standard input (Windows error " +
               std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
    FILE *f = fd < 0 ? nullptr : _fdopen(fd, "w+b");
    if (f == nullptr) {
        if (fd < 0)
            CloseHandle(file);
        else
            _close(fd);
        *why = "cannot make a temporary copy of standard input";
        return nullptr;
    }
    if (fwrite(data.data(), 1, data.size(), f) != data.size() || fflush(f) != 0 ||
        fseek(f, 0, SEEK_SET) != 0) {
        *why = std::string("cannot write a temporary copy of standard input: ") + strerror(errno);
        fclose(f);
        return nullptr;
    }
    return f;
}

}  // namespace

bool DecodeWICBytes(const uint8_t *data, size_t size, const DecodeRequest &req, PrepPicture *pic,
                    std::string *why)
{
    *pic = PrepPicture();
    bool ok = false;
    if (size == 0) {
        *why = "the file is empty";
    } else if (size > WIC_MAX_BYTES) {
        *why = "the file is larger than 2 GiB";
    } else {
        try {
            ok = WICDecode(data, size, req, pic, why);
        } catch (const std::bad_alloc &) {
            *why = DECODE_NO_MEMORY;
        }
    }
    if (!ok)
        *pic = PrepPicture();
    return ok;
}

bool DecodeWIC(FILE *f, const DecodeRequest &req, PrepPicture *pic, std::string *why)
{
    *pic = PrepPicture();
    std::vector<uint8_t> data;
    try {
        if (!WICReadAll(f, nullptr, 0, &data, why))
            return false;
    } catch (const std::bad_alloc &) {
        *why = DECODE_NO_MEMORY;
        return false;
    }
    return DecodeWICBytes(data.data(), data.size(), req, pic, why);
}

bool DecodeFileWIC(const std::string &path, const DecodeRequest &req, PrepPicture *pic,
                   std::string *why)
{
    *pic = PrepPicture();
    const bool piped = path == "-";
    if (piped)
        _setmode(_fileno(stdin), _O_BINARY);
    FILE *f = piped ? stdin : PortOpen(path.c_str(), "rb");
    if (f == nullptr) {
        *why = std::string("cannot open it: ") + strerror(errno);
        return false;
    }
    uint8_t head[SNIFF_HEAD_BYTES];
    const size_t n = fread(head, 1, sizeof head, f);
    const SniffFormat format = Sniff(head, n);
    const bool own = format == SNIFF_BMP || format == SNIFF_PNM;
    bool ok = false;
    if (ferror(f)) {
        *why = std::string("cannot read it: ") + strerror(errno);
    } else if (n == 0) {
        *why = "the file is empty";
    } else if (format == SNIFF_UNKNOWN) {
        *why = SniffRefusal(format);  // in the words monoprep uses on Linux
    } else if (own && !piped) {
        if (PortSeek(f, 0, SEEK_SET) != 0)
            *why = std::string("cannot read it from the start again: ") + strerror(errno);
        else
            ok = format == SNIFF_BMP ? DecodeBMP(f, req, pic, why) : DecodePNM(f, req, pic, why);
        if (!ok && ferror(f))
            *why = std::string("cannot read it: ") + strerror(errno);
    } else {
        std::vector<uint8_t> data;
        try {
            if (WICReadAll(f, head, n, &data, why)) {
                if (!own) {
                    ok = DecodeWICBytes(data.data(), data.size(), req, pic, why);
                } else if (FILE *copy = WICTempFile(data, why)) {
                    ok = format == SNIFF_BMP ? DecodeBMP(copy, req, pic, why)
                                              : DecodePNM(copy, req, pic, why);
                    fclose(copy);
                }
            }
        } catch (const std::bad_alloc &) {
            *why = DECODE_NO_MEMORY;
        }
    }
    if (!piped)
        fclose(f);
    if (!ok)
        *pic = PrepPicture();
    return ok;
}

// monoprep's DecodeFile on Windows: decode_file.cpp, over POSIX descriptors
// and memory streams, is built on Linux only.
bool DecodeFile(const std::string &path, const DecodeRequest &req, PrepPicture *pic,
                std::string *why)
{
    return DecodeFileWIC(path, req, pic, why);
}
