// ZIP's early methods: shrink (1), reduce (2 to 5) and implode (6); and the
// maker of the family, which hands Deflate64 (9) to deflate64.cpp. None of
// the three marks its own end: each decodes to the stated size. Reduce and
// implode read matches reaching before the first byte as zeros.
#include "families.h"
#include "zip_support.h"

namespace pcr::decode {
namespace {

using namespace zip;

// ---- Shrink ---------------------------------------------------------------
// LZW with codes of 9 to 13 bits. Code 256 is followed by 1 (codes one bit
// wider) or 2 (partial clearing: every code that is no other code's prefix
// is freed). New codes take the lowest free code, in a queue rebuilt at each
// clearing. A code whose prefix was freed before it was added reads as that
// prefix's string once the prefix is in use again; until then it, like a
// code that is its own prefix, cannot be used.
class Shrink final : public Decoder {
public:
    Shrink(const Params& params, Source& source)
        : Decoder(params, source),
          in_(source),
          prefix_(new uint16_t[kCodes]),
          queue_(new uint16_t[kCodes]),
          suffix_(new uint8_t[kCodes]),
          string_(new uint8_t[kCodes]) {
        std::fill(prefix_.get(), prefix_.get() + kCodes, kFree);
        for (unsigned c = kFirst; c < kCodes; ++c) queue_[queueSize_++] = uint16_t(c);
    }

private:
    static constexpr unsigned kCodes = 8192, kFirst = 257, kControl = 256;
    static constexpr uint16_t kFree = 0xffff;

    size_t produce(uint8_t* out, size_t n) override {
        size_t given = 0;
        while (given < n) {
            if (at_ < kCodes) {
                const size_t k = std::min<size_t>(kCodes - at_, n - given);
                std::memcpy(out + given, string_.get() + at_, k);
                at_ += k;
                given += k;
                continue;
            }
            unsigned code;
            if (!readCode(code) || !expand(code)) break;
        }
        return given;
    }

    bool readCode(unsigned& code) {
        for (;;) {
            in_.refill();
            code = in_.peek(width_);
            in_.drop(width_);
            if (code == kControl) {
                const unsigned what = in_.peek(width_);
                in_.drop(width_);
                if (what == 1 && width_ < 13) {
                    ++width_;
                } else if (what == 2) {
                    partialClear();
                } else {
                    fail(Status::damaged);
                    return false;
                }
            }
            if (in_.overrun()) {
                fail(in_.failed() ? Status::readFailed : Status::truncated);
                return false;
            }
            if (code != kControl) return true;
        }
    }

    bool usable(unsigned code) const { return code < kControl || prefix_[code] != kFree; }

    // Writes the string of `code` at the end of string_, and adds the
    // previous code's string and its first byte.
    bool expand(unsigned code) {
        if (first_) {
            if (code >= kControl) {
                fail(Status::damaged);
                return false;
            }
            first_ = false;
            string_[kCodes - 1] = uint8_t(code);
            at_ = kCodes - 1;
            previous_ = code;
            previousFirst_ = uint8_t(code);
            return true;
        }
        const unsigned next = queueAt_ < queueSize_ ? queue_[queueAt_] : kFree;
        // The code about to be added may be read before it is (the string
        // being the previous one and its own first byte); give it now.
        if (next != kFree && usable(previous_)) {
            prefix_[next] = uint16_t(previous_);
            suffix_[next] = previousFirst_;
        }
        unsigned c = code, at = kCodes;
        while (c >= kControl) {
            // A freed code, or a chain that runs longer than any string (a
            // code that is its own prefix, however far back).
            if (c == kControl || prefix_[c] == kFree || at == 1) {
                fail(Status::damaged);
                return false;
            }
            string_[--at] = suffix_[c];
            c = prefix_[c];
        }
        string_[--at] = uint8_t(c);
        at_ = at;
        if (next != kFree) {
            prefix_[next] = uint16_t(previous_);
            suffix_[next] = uint8_t(c);
            ++queueAt_;
        }
        previous_ = code;
        previousFirst_ = uint8_t(c);
        return true;
    }

    void partialClear() {
        bool isPrefix[kCodes] = {};
        for (unsigned c = kFirst; c < kCodes; ++c)
            if (prefix_[c] != kFree) isPrefix[prefix_[c]] = true;
        queueSize_ = queueAt_ = 0;
        for (unsigned c = kFirst; c < kCodes; ++c) {
            if (isPrefix[c]) continue;
            prefix_[c] = kFree;
            queue_[queueSize_++] = uint16_t(c);
        }
    }

