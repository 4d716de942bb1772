// The run-length decoders' fast path, as rle.cpp sees it: the input block
// with its table of code lengths, and the burst that takes runs in bulk.
#pragma once

#include <cstddef>
#include <cstdint>

// The decoders read the stream through a block of their own. A byte then
// costs a load through a pointer kept in a register, where getc reloads the
// stream's read position from memory after every store into the buffer.
// Before each code, RLE_AHEAD bytes (the longest code: two code bytes, an
// absolute run of 255 bytes and its pad byte) are in the block unless the
// stream has ended.
enum {
    RLE_BLOCK = 16384,
    RLE_AHEAD = 258,
    // A burst writes runs with whole 16-byte stores that may pass a run's
    // end; what it is given to write into needs this room past the pixels
    // it may stage (the longest run and the surplus of its last store).
    RLE_SLACK = 255 + 16,
};

// Codes start at even offsets of the block: the stream starts with one,
// every code is an even number of bytes long, and a refill moves the first
// code not taken to the front. Beside the block, for each even offset, the
// length in 2-byte units of the code that would start there, if it were a
// run (RLESteps).
struct RLEInput {
    const unsigned char *in;   // the next byte of the stream
    const unsigned char *end;  // the end of the bytes read so far
    bool ended;                // the stream has no more bytes
    const unsigned char *block;
    unsigned char *steps;      // RLE_BLOCK / 2 code lengths in 2-byte units
    bool encoded;              // the next burst expects encoded runs
};

// Fills steps[i] for the code at block[2 i], for the `n` bytes of the
// block: 1 for an encoded run, 1 plus its bytes and pad for an absolute
// one, 0 for an end of line, end of bitmap or delta.
template <int BITS>
void RLESteps(const unsigned char *block, unsigned char *steps, size_t n);

// Stages the runs that start at v->in and follow one another into dst, at
// most `room` pixels in all (dst has RLE_SLACK bytes more); stops at an end
// of line, end of bitmap or delta, at a run longer than the room left, or
// when fewer than RLE_AHEAD bytes are left. Returns the pixels staged and
// moves v->in past the codes taken; 0 when it took none. It stores what
// the plain decoder would have stored for the same codes.
template <int BITS>
int64_t RLEBurst(RLEInput *v, unsigned char *dst, int64_t room);
