// ZIP's method 9, Deflate64: Deflate with a 64 KiB window, length code 285
// taking 16 extra bits (lengths 3 to 65,538), and distance codes 30 and 31
// (distances up to 65,536). A match may not reach before the first byte.
#include "families.h"
#include "zip_support.h"

namespace pcr::decode {
namespace {

using namespace zip;

constexpr size_t kWindow = size_t(1) << 16;
constexpr unsigned kLitRoot = 10, kDistRoot = 8;
constexpr size_t kLitCapacity = (size_t(1) << kLitRoot) + 288 * 32;
constexpr size_t kDistCapacity = (size_t(1) << kDistRoot) + 32 * 128;

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr uint16_t kDistBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr uint8_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6,
                                    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

uint32_t litLenEntry(unsigned symbol) {
    if (symbol < 256) return entry::make(entry::kValue, 0, symbol, 0);
    if (symbol == 256) return entry::make(entry::kEnd, 0, 0, 0);
    if (symbol <= 285) return entry::make(entry::kLength, kLengthExtra[symbol - 257], kLengthBase[symbol - 257], 0);
    return entry::make(entry::kBad, 0, 0, 0);
}
uint32_t distEntry(unsigned symbol) { return entry::make(entry::kLength, kDistExtra[symbol], kDistBase[symbol], 0); }

class Deflate64 final : public WindowDecoder {
public:
    Deflate64(const Params& params, Source& source)
        : WindowDecoder(params, source, kWindow, 3 * kWindow),
          lit_(new uint32_t[kLitCapacity]),
          dist_(new uint32_t[kDistCapacity]) {
        window_.noFill();
    }

private:
    enum class State : uint8_t { header, stored, coded, done };

    // The data must end here: at the final block's end, with nothing left
    // of a match, and with no output left in blocks before it.
    void atEnd() override {
        if (copyLength_ > 0) return fail(Status::tooLong);
        while (state_ != State::done) {
            if (in_.overrun()) return fail(Status::truncated);
            switch (state_) {
                case State::header:
                    if (!readHeader()) return;
                    break;
                case State::stored:
                    if (storedLeft_ > 0) return fail(Status::tooLong);
                    state_ = final_ ? State::done : State::header;
                    break;
                case State::coded: {
                    in_.refill();
                    const uint32_t e = lookup(lit_.get(), kLitRoot, in_.window());
                    if (entry::kind(e) == entry::kBad) return fail(Status::damaged);
                    if (entry::kind(e) != entry::kEnd) return fail(Status::tooLong);
                    in_.drop(entry::bits(e));
                    state_ = final_ ? State::done : State::header;
                    break;
                }
                case State::done: break;
            }
        }
        if (in_.overrun()) fail(Status::truncated);
    }

    uint8_t* decode(uint8_t* p, uint8_t* const limit) override {
        while (p < limit && status() == Status::ok) {
            switch (state_) {
                case State::header:
                    if (!readHeader()) break;
                    continue;
                case State::stored: {
                    if (storedLeft_ == 0) {
                        state_ = final_ ? State::done : State::header;
                        continue;
                    }
                    const size_t want = std::min<size_t>(storedLeft_, size_t(limit - p));
                    const size_t got = in_.readBytes(p, want);
                    p += got;
                    storedLeft_ -= uint32_t(got);
                    if (got < want) failInput();
                    continue;
                }
                case State::coded:
                    p = decodeCoded(p, limit);
                    continue;
                case State::done:
                    // The data ended before the stated size.
                    fail(Status::truncated);
                    break;
            }
        }
        return p;
    }

    // Literals and matches up to `limit` or the block's end.
    uint8_t* decodeCoded(uint8_t* p, uint8_t* const limit) {
        const uint32_t* const lit = lit_.get();
        const uint32_t* const dist = dist_.get();
        while (p < limit) {
            uint8_t* const before = p;
            in_.refill();
            uint32_t e = lookup(lit, kLitRoot, in_.window());
            in_.drop(entry::bits(e));
            const uint32_t kind = entry::kind(e);
            if (kind == entry::kValue) {
                *p++ = uint8_t(entry::value(e));
                // A second literal while the bits last.
                if (p < limit) {
                    e = lookup(lit, kLitRoot, in_.window());
                    if (entry::kind(e) == entry::kValue && entry::bits(e) <= in_.count()) {
                        in_.drop(entry::bits(e));
                        *p++ = uint8_t(entry::value(e));
                    }
                }
                if (in_.pastEnd() && in_.overrun()) return failAt(before, Status::truncated);
                continue;
            }
            if (kind == entry::kLength) {
                size_t length = entry::value(e) + in_.peek(entry::extra(e));
                in_.drop(entry::extra(e));
                in_.refill();
                const uint32_t d = lookup(dist, kDistRoot, in_.window());
                if (entry::kind(d) != entry::kLength) return failAt(p, Status::damaged);
                in_.drop(entry::bits(d));
                const size_t distance = entry::value(d) + in_.peek(entry::extra(d));
                in_.drop(entry::extra(d));
                if (in_.pastEnd() && in_.overrun()) return failAt(p, Status::truncated);
                if (distance > window_.reach(p)) return failAt(p, Status::damaged);
                p = copy(p, limit, distance, length);
                if (copyLength_ > 0) return p;
                continue;
            }
            if (in_.pastEnd() && in_.overrun()) return failAt(p, Status::truncated);
            if (kind == entry::kEnd) {
                state_ = final_ ? State::done : State::header;
                return p;
            }
            return failAt(p, Status::damaged);
        }
        return p;
    }

