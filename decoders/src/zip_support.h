// What ZIP's own methods (shrink, reduce, implode, Deflate64) share: a bit
// input with the first bit of each byte its lowest, read 64 bits at a time;
// an output window that slides; prefix-code lookup tables.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "decoders/decoder.h"

namespace pcr::decode::zip {

// Bits, lowest first. refill() tops the bit buffer up to 56 to 63 bits;
// past the end of the data it adds zero bytes and counts them, so that
// overrun() can tell when the decoder has used a bit the data does not have.
class LsbBits {
public:
    explicit LsbBits(Source& source) : source_(source), buffer_(new uint8_t[kCapacity]) {}

    void refill() {
        if (end_ - at_ >= 8) {
            uint64_t v;
            std::memcpy(&v, buffer_.get() + at_, 8);
            if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
            bits_ |= v << count_;
            at_ += (63 - count_) >> 3;
            count_ |= 56;
        } else {
            slowRefill();
        }
    }
    // The next `n` bits (n <= 32, after refill() with n <= count()).
    uint32_t peek(unsigned n) const { return uint32_t(bits_ & ((uint64_t(1) << n) - 1)); }
    uint64_t window() const { return bits_; }
    void drop(unsigned n) {
        bits_ >>= n;
        count_ -= n;
    }
    uint32_t take(unsigned n) {
        refill();
        const uint32_t v = peek(n);
        drop(n);
        return v;
    }
    unsigned count() const { return count_; }
    // True once a bit past the end of the data has been used.
    bool overrun() const { return past_ * 8 > count_; }
    bool pastEnd() const { return past_ != 0; }
    bool failed() const { return source_.failed(); }

    // Drops what is left of the current byte.
    void alignToByte() { drop(count_ % 8); }
    // Up to `n` whole bytes, after alignToByte(): those held as bits first,
    // then straight from the buffer. Gives how many (fewer at the end).
    size_t readBytes(uint8_t* into, size_t n) {
        size_t given = 0;
        while (given < n && count_ >= 8) {
            if (past_ * 8 >= count_) return given;  // only padding is left
            into[given++] = uint8_t(bits_);
            drop(8);
        }
        if (given == n) return given;
        bits_ = 0;
        count_ = 0;
        while (given < n) {
            if (at_ == end_ && !fill()) break;
            const size_t take = std::min(end_ - at_, n - given);
            std::memcpy(into + given, buffer_.get() + at_, take);
            at_ += take;
            given += take;
        }
        return given;
    }

private:
    static constexpr size_t kCapacity = size_t(1) << 16;

    // Moves what is left to the front and reads more after it.
    bool fill() {
        if (ended_) return false;
        const size_t left = end_ - at_;
        if (left > 0 && at_ > 0) std::memmove(buffer_.get(), buffer_.get() + at_, left);
        at_ = 0;
        end_ = left;
        const size_t got = source_.read(buffer_.get() + end_, kCapacity - end_);
        if (got == 0) ended_ = true;
        end_ += got;
        return got > 0;
    }
    void slowRefill() {
        if (!ended_ && fill() && end_ - at_ >= 8) {
            refill();
            return;
        }
        bits_ &= count_ == 0 ? 0 : ~uint64_t(0) >> (64 - count_);
        while (count_ < 56) {
            if (at_ == end_ && !fill()) {
                ++past_;
            } else {
                bits_ |= uint64_t(buffer_[at_++]) << count_;
            }
            count_ += 8;
        }
    }

