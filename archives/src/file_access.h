// Reading the open archive through the file layer: the header blocks and the
// bytes around them that a walk needs, and longer stretches for scans.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pcr::archive {

// The last position a walk goes to: far past any file, and far enough below
// the range of 64 bits that no sum of a position and a size can overflow.
inline constexpr int64_t kLastPosition = int64_t(1) << 62;

// The walk's window on the open archive. Header blocks and the fields near
// them come from one block of the file held in memory, refilled by one read
// of the file layer where a header lies outside it. The block's size follows
// the distances between the last headers walked: where most lie close
// together, a block of 64 KiB serves many headers with one read; otherwise a
// read brings little more than one header.
class ArchiveFile {
public:
    // Starts on a newly opened archive; nothing of the previous one is kept.
    void attach(uint16_t handle);
    uint16_t handle() const { return handle_; }

    // The 128-byte header block at position `at`, under the header buffer
    // rule: blanks where the file holds no bytes. `error` is what a read of the
    // block through the file layer gives, short reads that deliver at least
    // one byte counting as successful: 0, -1 when no byte was there, or the
    // file layer's code when the read fails.
    void readHeader(int64_t at, std::string& block, int16_t& error);

    // Up to `n` bytes from position `at` on; fewer at the end of the file,
    // after a failed read, or where the positions run out. Valid until the
    // next call.
    std::string_view bytes(int64_t at, size_t n);

    // Tells the window that the walk stepped from one header to the next.
    void noteStep(int64_t from, int64_t to);

private:
    // Reads the block at `at`, at least `n` bytes long where the file has them.
    // False when the read failed.
    bool fill(int64_t at, size_t n);
    // True when the block holds the `n` bytes from `at` on, or all of them
    // the file has.
    bool holds(int64_t at, size_t n) const;
    // How much a refill reads, by the last steps.
    size_t blockSize() const;

    uint16_t handle_ = 0;
    int64_t start_ = 0;       // position of the block's first byte; 0: no block
    size_t length_ = 0;       // bytes of the block that the file delivered
    bool endOfFile_ = false;  // the block reaches the end of the file
    // The block in use, one of the two below or `other_` for a read of an
    // unusual size; each keeps its size, so a refill clears nothing.
    std::string* block_ = &sparse_;
    std::string sparse_, dense_, other_;
    // Whether each of the last steps between headers was short, oldest
    // overwritten first, and how many of them were.
    std::array<bool, 16> closeSteps_{};
    size_t stepCount_ = 0;
    size_t closeCount_ = 0;
};

// Up to `n` bytes from the 1-based position `at` on, read straight through the
// file layer (for long stretches such as a ZIP central directory). Fewer come
// back at the end of the file, after a failed read, or where the positions run
// out. Leaves the file position wherever the read ended.
std::string readAt(uint16_t handle, int64_t at, size_t n);

// A stretch of the file kept in memory, for scanning front to back without
// one read per field.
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
