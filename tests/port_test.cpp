// The platform layer: 64-bit seeks at and past 2^31, aligned buffers, file
// kinds, exclusive creation, rename and removal by UTF-8 names, and on
// Windows the conversions to and from UTF-16.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fixtures.h"
#include "port/port.h"
#include "runprogram.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#include <winioctl.h>
#endif

namespace {

const int64_t GIB2 = int64_t{1} << 31;

// An empty file for large offsets. Sparse on Windows too, where NTFS would
// otherwise write out every byte before the offset.
FILE *BigFile(const std::string &path)
{
    FILE *f = PortOpen(path.c_str(), "w+b");
#ifdef _WIN32
    if (f != nullptr) {
        DWORD n = 0;
        HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
        DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &n, nullptr);
    }
#endif
    return f;
}

TEST(PortSeek, OffsetsAtAndPastTwoToThe31)
{
    Workdir w;
    FILE *f = BigFile(w.Path("big"));
    ASSERT_NE(f, nullptr);
    const int64_t offsets[] = {GIB2 - 1, GIB2, GIB2 + 1, (int64_t{1} << 32) - 1,
                               (int64_t{1} << 32) + 5, int64_t{5} << 31};
    for (const int64_t at : offsets) {
        SCOPED_TRACE(at);
        ASSERT_EQ(PortSeek(f, at, SEEK_SET), 0);
        ASSERT_EQ(fputc(static_cast<int>(at % 251), f), static_cast<int>(at % 251));
    }
    ASSERT_EQ(fflush(f), 0);
    // Back in another order, from the start and from the end.
    for (int i = 5; i >= 0; i--) {
        SCOPED_TRACE(offsets[i]);
        ASSERT_EQ(PortSeek(f, offsets[i], SEEK_SET), 0);
        EXPECT_EQ(fgetc(f), static_cast<int>(offsets[i] % 251));
    }
    // From the end, and from there back past 2^31: each read finds the
    // byte written at that offset.
    ASSERT_EQ(PortSeek(f, -1, SEEK_END), 0);
    EXPECT_EQ(fgetc(f), static_cast<int>(offsets[5] % 251));
    ASSERT_EQ(PortSeek(f, GIB2 - (offsets[5] + 1), SEEK_CUR), 0);
    EXPECT_EQ(fgetc(f), static_cast<int>(GIB2 % 251));
    fclose(f);
}

// The pixel data at an offset the 32-bit field can hold but a signed 32-bit
// seek cannot: the loader reads them from there.
TEST(PortSeek, LoaderReadsPixelDataPastTwoToThe31)
{
    const Bytes pixels = Pattern(13, 3, 8);
    const Bytes data = PackRows(13, 3, 8, pixels);
    for (const uint32_t off : {uint32_t{1} << 31, UINT32_C(0xFFFFFF00)}) {
        SCOPED_TRACE(off);
        Workdir w;
        Bytes bmp = MakeBMP(13, 3, 8, BI_RGB, {});
        Put32(bmp, 10, off);
        FILE *f = BigFile(w.Path("far.bmp"));
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fwrite(bmp.data(), 1, bmp.size(), f), bmp.size());
        ASSERT_EQ(PortSeek(f, off, SEEK_SET), 0);
        ASSERT_EQ(fwrite(data.data(), 1, data.size(), f), data.size());
        ASSERT_EQ(fclose(f), 0);

        BMPImage img;
        ASSERT_EQ(BMPReadFile(w.Path("far.bmp").c_str(), nullptr, &img), BMP_OK);
        EXPECT_FALSE(img.truncated);
        EXPECT_EQ(Bytes(img.buffer, img.buffer + img.size), pixels);
        free(img.buffer);
    }
}

