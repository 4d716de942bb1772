// The PNG decoder's two helpers for a picture shrunk while it is decoded: the
// check of its CRCs on a second thread, and the relay of rows in batches.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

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
    bool Start(int fd);  // never throws: out of memory or no thread is false
    // Waits for the check; true when a critical chunk's CRC is wrong. A file
    // that ends early or cannot be read is left to the decoder to report.
    bool Bad();

private:
    std::thread thread_;
    std::vector<unsigned char> block_;
    bool bad_ = false;
};

// Rows handed from the decoding thread to a consumer on a thread of its own,
// in batches of whole rows of at least 64 KB (a strip one pixel wide hands
// thousands of rows at once), in three buffers used in turn. When no thread
// can be started, the consumer runs on the decoding thread: the same rows in
// the same order, so the same bytes.
class PNGRowRelay {
public:
    using Consumer = std::function<void(uint8_t *rows, int n)>;
    // Rows of `row_bytes` bytes each, given to `consume` in order. Throws
    // std::bad_alloc when the buffers cannot be allocated.
    PNGRowRelay(size_t row_bytes, Consumer consume);
    ~PNGRowRelay();
    // Starts the consumer's thread; false when none can be started (the
    // relay then works on one thread).
    bool Start();
    // The decoding side: the buffer to fill next, room for Batch() rows;
    // then Hand() with the rows filled, and Finish() once at the end (it
    // waits until the consumer has taken every row).
    uint8_t *Fill();
    void Hand(int rows);
    void Finish();
    int Batch() const { return batch_; }
    size_t RowBytes() const { return row_bytes_; }

private:
    enum { BUFFERS = 3 };
    void Drain();
    std::mutex m_;
    std::condition_variable cv_;
    std::thread thread_;
    Consumer consume_;
    std::vector<uint8_t> buf_[BUFFERS];
    int rows_[BUFFERS] = {};  // rows waiting in each buffer; -1 the end
    int fill_ = 0;
    size_t row_bytes_;
    int batch_;
};
