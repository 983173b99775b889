#include "lzh_old.h"

namespace pcr::decode::lzhold {

bool HuffmanTable::build(const uint8_t* lengths, unsigned count, unsigned tableBits, bool allowIncomplete) {
    single_ = false;
    built_ = false;
    if (count > kMaxSymbols || tableBits == 0 || tableBits > kMaxTableBits) return false;
    tableBits_ = tableBits;
    std::fill(table_.begin(), table_.begin() + (size_t(1) << tableBits), 0u);
    count_.fill(0);
    for (unsigned s = 0; s < count; ++s) {
        if (lengths[s] > kMaxLength) return false;
        ++count_[lengths[s]];
    }
    count_[0] = 0;
    // Each length takes its share of the codes; more than there are is an
    // impossible set of lengths.
    int64_t left = 1;
    unsigned used = 0;
    maxLength_ = 0;
    for (unsigned len = 1; len <= kMaxLength; ++len) {
        left = left * 2 - count_[len];
        if (left < 0) return false;
        if (count_[len] != 0) maxLength_ = len;
        used += count_[len];
    }
    // No codes at all: nothing can be decoded, which matters only where
    // something is.
    if (used == 0) return true;
    if (left != 0 && !allowIncomplete) return false;

    uint32_t code = 0;
    uint16_t index = 0;
    for (unsigned len = 1; len <= kMaxLength; ++len) {
        code = (code + count_[len - 1]) << 1;
        first_[len] = code;
        index_[len] = index;
        index = uint16_t(index + count_[len]);
    }
    std::array<uint16_t, kMaxLength + 1> next = index_;
    for (unsigned s = 0; s < count; ++s)
        if (lengths[s] != 0) sorted_[next[lengths[s]]++] = uint16_t(s);

    for (unsigned len = 1; len <= std::min(tableBits, maxLength_); ++len) {
        for (unsigned k = 0; k < count_[len]; ++k) {
            const uint32_t symbol = sorted_[index_[len] + k];
            const uint32_t start = (first_[len] + k) << (tableBits - len);
            const uint32_t span = uint32_t(1) << (tableBits - len);
            for (uint32_t e = 0; e < span; ++e) table_[start + e] = symbol << 5 | len;
        }
    }
    built_ = true;
    return true;
}

int HuffmanTable::decodeLong(BitsHighFirst& bits, uint32_t v) const {
    if (!built_) return -1;
    for (unsigned len = tableBits_ + 1; len <= maxLength_; ++len) {
        const uint32_t code = v >> (kMaxLength - len);
        if (code >= first_[len] && code - first_[len] < count_[len]) {
            bits.drop(len);
            return sorted_[index_[len] + (code - first_[len])];
        }
    }
    return -1;
}

// At first the printable characters, then the control characters, then the
// upper half in the order A0-DF, 80-9F, E0-FF.
RecentBytes::RecentBytes() {
    size_t at = 0;
    const auto run = [&](unsigned from, unsigned to) {
        for (unsigned b = from; b <= to; ++b) order_[at++] = uint8_t(b);
    };
    run(0x20, 0x7f);
    run(0x00, 0x1f);
    run(0xa0, 0xdf);
    run(0x80, 0x9f);
    run(0xe0, 0xff);
}

}  // namespace pcr::decode::lzhold