    uint8_t* failAt(uint8_t* p, Status status) {
        fail(status);
        return p;
    }

    bool readHeader() {
        if (final_) {
            state_ = State::done;
            return true;
        }
        final_ = in_.take(1) != 0;
        const uint32_t type = in_.take(2);
        bool ok = true;
        if (type == 0) {
            in_.alignToByte();
            const uint32_t length = in_.take(16), check = in_.take(16);
            if (length != (~check & 0xffff)) ok = false;
            storedLeft_ = length;
            state_ = State::stored;
        } else if (type == 1) {
            ok = fixedTables();
            state_ = State::coded;
        } else if (type == 2) {
            ok = dynamicTables();
            state_ = State::coded;
        } else {
            ok = false;
        }
        if (in_.overrun()) {
            failInput();
            return false;
        }
        if (!ok) fail(Status::damaged);
        return ok;
    }

    bool fixedTables() {
        if (fixed_) return true;
        uint8_t lengths[288 + 32];
        std::fill(lengths, lengths + 144, uint8_t(8));
        std::fill(lengths + 144, lengths + 256, uint8_t(9));
        std::fill(lengths + 256, lengths + 280, uint8_t(7));
        std::fill(lengths + 280, lengths + 288, uint8_t(8));
        std::fill(lengths + 288, lengths + 320, uint8_t(5));
        fixed_ = buildTables(lengths, 288, 32);
        return fixed_;
    }

    bool dynamicTables() {
        fixed_ = false;
        const unsigned litCount = in_.take(5) + 257, distCount = in_.take(5) + 1, codeCount = in_.take(4) + 4;
        if (litCount > 286) return false;
        static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        uint8_t codeLengths[19] = {};
        for (unsigned i = 0; i < codeCount; ++i) codeLengths[kOrder[i]] = uint8_t(in_.take(3));
        uint32_t codeTable[128];
        if (!buildTable(codeLengths, 19, 7, codeTable, 128, Completeness::exact,
                        [](unsigned s) { return entry::make(entry::kValue, 0, s, 0); }))
            return false;
        uint8_t lengths[288 + 32] = {};
        const unsigned total = litCount + distCount;
        for (unsigned i = 0; i < total;) {
            if (in_.overrun()) return false;
            in_.refill();
            const uint32_t e = lookup(codeTable, 7, in_.window());
            if (entry::kind(e) != entry::kValue) return false;
            in_.drop(entry::bits(e));
            const unsigned symbol = entry::value(e);
            if (symbol < 16) {
                lengths[i++] = uint8_t(symbol);
                continue;
            }
            unsigned repeat;
            uint8_t value = 0;
            if (symbol == 16) {
                if (i == 0) return false;
                value = lengths[i - 1];
                repeat = 3 + in_.take(2);
            } else if (symbol == 17) {
                repeat = 3 + in_.take(3);
            } else {
                repeat = 11 + in_.take(7);
            }
            if (i + repeat > total) return false;
            std::fill(lengths + i, lengths + i + repeat, value);
            i += repeat;
        }
        if (lengths[256] == 0) return false;
        // The distance lengths follow the literal/length lengths.
        uint8_t distLengths[32] = {};
        std::copy(lengths + litCount, lengths + total, distLengths);
        std::fill(lengths + litCount, lengths + 288, uint8_t(0));
        std::copy(distLengths, distLengths + 32, lengths + 288);
        return buildTables(lengths, 288, 32);
    }

    bool buildTables(const uint8_t* lengths, unsigned litCount, unsigned distCount) {
        return buildTable(lengths, litCount, kLitRoot, lit_.get(), kLitCapacity, Completeness::oneCodeMayBeShort,
                          litLenEntry) &&
               buildTable(lengths + 288, distCount, kDistRoot, dist_.get(), kDistCapacity,
                          Completeness::oneCodeMayBeShort, distEntry);
    }

    std::unique_ptr<uint32_t[]> lit_, dist_;
    State state_ = State::header;
    bool final_ = false, fixed_ = false;
    uint32_t storedLeft_ = 0;
};

}  // namespace

std::unique_ptr<Decoder> makeDeflate64(const Params& params, Source& source) {
    return std::make_unique<Deflate64>(params, source);
}

}  // namespace pcr::decode