    Source& source_;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t at_ = 0, end_ = 0;
    uint64_t bits_ = 0;
    unsigned count_ = 0;
    uint64_t past_ = 0;
    bool ended_ = false;
};

// The decoded bytes: the last `window` of them kept before the current
// position for matches to copy from, with room after it to decode into. The
// bytes before the first read as zeros as far as a match may reach back,
// unless noFill() makes such a match fail.
class Window {
public:
    Window(size_t window, size_t room)
        : window_(window), capacity_(window + room), data_(new uint8_t[capacity_ + kSlack]) {
        pos_ = given_ = window_;
        std::memset(data_.get(), 0, window_);
    }
    // Once every decoded byte has been given out: where less than half the
    // room is left, moves the last `window` bytes to the front.
    void makeRoom() {
        if (capacity_ - pos_ >= (capacity_ - window_) / 2) return;
        const size_t shift = pos_ - window_;
        std::memmove(data_.get(), data_.get() + shift, window_);
        pos_ -= shift;
        given_ -= shift;
        valid_ = valid_ > shift ? valid_ - shift : 0;
    }
    uint8_t* at() { return data_.get() + pos_; }
    uint8_t* end() { return data_.get() + capacity_; }
    uint8_t* data() { return data_.get(); }
    void advanceTo(uint8_t* p) { pos_ = size_t(p - data_.get()); }
    // How far back a match may reach from `p`.
    size_t reach(const uint8_t* p) const { return size_t(p - data_.get()) - valid_; }
    // Makes the bytes before the first decoded byte out of reach.
    void noFill() { valid_ = window_; }
    size_t pending() const { return pos_ - given_; }
    size_t give(uint8_t* out, size_t n) {
        n = std::min(n, pos_ - given_);
        std::memcpy(out, data_.get() + given_, n);
        given_ += n;
        return n;
    }

    // Copies `length` bytes from `distance` back; `p + length` stays within
    // end(). Overlapping copies repeat the pattern.
    static uint8_t* copyMatch(uint8_t* p, size_t distance, size_t length) {
        const uint8_t* from = p - distance;
        uint8_t* const stop = p + length;
        if (distance >= 8) {
            while (p < stop) {
                std::memcpy(p, from, 8);
                p += 8;
                from += 8;
            }
            return stop;
        }
        if (distance == 1) {
            std::memset(p, *from, length);
            return stop;
        }
        while (p < stop) *p++ = *from++;
        return stop;
    }

