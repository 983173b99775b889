// Static-Huffman LZ: -lh4- to -lh7- and -lhx- of LZH, ZOO's method 2 (which
// is -lh5-), ARJ's methods 1 to 3, and ARJ's method 4.
//
// The block coding (LZH and ARJ 1 to 3): the data is a run of blocks, each
// a 16-bit count of the codes it holds, then three tables of code lengths,
// then the codes. The first table (19 lengths, at most 5 bits of count)
// codes the lengths of the second; the second (510 lengths, 9 bits of
// count) codes literals 0 to 255 and match lengths 3 to 256; the third
// codes the bit count of a match's distance, whose lower bits follow as
// they are. Bits run from the highest of each byte. The methods differ in
// their window and in how many distance codes the third table holds:
//
//   method   window    distance codes (count bits)
//   -lh4-    4 KiB     14 (4)
//   -lh5-    8 KiB     14 (4)
//   -lh6-    32 KiB    16 (5)
//   -lh7-    64 KiB    17 (5)
//   -lhx-    512 KiB   20 (5)
//   ARJ 1-3  26 KiB    17 (5)
//
// A block count of 0 ends the data (ZOO writes one after its last block;
// the LZH archivers never write an empty block). Distances that reach
// before the data's start read the window's first contents: spaces for
// LZH, zeros for ARJ, as the archivers' own decoders leave it. A distance
// of ARJ's past its 26 KiB window is damage; LZH's decoders take every
// distance modulo their window, and so does this one.
//
// ARJ's method 4 has no Huffman tables: a match length or a literal's flag
// in a unary-prefixed code of up to 7 bits, and a distance in one of 9 to
// 13 bits, in the same 26 KiB window.
//
// Every decoder writes into its window and gives from there: at most the
// window and three tables of memory, whatever the entry's size.
#include <algorithm>
#include <array>
#include <cstring>

#include "bit_input.h"
#include "families.h"

namespace pcr::decode {
namespace {

constexpr unsigned kMaxMatch = 256;
constexpr unsigned kMaxCodeBits = 16;

// A canonical Huffman code read from its code lengths: codes of each length
// in the order of their symbols, shorter codes first (the order the
// archivers give them). Decoded through a first-level table of `fastBits`
// bits; longer codes go through the lengths one by one. An incomplete code
// is taken (its unused codes fail where they are met); an over-subscribed
// one is refused.
template <unsigned Symbols>
class HuffmanTable {
public:
    // Gives false where the lengths over-subscribe the code space.
    bool build(const uint8_t* lengths, unsigned n, unsigned fastBits) {
        fastBits_ = fastBits;
        std::array<uint16_t, kMaxCodeBits + 1> count{};
        for (unsigned i = 0; i < n; ++i) ++count[lengths[i]];
        count[0] = 0;
        uint32_t space = 0, code = 0;
        uint16_t index = 0;
        for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
            space += uint32_t(count[len]) << (kMaxCodeBits - len);
            first_[len] = code;
            index_[len] = index;
            count_[len] = count[len];
            index = uint16_t(index + count[len]);
            code = (code + count[len]) << 1;
        }
        if (space > (uint32_t(1) << kMaxCodeBits)) return false;

        std::array<uint16_t, kMaxCodeBits + 1> next = index_;
        for (unsigned i = 0; i < n; ++i)
            if (lengths[i] != 0) sorted_[next[lengths[i]]++] = uint16_t(i);

