// The PNG decoder, on libspng: every bit depth and colour type, palette and
// tRNS transparency, 16-bit and interlaced pictures, to 8-bit RGBA. A
// picture far larger than the board needs is shrunk row by row while it is
// decoded (shrink.h), as a JPEG is decoded at a reduced DCT scale.
#include <spng.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "decode.h"
#include "shrink.h"

namespace {

// The checksums of a large picture are checked on a second thread, beside
// the decoding: every critical chunk's CRC, read from the file a second
// time by offset. They cover every byte of the compressed data, so libspng
// is then told to skip the CRCs of critical chunks and the Adler-32 of the
// data, which it would compute on the decoding thread. Ancillary chunks
// (tRNS among them) stay checked by libspng, which drops a damaged one.
class PNGCRCCheck {
public:
    // Starts the check of the file open as `fd`; false when it is no file
    // that can be read by offset (a pipe, a memory stream).
    bool Start(int fd)
    {
        unsigned char sig[8];
        if (fd < 0 || pread(fd, sig, sizeof sig, 0) != static_cast<ssize_t>(sizeof sig))
            return false;
        thread_ = std::thread([this, fd] { bad_ = !Check(fd); });
        return true;
    }
    // Waits for the check; true when a critical chunk's CRC is wrong.
    bool Bad()
    {
        if (thread_.joinable())
            thread_.join();
        return bad_;
    }

private:
    static bool ReadAt(int fd, unsigned char *buf, size_t n, int64_t at)
    {
        while (n > 0) {
            const ssize_t got = pread(fd, buf, n, static_cast<off_t>(at));
            if (got <= 0)
                return false;
            buf += got;
            n -= static_cast<size_t>(got);
            at += got;
        }
        return true;
    }
    // False on a wrong CRC. A file that ends early or cannot be read is left
    // to the decoder to report.
    static bool Check(int fd)
    {
        std::vector<unsigned char> block(1 << 20);
        int64_t at = 8;
        for (;;) {
            unsigned char head[8];
            if (!ReadAt(fd, head, 8, at))
                return true;
            const uint32_t len = static_cast<uint32_t>(head[0]) << 24 | head[1] << 16 | head[2] << 8 | head[3];
            if (len > 0x7FFFFFFFu)
                return true;  // refused by the decoder as well
            uLong crc = crc32(crc32(0L, nullptr, 0), head + 4, 4);
            int64_t left = len;
            at += 8;
            while (left > 0) {
                const size_t n = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(block.size())));
                if (!ReadAt(fd, block.data(), n, at))
                    return true;
                crc = crc32(crc, block.data(), static_cast<uInt>(n));
                left -= static_cast<int64_t>(n);
                at += static_cast<int64_t>(n);
            }
            unsigned char tail[4];
            if (!ReadAt(fd, tail, 4, at))
                return true;
            at += 4;
            const uint32_t want = static_cast<uint32_t>(tail[0]) << 24 | tail[1] << 16 | tail[2] << 8 | tail[3];
            const bool critical = !(head[4] & 0x20);
            if (critical && crc != want)
                return false;
            if (memcmp(head + 4, "IEND", 4) == 0)
                return true;
        }
    }
    std::thread thread_;
    bool bad_ = false;
};

// Rows handed from the decoding thread to the shrinking thread, a block row
// (k rows) at a time, in two buffers used in turn.
class PNGRowRelay {
public:
    PNGRowRelay(size_t row_bytes, int k, bool rgb) : row_bytes_(row_bytes), k_(k), rgb_(rgb)
    {
        for (auto &b : buf_)
            b.resize(row_bytes * static_cast<size_t>(k));
    }
    // The decoding side: the buffer to fill next, once the shrinker is done
    // with it; then Hand() with the rows filled (0 at the end).
    uint8_t *Fill()
    {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [&] { return rows_[fill_] == 0; });
        return buf_[fill_].data();
    }
    void Hand(int rows)
    {
        std::lock_guard<std::mutex> lock(m_);
        rows_[fill_] = rows == 0 ? -1 : rows;  // -1: the end
        fill_ ^= 1;
        cv_.notify_all();
    }
    // The shrinking side: takes every block row until the end.
    void Drain(Shrinker *shrink)
    {
        int b = 0;
        for (;;) {
            int rows;
            {
                std::unique_lock<std::mutex> lock(m_);
                cv_.wait(lock, [&] { return rows_[b] != 0; });
                rows = rows_[b];
            }
            if (rows < 0)
                return;
            for (int r = 0; r < rows; r++) {
                const uint8_t *row = buf_[b].data() + row_bytes_ * static_cast<size_t>(r);
                if (rgb_)
                    shrink->AddRowRGB(row);
                else
                    shrink->AddRow(row);
            }
            std::lock_guard<std::mutex> lock(m_);
            rows_[b] = 0;
            b ^= 1;
            cv_.notify_all();
        }
    }
    int K() const { return k_; }
    size_t RowBytes() const { return row_bytes_; }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<uint8_t> buf_[2];
    int rows_[2] = {0, 0};  // rows waiting in each buffer; -1 the end
    int fill_ = 0;
    size_t row_bytes_;
    int k_;
    bool rgb_;  // rows of opaque RGB, else RGBA
};

