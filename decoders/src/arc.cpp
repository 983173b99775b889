// ARC's packed, squeezed, crunched and squashed data, and ZOO's LZW. PAK's
// crushed and distilled data are in pak.cpp.
//
// Packed (3) is run-length coding alone. Squeezed (4) is a code tree stored
// before the data, whose symbol 256 ends it, then run-length coding.
// Crunched (8) is LZW of 9 to 12 bits (the most its first byte states) with
// a clearing code, then run-length coding; squashed (9) the same LZW of 9 to
// 13 bits with no first byte and no run-length stage. Both read their codes
// low bit first in groups of as many bytes as a code has bits: where the
// code width grows or the table is cleared, the rest of the group is
// skipped. ZOO's LZW (its method 1) has codes of 9 to 13 bits one after
// another, a clearing code and an end code.
//
// The early crunched forms (5 to 7) are not decoded.
#include <algorithm>
#include <cstring>

#include "arc_common.h"
#include "families.h"

namespace pcr::decode {
namespace arc {
namespace {

// Packed: the bytes as they are, for the run-length stage.
class PackedCore {
public:
    explicit PackedCore(ByteInput& input) : input_(input) {}
    size_t fill(uint8_t* out, size_t n) { return input_.read(out, n); }
    Status status() const { return Status::ok; }

private:
    ByteInput& input_;
};

// Squeezed: a 16-bit node count (at most 256), each node's two children as
// 16-bit numbers (a node's number, or -1 - symbol for a leaf), then the
// codes. No nodes at all is data that ends at once. The data ends at the end
// code or at the end of the bytes, whichever comes first.
class SqueezedCore {
public:
    explicit SqueezedCore(ByteInput& input) : input_(input), bits_(input) {}

    size_t fill(uint8_t* out, size_t n) {
        if (status_ != Status::ok || ended_) return 0;
        if (!started_ && !readTree()) return 0;
        size_t o = 0;
        while (o < n) {
            const int32_t symbol = tree_.decode(bits_);
            if (bits_.pastEnd()) {
                // A code cut short by the end of the data ends it as the end
                // code does: the squeezer of arc 5.21 leaves the end code out.
                ended_ = true;
                break;
            }
            if (symbol < 0) {
                status_ = Status::damaged;
                break;
            }
            if (symbol == kEnd) {
                ended_ = true;
                break;
            }
            out[o++] = uint8_t(symbol);
        }
        return o;
    }
    Status status() const { return status_; }

private:
    bool readTree() {
        started_ = true;
        const uint32_t count = u16();
        if (count > 256) return failWith(Status::damaged);
        tree_.resize(count == 0 ? 1 : count);
        if (count == 0) {
            tree_.child(0, 0) = tree_.child(0, 1) = ~kEnd;
        } else {
            for (uint32_t node = 0; node < count; ++node) {
                for (unsigned bit = 0; bit < 2; ++bit) {
                    const int32_t link = int16_t(u16());
                    if (link >= int32_t(count) || link < -(kEnd + 1)) return failWith(Status::damaged);
                    tree_.child(node, bit) = link;
                }
            }
        }
        if (input_.past() > 0) return failWith(Status::truncated);
        tree_.build(0);
        return true;
    }
    uint16_t u16() {
        const uint16_t low = input_.byte();
        return uint16_t(low | input_.byte() << 8);
    }
    bool failWith(Status status) {
        status_ = status;
        return false;
    }

    static constexpr int32_t kEnd = 256;
    ByteInput& input_;
    BitsLowFirst bits_;
    CodeTree tree_;
    Status status_ = Status::ok;
    bool started_ = false, ended_ = false;
};

// The string table of the LZW methods: each code past the literals is an
// earlier code and a byte, and the length of its string. A string is spelt
// backwards straight into the output where it fits, else into a buffer that
// gives it out over the next reads.
template <unsigned MaxBits>
class LzwTable {
public:
    static constexpr uint32_t kSize = 1u << MaxBits;

    LzwTable() {
        for (uint32_t i = 0; i < 256; ++i) length_[i] = 1;
    }