    LsbBits in_;
    std::unique_ptr<uint16_t[]> prefix_, queue_;
    std::unique_ptr<uint8_t[]> suffix_, string_;
    unsigned queueAt_ = 0, queueSize_ = 0;
    unsigned width_ = 9;
    bool first_ = true;
    unsigned previous_ = 0;
    uint8_t previousFirst_ = 0;
    size_t at_ = kCodes;  // the string not yet given: string_[at_, kCodes)
};

// ---- Reduce ---------------------------------------------------------------
// Bytes coded by follower sets (for each byte, up to 32 bytes that often
// follow it), which then spell literals and matches: 144 (DLE) then 0 is a
// literal 144; DLE then V, [an extra length byte], W is a match whose length
// is V's low 8-f bits (+ the extra byte where those are all ones) + 3, and
// whose distance is V's high f bits and W, + 1 (f being the factor, 1 to 4).
class Reduce final : public WindowDecoder {
public:
    Reduce(const Params& params, Source& source, unsigned factor)
        : WindowDecoder(params, source, size_t(256) << factor, size_t(1) << 16),
          factor_(factor),
          lengthMask_(0xffu >> factor) {}

private:
    static constexpr uint8_t kDle = 144;

    void atEnd() override {
        if (copyLength_ > 0 || state_ != 0) fail(Status::tooLong);
    }

    bool readSets() {
        for (int i = 255; i >= 0; --i) {
            const unsigned n = in_.take(6);
            if (n > 32) {
                fail(Status::damaged);
                return false;
            }
            sizes_[i] = uint8_t(n);
            widths_[i] = uint8_t(n == 0 ? 0 : n <= 2 ? 1 : n <= 4 ? 2 : n <= 8 ? 3 : n <= 16 ? 4 : 5);
            for (unsigned j = 0; j < n; ++j) sets_[i][j] = uint8_t(in_.take(8));
            if (in_.overrun()) {
                failInput();
                return false;
            }
        }
        return true;
    }

    uint8_t* decode(uint8_t* p, uint8_t* const limit) override {
        if (!ready_) {
            if (!readSets()) return p;
            ready_ = true;
        }
        while (p < limit) {
            in_.refill();
            const unsigned size = sizes_[last_];
            unsigned c;
            if (size == 0) {
                c = in_.peek(8);
                in_.drop(8);
            } else if (in_.peek(1)) {
                c = in_.peek(9) >> 1;
                in_.drop(9);
            } else {
                const unsigned width = widths_[last_];
                const unsigned index = in_.peek(width + 1) >> 1;
                if (index >= size) {
                    fail(Status::damaged);
                    return p;
                }
                c = sets_[last_][index];
                in_.drop(width + 1);
            }
            last_ = uint8_t(c);
            if (in_.pastEnd() && in_.overrun()) {
                failInput();
                return p;
            }
            switch (state_) {
                case 0:
                    if (c != kDle) {
                        *p++ = uint8_t(c);
                    } else {
                        state_ = 1;
                    }
                    break;
                case 1:
                    if (c == 0) {
                        *p++ = kDle;
                        state_ = 0;
                    } else {
                        v_ = c;
                        length_ = c & lengthMask_;
                        state_ = length_ == lengthMask_ ? 2 : 3;
                    }
                    break;
                case 2:
                    length_ += c;
                    state_ = 3;
                    break;
                default: {
                    const size_t distance = ((size_t(v_) >> (8 - factor_)) << 8) + c + 1;
                    state_ = 0;
                    p = copy(p, limit, distance, length_ + 3);
                    if (copyLength_ > 0) return p;
                    break;
                }
            }
        }
        return p;
    }

