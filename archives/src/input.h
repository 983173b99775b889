// One open archive as the reader reads it: the file behind a DOS handle, its
// identity and length, and the one look-ahead buffer every read of the walk
// goes through. Formats read bytes at 64-bit positions here and never move the
// DOS file position themselves; the routines put the position where their
// contract says, once, before they return.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fileio/fileio.h"

namespace pcr::archive {

struct Format;

// The last position a walk goes to: far past any file, and far enough below
// the range of 64 bits that no sum of a position and a size can overflow.
inline constexpr int64_t kLastPosition = int64_t(1) << 62;

// True for a position a walk can go to: 1 to kLastPosition.
constexpr bool inReach(int64_t at) { return at >= 1 && at <= kLastPosition; }

// The position `length` bytes past `at`, where `at` is in reach and so is
// the sum; 0 (no position) otherwise. Worked out without overflow whatever
// `at` and `length` hold (a position a caller seeked to, a 64-bit size).
constexpr int64_t positionAfter(int64_t at, uint64_t length) {
    if (!inReach(at) || length > uint64_t(kLastPosition - at)) return 0;
    return at + int64_t(length);
}

// A format's own state for one open archive (ZIP's central directory, the
// chain a ZOO walk has followed). Everything in it is keyed by the input and
// by header positions, never by what a record held last, so that a caller may
// store back any record of the walk and step on from it.
class FormatState {
public:
    virtual ~FormatState() = default;
};

// Look-ahead buffers of the largest size, kept for the next input when one is
// dropped: a walk of one archive after another allocates one, and a program
// that ends without freeing it gives nothing back to the system for it.
class BufferPool {
public:
    std::unique_ptr<char[]> take();
    void give(std::unique_ptr<char[]> buffer);

private:
    std::vector<std::unique_ptr<char[]>> spare_;
};

class ArchiveInput {
public:
    // The most bytes one view gives: a 16-bit name or header length and more.
    static constexpr size_t kLargestView = 0x11000;

    // Made for the file behind `handle`, whose identity the caller has just
    // asked for. Finds the file's length with one seek to its end; `error`
    // (0 first) is the file layer's when that fails, and then no input is made.
    static std::unique_ptr<ArchiveInput> make(uint16_t handle, const FileIdentity& identity, BufferPool& pool,
                                              int16_t& error);
    ~ArchiveInput();
    ArchiveInput(const ArchiveInput&) = delete;
    ArchiveInput& operator=(const ArchiveInput&) = delete;

    uint16_t handle() const { return handle_; }
    const FileIdentity& identity() const { return identity_; }
    // The first position past the file's last byte (its length + 1).
    int64_t end() const { return end_; }

    // Up to `n` bytes (at most kLargestView) from position `at` on: fewer
    // where the file ends, none outside it or after a failed read. Valid until
    // the next call on this input.
    std::string_view bytes(int64_t at, size_t n);

    // The 128-byte header block at `at`, by the header buffer rule: blanks
    // where the file holds no bytes. `error`: 0 when at least one byte came,
    // -1 when none did, or the file layer's code when the read failed.
    void readHeader(int64_t at, std::string& block, int16_t& error);

    // Reads from `at` straight into `into`, bypassing the look-ahead buffer
    // (for long stretches read once, such as a ZIP central directory). Gives
    // the bytes read: fewer at the end of the file or after a failed read.
    size_t readInto(int64_t at, std::span<char> into);

    // Tells the buffer that the walk stepped from one header to the next, so
    // that it reads as much as the steps make worth it.
    void noteStep(int64_t from, int64_t to);

    // A read-ahead hint for stretches the walk will soon read (FileWillRead);
    // gives the bytes among them that were not in memory.
    int64_t willRead(std::span<const FileStretch> stretches);

    // True once a read moved the DOS file position; cleared by the routine
    // that puts it back.
    bool movedPosition() const { return moved_; }
    void positionRestored() { moved_ = false; }

    // This input's state for `format`, made on first use (and made anew when
    // a record of another kind is stepped through this handle); null for a
    // format that keeps none.
    FormatState* state(const Format& format);

private:
    ArchiveInput(uint16_t handle, const FileIdentity& identity, int64_t length, BufferPool& pool);
    // Reads the buffer so that it holds the `n` bytes from `at` on (or all the
    // file has of them). False when the read failed.
    bool fill(int64_t at, size_t n);
    bool holds(int64_t at, size_t n) const;
    // How much the next refill reads, by the last steps.
    size_t blockSize() const;
    // One read through the file layer, in pieces of at most 65,535 bytes.
    // Gives the bytes read, or -1 when the first piece failed.
    int64_t readAt(int64_t at, char* into, size_t n);

    uint16_t handle_;
    FileIdentity identity_;
    int64_t end_;
    bool moved_ = false;

    BufferPool& pool_;
    size_t capacity_;  // the buffer's size: the largest, or the file's when smaller
    std::unique_ptr<char[]> buffer_;
    int64_t start_ = 0;  // position of the buffer's first byte; 0: nothing held
    size_t length_ = 0;  // bytes held

    // Whether each of the last steps was short, oldest overwritten first, how
    // many were, whether the last one went backward, and the size of the
    // block read last.
    std::array<bool, 16> closeSteps_{};
    size_t stepCount_ = 0;
    size_t closeCount_ = 0;
    bool backward_ = false;
    size_t blockSize_ = 0;

    const Format* stateFormat_ = nullptr;
    std::unique_ptr<FormatState> state_;
};

}  // namespace pcr::archive