        std::fill_n(fast_.begin(), size_t(1) << fastBits, kSlow);
        for (unsigned len = 1; len <= fastBits; ++len) {
            for (unsigned k = 0; k < count_[len]; ++k) {
                const uint32_t c = first_[len] + k;
                const uint32_t from = c << (fastBits - len), to = (c + 1) << (fastBits - len);
                const uint16_t entry = uint16_t((len << 9) | sorted_[index_[len] + k]);
                for (uint32_t e = from; e < to; ++e) fast_[e] = entry;
            }
        }
        return true;
    }
    // A code of one symbol and no bits.
    void single(unsigned symbol, unsigned fastBits) {
        fastBits_ = fastBits;
        std::fill_n(fast_.begin(), size_t(1) << fastBits, uint16_t(symbol));
    }
    // The next symbol, or -1 for a code no symbol has.
    template <class Bits>
    int decode(Bits& bits) const {
        const uint32_t v = bits.peek(kMaxCodeBits);
        const uint16_t entry = fast_[v >> (kMaxCodeBits - fastBits_)];
        if (entry != kSlow) {
            bits.drop(entry >> 9);
            return entry & 511;
        }
        for (unsigned len = fastBits_ + 1; len <= kMaxCodeBits; ++len) {
            const uint32_t k = (v >> (kMaxCodeBits - len)) - first_[len];
            if (k < count_[len]) {
                bits.drop(len);
                return sorted_[index_[len] + k];
            }
        }
        return -1;
    }

private:
    static_assert(Symbols <= 512, "symbols are kept in 9 bits of a table entry");
    static constexpr uint16_t kSlow = 0xFFFF;
    std::array<uint16_t, 1 << 12> fast_{};
    unsigned fastBits_ = 1;
    std::array<uint32_t, kMaxCodeBits + 1> first_{};
    std::array<uint16_t, kMaxCodeBits + 1> index_{}, count_{};
    std::array<uint16_t, Symbols> sorted_{};
};

// A window the decoded bytes go into, and from which they are given: the
// bytes not yet given are the `pending_` ones before `pos_`.
class WindowDecoder : public Decoder {
protected:
    WindowDecoder(const Params& params, Source& source, unsigned ringBits, uint8_t fill)
        : Decoder(params, source),
          bytes_(source),
          bits_(bytes_),
          ringSize_(size_t(1) << ringBits),
          mask_(ringSize_ - 1),
          ring_(new uint8_t[ringSize_]) {
        std::memset(ring_.get(), fill, ringSize_);
    }

    // Decodes at least one byte and up to about `want` into the window;
    // false where none came (a failure, or the data's end).
    virtual bool decodeSome(size_t want) = 0;

    void literal(uint8_t c) {
        ring_[pos_] = c;
        pos_ = (pos_ + 1) & mask_;
        ++pending_;
    }
    // `length` bytes from `distance` + 1 back.
    void match(size_t distance, unsigned length) {
        const size_t from = (pos_ - distance - 1) & mask_;
        uint8_t* ring = ring_.get();
        if (pos_ + length <= ringSize_ && from + length <= ringSize_) {
            uint8_t* to = ring + pos_;
            const uint8_t* src = ring + from;
            if (from + length <= pos_ || pos_ + length <= from) {
                std::memcpy(to, src, length);
            } else if (from + 1 == pos_) {
                std::memset(to, *src, length);
            } else {
                for (unsigned k = 0; k < length; ++k) to[k] = src[k];
            }
            pos_ = (pos_ + length) & mask_;
        } else {
            size_t f = from;
            for (unsigned k = 0; k < length; ++k) {
                ring[pos_] = ring[f];
                pos_ = (pos_ + 1) & mask_;
                f = (f + 1) & mask_;
            }
        }
        pending_ += length;
    }
    // How many bytes to decode before giving them: what is asked for, as
    // long as a longest match still fits in the window unread bytes leave.
    size_t target(size_t want) const { return std::min(want, ringSize_ - kMaxMatch); }

    // At the stated size: no bits used past the data's end, no bytes decoded
    // past the size, and nothing after the last code but the zero bits that
    // fill its byte (and ZOO's end code, 16 more zero bits).
    void checkEnd(bool codesLeft) {
        const int64_t ahead = bits_.dataBitsAhead();
        if (ahead < 0) return fail(Status::truncated);
        if (pending_ > 0 || codesLeft) return fail(Status::tooLong);
        int64_t left = ahead;
        while (left > 0) {
            const unsigned n = unsigned(std::min<int64_t>(left, 32));
            if (bits_.take(n) != 0) return fail(Status::tooLong);
            left -= n;
        }
        int64_t tail = ahead;
        uint8_t b = 0;
        while (bytes_.read(&b, 1) == 1) {
            tail += 8;
            if (b != 0 || tail > 64) return fail(Status::tooLong);
        }
    }