std::string PNGReason(int err)
{
    switch (err) {
    case SPNG_IO_EOF:
    case SPNG_EOF:
        return "the file ends before the picture does";
    case SPNG_ESIGNATURE:
        return "not a PNG file (bad signature)";
    case SPNG_ECHUNK_CRC:
        return "a chunk's checksum (CRC) is wrong: the file is damaged";
    case SPNG_EMEM:
        return "out of memory";
    default:
        break;
    }
    return std::string("damaged PNG data (") + spng_strerror(err) + ")";
}

// Decodes rows one block row at a time, which a second thread shrinks
// meanwhile: only 2 k rows of the full picture are held at once.
int PNGDecodeShrunk(spng_ctx *ctx, const spng_ihdr &ihdr, int k, PrepPicture *pic)
{
    Shrinker shrink;
    if (!shrink.Start(static_cast<int32_t>(ihdr.width), static_cast<int32_t>(ihdr.height), k))
        return SPNG_EMEM;
    // 8-bit RGB without tRNS, the common kind of photo, is taken as it is
    // stored: libspng then only undoes the row filters.
    spng_trns trns;
    const bool rgb = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR && ihdr.bit_depth == 8 &&
                     spng_get_trns(ctx, &trns) == SPNG_ECHUNKAVAIL;
    PNGRowRelay relay(static_cast<size_t>(ihdr.width) * (rgb ? 3 : 4), k, rgb);
    std::thread worker([&] { relay.Drain(&shrink); });
    int err = spng_decode_image(ctx, nullptr, 0, rgb ? SPNG_FMT_PNG : SPNG_FMT_RGBA8,
                                SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
    while (err == 0) {
        uint8_t *rows = relay.Fill();
        int n = 0;
        while (n < k && err == 0) {
            err = spng_decode_row(ctx, rows + relay.RowBytes() * static_cast<size_t>(n), relay.RowBytes());
            if (err == 0 || err == SPNG_EOI)
                n++;
        }
        if (n > 0)
            relay.Hand(n);
    }
    relay.Fill();
    relay.Hand(0);
    worker.join();
    if (err != SPNG_EOI)
        return err;
    *pic = shrink.Finish();
    return 0;
}

// Decodes the whole picture at once (interlaced pictures come in passes),
// shrinking it afterwards when k > 1.
int PNGDecodeWhole(spng_ctx *ctx, const spng_ihdr &ihdr, int k, PrepPicture *pic)
{
    size_t size = 0;
    int err = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
    if (err != 0)
        return err;
    pic->rgba.resize(size);
    err = spng_decode_image(ctx, pic->rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
    if (err != 0)
        return err;
    pic->width = static_cast<int32_t>(ihdr.width);
    pic->height = static_cast<int32_t>(ihdr.height);
    if (k > 1) {
        Shrinker shrink;
        if (!shrink.Start(pic->width, pic->height, k))
            return SPNG_EMEM;
        for (int32_t y = 0; y < pic->height; y++)
            shrink.AddRow(pic->rgba.data() + static_cast<size_t>(y) * pic->width * 4);
        *pic = shrink.Finish();
    }
    return 0;
}

}  // namespace

bool DecodePNG(FILE *f, const DecodeRequest &req, PrepPicture *pic, std::string *why)
{
    spng_ctx *ctx = spng_ctx_new(0);
    if (ctx == nullptr) {
        *why = "out of memory";
        return false;
    }
    bool ok = false;
    int err = spng_set_png_file(ctx, f);
    // Chunks other than the picture's own are not kept beyond this bound.
    if (err == 0)
        err = spng_set_chunk_limits(ctx, 1 << 26, 1 << 26);
    spng_ihdr ihdr = {};
    if (err == 0)
        err = spng_get_ihdr(ctx, &ihdr);
    if (err != 0) {
        *why = PNGReason(err);
    } else if (!(*why = DecodeCheckSize(ihdr.width, ihdr.height, req)).empty()) {
        // refused before the pixels are allocated
    } else {
        int k = 1;
        if (req.options != nullptr) {
            int64_t need_w, need_h;
            DecodeNeededSize(ihdr.width, ihdr.height, 1, *req.options, &need_w, &need_h);
            k = ShrinkFactor(ihdr.width, ihdr.height, need_w, need_h);
        }
        PNGCRCCheck crc;
        const bool shrunk = k > 1 && ihdr.interlace_method == 0;
        if (shrunk && crc.Start(fileno(f)))
            err = spng_set_crc_action(ctx, SPNG_CRC_USE, SPNG_CRC_DISCARD);
        if (err == 0) {
            try {
                err = shrunk ? PNGDecodeShrunk(ctx, ihdr, k, pic) : PNGDecodeWhole(ctx, ihdr, k, pic);
            } catch (const std::bad_alloc &) {
                err = SPNG_EMEM;
            }
        }
        if (crc.Bad())
            err = SPNG_ECHUNK_CRC;
        if (err != 0) {
            *why = PNGReason(err);
        } else {
            pic->orientation = 1;
            ok = true;
        }
    }
    spng_ctx_free(ctx);
    if (!ok)
        *pic = PrepPicture();
    return ok;
}
