#include "file_access.h"

#include <algorithm>

#include "fileio/fileio.h"

namespace pcr::archive {
namespace {

// One read asks for at most this much: its count must fit the 16-bit count.
constexpr size_t kReadPiece = 0x8000;
constexpr size_t kLargestBlock = 0x10000;

}  // namespace

std::string readAt(uint16_t handle, int64_t at, size_t n) {
    std::string out;
    if (at < 1 || at > kLastPosition) return out;
    n = size_t(std::min<int64_t>(int64_t(n), kLastPosition - at + 1));
    FileSeek(handle, int32_t(at));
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
        nextSize_ = std::min(nextSize_ * 2, kLargestBlock);
    }
    return std::string_view(bytes_).substr(size_t(at - start_));
}

}  // namespace pcr::archive
