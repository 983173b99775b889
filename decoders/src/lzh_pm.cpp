// The two methods of the MSX archiver's format. Both code a literal as its
// place in a list of the byte values, the last one used first, and a match
// as a length and a distance back from the byte before the next; the codes'
// shapes are fixed (-pm1-) or sent in the data (-pm2-). Codes are read from
// the highest bit of each byte.
#include "lzh_old.h"

namespace pcr::decode::lzhold {
namespace {

// A value coded as a base and a count of bits to add to it.
struct Range {
    uint16_t base;
    uint8_t bits;
};

// -pm1-: a 16 KiB window. The data starts with 5 bits that choose the shape
// of the code of literals' ranges. Then commands: 0 and a match, or 1 and a
// run of 1 to 216 literals followed (unless it is 216 long) by a match. How
// far back a match may reach grows with the bytes decoded, and the codes of
// its distance with it.
class Pm1 final : public WindowDecoder<Pm1, 14> {
public:
    Pm1(const Params& params, Source& source) : WindowDecoder(params, source, 0), bits_(input_) {}

    bool step() {
        if (!started_) {
            chooseShape(bits_.take(5));
            started_ = true;
        }
        do {
            if (bits_.take(1) != 0) {
                const unsigned run = runLength();
                for (unsigned k = 0; k < run; ++k) {
                    const uint8_t b = literal();
                    put(b);
                    recent_.use(b);
                }
                // A run that ends the data has no match after it (one read
                // there would come from past the end).
                if (run == kLongestRun || total_ >= limit_) continue;
            }
            if (!match()) return false;
        } while (room());
        return true;
    }
    bool readPastEnd() const { return bits_.bitsPastEnd() > 0; }
    bool dataLeft() { return bitsLeft(bits_); }

private:
    static constexpr unsigned kLongestRun = 216;

    // Each shape lists its leaves left to right: a range (a to f) and its
    // depth. Shape 31 has no bits: every literal is in range a.
    void chooseShape(uint32_t which) {
        static constexpr const char* kShapes[31] = {
            "a4b4c3d2e2f2", "a3b3c3f3d2e2", "a3b3c2d2e3f3", "a2b3c3d2e3f3", "a2b3d3c2e3f3", "a2b3e4f4c2d2",
            "a2b2c3d3e3f3", "a2b2c3e4f4d2", "a2b2c2d3e4f4", "a1b4f4c3d3e3", "a1b4e5f5c3d2", "a1b4c4d3e3f3",
            "a1b3c4f4d3e3", "a1b3c3d3e4f4", "a1b3d4e5f5c2", "a1b2c4d4e4f4", "a1b2c3d4e5f5", "d3e3c2d2e2",
            "a2b3e3c2d2",   "a2b2c2d3e3",   "a1b4e4c3d2",   "a1b3c3d3e3",   "a1b3d4e4c2",   "a1b2c3d4e4",
            "a3b3c2d1",     "a2b3d3c1",     "a2b2c2d2",     "a1b3d3c2",     "a1b2c3d3",     "a1b2c2",
            "a1b1"};
        shape_.fill(0);
        if (which >= 31) return;  // no bits: range a, of length 0
        unsigned at = 0;
        for (const char* leaf = kShapes[which]; leaf[0] != 0; leaf += 2) {
            const unsigned range = unsigned(leaf[0] - 'a');
            const unsigned depth = unsigned(leaf[1] - '0');
            const unsigned span = 1u << (kShapeBits - depth);
            for (unsigned e = 0; e < span; ++e) shape_[at + e] = uint8_t(range << 4 | depth);
            at += span;
        }
    }

    uint8_t literal() {
        static constexpr Range kRanges[6] = {{0, 4}, {16, 4}, {32, 5}, {64, 6}, {128, 6}, {192, 6}};
        const uint8_t e = shape_[bits_.peek(kShapeBits)];
        bits_.drop(e & 15);
        const Range& r = kRanges[e >> 4];
        return recent_.at(uint8_t(r.base + bits_.take(r.bits)));
    }

