// The PNG decoder's own image data path: the IDAT chunks inflated with zlib,
// rows relayed in batches to a second thread that unfilters and shrinks them.
#include "decode_png_stream.h"

#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "decode_png_relay.h"
#include "prep/shrink.h"

namespace {

uint32_t BE32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// The Paeth predictor of the PNG format: of left, above and upper left,
// the one nearest to left + above - upper left, ties in that order.
inline uint8_t Paeth(int a, int b, int c)
{
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

template <int BPP>
void UnfilterPaeth(uint8_t *row, const uint8_t *prev, size_t n)
{
    // The first pixel has no left or upper-left neighbour: Paeth is Up there.
    for (size_t i = 0; i < BPP && i < n; i++)
        row[i] = static_cast<uint8_t>(row[i] + prev[i]);
    for (size_t i = BPP; i < n; i++)
        row[i] = static_cast<uint8_t>(row[i] + Paeth(row[i - BPP], prev[i], prev[i - BPP]));
}

template <int BPP>
void UnfilterSub(uint8_t *row, size_t n)
{
    for (size_t i = BPP; i < n; i++)
        row[i] = static_cast<uint8_t>(row[i] + row[i - BPP]);
}

template <int BPP>
void UnfilterAverage(uint8_t *row, const uint8_t *prev, size_t n)
{
    for (size_t i = 0; i < BPP && i < n; i++)
        row[i] = static_cast<uint8_t>(row[i] + (prev[i] >> 1));
    for (size_t i = BPP; i < n; i++)
        row[i] = static_cast<uint8_t>(row[i] + ((row[i - BPP] + prev[i]) >> 1));
}

template <int BPP>
bool Unfilter(int type, uint8_t *row, const uint8_t *prev, size_t n)
{
    switch (type) {
    case 0:
        return true;
    case 1:
        UnfilterSub<BPP>(row, n);
        return true;
    case 2:
        for (size_t i = 0; i < n; i++)
            row[i] = static_cast<uint8_t>(row[i] + prev[i]);
        return true;
    case 3:
        UnfilterAverage<BPP>(row, prev, n);
        return true;
    case 4:
        UnfilterPaeth<BPP>(row, prev, n);
        return true;
    default:
        return false;
    }
}

// The second thread's work: each row unfiltered against the one above,
// then added to the shrinker.
class RowSink {
public:
    RowSink(size_t row_bytes, int channels, PrepShrinker *shrink)
        : prev_(row_bytes, 0), n_(row_bytes), channels_(channels), shrink_(shrink)
    {
    }
    // Rows as stored: a filter byte, then the row's bytes.
    void Take(uint8_t *rows, int count)
    {
        if (err_.load(std::memory_order_relaxed) != 0)
            return;
        const uint8_t *prev = prev_.data();
        uint8_t *row = rows;
        for (int r = 0; r < count; r++, row += n_ + 1) {
            uint8_t *px = row + 1;
            if (!PNGUnfilterRow(row[0], px, prev, n_, channels_)) {
                err_.store(SPNG_EFILTER);
                return;
            }
            switch (channels_) {
            case 1: shrink_->AddRowGrey(px); break;
            case 2: shrink_->AddRowGreyAlpha(px); break;
            case 3: shrink_->AddRowRGB(px); break;
            default: shrink_->AddRow(px); break;
            }
            prev = px;
        }
        // The buffer goes back to the inflating side: keep the last row.
        if (count > 0)
            memcpy(prev_.data(), prev, n_);
    }
    int Error() const { return err_.load(); }

private:
    std::vector<uint8_t> prev_;
    size_t n_;
    int channels_;
    PrepShrinker *shrink_;
    std::atomic<int> err_{0};
};

// Inflates the IDAT chunks from `f` (at the first chunk after the
// signature) into the relay's batches of `height` rows.
int InflateRows(FILE *f, uint64_t height, bool check_crc, PNGRowRelay *relay, const RowSink &sink)
{
    std::vector<unsigned char> in(256 << 10);
    z_stream z;
    memset(&z, 0, sizeof z);
    if (inflateInit(&z) != Z_OK)
        return SPNG_EMEM;
    // The CRCs cover every byte of the stream: Adler-32 would only repeat them.
    inflateValidate(&z, 0);
    const size_t stride = relay->RowBytes();
    uint64_t rows_left = height;
    uint8_t *buf = relay->Fill();
    size_t filled = 0;  // bytes in buf
    bool seen_idat = false;
    int err = 0;
    while (err == 0 && rows_left > 0) {
        unsigned char head[8];
        if (fread(head, 1, 8, f) != 8) {
            err = SPNG_IO_EOF;
            break;
        }
        const uint32_t len = BE32(head);
        if (len > 0x7FFFFFFFu) {
            err = SPNG_ECHUNK_SIZE;
            break;
        }
        if (memcmp(head + 4, "IDAT", 4) != 0) {
            if (seen_idat) {
                err = SPNG_EIDAT_TOO_SHORT;  // the image data stop before the last row
                break;
            }
            if (fseek(f, static_cast<long>(len) + 4, SEEK_CUR) != 0)
                err = SPNG_IO_EOF;
            continue;
        }
        seen_idat = true;
        uLong crc = crc32(crc32(0L, nullptr, 0), head + 4, 4);
        uint32_t left = len;
        while (err == 0 && left > 0) {
            const size_t n = std::min<size_t>(left, in.size());
            if (fread(in.data(), 1, n, f) != n) {
                err = SPNG_IO_EOF;
                break;
            }
            left -= static_cast<uint32_t>(n);
            if (check_crc)
                crc = crc32(crc, in.data(), static_cast<uInt>(n));
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(n);
            while (z.avail_in > 0 && rows_left > 0 && err == 0) {
                const uint64_t room_rows = std::min<uint64_t>(rows_left, static_cast<uint64_t>(relay->Batch()));
                const size_t room = static_cast<size_t>(room_rows) * stride;
                z.next_out = buf + filled;
                z.avail_out = static_cast<uInt>(room - filled);
                const int zr = inflate(&z, Z_NO_FLUSH);
                filled = room - z.avail_out;
                if (filled == room) {
                    relay->Hand(static_cast<int>(room_rows));
                    rows_left -= room_rows;
                    filled = 0;
                    if ((err = sink.Error()) != 0)
                        break;
                    if (rows_left > 0)
                        buf = relay->Fill();
                }
                if (zr == Z_STREAM_END && rows_left > 0)
                    err = SPNG_EIDAT_TOO_SHORT;
                else if (zr == Z_MEM_ERROR)
                    err = SPNG_EMEM;
                else if (zr != Z_OK && zr != Z_STREAM_END && zr != Z_BUF_ERROR)
                    err = SPNG_EZLIB;
                else if (zr == Z_STREAM_END)
                    break;
            }
        }
        if (err != 0)
            break;
        unsigned char tail[4];
        if (fread(tail, 1, 4, f) != 4)
            err = SPNG_IO_EOF;
        else if (check_crc && crc != BE32(tail))
            err = SPNG_ECHUNK_CRC;
    }
    inflateEnd(&z);
    return err;
}

}  // namespace

bool PNGUnfilterRow(int type, uint8_t *row, const uint8_t *prev, size_t n, int bpp)
{
    switch (bpp) {
    case 1: return Unfilter<1>(type, row, prev, n);
    case 2: return Unfilter<2>(type, row, prev, n);
    case 3: return Unfilter<3>(type, row, prev, n);
    default: return Unfilter<4>(type, row, prev, n);
    }
}

int PNGDecodeStream(FILE *f, long start, uint32_t width, uint32_t height, int channels, int k,
                    bool check_crc, PrepPicture *pic)
{
    *pic = PrepPicture();
    if (fseek(f, start + 8, SEEK_SET) != 0)
        return SPNG_IO_ERROR;
    int err = 0;
    try {
        PrepShrinker shrink;
        if (!shrink.Start(static_cast<int32_t>(width), static_cast<int32_t>(height), k))
            return SPNG_EMEM;
        const size_t row_bytes = static_cast<size_t>(width) * static_cast<size_t>(channels);
        RowSink sink(row_bytes, channels, &shrink);
        {
            PNGRowRelay relay(row_bytes + 1, [&](uint8_t *rows, int n) { sink.Take(rows, n); });
            relay.Start();  // else on this thread alone: the same bytes
            err = InflateRows(f, height, check_crc, &relay, sink);
            relay.Finish();
        }
        if (err == 0)
            err = sink.Error();
        if (err == 0)
            *pic = shrink.Finish();
    } catch (const std::bad_alloc &) {
        err = SPNG_EMEM;
    }
    if (err != 0)
        *pic = PrepPicture();
    return err;
}
