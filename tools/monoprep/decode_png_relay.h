// The PNG decoder's two helpers for a picture shrunk while it is decoded: the
// check of its CRCs on a second thread, and the relay of rows to the shrinker.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "prep/shrink.h"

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
    bool Start(int fd);
    // Waits for the check; true when a critical chunk's CRC is wrong. A file
    // that ends early or cannot be read is left to the decoder to report.
    bool Bad();

private:
    std::thread thread_;
    bool bad_ = false;
};

// Rows handed from the decoding thread to the shrinking thread, a block row
// (k rows) at a time, in two buffers used in turn.
class PNGRowRelay {
public:
    // Rows of `row_bytes` bytes, opaque RGB when `rgb`, else RGBA.
    PNGRowRelay(size_t row_bytes, int k, bool rgb);
    // The decoding side: the buffer to fill next, once the shrinker is done
    // with it; then Hand() with the rows filled (0 at the end).
    uint8_t *Fill();
    void Hand(int rows);
    // The shrinking side: takes every block row until the end.
    void Drain(PrepShrinker *shrink);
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
