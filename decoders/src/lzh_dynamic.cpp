// -lh1-: a 4 KiB window; literals and lengths (3 to 60) in an adaptive
// Huffman code, the upper 6 bits of a position in a fixed code and its lower
// 6 bits as they are.
// -lh2-: an 8 KiB window; literals and lengths (3 to 256) in an adaptive
// code, and the upper 7 bits of a position in a second adaptive code.
// -lh3-: an 8 KiB window; blocks of codes, each with its own static Huffman
// codes for literals and lengths and for the upper position bits (or a fixed
// code for them).
// In all three a position counts back from the byte before the next, and the
// window starts out as spaces.
#include "families.h"
#include "lzh_adaptive.h"
#include "lzh_old.h"

namespace pcr::decode {
namespace lzhold {
namespace {

// The fixed code of the upper position bits: `start` bits for the first,
// then one bit more at each symbol listed (as a table of the code lengths).
template <size_t N>
std::array<uint8_t, N> fixedLengths(unsigned start, std::initializer_list<unsigned> longerFrom) {
    std::array<uint8_t, N> lengths{};
    unsigned len = start;
    auto next = longerFrom.begin();
    for (unsigned s = 0; s < N; ++s) {
        while (next != longerFrom.end() && *next == s) {
            ++len;
            ++next;
        }
        lengths[s] = uint8_t(len);
    }
    return lengths;
}

// Lengths are symbols 100h on: 100h is 3 bytes.
constexpr unsigned kMatchBias = 0x100 - 3;

class Lh1 final : public WindowDecoder<Lh1, 12> {
public:
    Lh1(const Params& params, Source& source)
        : WindowDecoder(params, source, ' '), bits_(input_), trees_(314, 60, 0) {
        // One code of 3 bits, 3 of 4, 8 of 5, 12 of 6, 24 of 7, 16 of 8.
        const auto lengths = fixedLengths<64>(3, {1, 4, 12, 24, 48});
        positions_.build(lengths.data(), 64, 10, false);
    }

    bool step() {
        do {
            const int symbol = trees_.decodeSymbol(bits_);
            if (symbol < 0) {
                fail(Status::truncated);
                return false;
            }
            if (symbol < 0x100) {
                put(uint8_t(symbol));
                continue;
            }
            // The fixed code is complete: every bit pattern is a code.
            const uint32_t upper = uint32_t(positions_.decode(bits_));
            const uint32_t distance = upper << 6 | bits_.take(6);
            copy(pos_ - distance - 1, uint32_t(symbol) - kMatchBias);
        } while (room());
        return true;
    }
    bool readPastEnd() const { return bits_.bitsPastEnd() > 0; }
    bool dataLeft() { return bitsLeft(bits_); }

private:
    BitsHighFirst bits_;
    AdaptiveTrees trees_;
    HuffmanTable positions_;
};

class Lh2 final : public WindowDecoder<Lh2, 13> {
public:
    Lh2(const Params& params, Source& source)
        : WindowDecoder(params, source, ' '), bits_(input_), trees_(286, 256, 13) {}

    bool step() {
        do {
            const int symbol = trees_.decodeSymbol(bits_);
            if (symbol < 0) {
                fail(Status::truncated);
                return false;
            }
            if (symbol < 0x100) {
                put(uint8_t(symbol));
                continue;
            }
            const uint32_t distance = trees_.decodePosition(bits_, total_);
            copy(pos_ - distance - 1, uint32_t(symbol) - kMatchBias);
        } while (room());
        return true;
    }
    bool readPastEnd() const { return bits_.bitsPastEnd() > 0; }
    bool dataLeft() { return bitsLeft(bits_); }

private:
    BitsHighFirst bits_;
    AdaptiveTrees trees_;
};

class Lh3 final : public WindowDecoder<Lh3, 13> {
public:
    Lh3(const Params& params, Source& source) : WindowDecoder(params, source, ' '), bits_(input_) {}