    unsigned runLength() {
        uint32_t x = bits_.take(2);
        if (x < 3) return x + 1;
        x = bits_.take(3);
        if (x < 7) return x + 4;
        x = bits_.take(4);
        if (x < 14) return x + 11;
        if (x == 14) return bits_.take(6) + 25;
        return bits_.take(7) + 89;
    }

    unsigned matchLength() {
        uint32_t x = bits_.take(2);
        if (x < 3) return x + 3;
        x = bits_.take(3);
        if (x < 5) return x + 6;
        if (x == 5) return bits_.take(2) + 11;
        if (x == 6) return bits_.take(3) + 15;
        x = bits_.take(6);
        if (x < 62) return x + 23;
        if (x == 62) return bits_.take(5) + 85;
        return bits_.take(7) + 117;
    }

    // A bit, once `after` bytes are decoded; before, `otherwise`.
    uint32_t bitFrom(uint64_t after, uint32_t otherwise) { return total_ >= after ? bits_.take(1) : otherwise; }

    bool match() {
        // The kind of distance: 0 and 1 for two bytes, 2 to 5 for longer
        // matches; the kinds 1, 3, 4 and 5 are open once 64, 64, 576 and
        // 2624 bytes are decoded.
        unsigned kind;
        if (bits_.take(1) == 0) {
            kind = bitFrom(576, 0) != 0 ? 4 : bitFrom(64, 0);
        } else if (bitFrom(64, 1) == 0) {
            kind = 3;
        } else {
            kind = bitFrom(2624, 1) != 0 ? 2 : 5;
        }
        const unsigned length = kind < 2 ? 2 : matchLength();
        // Early on the farther kinds take fewer bits, as far as there are
        // bytes to reach.
        static constexpr Range kDistances[15] = {
            {0, 6},     {64, 8},    {0, 6},     {64, 9},    {576, 11},  {2624, 13}, {64, 8},     {576, 8},
            {576, 9},   {576, 10},  {2624, 8},  {2624, 9},  {2624, 10}, {2624, 11}, {2624, 12}};
        if (kind == 3 && total_ < 320) {
            kind = 6;
        } else if (kind == 4 && total_ < 1600) {
            kind = total_ < 832 ? 7 : total_ < 1088 ? 8 : 9;
        } else if (kind == 5 && total_ < 6720) {
            kind = total_ < 2880 ? 10 : total_ < 3136 ? 11 : total_ < 3648 ? 12 : total_ < 4672 ? 13 : 14;
        }
        const Range& r = kDistances[kind];
        const uint32_t distance = r.base + bits_.take(r.bits);
        // Nothing precedes the first byte.
        if (distance >= total_) return damaged();
        copyRecent(distance, length);
        return true;
    }

    void copyRecent(uint32_t distance, uint32_t length) {
        copy(pos_ - distance - 1, length);
        for (uint32_t k = length; k > 0; --k) recent_.use(window_[(pos_ - k) & kMask]);
    }

    static constexpr unsigned kShapeBits = 5;
    BitsHighFirst bits_;
    RecentBytes recent_;
    std::array<uint8_t, 1u << kShapeBits> shape_{};  // range << 4 | depth
    bool started_ = false;

};

// -pm2-: an 8 KiB window of spaces. The data starts with a bit of no use,
// then the code lengths of 29 symbols (8 literal ranges, 21 kinds of match)
// and of the distances' upper bits; more of those follow as 1, 2, 4, 8 KiB
// and every 4 KiB more are decoded, the distances' reach growing.
class Pm2 final : public WindowDecoder<Pm2, 13> {
public:
    Pm2(const Params& params, Source& source) : WindowDecoder(params, source, ' '), bits_(input_) {}

