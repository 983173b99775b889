// PAK's crushed (10) and distilled (11) data.
//
// Crushed is LZW over a table of 8192 strings (256 bytes, the end code 256,
// new strings from 257), then run-length coding with 90h. Codes come low bit
// first, in one of two forms chosen by how many of the last 500 codes were
// strings: while fewer than 375, a bit says what follows (0: a byte in 8
// bits; 1: a string's code less 256, in the current width); otherwise every
// code has the current width, and a byte b is sent as 255 - b. The width
// starts at 1 bit and grows as the table fills. A full table replaces a
// string little used of late: each string's use count is set to 4 when it
// (or a longer string built on it) is decoded, 2 when it is made, and a scan
// from where the last one stopped counts every string it passes down by one,
// stopping at the first that reaches 0 or after a whole round, and replaces
// the least used it saw.
//
// Distilled is LZ77 over a window of 8192 bytes: a 16-bit node count (at most
// 628) and a width (a byte) start the data, then the nodes of a code tree,
// each that many bits wide (the root is node count - 2; node i's children are
// entries i and i+1; an entry of at least the node count is the leaf of
// symbol entry - count). Symbols below 256 are bytes, 256 ends the data, and
// 257 + k copies k + 3 bytes from a distance coded with a fixed code of 64
// symbols and as many more low bits as the output so far calls for (0 in the
// first 4 bytes, then 1 more at each doubling up to 7 bits), plus 1. Bytes
// before the start of the output read as spaces: PAK's own data copies them.
#include <algorithm>

#include "arc_common.h"

namespace pcr::decode::arc {
namespace {

class CrushedCore {
public:
    explicit CrushedCore(ByteInput& input) : bits_(input) {
        for (uint32_t i = 0; i < 256; ++i) {
            parent_[i] = -1;
            byte_[i] = uint8_t(i);
        }
        parent_[kEnd] = -1;
    }

    size_t fill(uint8_t* out, size_t n) {
        size_t o = 0;
        while (o < n && status_ == Status::ok) {
            if (top_ > 0) {
                const size_t k = std::min(n - o, top_);
                for (size_t i = 0; i < k; ++i) out[o + i] = stack_[--top_];
                o += k;
                continue;
            }
            if (ended_) break;
            if (!step()) break;
        }
        return o;
    }
    Status status() const { return status_; }

private:
    // Decodes one code and spells its string; false at the end or on failure.
    bool step() {
        uint32_t symbol;
        if (literalBit_) {
            symbol = bits_.take(1) ? bits_.take(width_) + 256 : bits_.take(8);
        } else {
            symbol = bits_.take(width_);
            if (symbol < 256) symbol ^= 0xff;
        }
        if (bits_.pastEnd()) return stop(Status::truncated);
        if (symbol == kEnd) {
            ended_ = true;
            return false;
        }
        if (symbol > count_ || symbol >= kCodes) return stop(Status::damaged);

        // The string and every string it is built on are in use.
        if (symbol < count_) {
            int32_t at = int32_t(symbol);
            for (uint32_t steps = 0; at >= 0; ++steps) {
                if (steps > kCodes) return stop(Status::damaged);
                usage_[size_t(at)] = 4;
                at = parent_[size_t(at)];
            }
        } else {
            usage_[symbol] = 4;
        }

        // How many of the last 500 codes were strings sets the form of the
        // codes; a change of form moves the point where the width grows.
        if (recent_[ring_]) --strings_;
        recent_[ring_] = symbol >= 256;
        if (recent_[ring_]) ++strings_;
        ring_ = (ring_ + 1) % kRing;
        const bool manyBytes = strings_ < kManyStrings;
        if (manyBytes != literalBit_) {
            literalBit_ = manyBytes;
            grow_ = growPoint();
        }

        if (previous_ < 0) {
            if (symbol >= count_) return stop(Status::damaged);
        } else if (count_ < kCodes) {
            uint8_t first;
            if (!firstByte(symbol < count_ ? symbol : uint32_t(previous_), first)) return stop(Status::damaged);
            parent_[count_] = int16_t(previous_);
            byte_[count_] = first;
            usage_[count_] = 2;
            ++count_;
        } else {
            const uint32_t replaced = leastUsed();
            parent_[replaced] = int16_t(previous_);
            uint8_t first;
            if (!firstByte(symbol, first)) return stop(Status::damaged);
            byte_[replaced] = first;
            usage_[replaced] = 2;
        }
        previous_ = int32_t(symbol);

        // Spell the string backwards.
        size_t top = 0;
        for (int32_t at = int32_t(symbol); at >= 0; at = parent_[size_t(at)]) {
            if (top == stack_.size()) return stop(Status::damaged);
            stack_[top++] = byte_[size_t(at)];
        }
        top_ = top;

        if (count_ - (kEnd + 1) >= grow_ && width_ < 13) {
            ++width_;
            grow_ = growPoint();
        }
        return true;
    }

