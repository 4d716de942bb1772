// The Windows decoder: the Linux build's fixtures decoded through WIC and
// compared with the Linux decoders' pixels and boards; refusals, EXIF, COM.
#include <gtest/gtest.h>

#include <windows.h>
#include <wincodec.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "decode_wic.h"
#include "exif.h"
#include "port/port.h"
#include "wic_cases.h"
#include "xes/xes.h"

// A case shows as its file's name in test output.
void PrintTo(const WICCase &c, std::ostream *os)
{
    *os << c.file;
}

namespace {

using Bytes = std::vector<uint8_t>;

// How far a JPEG's board made through WIC may lie from the Linux one,
// counted in the white pixels of each 8 x 8 block: on average, and beyond
// WIC_JPEG_BLOCK_MAX_DIFF in a small share of the blocks only. Dithered
// alone, the blocks measure 4 to 11 at most and 0.6 to 1.3 on average under
// wine 8; --dither auto, the default, picks a threshold or dithering for
// each region, and where the two decoders tip a region's edge the other
// way, whole blocks there turn (up to 53 pixels, in 0 to 0.82 % of the
// blocks).
enum {
    WIC_JPEG_BLOCK_MAX_DIFF = 12,
};
const double WIC_JPEG_BLOCK_MEAN_DIFF = 1.4;
const double WIC_JPEG_BLOCKS_BEYOND = 0.0125;  // the share of blocks beyond the max

const char *const WIC_NO_CODEC = "codec on this Windows (none installed)";

Bytes ReadFile(const std::string &path)
{
    Bytes b;
    FILE *f = PortOpen(path.c_str(), "rb");
    if (f == nullptr)
        return b;
    uint8_t block[65536];
    size_t n;
    while ((n = fread(block, 1, sizeof block, f)) > 0)
        b.insert(b.end(), block, block + n);
    fclose(f);
    return b;
}

bool WriteFile(const std::string &path, const Bytes &b)
{
    FILE *f = PortOpen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = fwrite(b.data(), 1, b.size(), f) == b.size();
    return fclose(f) == 0 && ok;
}

std::string TempDir()
{
    wchar_t dir[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, dir);
    return n > 0 && n <= MAX_PATH ? PortUTF8(dir) : std::string(".\\");
}

std::string FixtureDir()
{
    const char *dir = getenv("MONOHEX_WIC_FIXTURES");
    return dir != nullptr ? dir : "";
}

// --------------------------------------------------------- WIC's encoders

template <class T>
void Release(T *&p)
{
    if (p != nullptr)
        p->Release();
    p = nullptr;
}

// A w x h RGBA picture written by WIC's encoder for `container`; empty when
// this system has none. 32bppBGRA is offered; where the encoder takes 24- or
// 32-bit BGR instead (JPEG), alpha is dropped.
Bytes EncodeWIC(REFGUID container, int w, int h, const Bytes &rgba)
{
    Bytes out;
    const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IWICImagingFactory *factory = nullptr;
    IWICBitmapEncoder *encoder = nullptr;
    IWICBitmapFrameEncode *frame = nullptr;
    IPropertyBag2 *props = nullptr;
    IStream *stream = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWICImagingFactory, reinterpret_cast<void **>(&factory));
    if (SUCCEEDED(hr))
        hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    if (SUCCEEDED(hr))
        hr = factory->CreateEncoder(container, nullptr, &encoder);
    if (SUCCEEDED(hr))
        hr = encoder->Initialize(stream, WICBitmapEncoderNoCache);
    if (SUCCEEDED(hr))
        hr = encoder->CreateNewFrame(&frame, &props);
    if (SUCCEEDED(hr))
        hr = frame->Initialize(props);
    if (SUCCEEDED(hr))
        hr = frame->SetSize(w, h);
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
    if (SUCCEEDED(hr))
        hr = frame->SetPixelFormat(&format);
    const int bytes = IsEqualGUID(format, GUID_WICPixelFormat24bppBGR) ? 3
                      : IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA) ||
                              IsEqualGUID(format, GUID_WICPixelFormat32bppBGR)
                          ? 4
                          : 0;
    if (SUCCEEDED(hr) && bytes != 0) {
        Bytes px(static_cast<size_t>(w) * h * bytes);
        for (size_t i = 0; i < static_cast<size_t>(w) * h; i++) {
            px[i * bytes] = rgba[i * 4 + 2];
            px[i * bytes + 1] = rgba[i * 4 + 1];
            px[i * bytes + 2] = rgba[i * 4];
            if (bytes == 4)
                px[i * bytes + 3] = rgba[i * 4 + 3];
        }
        hr = frame->WritePixels(h, w * bytes, static_cast<UINT>(px.size()), px.data());
    } else if (SUCCEEDED(hr)) {
        hr = E_FAIL;
    }
    if (SUCCEEDED(hr))
        hr = frame->Commit();
    if (SUCCEEDED(hr))
        hr = encoder->Commit();
    HGLOBAL mem = nullptr;
    if (SUCCEEDED(hr))
        hr = GetHGlobalFromStream(stream, &mem);
    STATSTG st = {};
    if (SUCCEEDED(hr))
        hr = stream->Stat(&st, STATFLAG_NONAME);
    if (SUCCEEDED(hr)) {
        const uint8_t *p = static_cast<const uint8_t *>(GlobalLock(mem));
        out.assign(p, p + st.cbSize.QuadPart);
        GlobalUnlock(mem);
    }
    Release(props);
    Release(frame);
    Release(encoder);
    Release(stream);
    Release(factory);
    if (SUCCEEDED(init))
        CoUninitialize();
    return out;
}