    ByteInput bytes_;
    BitsHighFirst bits_;

private:
    size_t produce(uint8_t* out, size_t n) final {
        size_t given = 0;
        while (given < n) {
            if (pending_ == 0 && !decodeSome(n - given)) break;
            const size_t take = std::min(pending_, n - given);
            const size_t start = (pos_ - pending_) & mask_;
            const size_t first = std::min(take, ringSize_ - start);
            std::memcpy(out + given, ring_.get() + start, first);
            std::memcpy(out + given + first, ring_.get(), take - first);
            pending_ -= take;
            given += take;
            if (status() != Status::ok) break;
        }
        return given;
    }

    const size_t ringSize_, mask_;
    std::unique_ptr<uint8_t[]> ring_;
    size_t pos_ = 0, pending_ = 0;

protected:
    size_t pending() const { return pending_; }
};

struct Shape {
    unsigned ringBits;   // the window kept: a power of two
    uint32_t limit;      // distances from here on are damage (ARJ's)
    unsigned distances;  // distance codes
    unsigned countBits;  // bits of the distance table's count
    uint8_t fill;        // the window's contents before the data
};

constexpr uint32_t kAnyDistance = 0xFFFFFFFF;
constexpr Shape kLh4{12, kAnyDistance, 14, 4, ' '};
constexpr Shape kLh5{13, kAnyDistance, 14, 4, ' '};
constexpr Shape kLh6{15, kAnyDistance, 16, 5, ' '};
constexpr Shape kLh7{16, kAnyDistance, 17, 5, ' '};
constexpr Shape kLhx{19, kAnyDistance, 20, 5, ' '};
constexpr Shape kArj{15, 26624, 17, 5, 0};

class BlockDecoder final : public WindowDecoder {
public:
    BlockDecoder(const Params& params, Source& source, const Shape& shape)
        : WindowDecoder(params, source, shape.ringBits, shape.fill), shape_(shape) {}

private:
    static constexpr unsigned kLengthCodes = 19, kLengthCountBits = 5;
    static constexpr unsigned kCodes = 510, kCodeCountBits = 9;
    static constexpr unsigned kMaxDistances = 20;

    bool decodeSome(size_t want) override {
        const size_t limit = target(want);
        while (pending() < limit && !ended_) {
            if (codesLeft_ == 0 && !startBlock()) break;
            --codesLeft_;
            const int c = codes_.decode(bits_);
            if (c < 0) {
                fail(Status::damaged);
                break;
            }
            if (c < 256) {
                literal(uint8_t(c));
            } else {
                const int d = distances_.decode(bits_);
                if (d < 0) {
                    fail(Status::damaged);
                    break;
                }
                const uint32_t distance = d == 0 ? 0 : (uint32_t(1) << (d - 1)) + bits_.take(unsigned(d - 1));
                if (distance >= shape_.limit) {
                    fail(Status::damaged);
                    break;
                }
                match(distance, unsigned(c) - 253);
            }
            if (bits_.overrun()) {
                fail(Status::truncated);
                break;
            }
        }
        return pending() > 0;
    }

    void atEnd() override { checkEnd(codesLeft_ != 0); }

    // Reads a block's count and tables; false at the end code, or where
    // they are damaged (then failed).
    bool startBlock() {
        codesLeft_ = bits_.take(16);
        if (codesLeft_ == 0) {
            ended_ = true;
            return false;
        }
        if (!readLengths(lengthCodes_, kLengthCodes, kLengthCountBits, 3, 8) || !readCodeLengths() ||
            !readLengths(distances_, shape_.distances, shape_.countBits, 0, 10)) {
            fail(bits_.overrun() ? Status::truncated : Status::damaged);
            ended_ = true;
            return false;
        }
        return true;
    }