    // Spells `code`'s string, and after it `lead` where lead >= 0 (the
    // string of a code not yet in the table: the previous code's string and
    // its own first byte), into `out` where it fits in `room` bytes, else
    // keeps it for give(). Gives how many bytes went to `out`; `ok` false
    // where the chain does not end where its length says.
    size_t spell(uint32_t code, int32_t lead, uint8_t* out, size_t room, bool& ok) {
        const size_t length = size_t(length_[code]) + (lead >= 0 ? 1 : 0);
        const bool fits = length <= room;
        uint8_t* const begin = fits ? out : held_.data();
        uint8_t* at = begin + length;
        if (lead >= 0) *--at = uint8_t(lead);
        while (code >= 256) {
            if (at - begin < 2) {
                ok = false;
                return 0;
            }
            *--at = suffix_[code];
            code = prefix_[code];
        }
        if (at - begin != 1) {
            ok = false;
            return 0;
        }
        *--at = uint8_t(code);
        first_ = uint8_t(code);
        if (fits) return length;
        heldAt_ = 0;
        heldLength_ = length;
        return 0;
    }
    void add(uint32_t at, uint32_t prefix, uint8_t byte) {
        prefix_[at] = uint16_t(prefix);
        suffix_[at] = byte;
        length_[at] = uint16_t(length_[prefix] + 1);
    }
    // The first byte of the string spelt last.
    uint8_t first() const { return first_; }
    // Gives the kept bytes into `out`, up to `n`; how many.
    size_t give(uint8_t* out, size_t n) {
        const size_t k = std::min(n, heldLength_ - heldAt_);
        std::memcpy(out, held_.data() + heldAt_, k);
        heldAt_ += k;
        return k;
    }
    bool pending() const { return heldAt_ < heldLength_; }

private:
    std::array<uint16_t, kSize> prefix_{};
    std::array<uint8_t, kSize> suffix_{};
    std::array<uint16_t, kSize> length_{};
    std::array<uint8_t, kSize + 1> held_{};
    size_t heldAt_ = 0, heldLength_ = 0;
    uint8_t first_ = 0;
};

// Crunched and squashed LZW: code 256 clears the table; new codes from 257.
class ArcLzwCore {
public:
    // maxBits 0: read it from the first byte (crunched).
    ArcLzwCore(ByteInput& input, unsigned maxBits) : input_(input), maxBits_(maxBits) {}

    size_t fill(uint8_t* out, size_t n) {
        size_t o = 0;
        while (o < n && status_ == Status::ok) {
            if (table_.pending()) {
                o += table_.give(out + o, n - o);
                continue;
            }
            if (ended_) break;
            if (!started_ && !start()) break;
            int32_t code = nextCode();
            if (code < 0) break;
            if (old_ < 0) {
                // The first code of the data is a byte.
                if (code >= 256) return damaged(o);
                old_ = code;
                bool ok = true;
                o += table_.spell(uint32_t(code), -1, out + o, n - o, ok);
                continue;
            }
            if (code == kClear) {
                clear_ = true;
                free_ = kClear;  // the next code's entry fills this unused slot
                code = nextCode();
                if (code < 0) break;
                // A second clearing code at once has no meaning.
                if (code == kClear) return damaged(o);
            }
            bool ok = true;
            if (uint32_t(code) < free_) {
                o += table_.spell(uint32_t(code), -1, out + o, n - o, ok);
            } else if (uint32_t(code) == free_) {
                // Not yet in the table: the previous string and its first byte.
                o += table_.spell(uint32_t(old_), table_.first(), out + o, n - o, ok);
            } else {
                ok = false;
            }
            if (!ok) return damaged(o);
            if (free_ < maxCodes_) table_.add(free_++, uint32_t(old_), table_.first());
            old_ = code;
        }
        return o;
    }
    Status status() const { return status_; }

private:
    bool start() {
        started_ = true;
        if (maxBits_ == 0) {
            const uint8_t stated = input_.byte();
            if (input_.past() > 0) {
                ended_ = true;  // no data at all: nothing to give
                return false;
            }
            if (stated < 9 || stated > 12) {
                status_ = Status::damaged;
                return false;
            }
            maxBits_ = stated;
        }
        maxCodes_ = 1u << maxBits_;
        bits_ = 9;
        maxCode_ = limitFor(bits_);
        return true;
    }
    uint32_t limitFor(unsigned bits) const { return bits == maxBits_ ? maxCodes_ : (1u << bits) - 1; }