Bytes ColourRGBA(int w, int h, bool alpha)
{
    Bytes p(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t *px = &p[(static_cast<size_t>(y) * w + x) * 4];
            px[0] = static_cast<uint8_t>(x * 37 + y * 11);
            px[1] = static_cast<uint8_t>(x * 5 + y * 71);
            px[2] = static_cast<uint8_t>((x ^ y) * 23);
            px[3] = static_cast<uint8_t>(alpha ? x * 19 + y * 3 : 255);
        }
    return p;
}

// A JPEG with an APP1 block holding `app1` right after SOI.
Bytes WithAPP1(const Bytes &jpeg, const Bytes &app1)
{
    Bytes b(jpeg.begin(), jpeg.begin() + 2);
    b.push_back(0xFF);
    b.push_back(0xE1);
    b.push_back(static_cast<uint8_t>((app1.size() + 2) >> 8));
    b.push_back(static_cast<uint8_t>(app1.size() + 2));
    b.insert(b.end(), app1.begin(), app1.end());
    b.insert(b.end(), jpeg.begin() + 2, jpeg.end());
    return b;
}

// An EXIF block (Motorola order) whose first directory holds Orientation;
// `ifd` moves that directory (beyond the block: a damaged block).
Bytes ExifBlock(int orientation, uint32_t ifd = 8)
{
    Bytes b = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42};
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(static_cast<uint8_t>(ifd >> s));
    const uint8_t dir[] = {0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, static_cast<uint8_t>(orientation), 0, 0,
                           0, 0, 0, 0};
    b.insert(b.end(), dir, dir + sizeof dir);
    return b;
}

