#include "file_access.h"

#include <algorithm>

#include "fileio/fileio.h"

namespace pcr::archive {
namespace {

constexpr size_t kHeaderBlock = 128;
constexpr int16_t kShortRead = -1;
// One read asks for at most this much: the count a read gives is 16 bits.
constexpr size_t kLargestRead = 0xFFFF;
// When three in four of the last steps were at most kCloseHeaders long, a
// block of the largest size serves many headers; otherwise a block holds one
// header and the bytes a step may need past it. (A read costs about as much as
// copying 4 KiB more: a large block pays when it serves many headers, a small
// one when most headers lie further apart than that.)
constexpr int64_t kCloseHeaders = 4096;
constexpr size_t kSparseBlock = 256;
constexpr size_t kDenseBlock = kLargestRead;
// Streaming scans read pieces of this size.
constexpr size_t kReadPiece = 0x8000;
constexpr size_t kLargestWindow = 0x10000;

}  // namespace

void ArchiveFile::attach(uint16_t handle) {
    handle_ = handle;
    start_ = 0;
    length_ = 0;
    endOfFile_ = false;
    stepCount_ = 0;
    closeCount_ = 0;
}

bool ArchiveFile::fill(int64_t at, size_t n) {
    start_ = 0;
    length_ = 0;
    endOfFile_ = false;
    if (at < 1 || at > kLastPosition) return true;
    const size_t size =
        size_t(std::min<int64_t>(int64_t(std::min(std::max(n, blockSize()), kLargestRead)), kLastPosition - at + 1));
    block_ = size == kSparseBlock ? &sparse_ : size == kDenseBlock ? &dense_ : &other_;
    if (block_->size() != size) block_->resize(size);
    FileSeek64(handle_, at);
    int16_t count = 0, error = 0;
    FileRead(handle_, *block_, count, error);
    if (error != 0 && error != kShortRead) return false;
    start_ = at;
    length_ = std::min<size_t>(uint16_t(count), size);
    endOfFile_ = length_ < size;
    return true;
}

bool ArchiveFile::holds(int64_t at, size_t n) const {
    if (start_ == 0 || at < start_ || at - start_ > int64_t(length_)) return false;
    return size_t(at - start_) + n <= length_ || endOfFile_;
}

std::string_view ArchiveFile::bytes(int64_t at, size_t n) {
    if (!holds(at, n) && !fill(at, n)) return {};
    if (start_ == 0 || at < start_) return {};
    const size_t from = size_t(at - start_);
    return std::string_view(block_->data() + from, std::min(n, length_ - std::min(from, length_)));
}

void ArchiveFile::readHeader(int64_t at, std::string& block, int16_t& error) {
    block.assign(kHeaderBlock, ' ');
    if (!holds(at, kHeaderBlock) && !fill(at, kHeaderBlock)) {
        // The block could not be read. Read the header alone, so that what
        // comes back is what a read of it gives, whatever lies past it.
        FileSeek64(handle_, std::clamp<int64_t>(at, 1, kLastPosition));
        int16_t count = 0;
        FileRead(handle_, block, count, error);
        if (error == kShortRead && count > 0) error = 0;
        return;
    }
    const std::string_view got = bytes(at, kHeaderBlock);
    std::copy(got.begin(), got.end(), block.begin());
    error = got.empty() ? kShortRead : 0;
}

void ArchiveFile::noteStep(int64_t from, int64_t to) {
    // A step backward counts as a long one.
    const bool close = to > from && to - from <= kCloseHeaders;
    bool& slot = closeSteps_[stepCount_++ % closeSteps_.size()];
    if (stepCount_ > closeSteps_.size()) closeCount_ -= slot;
    slot = close;
    closeCount_ += close;
}

size_t ArchiveFile::blockSize() const {
    const size_t n = std::min(stepCount_, closeSteps_.size());
    return n > 0 && 4 * closeCount_ >= 3 * n ? kDenseBlock : kSparseBlock;
}

std::string readAt(uint16_t handle, int64_t at, size_t n) {
    std::string out;
    if (at < 1 || at > kLastPosition) return out;
    n = size_t(std::min<int64_t>(int64_t(n), kLastPosition - at + 1));
    FileSeek64(handle, at);
    std::string piece;
    while (out.size() < n) {
        piece.assign(std::min(n - out.size(), kReadPiece), '\0');
        int16_t count = 0, error = 0;
        FileRead(handle, piece, count, error);
        const size_t got = std::min<size_t>(uint16_t(count), piece.size());
        out.append(piece, 0, got);
        if (error != 0 || got < piece.size()) break;
    }
    return out;
}

std::string_view FileWindow::view(int64_t at, size_t n) {
    const int64_t end = start_ + int64_t(bytes_.size());
    if (at < start_ || at + int64_t(n) > end) {
        bytes_ = readAt(handle_, at, std::max(n, nextSize_));
        start_ = at;
        nextSize_ = std::min(nextSize_ * 2, kLargestWindow);
    }
    return std::string_view(bytes_).substr(size_t(at - start_));
}

}  // namespace pcr::archive
