// Reading outside the 128-byte header copy, through the file layer only. Used
// where a header's own fields do not say where the entry ends: ARJ extended
// headers, ZIP data descriptors and central directories, Zip64 extra fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pcr::detail {

// Up to `n` bytes from the 1-based position `at` on. Fewer come back at the end
// of the file, after a failed read, or where the positions run out of the
// 32-bit range. Leaves the file position wherever the read ended.
std::string readAt(uint16_t handle, int64_t at, size_t n);

// A block of the file kept in memory, for walking a stretch of it front to back
// without one read per field.
class FileWindow {
public:
    explicit FileWindow(uint16_t handle) : handle_(handle) {}

    // The bytes from position `at` on, as many as are kept: at least `n` unless
    // the file ends sooner (then all that is left).
    std::string_view view(int64_t at, size_t n);

private:
    uint16_t handle_;
    int64_t start_ = 0;
    std::string bytes_;
    // Blocks start small, for the short stretches most walks need, and grow.
    size_t nextSize_ = 512;
};

// Little-endian fields of a byte string; the caller checks the bounds.
inline uint32_t le16(std::string_view s, size_t at) {
    return uint32_t(uint8_t(s[at])) | (uint32_t(uint8_t(s[at + 1])) << 8);
}
inline uint32_t le32(std::string_view s, size_t at) { return le16(s, at) | (le16(s, at + 2) << 16); }
inline uint64_t le64(std::string_view s, size_t at) { return le32(s, at) | (uint64_t(le32(s, at + 4)) << 32); }
inline void putLe32(std::string& s, size_t at, uint32_t v) {
    for (size_t k = 0; k < 4; ++k) s[at + k] = char(uint8_t(v >> (8 * k)));
}

}  // namespace pcr::detail
