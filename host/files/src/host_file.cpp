#include "host_file.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "errno_map.h"
#include "host/write_all.h"

namespace host::detail {
namespace {

using pc::DosError;
using pc::IoOutcome;

// The last byte offset a 32-bit DOS position can stand for.
constexpr uint64_t kMaxOffset = 0xFFFFFFFFull;
// The last byte offset the extended seek reaches.
constexpr int64_t kMaxWideOffset = INT64_MAX;
// Read-ahead hints: stretches that lie closer than this are fetched as one.
constexpr uint64_t kHintMergeGap = 16 * 1024;
// How many of the hinted stretches are looked for in the page cache first.
constexpr size_t kHintProbes = 4;

// A regular file: the position is kept here; each read is one pread() of what
// is asked (the reader above keeps whatever read-ahead it wants).
class HostFile : public pc::OpenFile {
public:
    HostFile(std::shared_ptr<Posix> sys, int fd, uint8_t access, const struct ::stat& st)
        : sys_(std::move(sys)), fd_(fd), access_(access) {
        info_.volumeSerial = uint32_t(st.st_dev) ^ uint32_t(uint64_t(st.st_dev) >> 32);
        info_.fileIndex = uint64_t(st.st_ino);
        info_.size = uint64_t(st.st_size);
        info_.lastWrite = uint64_t(st.st_mtim.tv_sec) * 1000000000u + uint64_t(st.st_mtim.tv_nsec);
        info_.changeTime = uint64_t(st.st_ctim.tv_sec) * 1000000000u + uint64_t(st.st_ctim.tv_nsec);
    }
    ~HostFile() override { closeFd(); }

    [[gnu::hot]] IoOutcome read(std::span<uint8_t> into) override {
        if (access_ == 1) return IoOutcome::fail(DosError::accessDenied);
        const uint64_t want = std::min<uint64_t>(into.size(), limit() - std::min(pos_, limit()));
        if (want == 0) return IoOutcome::ok(0);
        const ssize_t r = preadFully(into.data(), size_t(want), pos_);
        if (r < 0) return readFailure(errno);
        pos_ += uint64_t(r);
        return IoOutcome::ok(uint32_t(r));
    }

    IoOutcome write(std::span<const uint8_t> from) override {
        if (access_ == 0) return IoOutcome::fail(DosError::accessDenied);
        const uint64_t want = std::min<uint64_t>(from.size(), limit() - std::min(pos_, limit()));
        const uint64_t at = pos_;
        // A regular file takes everything unless the disk is full (or fails):
        // a pwrite() that takes nothing means full.
        const WriteAllResult w = writeAll(
            from.data(), size_t(want),
            [&](const uint8_t* p, size_t n) { return sys_->pwrite(fd_, p, n, off_t(at + uint64_t(p - from.data()))); },
            [] { return false; }, ENOSPC);
        pos_ += w.written;
        // Full, or failing after some bytes went: a short count.
        if (w.error != 0 && w.written == 0 && !isFull(w.error)) return writeFailure(w.error);
        return IoOutcome::ok(uint32_t(w.written));
    }

    IoOutcome seek(uint8_t method, uint32_t offset) override {
        int64_t target;
        if (method == 0) {
            target = int64_t(offset);
        } else if (method == 1) {
            target = int64_t(pos_) + int32_t(offset);
        } else {
            struct ::stat st;
            if (sys_->fstat(fd_, &st) != 0) return readFailure(errno);
            target = int64_t(std::min<uint64_t>(uint64_t(st.st_size), kMaxOffset)) + int32_t(offset);
        }
        if (target < 0 || uint64_t(target) > kMaxOffset) return IoOutcome::fail(DosError::seekError);
        pos_ = uint64_t(target);
        wide_ = false;
        return IoOutcome::ok(uint32_t(pos_));
    }

