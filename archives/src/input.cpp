#include "input.h"

#include <algorithm>

#include "format.h"

namespace pcr::archive {
namespace {

constexpr size_t kHeaderBlock = 128;
constexpr int16_t kShortRead = -1;
// One read of the file layer moves at most this much: its count is 16 bits.
constexpr size_t kLargestRead = 0xFFFF;
// While three in four of the last steps were at most kCloseHeaders long
// (either way), blocks double from one refill to the next up to kDenseBlock,
// each serving many headers with one read; otherwise a block of kSparseBlock
// holds one header and the bytes a step may need past it. (A read costs about
// as much as copying 4 KiB more: a large block pays when it serves many
// headers, a small one when most headers lie further apart than that. The
// blocks grow rather than jump, so that the buffer's memory is touched only as
// far as it pays: a page first touched costs more than many reads.)
constexpr int64_t kCloseHeaders = 4096;
constexpr size_t kSparseBlock = 256;
constexpr size_t kDenseBlock = 0x10000;
// The buffer holds twice the largest view and then some, so that views of
// that size asked for at positions close together share one read.
constexpr size_t kCapacity = 3 * kDenseBlock;

}  // namespace

std::unique_ptr<char[]> BufferPool::take() {
    if (spare_.empty()) return std::make_unique_for_overwrite<char[]>(kCapacity);
    std::unique_ptr<char[]> buffer = std::move(spare_.back());
    spare_.pop_back();
    return buffer;
}

void BufferPool::give(std::unique_ptr<char[]> buffer) { spare_.push_back(std::move(buffer)); }

std::unique_ptr<ArchiveInput> ArchiveInput::make(uint16_t handle, const FileIdentity& identity, BufferPool& pool,
                                                 int16_t& error) {
    int64_t length = 0;
    FileLength64(handle, length, error);
    if (error != 0) return nullptr;
    return std::unique_ptr<ArchiveInput>(new ArchiveInput(handle, identity, length, pool));
}

ArchiveInput::ArchiveInput(uint16_t handle, const FileIdentity& identity, int64_t length, BufferPool& pool)
    : handle_(handle),
      identity_(identity),
      end_(std::clamp<int64_t>(length, 0, kLastPosition - 1) + 1),
      pool_(pool),
      // The buffer is never larger than the file.
      capacity_(size_t(std::min<int64_t>(int64_t(kCapacity), end_ - 1))) {}

ArchiveInput::~ArchiveInput() {
    if (buffer_ && capacity_ == kCapacity) pool_.give(std::move(buffer_));
}

[[gnu::hot]] int64_t ArchiveInput::readAt(int64_t at, char* into, size_t n) {
    FileSeek64(handle_, at);
    moved_ = true;
    size_t done = 0;
    while (done < n) {
        const size_t piece = std::min(n - done, kLargestRead);
        int16_t count = 0, error = 0;
        FileRead(handle_, std::span<char>(into + done, piece), count, error);
        const size_t got = std::min<size_t>(uint16_t(count), piece);
        if (error != 0 && error != kShortRead) return done > 0 ? int64_t(done) : -1;
        done += got;
        if (got < piece) break;
    }
    return int64_t(done);
}

[[gnu::hot]] bool ArchiveInput::holds(int64_t at, size_t n) const {
    if (start_ == 0 || at < start_ || at - start_ > int64_t(length_)) return false;
    const size_t wanted = size_t(std::min<int64_t>(int64_t(n), end_ - at));
    return size_t(at - start_) + wanted <= length_;
}

[[gnu::hot]] bool ArchiveInput::fill(int64_t at, size_t n) {
    const bool before = start_ != 0 && at < start_;
    start_ = 0;
    length_ = 0;
    if (!buffer_) buffer_ = capacity_ == kCapacity ? pool_.take() : std::make_unique_for_overwrite<char[]>(capacity_);
    size_t size = std::max(n, blockSize());
    if (n > kSparseBlock) size = std::max(size, 2 * n);
    size = std::min(size, capacity_);
    // Walking backward, the block ends where the bytes asked for end, so
    // that the headers before them come from it too.
    int64_t from = at;
    if (backward_ && before) from = std::max<int64_t>(1, at + int64_t(n) - int64_t(size));
    const size_t count = size_t(std::min<int64_t>(int64_t(size), end_ - from));
    const int64_t got = readAt(from, buffer_.get(), count);
    if (got < 0) return false;
    start_ = from;
    length_ = size_t(got);
    blockSize_ = size;
    return true;
}

[[gnu::hot]] std::string_view ArchiveInput::bytes(int64_t at, size_t n) {
    if (at < 1 || at >= end_ || n == 0) return {};
    n = std::min(n, kLargestView);
    if (!holds(at, n) && !fill(at, n)) return {};
    if (start_ == 0 || at < start_ || at - start_ >= int64_t(length_)) return {};  // the file was cut short
    const size_t from = size_t(at - start_);
    return std::string_view(buffer_.get() + from, std::min(n, length_ - from));
}

[[gnu::hot]] void ArchiveInput::readHeader(int64_t at, std::string& block, int16_t& error) {
    if (at >= 1 && at < end_ && holds(at, kHeaderBlock)) {
        // The usual case: the block is in the buffer, blanks past the file's end.
        const std::string_view got = bytes(at, kHeaderBlock);
        block.resize(kHeaderBlock);
        std::fill(std::copy(got.begin(), got.end(), block.begin()), block.end(), ' ');
        error = got.empty() ? kShortRead : 0;
        return;
    }
    block.assign(kHeaderBlock, ' ');
    if (at < 1 || at >= end_) {
        error = kShortRead;
        return;
    }
    if (!fill(at, kHeaderBlock)) {
        // The block could not be read. Read the header alone, so that what
        // comes back is what a read of it gives, whatever lies past it.
        FileSeek64(handle_, at);
        moved_ = true;
        int16_t count = 0;
        FileRead(handle_, block, count, error);
        if (error == kShortRead && count > 0) error = 0;
        return;
    }
    const std::string_view got = bytes(at, kHeaderBlock);
    std::copy(got.begin(), got.end(), block.begin());
    error = got.empty() ? kShortRead : 0;
}

size_t ArchiveInput::readInto(int64_t at, std::span<char> into) {
    if (at < 1 || at >= end_ || into.empty()) return 0;
    const size_t n = size_t(std::min<int64_t>(int64_t(into.size()), end_ - at));
    const int64_t got = readAt(at, into.data(), n);
    return got < 0 ? 0 : size_t(got);
}

[[gnu::hot]] void ArchiveInput::noteStep(int64_t from, int64_t to) {
    // Either position may be any a caller seeked to: the distance is worked
    // out on 64 bits unsigned, where it cannot overflow.
    const uint64_t distance = to > from ? uint64_t(to) - uint64_t(from) : uint64_t(from) - uint64_t(to);
    const bool close = distance <= uint64_t(kCloseHeaders);
    backward_ = to < from;
    bool& slot = closeSteps_[stepCount_++ % closeSteps_.size()];
    if (stepCount_ > closeSteps_.size()) closeCount_ -= slot;
    slot = close;
    closeCount_ += close;
}

[[gnu::hot]] size_t ArchiveInput::blockSize() const {
    const size_t n = std::min(stepCount_, closeSteps_.size());
    if (n == 0 || 4 * closeCount_ < 3 * n) return kSparseBlock;
    return std::min(2 * std::max(blockSize_, kSparseBlock), kDenseBlock);
}

int64_t ArchiveInput::willRead(std::span<const FileStretch> stretches) { return FileWillRead(handle_, stretches); }

[[gnu::hot]] FormatState* ArchiveInput::state(const Format& format) {
    if (stateFormat_ != &format) {
        state_ = format.newState ? format.newState() : nullptr;
        stateFormat_ = &format;
    }
    return state_.get();
}

}  // namespace pcr::archive