// An uncompressed RGB TIFF (Intel order) of w x h pixels with an
// Orientation tag.
Bytes BuildTIFF(int w, int h, const Bytes &rgba, int orientation)
{
    Bytes b = {'I', 'I', 42, 0, 0, 0, 0, 0};
    auto put16 = [&](uint32_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto put32 = [&](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    const uint32_t pixels = 8, size = static_cast<uint32_t>(w) * h * 3;
    for (size_t i = 0; i < rgba.size(); i += 4)
        b.insert(b.end(), rgba.begin() + i, rgba.begin() + i + 3);
    const uint32_t bits = static_cast<uint32_t>(b.size());
    put16(8);
    put16(8);
    put16(8);
    if (b.size() % 2)
        b.push_back(0);
    const uint32_t ifd = static_cast<uint32_t>(b.size());
    b[4] = static_cast<uint8_t>(ifd);
    b[5] = static_cast<uint8_t>(ifd >> 8);
    b[6] = static_cast<uint8_t>(ifd >> 16);
    b[7] = static_cast<uint8_t>(ifd >> 24);
    const uint32_t entries[][4] = {
        {256, 4, 1, static_cast<uint32_t>(w)}, {257, 4, 1, static_cast<uint32_t>(h)},
        {258, 3, 3, bits},                     {259, 3, 1, 1},
        {262, 3, 1, 2},                        {273, 4, 1, pixels},
        {274, 3, 1, static_cast<uint32_t>(orientation)},
        {277, 3, 1, 3},                        {278, 4, 1, static_cast<uint32_t>(h)},
        {279, 4, 1, size},                     {284, 3, 1, 1},
    };
    put16(sizeof entries / sizeof entries[0]);
    for (const auto &e : entries) {
        put16(e[0]);
        put16(e[1]);
        put32(e[2]);
        if (e[1] == 3 && e[2] == 1) {
            put16(e[3]);
            put16(0);
        } else {
            put32(e[3]);
        }
    }
    put32(0);
    return b;
}

// ------------------------------------------------ the Linux build's fixtures

struct Diff {
    int max = 0;
    double mean = 0;
};

Diff Compare(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    Diff d;
    for (size_t i = 0; i < a.size() && i < b.size(); i++) {
        const int e = std::abs(a[i] - b[i]);
        d.max = std::max(d.max, e);
        d.mean += e;
    }
    d.mean /= std::max<size_t>(a.size(), 1);
    return d;
}

size_t FirstDifference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b)
{
    return static_cast<size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
}

// Error diffusion carries any difference on through the rest of the board,
// so a JPEG's boards are not compared pixel by pixel: the number of white
// pixels in each 8 x 8 block is, the tone the eye sees there.
void ExpectBoardsClose(const Bytes &got, const Bytes &want, const char *file)
{
    const size_t off = want[10] | want[11] << 8, stride = XES_WIDTH / 8;
    auto white = [&](const Bytes &bmp, int bx, int by) {
        int n = 0;
        for (int y = by; y < by + 8; y++)
            for (int x = bx; x < bx + 8; x++)
                n += bmp[off + y * stride + x / 8] >> (7 - x % 8) & 1;
        return n;
    };
    int worst = 0, blocks = 0, beyond = 0;
    double sum = 0;
    for (int by = 0; by + 8 <= XES_HEIGHT; by += 8)
        for (int bx = 0; bx < XES_WIDTH; bx += 8, blocks++) {
            const int d = std::abs(white(got, bx, by) - white(want, bx, by));
            worst = std::max(worst, d);
            beyond += d > WIC_JPEG_BLOCK_MAX_DIFF;
            sum += d;
        }
    printf("%s: white pixels of an 8 x 8 block differ by %.2f on average, %d at most, by more than %d in "
           "%.2f %% of the blocks\n",
           file, sum / blocks, worst, WIC_JPEG_BLOCK_MAX_DIFF, 100.0 * beyond / blocks);
    EXPECT_LE(sum / blocks, WIC_JPEG_BLOCK_MEAN_DIFF);
    EXPECT_LE(static_cast<double>(beyond) / blocks, WIC_JPEG_BLOCKS_BEYOND);
}

// Runs monoprep.exe, which the build puts beside this program, with `args`
// (names without double quotes); its exit status, its standard output and
// error in *err. -1 when it cannot be started.
int RunMonoprep(const std::vector<std::string> &args, std::string *err)
{
    wchar_t self[MAX_PATH + 1];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH)
        return -1;
    std::wstring exe(self, n);
    exe.erase(exe.find_last_of(L"\\/") + 1);
    exe += L"monoprep.exe";
    std::wstring line = L"\"" + exe + L"\"";
    for (const std::string &a : args)
        line += L" \"" + PortWide(a.c_str()) + L"\"";
    const std::string log = TempDir() + "monoprep-wic-" + std::to_string(GetCurrentProcessId()) + ".log";
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileW(PortWide(log.c_str()).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = out;
    PROCESS_INFORMATION pi = {};
    const bool started = out != INVALID_HANDLE_VALUE && in != INVALID_HANDLE_VALUE &&
                         CreateProcessW(exe.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    DWORD status = static_cast<DWORD>(-1);
    if (started) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        GetExitCodeProcess(pi.hProcess, &status);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    if (out != INVALID_HANDLE_VALUE)
        CloseHandle(out);
    if (in != INVALID_HANDLE_VALUE)
        CloseHandle(in);
    const Bytes text = ReadFile(log);
    err->assign(text.begin(), text.end());
    _wremove(PortWide(log.c_str()).c_str());
    return started ? static_cast<int>(status) : -1;
}

class WICFixture : public testing::TestWithParam<WICCase> {
protected:
    void SetUp() override
    {
        dir_ = FixtureDir();
        if (dir_.empty())
            GTEST_SKIP() << "MONOHEX_WIC_FIXTURES is not set: configure with -DMONOHEX_WIC_FIXTURES=FOLDER "
                            "after the Linux build's monoprep_wic_fixtures FOLDER";
        path_ = dir_ + "\\" + GetParam().file;
        ASSERT_TRUE(WICPixelsParse(ReadFile(dir_ + "\\" + WICPixelsName(GetParam().file)), &want_))
            << "no pixels for " << path_ << ": run monoprep_wic_fixtures again";
    }
    // Decodes the fixture; skips where this system has no codec for it.
    bool Decode(const DecodeRequest &req, PrepPicture *pic)
    {
        std::string why;
        const bool ok = DecodeFileWIC(path_, req, pic, &why);
        if (!ok && why.find(WIC_NO_CODEC) != std::string::npos) {
            skipped_ = why;
            return false;
        }
        EXPECT_TRUE(ok) << path_ << ": " << why;
        return ok;
    }
    std::string dir_, path_, skipped_;
    WICPixels want_;
};

TEST_P(WICFixture, PixelsAsOnLinux)
{
    PrepPicture pic;
    if (!Decode(DecodeRequest(), &pic)) {
        if (!skipped_.empty())
            GTEST_SKIP() << skipped_;
        return;
    }
    ASSERT_EQ(pic.width, want_.width);
    ASSERT_EQ(pic.height, want_.height);
    EXPECT_EQ(pic.orientation, want_.orientation);
    ASSERT_EQ(pic.rgba.size(), want_.rgba.size());
    if (GetParam().compare == WIC_JPEG) {
        const Diff d = Compare(pic.rgba, want_.rgba);
        printf("%s: largest channel difference %d, mean %.3f\n", GetParam().file, d.max, d.mean);
        EXPECT_LE(d.max, GetParam().max_diff);
        EXPECT_LE(d.mean, GetParam().mean_diff);
        return;
    }
    EXPECT_TRUE(pic.rgba == want_.rgba) << "first difference at byte " << FirstDifference(pic.rgba, want_.rgba);
    if (GetParam().compare == WIC_SAME_BMP) {
        // WIC's own BMP codec, which monoprep leaves aside, agrees as well.
        const Bytes bytes = ReadFile(path_);
        std::string why;
        ASSERT_TRUE(DecodeWICBytes(bytes.data(), bytes.size(), DecodeRequest(), &pic, &why)) << why;
        EXPECT_TRUE(pic.rgba == want_.rgba) << "first difference at byte " << FirstDifference(pic.rgba, want_.rgba);
    }
}

TEST_P(WICFixture, BoardAsOnLinux)
{
    const PrepOptions opt;
    DecodeRequest req;
    req.options = &opt;
    PrepPicture pic;
    if (!Decode(req, &pic)) {
        if (!skipped_.empty())
            GTEST_SKIP() << skipped_;
        return;
    }
    std::vector<uint8_t> board(static_cast<size_t>(XES_WIDTH) * XES_HEIGHT);
    ASSERT_TRUE(PrepRun(pic, opt, board.data()));
    const std::vector<uint8_t> got = PrepBoardBMP(board.data());
    const Bytes want = ReadFile(dir_ + "\\" + WICBoardName(GetParam().file));
    ASSERT_EQ(got.size(), want.size());
    if (GetParam().compare != WIC_JPEG) {
        EXPECT_TRUE(got == want) << "first difference at byte " << FirstDifference(got, want);
        return;
    }
    ExpectBoardsClose(got, want, GetParam().file);
}

// monoprep.exe as a user runs it, writing all three outputs: the bytes
// Linux monoprep writes, or for a JPEG a board within the bound above.
TEST_P(WICFixture, MonoprepWritesWhatLinuxWrites)
{
    const std::string out = TempDir() + "monoprep-wic-" + std::to_string(GetCurrentProcessId()) + "-" +
                            GetParam().file + ".";
    std::vector<std::string> args = {path_};
    for (const char *kind : {"bmp", "xes", "png"})
        args.push_back(out + kind);
    std::string err;
    const int status = RunMonoprep(args, &err);
    if (status != 0 && err.find(WIC_NO_CODEC) != std::string::npos)
        GTEST_SKIP() << err;
    ASSERT_EQ(status, 0) << err;
    EXPECT_EQ(err, "");
    for (const char *kind : {"bmp", "xes", "png"}) {
        SCOPED_TRACE(kind);
        const Bytes got = ReadFile(out + kind);
        const Bytes want = ReadFile(dir_ + "\\" + WICBoardName(GetParam().file, kind));
        ASSERT_FALSE(want.empty()) << "no " << kind << " for " << path_ << ": run monoprep_wic_fixtures again";
        EXPECT_EQ(_wremove(PortWide((out + kind).c_str()).c_str()), 0);
        if (GetParam().compare != WIC_JPEG) {
            EXPECT_TRUE(got == want) << "first difference at byte " << FirstDifference(got, want);
        } else if (std::string(kind) == "bmp") {
            ASSERT_EQ(got.size(), want.size());
            ExpectBoardsClose(got, want, GetParam().file);
        } else if (std::string(kind) == "xes") {
            EXPECT_EQ(got.size(), want.size());  // the same records; their pixels as the BMP's
        }
    }
}

std::string CaseName(const testing::TestParamInfo<WICCase> &info)
{
    std::string s = info.param.file;
    std::replace(s.begin(), s.end(), '.', '_');
    return s;
}

INSTANTIATE_TEST_SUITE_P(Linux, WICFixture, testing::ValuesIn(WIC_CASES), CaseName);

// ------------------------------------------------------ pictures built here

TEST(DecodeWIC, LosslessFormatsRoundTrip)
{
    const int w = 23, h = 9;
    const struct {
        const char *name;
        GUID container;
        bool alpha;
    } cases[] = {
        {"PNG", GUID_ContainerFormatPng, true},
        {"TIFF", GUID_ContainerFormatTiff, true},
        {"BMP", GUID_ContainerFormatBmp, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes rgba = ColourRGBA(w, h, c.alpha);
        const Bytes file = EncodeWIC(c.container, w, h, rgba);
        if (file.empty()) {
            printf("%s: this system has no %s encoder, case left out\n", c.name, c.name);
            continue;
        }
        PrepPicture pic;
        std::string why;
        ASSERT_TRUE(DecodeWICBytes(file.data(), file.size(), DecodeRequest(), &pic, &why)) << why;
        EXPECT_EQ(pic.width, w);
        EXPECT_EQ(pic.height, h);
        EXPECT_EQ(pic.orientation, 1);
        EXPECT_TRUE(pic.rgba == rgba) << "first difference at byte " << FirstDifference(pic.rgba, rgba);
    }
}

TEST(DecodeWIC, OrientationFromTheProjectsParser)
{
    const Bytes rgba = ColourRGBA(16, 8, false);
    const Bytes jpeg = EncodeWIC(GUID_ContainerFormatJpeg, 16, 8, rgba);
    ASSERT_FALSE(jpeg.empty()) << "no JPEG encoder";
    for (int o = 1; o <= 8; o++) {
        SCOPED_TRACE(o);
        const Bytes file = WithAPP1(jpeg, ExifBlock(o));
        PrepPicture pic;
        std::string why;
        ASSERT_TRUE(DecodeWICBytes(file.data(), file.size(), DecodeRequest(), &pic, &why)) << why;
        EXPECT_EQ(pic.orientation, o);
        EXPECT_EQ(pic.width, 16);  // stored as it is: the pipeline turns it
    }
    // A directory beyond the block: the orientation is unknown, the picture refused.
    const Bytes damaged = WithAPP1(jpeg, ExifBlock(6, 4000));
    PrepPicture pic;
    std::string why, exif_why;
    int o = 0;
    const Bytes block = ExifBlock(6, 4000);
    ASSERT_FALSE(ExifOrientation(block.data(), block.size(), &o, &exif_why));
    EXPECT_FALSE(DecodeWICBytes(damaged.data(), damaged.size(), DecodeRequest(), &pic, &why));
    EXPECT_EQ(why, exif_why);
    EXPECT_TRUE(pic.rgba.empty());

    // A TIFF carries the same tag in its own first directory.
    const Bytes tiff = BuildTIFF(5, 3, ColourRGBA(5, 3, false), 8);
    ASSERT_TRUE(DecodeWICBytes(tiff.data(), tiff.size(), DecodeRequest(), &pic, &why)) << why;
    EXPECT_EQ(pic.orientation, 8);
    EXPECT_TRUE(pic.rgba == ColourRGBA(5, 3, false));
}

TEST(DecodeWIC, RefusalsInPlainWords)
{
    const Bytes png = EncodeWIC(GUID_ContainerFormatPng, 40, 30, ColourRGBA(40, 30, true));
    const Bytes jpeg = EncodeWIC(GUID_ContainerFormatJpeg, 40, 30, ColourRGBA(40, 30, false));
    ASSERT_FALSE(png.empty());
    ASSERT_FALSE(jpeg.empty());
    Bytes bad_crc = png;
    bad_crc[png.size() / 2] ^= 0x55;  // inside the IDAT chunk
    const Bytes webp = {'R', 'I', 'F', 'F', 30, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L',
                        17, 0, 0, 0, 0x2F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const struct {
        const char *name;
        Bytes bytes;
        std::vector<std::string> reasons;  // any of these
    } cases[] = {
        {"empty", {}, {"the file is empty"}},
        {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'},
         {"not a picture in a format monoprep reads (PNG, JPEG, GIF, WebP, TIFF, BMP, PNM)"}},
        {"PNG cut in its header", Bytes(png.begin(), png.begin() + 20), {DECODE_ENDED}},
        {"PNG cut in its data", Bytes(png.begin(), png.begin() + png.size() / 2), {DECODE_ENDED}},
        {"PNG with a wrong byte", bad_crc, {"the PNG data are damaged (Windows Imaging Component error 0x"}},
        {"JPEG cut in its scan", Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() * 2 / 3), {DECODE_ENDED}},
        // A damaged WebP where a codec exists, the missing codec where none does.
        {"WebP", webp, {"WebP needs a WebP codec on this Windows (none installed)", "the WebP data are damaged"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PrepPicture pic;
        pic.width = 3;
        std::string why;
        EXPECT_FALSE(DecodeWICBytes(c.bytes.data(), c.bytes.size(), DecodeRequest(), &pic, &why));
        EXPECT_TRUE(std::any_of(c.reasons.begin(), c.reasons.end(),
                                [&](const std::string &r) { return why.compare(0, r.size(), r) == 0; }))
            << why;
        EXPECT_EQ(pic.width, 0);
        EXPECT_TRUE(pic.rgba.empty());
    }
}

TEST(DecodeWIC, PixelLimitBeforeAllocating)
{
    const Bytes png = EncodeWIC(GUID_ContainerFormatPng, 40, 30, ColourRGBA(40, 30, true));
    ASSERT_FALSE(png.empty());
    DecodeRequest req;
    req.max_pixels = 1199;
    PrepPicture pic;
    std::string why;
    EXPECT_FALSE(DecodeWICBytes(png.data(), png.size(), req, &pic, &why));
    EXPECT_EQ(why, DecodeCheckSize(40, 30, req));
    req.max_pixels = 1200;
    EXPECT_TRUE(DecodeWICBytes(png.data(), png.size(), req, &pic, &why)) << why;
}

TEST(DecodeWIC, FileByUTF8NameAndStandardInput)
{
    const Bytes rgba = ColourRGBA(12, 7, true);
    const Bytes png = EncodeWIC(GUID_ContainerFormatPng, 12, 7, rgba);
    ASSERT_FALSE(png.empty());
    // A name outside every ANSI code page.
    const std::string path = TempDir() + "monoprep-bild-\xC3\xA4-\xE6\x97\xA5\xE6\x9C\xAC.png";
    ASSERT_TRUE(WriteFile(path, png));
    PrepPicture pic;
    std::string why;
    EXPECT_TRUE(DecodeFileWIC(path, DecodeRequest(), &pic, &why)) << why;
    EXPECT_TRUE(pic.rgba == rgba);

    // "-" reads standard input: a PNG through WIC, a BMP through the
    // project's reader from a temporary copy.
    const std::string bmp = TempDir() + "monoprep-stdin.bmp";
    Bytes b = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24};
    b.resize(54, 0);
    b.insert(b.end(), {10, 20, 30, 40, 50, 60, 0, 0});
    ASSERT_TRUE(WriteFile(bmp, b));
    const struct {
        std::string file;
        Bytes rgba;
    } inputs[] = {{path, rgba}, {bmp, {30, 20, 10, 255, 60, 50, 40, 255}}};
    for (const auto &in : inputs) {
        SCOPED_TRACE(in.file);
        ASSERT_NE(_wfreopen(PortWide(in.file.c_str()).c_str(), L"rb", stdin), nullptr);
        EXPECT_TRUE(DecodeFileWIC("-", DecodeRequest(), &pic, &why)) << why;
        EXPECT_TRUE(pic.rgba == in.rgba);
    }
    EXPECT_NE(freopen("NUL", "rb", stdin), nullptr);
    EXPECT_EQ(_wremove(PortWide(path.c_str()).c_str()), 0);
    EXPECT_EQ(_wremove(PortWide(bmp.c_str()).c_str()), 0);

    EXPECT_FALSE(DecodeFileWIC(TempDir() + "monoprep-no-such-file.png", DecodeRequest(), &pic, &why));
    EXPECT_EQ(why.rfind("cannot open it: ", 0), 0u) << why;

    // A file of no known kind is refused in the words monoprep uses on Linux.
    const std::string text = TempDir() + "monoprep-text.txt";
    ASSERT_TRUE(WriteFile(text, {'h', 'e', 'l', 'l', 'o', '\n'}));
    EXPECT_FALSE(DecodeFileWIC(text, DecodeRequest(), &pic, &why));
    EXPECT_EQ(why, SniffRefusal(SNIFF_UNKNOWN));
    EXPECT_EQ(_wremove(PortWide(text.c_str()).c_str()), 0);
}

// Every decode, whether it succeeds or not, leaves COM as it found it: on a
// thread of its own, a later CoInitializeEx is the first one again (S_OK),
// and on a thread the caller made single-threaded it still is.
TEST(DecodeWIC, LeavesCOMAsItFoundIt)
{
    const Bytes png = EncodeWIC(GUID_ContainerFormatPng, 8, 8, ColourRGBA(8, 8, true));
    ASSERT_FALSE(png.empty());
    const Bytes text = {'n', 'o', 'p', 'e'};
    for (const Bytes *input : {&png, &text}) {
        HRESULT after = E_FAIL, sta_after = E_FAIL;
        std::thread([&] {
            PrepPicture pic;
            std::string why;
            DecodeWICBytes(input->data(), input->size(), DecodeRequest(), &pic, &why);
            after = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            if (SUCCEEDED(after))
                CoUninitialize();
        }).join();
        EXPECT_EQ(after, S_OK);
        bool ok = false;
        std::thread([&] {
            if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
                return;
            PrepPicture pic;
            std::string why;
            ok = DecodeWICBytes(input->data(), input->size(), DecodeRequest(), &pic, &why);
            sta_after = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // S_FALSE: still initialised
            if (SUCCEEDED(sta_after))
                CoUninitialize();
            CoUninitialize();
        }).join();
        EXPECT_EQ(sta_after, S_FALSE);
        EXPECT_EQ(ok, input == &png);
    }
}

}  // namespace