// The calls the output writer makes, on a name outside ASCII, so that on
// Windows the wide forms are the ones tried.
TEST(PortFiles, KindCreateRenameRemove)
{
    Workdir w;
    const std::string a = w.Path("bild-\xC3\xBC.tmp"), b = w.Path("out-\xE5\x9B\xBE.bin");
    unsigned mode = 1;
    EXPECT_EQ(PortKind(a.c_str(), &mode), PORT_FILE_ABSENT);
    EXPECT_EQ(mode, 0u);
    EXPECT_EQ(PortKind(w.Dir().c_str(), &mode), PORT_FILE_OTHER);

    FILE *f = PortCreate(a.c_str());
    ASSERT_NE(f, nullptr);
    ASSERT_GE(fputs("new", f), 0);
    ASSERT_EQ(fclose(f), 0);
    EXPECT_EQ(PortKind(a.c_str(), &mode), PORT_FILE_REGULAR);
    EXPECT_NE(mode & 0200, 0u);
    EXPECT_TRUE(PortWritable(a.c_str()));
    // Exclusive: an existing name is refused and left as it was.
    errno = 0;
    EXPECT_EQ(PortCreate(a.c_str()), nullptr);
    EXPECT_EQ(errno, EEXIST);

    ASSERT_EQ(PortSetMode(a.c_str(), 0640), 0);
#ifndef _WIN32
    EXPECT_EQ(PortKind(a.c_str(), &mode), PORT_FILE_REGULAR);
    EXPECT_EQ(mode, 0640u);
#endif

    // Rename replaces an existing file, on Windows too.
    FILE *g = PortCreate(b.c_str());
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(fclose(g), 0);
    ASSERT_EQ(PortRename(a.c_str(), b.c_str()), 0);
    EXPECT_EQ(PortKind(a.c_str(), &mode), PORT_FILE_ABSENT);
    FILE *r = PortOpen(b.c_str(), "rb");
    ASSERT_NE(r, nullptr);
    char got[8] = {};
    EXPECT_EQ(fread(got, 1, sizeof got, r), 3u);
    fclose(r);
    EXPECT_STREQ(got, "new");

    EXPECT_EQ(PortRemove(b.c_str()), 0);
    EXPECT_EQ(PortKind(b.c_str(), &mode), PORT_FILE_ABSENT);
    errno = 0;
    EXPECT_EQ(PortRemove(b.c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(PortRename(a.c_str(), b.c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
}

// A folder (by a name outside ASCII), a file and nothing, told apart with
// the reason a caller reports; a file and a pipe are no terminal.
TEST(PortFiles, FolderAndTerminal)
{
    Workdir w;
    const std::string dir = w.Path("ordner-\xC3\xA4"), file = w.Path("datei.tmp");
    ASSERT_TRUE(PortIsFolder(w.Dir().c_str()));
    errno = 0;
    EXPECT_FALSE(PortIsFolder(dir.c_str()));
    EXPECT_EQ(errno, ENOENT);
    FILE *f = PortCreate(file.c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(PortIsTerminal(f));
    ASSERT_EQ(fclose(f), 0);
    errno = 0;
    EXPECT_FALSE(PortIsFolder(file.c_str()));
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(PortRemove(file.c_str()), 0);
}

// A folder made one level at a time; one file's key whatever its name, and
// no key for a folder or for nothing.
TEST(PortFiles, MakeFolderAndFileKeys)
{
    Workdir w;
    const std::string dir = w.Path("neu-\xC3\xA4"), deeper = w.Path("fehlt/neu");
    ASSERT_EQ(PortMakeFolder(dir.c_str()), 0);
    EXPECT_TRUE(PortIsFolder(dir.c_str()));
    errno = 0;
    EXPECT_EQ(PortMakeFolder(dir.c_str()), -1);
    EXPECT_EQ(errno, EEXIST);
    errno = 0;
    EXPECT_EQ(PortMakeFolder(deeper.c_str()), -1);
    EXPECT_EQ(errno, ENOENT);

    const std::string a = dir + "/a.png", b = dir + "/b.png";
    WriteAll(a, {'a'});
    WriteAll(b, {'a'});
    const std::string key = PortFileKey(a.c_str());
    EXPECT_FALSE(key.empty());
    EXPECT_EQ(PortFileKey((dir + "/../" + "neu-\xC3\xA4/a.png").c_str()), key);
    EXPECT_NE(PortFileKey(b.c_str()), key);
    EXPECT_EQ(PortFileKey(dir.c_str()), "");
    EXPECT_EQ(PortFileKey(w.Path("nichts").c_str()), "");

    const struct {
        const char *path;
        size_t at;
    } cuts[] = {{"a.png", std::string::npos}, {"in/a.png", 2}, {"/x/y/", 4}};
    for (const auto &c : cuts)
        EXPECT_EQ(PortLastSeparator(c.path), c.at) << c.path;
}

TEST(PortAligned, BuffersAreAlignedAndWritable)
{
    for (const size_t align : {sizeof(void *), size_t{64}, size_t{4096}}) {
        for (const size_t size : {size_t{1}, size_t{4095}, size_t{4096}, (size_t{1} << 18) + 3}) {
            SCOPED_TRACE(std::to_string(align) + " " + std::to_string(size));
            unsigned char *p = static_cast<unsigned char *>(PortAlignedAlloc(align, size));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u);
            // All of it is ours (AddressSanitizer watches the ends).
            memset(p, 0xA5, size);
            EXPECT_EQ(p[size - 1], 0xA5);
            PortAlignedFree(p);
        }
    }
}

#ifdef _WIN32
TEST(PortUTF16, RoundTripsEveryName)
{
    const struct {
        const char *name;
        std::string utf8;
        std::wstring wide;
    } cases[] = {
        {"ASCII", "picture.bmp", L"picture.bmp"},
        {"Latin and CJK", "bild-\xC3\xBC\xE5\x9B\xBE.bmp", L"bild-\u00FC\u56FE.bmp"},
        {"past the BMP", "\xF0\x9F\x96\xBC.bmp", L"\xD83D\xDDBC.bmp"},
        {"unpaired surrogate", "a\xED\xA0\x80z", std::wstring(L"a") + wchar_t(0xD800) + L"z"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(PortWide(c.utf8.c_str()) == c.wide);
        EXPECT_EQ(PortUTF8(c.wide.c_str()), c.utf8);
    }
    // Bytes that are no UTF-8 become U+FFFD, one for each bad sequence.
    EXPECT_TRUE(PortWide("a\xFF" "b\xC3" "c\xC0\xAF") == L"a\uFFFDb\uFFFDc\uFFFD");
}
#endif

}  // namespace