    // Lengths written as 3 bits, 7 and up in unary beyond; after the
    // `zerosAfter`th, 2 bits of zero lengths to skip (0: none).
    template <unsigned N>
    bool readLengths(HuffmanTable<N>& table, unsigned most, unsigned countBits, unsigned zerosAfter,
                     unsigned fastBits) {
        const unsigned n = bits_.take(countBits);
        if (n == 0) {
            const unsigned symbol = bits_.take(countBits);
            if (symbol >= most) return false;
            table.single(symbol, fastBits);
            return true;
        }
        if (n > most) return false;
        std::array<uint8_t, N> lengths{};
        unsigned i = 0;
        while (i < n) {
            unsigned len = bits_.take(3);
            if (len == 7) {
                while (bits_.take(1) == 1)
                    if (++len > kMaxCodeBits) return false;
            }
            lengths[i++] = uint8_t(len);
            if (i == zerosAfter) {
                const unsigned zeros = bits_.take(2);
                if (i + zeros > most) return false;
                i += zeros;
            }
        }
        return table.build(lengths.data(), std::max(i, n), fastBits);
    }

    // The literal and length code's lengths, coded by the first table:
    // 0 one zero length, 1 three to 18 of them, 2 twenty to 531, n > 2 a
    // length of n - 2.
    bool readCodeLengths() {
        const unsigned n = bits_.take(kCodeCountBits);
        if (n == 0) {
            const unsigned symbol = bits_.take(kCodeCountBits);
            if (symbol >= kCodes) return false;
            codes_.single(symbol, 12);
            return true;
        }
        if (n > kCodes) return false;
        std::array<uint8_t, kCodes> lengths{};
        unsigned i = 0;
        while (i < n) {
            const int c = lengthCodes_.decode(bits_);
            if (c < 0) return false;
            if (c <= 2) {
                const unsigned zeros = c == 0 ? 1 : c == 1 ? bits_.take(4) + 3 : bits_.take(9) + 20;
                if (i + zeros > kCodes) return false;
                i += zeros;
            } else {
                lengths[i++] = uint8_t(c - 2);
            }
            if (bits_.overrun()) return false;
        }
        return codes_.build(lengths.data(), kCodes, 12);
    }

    const Shape shape_;
    HuffmanTable<kLengthCodes> lengthCodes_;
    HuffmanTable<kCodes> codes_;
    HuffmanTable<kMaxDistances> distances_;
    uint32_t codesLeft_ = 0;
    bool ended_ = false;
};

// ARJ's method 4.
class ArjFastest final : public WindowDecoder {
public:
    ArjFastest(const Params& params, Source& source) : WindowDecoder(params, source, kArj.ringBits, kArj.fill) {}

private:
    // A value of `from` to `upTo` bits: as many 1 bits as the width exceeds
    // `from` (a 0 ends them before `upTo`), then the value's bits, on top of
    // the values the shorter widths hold.
    uint32_t prefixed(unsigned from, unsigned upTo) {
        uint32_t base = 0;
        unsigned width = from;
        while (width < upTo && bits_.take(1) == 1) {
            base += uint32_t(1) << width;
            ++width;
        }
        return base + bits_.take(width);
    }

    bool decodeSome(size_t want) override {
        const size_t limit = target(want);
        while (pending() < limit) {
            const uint32_t c = prefixed(0, 7);
            if (c == 0) {
                literal(uint8_t(bits_.take(8)));
            } else {
                const uint32_t distance = prefixed(9, 13);
                match(distance, unsigned(c) + 2);
            }
            if (bits_.overrun()) {
                fail(Status::truncated);
                break;
            }
        }
        return pending() > 0;
    }

    void atEnd() override { checkEnd(false); }
};

}  // namespace

std::unique_ptr<Decoder> makeLzhStatic(const Params& params, Source& source) {
    const Shape* shape = nullptr;
    switch (params.method) {
        case Method::lh4: shape = &kLh4; break;
        case Method::lh5: shape = &kLh5; break;
        case Method::lh6: shape = &kLh6; break;
        case Method::lh7: shape = &kLh7; break;
        case Method::lhx: shape = &kLhx; break;
        case Method::arj1:
        case Method::arj2:
        case Method::arj3: shape = &kArj; break;
        case Method::arj4: return std::make_unique<ArjFastest>(params, source);
        default: return nullptr;
    }
    return std::make_unique<BlockDecoder>(params, source, *shape);
}

}  // namespace pcr::decode
