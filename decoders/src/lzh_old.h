// What the older LZH methods (-lh1- to -lh3-, -lzs-, -lz5-, -pm1-, -pm2-)
// share: a window the decoded bytes go through on their way out, a table of
// canonical Huffman codes, and a move-to-front list of byte values.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "bit_input.h"
#include "families.h"

namespace pcr::decode::lzhold {

std::unique_ptr<Decoder> makeLh1(const Params& params, Source& source);
std::unique_ptr<Decoder> makeLh2(const Params& params, Source& source);
std::unique_ptr<Decoder> makeLh3(const Params& params, Source& source);
std::unique_ptr<Decoder> makeLzs(const Params& params, Source& source);
std::unique_ptr<Decoder> makeLz5(const Params& params, Source& source);
std::unique_ptr<Decoder> makePm1(const Params& params, Source& source);
std::unique_ptr<Decoder> makePm2(const Params& params, Source& source);

// A decoder whose every command (a literal, a match, a run of literals)
// decodes into a ring of 2^WindowBits bytes; produce() hands the bytes on
// from there, so a match longer than the caller's buffer resumes on the next
// call. Derived::step() decodes a command (at most kMaxStep bytes), and more
// while room() says so, or fail()s and gives false. Bytes decoded past the
// stated size are never given: a command that runs past it makes the data
// too long.
template <class Derived, unsigned WindowBits>
class WindowDecoder : public Decoder {
protected:
    static constexpr uint32_t kWindow = uint32_t(1) << WindowBits;
    static constexpr uint32_t kMask = kWindow - 1;
    static constexpr uint32_t kMaxStep = 512;
    static constexpr uint32_t kBatch = 256;
    static_assert(kWindow >= kBatch + 2 * kMaxStep);

    WindowDecoder(const Params& params, Source& source, uint8_t fill)
        : Decoder(params, source), input_(source), window_(new uint8_t[kWindow]), limit_(params.size) {
        std::memset(window_.get(), fill, kWindow);
    }

    void put(uint8_t b) {
        window_[pos_] = b;
        pos_ = (pos_ + 1) & kMask;
        ++pending_;
        ++total_;
    }
    // Copies `length` bytes starting at window position `from`, a byte at a
    // time, so that a copy overlapping its own output repeats it.
    void copy(uint32_t from, uint32_t length) {
        from &= kMask;
        if (from + length <= kWindow && pos_ + length <= kWindow) {
            uint8_t* to = &window_[pos_];
            const uint8_t* src = &window_[from];
            if (from + length <= pos_ || pos_ + length <= from) {
                std::memcpy(to, src, length);
            } else {
                for (uint32_t k = 0; k < length; ++k) to[k] = src[k];
            }
            pos_ = (pos_ + length) & kMask;
        } else {
            for (uint32_t k = 0; k < length; ++k) {
                window_[pos_] = window_[from];
                pos_ = (pos_ + 1) & kMask;
                from = (from + 1) & kMask;
            }
        }
        pending_ += length;
        total_ += length;
    }

    bool damaged() {
        fail(Status::damaged);
        return false;
    }

    // Whether another command may be decoded before the bytes are handed
    // on: none past the stated size, nor past the end of the data.
    bool room() const { return pending_ < kBatch && total_ < limit_ && !input_.overrun(); }

    size_t produce(uint8_t* out, size_t n) override {
        size_t done = 0;
        while (done < n) {
            if (pending_ == 0) {
                if (input_.overrun()) {
                    fail(input_.failed() ? Status::readFailed : Status::truncated);
                    break;
                }
                if (!static_cast<Derived*>(this)->step()) break;
                if (pending_ == 0) continue;
            }
            const size_t take = std::min<size_t>(pending_, n - done);
            const uint32_t start = (pos_ - pending_) & kMask;
            const size_t first = std::min<size_t>(take, kWindow - start);
            std::memcpy(out + done, &window_[start], first);
            if (take > first) std::memcpy(out + done + first, &window_[0], take - first);
            pending_ -= uint32_t(take);
            done += take;
        }
        return done;
    }

    // The stated size is given: a command that decoded on past it, or data
    // left over beyond what pads out the last byte, make the data too long;
    // codes read past the end of the data, too short.
    void atEnd() override {
        if (static_cast<Derived*>(this)->readPastEnd()) {
            fail(Status::truncated);
        } else if (pending_ > 0 || static_cast<Derived*>(this)->dataLeft()) {
            fail(Status::tooLong);
        }
    }
    // For the methods read a few bits at a time: the data goes on past the
    // byte after the last code's.
    static bool bitsLeft(BitsHighFirst& bits) {
        const uint64_t ahead = bits.bitsAhead();
        return ahead >= 16 || (ahead + 8 >= 16 && !bits.bytes().atEnd());
    }

    ByteInput input_;
    std::unique_ptr<uint8_t[]> window_;
    uint32_t pos_ = 0;      // where the next byte goes
    uint32_t pending_ = 0;  // bytes decoded but not yet given
    uint64_t total_ = 0;    // bytes decoded in all
    uint64_t limit_;        // the stated size
};

// Canonical Huffman codes, the first bit of a code being the highest: the
// shorter codes come first, and codes of one length in the order of their
// symbols. Decoded through a table of the first `tableBits` bits, with a
// walk over the lengths for the longer codes.
class HuffmanTable {
public:
    static constexpr unsigned kMaxSymbols = 512;
    static constexpr unsigned kMaxLength = 16;
    static constexpr unsigned kMaxTableBits = 12;

    // Builds the codes of `lengths` (0: the symbol is unused). False where
    // they are over-subscribed or, unless `allowIncomplete`, where they
    // leave codes unused. Lengths that are all 0 give a table from which
    // every decode fails.
    bool build(const uint8_t* lengths, unsigned count, unsigned tableBits, bool allowIncomplete);
    // Every code is `symbol`, of no bits.
    void setSingle(uint16_t symbol) {
        single_ = true;
        singleSymbol_ = symbol;
    }

    // The next symbol; -1 for a code that no symbol has.
    int decode(BitsHighFirst& bits) const {
        if (single_) return singleSymbol_;
        const uint32_t v = bits.peek(kMaxLength);
        const uint32_t e = table_[v >> (kMaxLength - tableBits_)];
        if (e != 0) {
            bits.drop(e & 31);
            return int(e >> 5);
        }
        return decodeLong(bits, v);
    }

private:
    int decodeLong(BitsHighFirst& bits, uint32_t v) const;

    std::array<uint32_t, 1u << kMaxTableBits> table_{};  // symbol << 5 | length; 0: a longer code
    std::array<uint16_t, kMaxSymbols> sorted_{};         // symbols by code
    std::array<uint16_t, kMaxLength + 1> count_{}, index_{};
    std::array<uint32_t, kMaxLength + 1> first_{};
    unsigned tableBits_ = 1, maxLength_ = 0;
    bool single_ = false, built_ = false;
    uint16_t singleSymbol_ = 0;
};

// The 256 byte values, the last one given first: the -pm1- and -pm2-
// methods code a literal as its place in this list.
class RecentBytes {
public:
    RecentBytes();
    uint8_t at(uint8_t place) const { return order_[place]; }
    void use(uint8_t b) {
        if (order_[0] == b) return;
        const void* found = std::memchr(order_.data(), b, order_.size());
        const size_t place = size_t(static_cast<const uint8_t*>(found) - order_.data());
        std::memmove(order_.data() + 1, order_.data(), place);
        order_[0] = b;
    }

private:
    std::array<uint8_t, 256> order_{};
};

}  // namespace pcr::decode::lzhold