    [[gnu::hot]] IoOutcome seekWide(uint8_t method, int64_t offset, uint64_t& position) override {
        int64_t base = 0;
        if (method == 1) {
            base = int64_t(pos_);
        } else if (method == 2) {
            struct ::stat st;
            if (sys_->fstat(fd_, &st) != 0) return readFailure(errno);
            base = int64_t(st.st_size);
        }
        // The sum is worked out without overflow; positions stop below 2^63.
        if ((offset > 0 && base > kMaxWideOffset - offset) || base + offset < 0)
            return IoOutcome::fail(DosError::seekError);
        pos_ = uint64_t(base + offset);
        wide_ = true;
        position = pos_;
        return IoOutcome::ok();
    }

    IoOutcome close() override {
        closeFd();
        return IoOutcome::ok();
    }

    [[gnu::hot]] IoOutcome information(pc::FileInformation& info) override {
        info = info_;
        return IoOutcome::ok();
    }

    // Asks the kernel to fetch the stretches, those close together as one,
    // unless a few of them, spread over the lot, are found in the page cache
    // already: a listing reads the same headers each time, so where some of
    // them are cached, all are.
    uint64_t willRead(std::span<const pc::ByteRange> ranges) override {
        if (fd_ < 0 || ranges.empty()) return 0;
        std::vector<pc::ByteRange> wanted;
        wanted.reserve(ranges.size());
        for (const pc::ByteRange& r : ranges) {
            if (r.length == 0 || r.offset >= info_.size) continue;
            wanted.push_back({r.offset, std::min(r.length, info_.size - r.offset)});
        }
        if (wanted.empty()) return 0;
        std::sort(wanted.begin(), wanted.end(),
                  [](const pc::ByteRange& a, const pc::ByteRange& b) { return a.offset < b.offset; });
        bool allCached = true;
        for (size_t k = 0, last = SIZE_MAX; k < kHintProbes && allCached; ++k) {
            const size_t pick = k * (wanted.size() - 1) / (kHintProbes - 1);
            if (pick != last) allCached = sys_->cached(fd_, wanted[pick].offset) == 1;  // each stretch once
            last = pick;
        }
        if (allCached) return 0;
        uint64_t asked = 0;
        pc::ByteRange pending{0, 0};
        auto flush = [&] {
            // Only advice: a kernel that declines it changes what is fetched
            // when, never what a read gives.
            if (pending.length > 0)
                (void)sys_->fadvise(fd_, off_t(pending.offset), off_t(pending.length), POSIX_FADV_WILLNEED);
            pending = {0, 0};
        };
        for (const pc::ByteRange& r : wanted) {
            asked += r.length;
            const uint64_t end = r.offset + r.length;
            if (pending.length > 0 && r.offset <= pending.offset + pending.length + kHintMergeGap) {
                pending.length = std::max(pending.offset + pending.length, end) - pending.offset;
            } else {
                flush();
                pending = r;
            }
        }
        flush();
        return asked;
    }

private:
    // Reads up to `n` bytes from `at`: a regular file gives fewer only at its
    // end. -1 with errno on failure.
    ssize_t preadFully(uint8_t* into, size_t n, uint64_t at) {
        for (;;) {
            const ssize_t r = sys_->pread(fd_, into, n, off_t(at));
            if (r >= 0 || errno != EINTR) return r;
        }
    }

    void closeFd() {
        // The descriptor is gone whatever close() says.
        if (fd_ >= 0) (void)sys_->close(fd_);
        fd_ = -1;
    }

    // The last byte offset a read or write may reach: a file positioned with
    // the 32-bit seek is seen as its first FFFFFFFFh bytes, one positioned
    // with the extended seek whole.
    uint64_t limit() const { return wide_ ? uint64_t(kMaxWideOffset) : kMaxOffset; }

    std::shared_ptr<Posix> sys_;
    int fd_;
    uint8_t access_;
    pc::FileInformation info_;
    uint64_t pos_ = 0;
    bool wide_ = false;
};

}  // namespace

std::unique_ptr<pc::OpenFile> makeHostFile(std::shared_ptr<Posix> sys, int fd, uint8_t access,
                                           const struct ::stat& st) {
    return std::make_unique<HostFile>(std::move(sys), fd, access, st);
}

}  // namespace host::detail