    uint32_t growPoint() const { return (1u << width_) - (literalBit_ ? 0 : 256); }

    bool firstByte(uint32_t at, uint8_t& first) const {
        for (uint32_t steps = 0; parent_[at] >= 0; ++steps) {
            if (steps > kCodes) return false;
            at = uint32_t(parent_[at]);
        }
        first = byte_[at];
        return true;
    }

    uint32_t leastUsed() {
        uint32_t at = scan_, least = scan_;
        unsigned leastUse = 256;
        do {
            if (++at == kCodes) at = kEnd + 1;
            if (usage_[at] < leastUse) {
                least = at;
                leastUse = usage_[at];
            }
            if (--usage_[at] == 0) break;
        } while (at != scan_);
        scan_ = at;
        return least;
    }

    bool stop(Status status) {
        status_ = status;
        return false;
    }

    static constexpr uint32_t kEnd = 256, kCodes = 8192, kRing = 500, kManyStrings = 375;
    BitsLowFirst bits_;
    std::array<int16_t, kCodes> parent_{};
    std::array<uint8_t, kCodes> byte_{};
    std::array<uint8_t, kCodes> usage_{};
    std::array<bool, kRing> recent_{};
    std::array<uint8_t, kCodes> stack_{};
    size_t top_ = 0;
    uint32_t count_ = kEnd + 1, ring_ = 0, strings_ = 0, scan_ = kEnd + 1;
    unsigned width_ = 1;
    uint32_t grow_ = 2;
    bool literalBit_ = true;
    int32_t previous_ = -1;
    bool ended_ = false;
    Status status_ = Status::ok;
};

// The fixed code of the distance's high bits: for each of the 64 symbols its
// length and its bits in the order they come.
struct DistanceCode {
    uint8_t symbol[256];
    uint8_t length[256];
};
constexpr DistanceCode makeDistanceCode() {
    constexpr uint8_t lengths[64] = {
        3, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7,
        7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
    };
    constexpr uint8_t codes[64] = {
        0x00, 0x02, 0x04, 0x0c, 0x01, 0x06, 0x0a, 0x0e, 0x11, 0x16, 0x1a, 0x1e, 0x05, 0x09, 0x0d, 0x15,
        0x19, 0x1d, 0x25, 0x29, 0x2d, 0x35, 0x39, 0x3d, 0x03, 0x07, 0x0b, 0x13, 0x17, 0x1b, 0x23, 0x27,
        0x2b, 0x33, 0x37, 0x3b, 0x43, 0x47, 0x4b, 0x53, 0x57, 0x5b, 0x63, 0x67, 0x6b, 0x73, 0x77, 0x7b,
        0x0f, 0x1f, 0x2f, 0x3f, 0x4f, 0x5f, 0x6f, 0x7f, 0x8f, 0x9f, 0xaf, 0xbf, 0xcf, 0xdf, 0xef, 0xff,
    };
    DistanceCode code{};
    for (unsigned s = 0; s < 64; ++s)
        for (unsigned high = 0; high < (256u >> lengths[s]); ++high) {
            const unsigned pattern = codes[s] | high << lengths[s];
            code.symbol[pattern] = uint8_t(s);
            code.length[pattern] = lengths[s];
        }
    return code;
}
constexpr DistanceCode kDistance = makeDistanceCode();

class Distilled final : public Decoder {
public:
    Distilled(const Params& params, Source& source) : Decoder(params, source), input_(source), bits_(input_) {
        window_.fill(' ');
    }

private:
    size_t produce(uint8_t* out, size_t n) override {
        if (!started_ && !readTree()) return 0;
        size_t o = 0;
        while (o < n) {
            if (copyLeft_ > 0) {
                size_t k = std::min<size_t>(copyLeft_, n - o);
                copyLeft_ -= uint32_t(k);
                size_t from = (position_ - copyDistance_) & kMask;
                while (k-- > 0) {
                    const uint8_t b = window_[from];
                    from = (from + 1) & kMask;
                    window_[position_ & kMask] = b;
                    ++position_;
                    out[o++] = b;
                }
                continue;
            }
            if (ended_) break;
            const int32_t symbol = tree_.decode(bits_);
            if (bits_.pastEnd()) return failWith(Status::truncated, o);
            if (symbol < 0) return failWith(Status::damaged, o);
            if (symbol < 256) {
                window_[position_ & kMask] = uint8_t(symbol);
                ++position_;
                out[o++] = uint8_t(symbol);
                continue;
            }
            if (symbol == 256) {
                ended_ = true;
                break;
            }
            const unsigned pattern = bits_.peek(8);
            bits_.drop(kDistance.length[pattern]);
            unsigned extra = 0;
            while (extra < 7 && position_ >= (uint64_t(0x40) << extra) - 0x3c) ++extra;
            const uint32_t low = bits_.take(extra);
            if (bits_.pastEnd()) return failWith(Status::truncated, o);
            copyDistance_ = (uint32_t(kDistance.symbol[pattern]) << extra) + low + 1;
            copyLeft_ = uint32_t(symbol) - 257 + 3;
        }
        return o;
    }