    bool step() {
        do {
            if (total_ >= nextCodes_ && !readCodes()) return false;
            const int code = codes_.decode(bits_);
            if (code < 0 || code > 28) return damaged();
            if (code < 8) {
                static constexpr Range kLiterals[8] = {{0, 3},  {8, 3},  {16, 4},  {32, 5},
                                                       {64, 5}, {96, 5}, {128, 6}, {192, 6}};
                const Range& r = kLiterals[code];
                const uint8_t b = recent_.at(uint8_t(r.base + bits_.take(r.bits)));
                put(b);
                recent_.use(b);
                continue;
            }
            const unsigned kind = unsigned(code) - 8;
            static constexpr Range kLengths[6] = {{17, 3}, {25, 3}, {33, 5}, {65, 6}, {129, 7}, {256, 0}};
            const uint32_t length = kind < 15 ? kind + 2 : kLengths[kind - 15].base + bits_.take(kLengths[kind - 15].bits);
            uint32_t distance = 0;
            if (kind == 0) {
                distance = bits_.take(6);
            } else if (kind < 20) {
                const int upper = distances_.decode(bits_);
                if (upper < 0) return damaged();
                distance = upper == 0 ? bits_.take(6) : (1u << (upper + 5)) + bits_.take(unsigned(upper) + 5);
            }
            copy(pos_ - distance - 1, length);
            for (uint32_t k = length; k > 0; --k) recent_.use(window_[(pos_ - k) & kMask]);
        } while (room());
        return true;
    }
    bool readPastEnd() const { return bits_.bitsPastEnd() > 0; }
    bool dataLeft() { return bitsLeft(bits_); }

private:
    bool readCodes() {
        switch (stage_) {
            case 0:
                bits_.take(1);
                if (!readSymbolCode() || !readDistanceCode(5)) return false;
                nextCodes_ = 1024;
                break;
            case 1:
                if (!readDistanceCode(6)) return false;
                nextCodes_ = 2048;
                break;
            case 2:
                if (!readDistanceCode(7)) return false;
                nextCodes_ = 4096;
                break;
            case 3:
                if (bits_.take(1) != 0 && !readSymbolCode()) return false;
                if (!readDistanceCode(8)) return false;
                nextCodes_ = 8192;
                break;
            default:
                if (bits_.take(1) != 0 && (!readSymbolCode() || !readDistanceCode(8))) return false;
                nextCodes_ += 4096;
                break;
        }
        if (stage_ < 4) ++stage_;
        return true;
    }

    // 5 bits: how many symbols; 3 bits: the shortest length, 0 for a code
    // of one symbol (the count less one); 3 bits: the bits of each length,
    // which is that shortest length less one plus its value (0: unused).
    bool readSymbolCode() {
        const uint32_t count = bits_.take(5);
        const uint32_t shortest = bits_.take(3);
        distancesSent_ = count >= 10 && !(count == 29 && shortest == 0);
        if (shortest == 0) {
            if (count == 0) return damaged();
            codes_.setSingle(uint16_t(count - 1));
            return true;
        }
        const unsigned width = bits_.take(3);
        std::array<uint8_t, 32> lengths{};
        for (uint32_t s = 0; s < count; ++s) {
            const uint32_t v = bits_.take(width);
            lengths[s] = v == 0 ? 0 : uint8_t(shortest + v - 1);
        }
        if (!codes_.build(lengths.data(), count, 10, true)) return damaged();
        return true;
    }

    // `count` lengths of 3 bits of the distances' upper bits (0: unused).
    bool readDistanceCode(unsigned count) {
        if (!distancesSent_) return true;
        std::array<uint8_t, 8> lengths{};
        unsigned used = 0, only = 0;
        for (unsigned s = 0; s < count; ++s) {
            lengths[s] = uint8_t(bits_.take(3));
            if (lengths[s] != 0) {
                ++used;
                only = s;
            }
        }
        if (used == 1) {
            distances_.setSingle(uint16_t(only));
            return true;
        }
        if (!distances_.build(lengths.data(), count, 8, true)) return damaged();
        return true;
    }

    BitsHighFirst bits_;
    RecentBytes recent_;
    HuffmanTable codes_, distances_;
    bool distancesSent_ = false;
    unsigned stage_ = 0;
    uint64_t nextCodes_ = 0;

};

}  // namespace

std::unique_ptr<Decoder> makePm1(const Params& params, Source& source) { return std::make_unique<Pm1>(params, source); }
std::unique_ptr<Decoder> makePm2(const Params& params, Source& source) { return std::make_unique<Pm2>(params, source); }

}  // namespace pcr::decode::lzhold