    // The next code, or -1 at the end of the data (or on failure).
    int32_t nextCode() {
        if (clear_ || offset_ >= groupBits_ || free_ > maxCode_) {
            if (free_ > maxCode_) {
                ++bits_;
                maxCode_ = limitFor(bits_);
            }
            if (clear_) {
                bits_ = 9;
                maxCode_ = limitFor(bits_);
                clear_ = false;
            }
            const size_t got = input_.read(group_.data(), bits_);
            if (got == 0) {
                ended_ = true;
                return -1;
            }
            if (got * 8 < bits_) {
                status_ = Status::truncated;
                return -1;
            }
            offset_ = 0;
            groupBits_ = got * 8 - (bits_ - 1);
        }
        const size_t at = offset_ >> 3;
        const uint32_t word = uint32_t(group_[at]) | uint32_t(group_[at + 1]) << 8 | uint32_t(group_[at + 2]) << 16;
        offset_ += bits_;
        return int32_t((word >> ((offset_ - bits_) & 7)) & ((1u << bits_) - 1));
    }
    size_t damaged(size_t given) {
        status_ = Status::damaged;
        return given;
    }

    static constexpr uint32_t kClear = 256;
    ByteInput& input_;
    unsigned maxBits_;
    unsigned bits_ = 9;
    uint32_t maxCodes_ = 0, maxCode_ = 0;
    uint32_t free_ = 257;
    int32_t old_ = -1;
    bool started_ = false, ended_ = false, clear_ = false;
    std::array<uint8_t, 16> group_{};
    size_t offset_ = 0, groupBits_ = 0;
    LzwTable<13> table_;
    Status status_ = Status::ok;
};

// ZOO's LZW: codes one after another, low bit first; 256 clears the table,
// 257 ends the data; new codes from 258. The width grows when the next free
// code reaches the current width's limit.
class ZooLzwCore {
public:
    explicit ZooLzwCore(ByteInput& input) : bits_(input) {}

    size_t fill(uint8_t* out, size_t n) {
        size_t o = 0;
        while (o < n && status_ == Status::ok) {
            if (table_.pending()) {
                o += table_.give(out + o, n - o);
                continue;
            }
            if (ended_) break;
            const uint32_t code = bits_.take(width_);
            if (bits_.pastEnd()) {
                status_ = Status::truncated;
                break;
            }
            if (code == kEnd) {
                ended_ = true;
                break;
            }
            if (code == kClear) {
                width_ = 9;
                limit_ = 512;
                free_ = kFirst;
                old_ = -1;
                continue;
            }
            if (old_ < 0) {
                if (code >= 256) {
                    status_ = Status::damaged;
                    break;
                }
                bool ok = true;
                o += table_.spell(code, -1, out + o, n - o, ok);
                old_ = int32_t(code);
                continue;
            }
            bool ok = true;
            if (code < free_) {
                o += table_.spell(code, -1, out + o, n - o, ok);
            } else if (code == free_) {
                // Not yet in the table: the previous string and its first byte.
                o += table_.spell(uint32_t(old_), table_.first(), out + o, n - o, ok);
            } else {
                ok = false;
            }
            if (!ok) {
                status_ = Status::damaged;
                break;
            }
            if (free_ < kCodes) {
                table_.add(free_++, uint32_t(old_), table_.first());
                if (free_ >= limit_ && width_ < 13) {
                    ++width_;
                    limit_ <<= 1;
                }
            }
            old_ = int32_t(code);
        }
        return o;
    }
    Status status() const { return status_; }

private:
    static constexpr uint32_t kClear = 256, kEnd = 257, kFirst = 258, kCodes = 8192;
    BitsLowFirst bits_;
    unsigned width_ = 9;
    uint32_t limit_ = 512, free_ = kFirst;
    int32_t old_ = -1;
    bool ended_ = false;
    LzwTable<13> table_;
    Status status_ = Status::ok;
};

}  // namespace
}  // namespace arc

std::unique_ptr<Decoder> makeArc(const Params& params, Source& source) {
    using namespace arc;
    switch (params.method) {
        case Method::arcPacked: return std::make_unique<Framed<PackedCore, true>>(params, source);
        case Method::arcSqueezed: return std::make_unique<Framed<SqueezedCore, true>>(params, source);
        case Method::arcCrunched: return std::make_unique<Framed<ArcLzwCore, true>>(params, source, 0u);
        case Method::arcSquashed: return std::make_unique<Framed<ArcLzwCore, false>>(params, source, 13u);
        case Method::pakCrushed: return makeCrushed(params, source);
        case Method::pakDistilled: return makeDistilled(params, source);
        case Method::zooLzw: return std::make_unique<Framed<ZooLzwCore, false>>(params, source);
        default: return nullptr;
    }
}

}  // namespace pcr::decode
