// The compressed bytes as the decoders read them: a byte at a time or a few
// bits at a time, in either bit order, through one buffer filled from the
// source. Past the end of the data the input gives zero bytes and counts
// them: a decoder whose loop can run without giving output checks overrun()
// and stops there, so that no data, however damaged, keeps it going.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "decoders/decoder.h"

namespace pcr::decode {

class ByteInput {
public:
    explicit ByteInput(Source& source) : source_(source), buffer_(new uint8_t[kChunk]) {}

    // The next byte; 0 past the end.
    uint8_t byte() {
        if (at_ == length_ && !refill()) {
            ++past_;
            return 0;
        }
        return buffer_[at_++];
    }
    // Up to `n` bytes into `into`, straight from the source where the buffer
    // holds none; gives how many.
    size_t read(uint8_t* into, size_t n);
    // True at the end of the data (nothing left to read).
    bool atEnd() {
        return at_ == length_ && !refill();
    }
    // True once more bytes were asked for past the end than a bit reader
    // takes ahead of its decoder.
    bool overrun() const { return past_ > kSlack; }
    // Bytes given past the end (as zeros).
    uint64_t past() const { return past_; }
    bool failed() const { return source_.failed(); }

    static constexpr size_t kChunk = 1 << 16;
    static constexpr uint64_t kSlack = 16;

private:
    bool refill() {
        at_ = 0;
        length_ = source_.read(buffer_.get(), kChunk);
        return length_ > 0;
    }

    Source& source_;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t at_ = 0, length_ = 0;
    uint64_t past_ = 0;
};

inline size_t ByteInput::read(uint8_t* into, size_t n) {
    size_t given = 0;
    while (given < n) {
        if (at_ == length_ && !refill()) break;
        const size_t take = length_ - at_ < n - given ? length_ - at_ : n - given;
        for (size_t k = 0; k < take; ++k) into[given + k] = buffer_[at_ + k];
        at_ += take;
        given += take;
    }
    return given;
}

// Bits, the first bit of each byte being its highest (LZH, ARJ) or its
// lowest (ZIP, ZOO's LZW). peek() and take() give up to 32 bits.
template <bool HighFirst>
class BitInput {
public:
    explicit BitInput(ByteInput& bytes) : bytes_(bytes) {}

    uint32_t peek(unsigned n) {
        if (count_ < n) fill();
        if (n == 0) return 0;
        if constexpr (HighFirst) {
            return uint32_t(bits_ >> (64 - n));
        } else {
            return uint32_t(bits_ & ((uint64_t(1) << n) - 1));
        }
    }
    void drop(unsigned n) {
        if constexpr (HighFirst) {
            bits_ <<= n;
        } else {
            bits_ >>= n;
        }
        count_ -= n;
    }
    uint32_t take(unsigned n) {
        const uint32_t v = peek(n);
        drop(n);
        return v;
    }
    // Drops the bits left of the current byte.
    void alignToByte() { drop(count_ % 8); }
    bool overrun() const { return bytes_.overrun(); }
    // Of the bits taken ahead and not yet used, how many came from the data
    // itself (the others are zeros given past its end); below 0 once the
    // decoder has used bits that were never in the data.
    int64_t dataBitsAhead() const { return int64_t(count_) - int64_t(bytes_.past()) * 8; }
    // The same, as the bits taken past the end of the data (read as zeros: a
    // stream that ends before its last code was read whole), and the bits of
    // the data read ahead of the decoder and not yet taken.
    uint64_t bitsPastEnd() const { return dataBitsAhead() < 0 ? uint64_t(-dataBitsAhead()) : 0; }
    uint64_t bitsAhead() const { return dataBitsAhead() > 0 ? uint64_t(dataBitsAhead()) : 0; }
    // True once bits from past the end of the data (the zeros given there)
    // have been taken, not merely read ahead: the decoded value is not real.
    bool pastEnd() const { return dataBitsAhead() < 0; }
    ByteInput& bytes() { return bytes_; }

private:
    void fill() {
        while (count_ <= 56) {
            const uint64_t b = bytes_.byte();
            if constexpr (HighFirst) {
                bits_ |= b << (56 - count_);
            } else {
                bits_ |= b << count_;
            }
            count_ += 8;
        }
    }

    ByteInput& bytes_;
    uint64_t bits_ = 0;
    unsigned count_ = 0;
};

using BitsHighFirst = BitInput<true>;
using BitsLowFirst = BitInput<false>;

}  // namespace pcr::decode
