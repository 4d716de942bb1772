// The PNG decoder's helpers for a shrunk picture: the CRC check that reads
// the file again by offset on its own thread, and the batched row relay.
#include "decode_png_relay.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <system_error>

namespace {

// Loops because pread may return fewer bytes than asked for. End of file and a read error both
// give false. pread leaves the descriptor's position alone, so the decoder can go on reading the
// same file meanwhile.
bool ReadAt(int fd, unsigned char *buf, size_t n, int64_t at)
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

uint32_t BE32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// False on a wrong CRC of a critical chunk. A file that ends early or cannot
// be read is left to the decoder to report.
bool CheckCRCs(int fd, std::vector<unsigned char> *buf)
{
    std::vector<unsigned char> &block = *buf;
    int64_t at = 8;
    for (;;) {
        unsigned char head[8];
        if (!ReadAt(fd, head, 8, at))
            return true;
        const uint32_t len = BE32(head);
        if (len > 0x7FFFFFFFu)
            return true;  // refused by the decoder as well
        // A chunk's CRC covers its type and data but not its length, so the sum starts at head +
        // 4. A 13-byte IHDR at offset 8 has its data at 16 and its CRC at 29, and the next chunk
        // starts at 33.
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
        const bool critical = !(head[4] & 0x20);
        if (critical && crc != BE32(tail))
            return false;
        if (memcmp(head + 4, "IEND", 4) == 0)
            return true;
    }
}

}  // namespace

bool PNGCRCCheck::Start(int fd)
{
    // Only a probe that the descriptor can be read by offset; the bytes are not compared.
    unsigned char sig[8];
    if (fd < 0 || pread(fd, sig, sizeof sig, 0) != static_cast<ssize_t>(sizeof sig))
        return false;
    try {
        block_.resize(1 << 20);
        thread_ = std::thread([this, fd] { bad_ = !CheckCRCs(fd, &block_); });
    } catch (const std::exception &) {  // std::bad_alloc, or std::system_error: no thread
        block_.clear();
        return false;
    }
    return true;
}

bool PNGCRCCheck::Bad()
{
    // The join must come before bad_ is read, as the thread writes it without a lock. With no
    // thread started this returns false at once.
    if (thread_.joinable())
        thread_.join();
    return bad_;
}

PNGRowRelay::PNGRowRelay(size_t row_bytes, Consumer consume)
    : consume_(std::move(consume)), row_bytes_(std::max<size_t>(row_bytes, 1))
{
    const size_t least = 64 << 10;
    // Rounds up to whole rows: 30000-byte rows give 95535 / 30000 = 3 rows, 90000 bytes a buffer.
    batch_ = static_cast<int>(std::min<size_t>((least + row_bytes_ - 1) / row_bytes_, 1 << 20));
    for (auto &b : buf_)
        b.resize(row_bytes_ * static_cast<size_t>(batch_));
}

PNGRowRelay::~PNGRowRelay()
{
    Finish();
}

bool PNGRowRelay::Start()
{
    try {
        thread_ = std::thread([this] { Drain(); });
    } catch (const std::system_error &) {
        return false;
    }
    return true;
}

uint8_t *PNGRowRelay::Fill()
{
    std::unique_lock<std::mutex> lock(m_);
    // Blocks while the consumer still holds this buffer, which limits how far decoding can run
    // ahead.
    cv_.wait(lock, [&] { return rows_[fill_] == 0; });
    return buf_[fill_].data();
}

void PNGRowRelay::Hand(int rows)
{
    // Without a thread rows_ stays 0 and fill_ does not move, so Fill() returns the same buffer
    // each time without waiting.
    if (!thread_.joinable()) {
        if (rows > 0)
            consume_(buf_[fill_].data(), rows);
        return;
    }
    std::lock_guard<std::mutex> lock(m_);
    rows_[fill_] = rows == 0 ? -1 : rows;  // -1: the end
    fill_ = (fill_ + 1) % BUFFERS;
    cv_.notify_all();
}

void PNGRowRelay::Finish()
{
    if (thread_.joinable()) {
        // Waits for a free slot, so the end mark cannot overwrite rows still waiting. After the
        // join a second call, as from the destructor, does nothing.
        Fill();
        Hand(0);
        thread_.join();
    }
}

void PNGRowRelay::Drain()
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
        // Runs unlocked so that the other buffers can be filled meanwhile; the slot is set to 0
        // only afterwards, which keeps Fill() from handing it out too early.
        consume_(buf_[b].data(), rows);
        std::lock_guard<std::mutex> lock(m_);
        rows_[b] = 0;
        b = (b + 1) % BUFFERS;
        cv_.notify_all();
    }
}
