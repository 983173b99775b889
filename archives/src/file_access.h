// Reading outside the 128-byte header copy, through the file layer only: the
// fields a header's own bytes do not hold (ARJ extended headers, ZIP data
// descriptors and central directories, Zip64 extra fields) and names that run
// past the copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pcr::archive {

// The last position the file layer can reach.
inline constexpr int64_t kLastPosition = 0x7FFFFFFF;

// Up to `n` bytes from the 1-based position `at` on. Fewer come back at the end
// of the file, after a failed read, or where the positions run out. Leaves the
// file position wherever the read ended.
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

}  // namespace pcr::archive