    void atEnd() override {
        uint8_t extra = 0;
        if (produce(&extra, 1) != 0) fail(Status::tooLong);
    }

    bool readTree() {
        started_ = true;
        const uint32_t low = input_.byte();
        const uint32_t count = low | uint32_t(input_.byte()) << 8;
        const unsigned width = input_.byte();
        if (input_.past() > 0) return failWith(Status::truncated, 0) != 0;
        if (count < 2 || count > kMaxNodes || width == 0 || width > 16) return failWith(Status::damaged, 0) != 0;
        tree_.resize(count);
        std::vector<uint32_t> entries(count);
        for (uint32_t& e : entries) e = bits_.take(width);
        if (bits_.pastEnd()) return failWith(Status::truncated, 0) != 0;
        // Entry i and i + 1 are node i's children: a node is numbered at
        // most count - 2.
        for (uint32_t node = 0; node + 1 < count; ++node)
            for (unsigned bit = 0; bit < 2; ++bit) {
                const uint32_t e = entries[node + bit];
                if (e >= count) {
                    tree_.child(node, bit) = ~int32_t(e - count);
                } else if (e + 1 < count) {
                    tree_.child(node, bit) = int32_t(e);
                } else {
                    return failWith(Status::damaged, 0) != 0;
                }
            }
        tree_.build(count - 2);
        return true;
    }

    size_t failWith(Status status, size_t given) {
        fail(status);
        return given;
    }

    static constexpr uint32_t kMaxNodes = 0x274;
    static constexpr size_t kWindow = 8192, kMask = kWindow - 1;
    ByteInput input_;
    BitsLowFirst bits_;
    CodeTree tree_;
    std::array<uint8_t, kWindow> window_{};
    uint64_t position_ = 0;
    uint32_t copyDistance_ = 0, copyLeft_ = 0;
    bool started_ = false, ended_ = false;
};

}  // namespace

std::unique_ptr<Decoder> makeCrushed(const Params& params, Source& source) {
    return std::make_unique<Framed<CrushedCore, true>>(params, source);
}

std::unique_ptr<Decoder> makeDistilled(const Params& params, Source& source) {
    return std::make_unique<Distilled>(params, source);
}

}  // namespace pcr::decode::arc