    const unsigned factor_, lengthMask_;
    bool ready_ = false;
    uint8_t last_ = 0;
    unsigned state_ = 0, v_ = 0, length_ = 0;
    uint8_t sizes_[256] = {}, widths_[256] = {};
    uint8_t sets_[256][32] = {};
};

// ---- Implode --------------------------------------------------------------
// Literals (a 1 bit, then a byte, or with three trees a code of the literal
// tree) and matches (a 0 bit, the distance's low 6 bits, or 7 with the 8 KiB
// window, a code of the distance tree for its high 6 bits, a code of the
// length tree, and where that is 63 a byte more). The trees are sent as runs
// of code lengths; their codes are canonical with every bit inverted.
class Implode final : public WindowDecoder {
public:
    Implode(const Params& params, Source& source)
        : WindowDecoder(params, source, (params.zipFlags & 2) ? 8192 : 4096, size_t(1) << 16),
          lowBits_((params.zipFlags & 2) ? 7 : 6),
          literals_((params.zipFlags & 4) != 0),
          minLength_(literals_ ? 3 : 2),
          lit_(literals_ ? new uint32_t[kLitCapacity] : nullptr),
          length_(new uint32_t[kCapacity]),
          distance_(new uint32_t[kCapacity]) {}

private:
    static constexpr unsigned kLitRoot = 10, kRoot = 8;
    static constexpr size_t kLitCapacity = (size_t(1) << kLitRoot) + 256 * 64;
    static constexpr size_t kCapacity = (size_t(1) << kRoot) + 64 * 256;

    void atEnd() override {
        if (copyLength_ > 0) fail(Status::tooLong);
    }

    bool readTree(unsigned count, unsigned root, uint32_t* table, size_t capacity) {
        uint8_t lengths[256];
        const unsigned bytes = in_.take(8) + 1;
        unsigned filled = 0;
        for (unsigned i = 0; i < bytes; ++i) {
            const unsigned b = in_.take(8);
            const unsigned run = (b >> 4) + 1;
            if (filled + run > count) {
                fail(Status::damaged);
                return false;
            }
            std::fill(lengths + filled, lengths + filled + run, uint8_t((b & 15) + 1));
            filled += run;
        }
        if (in_.overrun()) {
            failInput();
            return false;
        }
        if (filled != count || !buildTable(lengths, count, root, table, capacity, Completeness::exact, [](unsigned s) {
                return entry::make(entry::kValue, 0, s, 0);
            })) {
            fail(Status::damaged);
            return false;
        }
        return true;
    }

    uint8_t* decode(uint8_t* p, uint8_t* const limit) override {
        if (!ready_) {
            if (literals_ && !readTree(256, kLitRoot, lit_.get(), kLitCapacity)) return p;
            if (!readTree(64, kRoot, length_.get(), kCapacity) || !readTree(64, kRoot, distance_.get(), kCapacity))
                return p;
            ready_ = true;
        }
        while (p < limit) {
            in_.refill();
            if (in_.peek(1)) {
                in_.drop(1);
                if (literals_) {
                    const uint32_t e = lookup(lit_.get(), kLitRoot, ~in_.window());
                    in_.drop(entry::bits(e));
                    *p++ = uint8_t(entry::value(e));
                } else {
                    *p++ = uint8_t(in_.peek(8));
                    in_.drop(8);
                }
                if (in_.pastEnd() && in_.overrun()) {
                    failInput();
                    return p - 1;
                }
                continue;
            }
            in_.drop(1);
            size_t distance = in_.peek(lowBits_);
            in_.drop(lowBits_);
            const uint32_t d = lookup(distance_.get(), kRoot, ~in_.window());
            in_.drop(entry::bits(d));
            distance |= size_t(entry::value(d)) << lowBits_;
            const uint32_t l = lookup(length_.get(), kRoot, ~in_.window());
            in_.drop(entry::bits(l));
            size_t length = entry::value(l) + minLength_;
            if (entry::value(l) == 63) {
                length += in_.peek(8);
                in_.drop(8);
            }
            if (in_.pastEnd() && in_.overrun()) {
                failInput();
                return p;
            }
            p = copy(p, limit, distance + 1, length);
            if (copyLength_ > 0) return p;
        }
        return p;
    }

    const unsigned lowBits_;
    const bool literals_;
    const unsigned minLength_;
    bool ready_ = false;
    std::unique_ptr<uint32_t[]> lit_, length_, distance_;
};

}  // namespace

std::unique_ptr<Decoder> makeZipLegacy(const Params& params, Source& source) {
    switch (params.method) {
        case Method::zipShrink: return std::make_unique<Shrink>(params, source);
        case Method::zipReduce1: return std::make_unique<Reduce>(params, source, 1);
        case Method::zipReduce2: return std::make_unique<Reduce>(params, source, 2);
        case Method::zipReduce3: return std::make_unique<Reduce>(params, source, 3);
        case Method::zipReduce4: return std::make_unique<Reduce>(params, source, 4);
        case Method::zipImplode: return std::make_unique<Implode>(params, source);
        case Method::zipDeflate64: return makeDeflate64(params, source);
        default: return nullptr;
    }
}

}  // namespace pcr::decode