    bool step() {
        do {
            if (left_ == 0 && !readBlockHead()) return false;
            --left_;
            const int symbol = symbols_.decode(bits_);
            if (symbol < 0) return damaged();
            if (symbol < 0x100) {
                put(uint8_t(symbol));
                continue;
            }
            uint32_t code = uint32_t(symbol);
            if (code == kSymbols - 1) code += bits_.take(8);
            const int upper = positions_.decode(bits_);
            if (upper < 0) return damaged();
            const uint32_t distance = uint32_t(upper) << 6 | bits_.take(6);
            copy(pos_ - distance - 1, code - kMatchBias);
        } while (room());
        return true;
    }
    bool readPastEnd() const { return bits_.bitsPastEnd() > 0; }
    bool dataLeft() { return bitsLeft(bits_); }

private:
    // 256 literals, 29 lengths (3 to 31), and a last symbol followed by 8
    // bits for the lengths 32 to 287.
    static constexpr unsigned kSymbols = 286;
    static constexpr unsigned kPositions = 128;

    // A block: its count of codes (16 bits; 0 for 65536), the lengths of
    // its literal and length codes, then a bit: 1 where the lengths of its
    // position codes follow, 0 for the fixed position code.
    bool readBlockHead() {
        left_ = bits_.take(16);
        if (left_ == 0) left_ = 0x10000;
        std::array<uint8_t, kSymbols> lengths{};
        for (unsigned s = 0; s < kSymbols; ++s) {
            lengths[s] = bits_.take(1) != 0 ? uint8_t(bits_.take(4) + 1) : 0;
            // Three codes of one bit begin a block of only one symbol, the
            // 9 bits that follow.
            if (s == 2 && lengths[0] == 1 && lengths[1] == 1 && lengths[2] == 1) {
                const uint32_t only = bits_.take(9);
                if (only >= kSymbols) return damaged();
                symbols_.setSingle(uint16_t(only));
                break;
            }
            if (s == kSymbols - 1 && !symbols_.build(lengths.data(), kSymbols, 12, false)) return damaged();
        }
        if (bits_.overrun()) {
            fail(Status::truncated);
            return false;
        }
        if (bits_.take(1) != 0) {
            std::array<uint8_t, kPositions> plen{};
            for (unsigned s = 0; s < kPositions; ++s) {
                plen[s] = uint8_t(bits_.take(4));
                // Likewise three lengths of 1 begin a code of one position
                // symbol, in the 7 bits that follow (enough for the 128).
                if (s == 2 && plen[0] == 1 && plen[1] == 1 && plen[2] == 1) {
                    positions_.setSingle(uint16_t(bits_.take(7)));
                    return true;
                }
            }
            if (!positions_.build(plen.data(), kPositions, 10, false)) return damaged();
        } else {
            // 1 code of 2 bits, 2 of 4, 3 of 5, 7 of 6, 18 of 7, 47 of 8, 50
            // of 9.
            const auto fixed = fixedLengths<kPositions>(2, {1, 1, 3, 6, 13, 31, 78});
            positions_.build(fixed.data(), kPositions, 10, false);
        }
        return true;
    }

    BitsHighFirst bits_;
    uint32_t left_ = 0;
    HuffmanTable symbols_, positions_;
};

}  // namespace

std::unique_ptr<Decoder> makeLh1(const Params& params, Source& source) { return std::make_unique<Lh1>(params, source); }
std::unique_ptr<Decoder> makeLh2(const Params& params, Source& source) { return std::make_unique<Lh2>(params, source); }
std::unique_ptr<Decoder> makeLh3(const Params& params, Source& source) { return std::make_unique<Lh3>(params, source); }

}  // namespace lzhold

std::unique_ptr<Decoder> makeLzhDynamic(const Params& params, Source& source) {
    switch (params.method) {
        case Method::lh1: return lzhold::makeLh1(params, source);
        case Method::lh2: return lzhold::makeLh2(params, source);
        case Method::lh3: return lzhold::makeLh3(params, source);
        case Method::lzs: return lzhold::makeLzs(params, source);
        case Method::lz5: return lzhold::makeLz5(params, source);
        case Method::pm1: return lzhold::makePm1(params, source);
        case Method::pm2: return lzhold::makePm2(params, source);
        default: return nullptr;
    }
}

}  // namespace pcr::decode
