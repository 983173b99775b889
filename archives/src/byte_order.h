// Little-endian fields of archive headers: the one byte reader of the module;
// and the CRC-32 that headers keep of themselves and of names.
// Every read is bounded by the bytes it is given: a byte past their end reads
// as 0, so a field that runs off a short header never reads outside it.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace pcr::archive::le {

inline uint32_t u8(std::string_view s, size_t at) { return at < s.size() ? uint8_t(s[at]) : 0u; }

inline uint32_t u16(std::string_view s, size_t at) {
    if (at < s.size() && s.size() - at >= 2) {
        if constexpr (std::endian::native == std::endian::little) {
            uint16_t v;
            std::memcpy(&v, s.data() + at, sizeof v);
            return v;
        }
        return uint32_t(uint8_t(s[at])) | (uint32_t(uint8_t(s[at + 1])) << 8);
    }
    return u8(s, at) | (u8(s, at + 1) << 8);
}

inline uint32_t u32(std::string_view s, size_t at) {
    if (at < s.size() && s.size() - at >= 4) {
        if constexpr (std::endian::native == std::endian::little) {
            uint32_t v;
            std::memcpy(&v, s.data() + at, sizeof v);
            return v;
        }
        return uint32_t(uint8_t(s[at])) | (uint32_t(uint8_t(s[at + 1])) << 8) | (uint32_t(uint8_t(s[at + 2])) << 16) |
               (uint32_t(uint8_t(s[at + 3])) << 24);
    }
    return u16(s, at) | (u16(s, at + 2) << 16);
}

inline uint64_t u64(std::string_view s, size_t at) { return u32(s, at) | (uint64_t(u32(s, at + 4)) << 32); }

// Writes a 32-bit field; the caller makes sure it lies inside `s`.
inline void put32(std::string& s, size_t at, uint32_t v) {
    for (size_t k = 0; k < 4; ++k) s[at + k] = char(uint8_t(v >> (8 * k)));
}

// The CRC-32 that ZIP and ARJ keep of headers and names (polynomial
// EDB88320h, reflected, starting from and ended with FFFFFFFFh).
inline uint32_t crc32(std::string_view bytes) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    uint32_t crc = 0xFFFFFFFFu;
    for (char b : bytes) crc = table[(crc ^ uint8_t(b)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

}  // namespace pcr::archive::le