    static constexpr size_t kSlack = 16;

private:
    size_t window_, capacity_;
    std::unique_ptr<uint8_t[]> data_;
    size_t pos_, given_;
    size_t valid_ = 0;
};

// Prefix-code lookup tables: a first level indexed by the next `root` bits,
// and second levels for longer codes. The codes are canonical, each sent with
// its first bit lowest. An entry holds the code's length in its low 8 bits,
// a kind and a count of extra bits in the next 8, and a value in the top 16.
namespace entry {
constexpr uint32_t kLength = 0x00, kValue = 0x20, kEnd = 0x40, kLink = 0x60, kBad = 0x80;
inline constexpr uint32_t make(uint32_t kind, uint32_t extra, uint32_t value, uint32_t bits) {
    return value << 16 | (kind | extra) << 8 | bits;
}
inline constexpr unsigned bits(uint32_t e) { return e & 0xff; }
inline constexpr uint32_t kind(uint32_t e) { return (e >> 8) & 0xe0; }
inline constexpr unsigned extra(uint32_t e) { return (e >> 8) & 0x1f; }
inline constexpr uint32_t value(uint32_t e) { return e >> 16; }
}  // namespace entry

enum class Completeness { exact, oneCodeMayBeShort };

// Builds the table for `count` code lengths (0: unused; at most 16) into
// `table`, which holds `capacity` entries. `entryOf(symbol)` gives each
// symbol's entry without its length. Gives false for lengths that do not
// form a prefix code: over-subscribed, or (unless allowed) incomplete.
template <typename EntryOf>
bool buildTable(const uint8_t* lengths, unsigned count, unsigned root, uint32_t* table, size_t capacity,
                Completeness completeness, EntryOf entryOf) {
    unsigned perLength[17] = {};
    for (unsigned s = 0; s < count; ++s) ++perLength[lengths[s]];
    unsigned longest = 0;
    int left = 1;
    for (unsigned l = 1; l <= 16; ++l) {
        left = left * 2 - int(perLength[l]);
        if (left < 0) return false;
        if (perLength[l]) longest = l;
    }
    if (left > 0) {
        const bool single = longest == 1 && perLength[1] == 1;
        const bool empty = longest == 0;
        if (completeness == Completeness::exact || !(single || empty)) return false;
    }
    const unsigned sub = longest > root ? longest - root : 0;
    const size_t rootSize = size_t(1) << root;
    std::fill(table, table + rootSize, entry::make(entry::kBad, 0, 0, 1));

    // The first code of each length, as in any canonical code.
    unsigned next[17] = {};
    for (unsigned l = 2; l <= 16; ++l) next[l] = (next[l - 1] + perLength[l - 1]) << 1;
    size_t used = rootSize;
    for (unsigned s = 0; s < count; ++s) {
        const unsigned l = lengths[s];
        if (l == 0) continue;
        const unsigned code = next[l]++;
        unsigned rev = 0;
        for (unsigned b = 0; b < l; ++b) rev |= ((code >> b) & 1u) << (l - 1 - b);
        const uint32_t e = entryOf(s) | l;
        if (l <= root) {
            for (size_t i = rev; i < rootSize; i += size_t(1) << l) table[i] = e;
            continue;
        }
        const unsigned low = rev & unsigned(rootSize - 1);
        uint32_t& link = table[low];
        if (entry::kind(link) != entry::kLink) {
            if (used + (size_t(1) << sub) > capacity) return false;
            link = entry::make(entry::kLink, 0, uint32_t(used), sub);
            std::fill(table + used, table + used + (size_t(1) << sub), entry::make(entry::kBad, 0, 0, 1));
            used += size_t(1) << sub;
        }
        const size_t base = entry::value(link);
        for (size_t i = rev >> root; i < (size_t(1) << sub); i += size_t(1) << (l - root)) table[base + i] = e;
    }
    return true;
}

// Looks up the code at the bottom of `bits` (at least 16 bits valid).
inline uint32_t lookup(const uint32_t* table, unsigned root, uint64_t bits) {
    uint32_t e = table[bits & ((uint64_t(1) << root) - 1)];
    if (entry::kind(e) == entry::kLink)
        e = table[entry::value(e) + ((bits >> root) & ((uint64_t(1) << entry::bits(e)) - 1))];
    return e;
}

// A decoder of an LZ method: it decodes into the window up to what the caller
// asked for, then gives it out; a match that does not fit waits for the next
// call.
class WindowDecoder : public Decoder {
protected:
    WindowDecoder(const Params& params, Source& source, size_t window, size_t room)
        : Decoder(params, source), in_(source), window_(window, room) {}

    size_t produce(uint8_t* out, size_t n) final {
        if (window_.pending() == 0) {
            window_.makeRoom();
            uint8_t* p = window_.at();
            uint8_t* const limit = p + std::min<size_t>(n, size_t(window_.end() - p));
            if (copyLength_ > 0) p = copy(p, limit, copyDistance_, copyLength_);
            if (p < limit) p = decode(p, limit);
            window_.advanceTo(p);
        }
        // What was decoded before a failure is given all the same.
        return window_.give(out, n);
    }
    // Decodes from `p` up to `limit` (or less where the data ends or fails);
    // gives where it stopped: after the last byte that the data holds whole.
    virtual uint8_t* decode(uint8_t* p, uint8_t* limit) = 0;

    // Copies a match, keeping what does not fit before `limit` for later.
    uint8_t* copy(uint8_t* p, uint8_t* limit, size_t distance, size_t length) {
        const size_t room = size_t(limit - p);
        if (length > room) {
            copyLength_ = uint32_t(length - room);
            copyDistance_ = uint32_t(distance);
            length = room;
        } else {
            copyLength_ = 0;
        }
        return Window::copyMatch(p, distance, length);
    }
    // The data ran out (or could not be read).
    void failInput() { fail(in_.failed() ? Status::readFailed : Status::truncated); }

    LsbBits in_;
    Window window_;
    uint32_t copyLength_ = 0, copyDistance_ = 0;
};

}  // namespace pcr::decode::zip

namespace pcr::decode {
// Method 9, in deflate64.cpp.
std::unique_ptr<Decoder> makeDeflate64(const Params& params, Source& source);
}  // namespace pcr::decode
