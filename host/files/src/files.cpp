#include "host/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host {
namespace {

using pc::IoOutcome;

// DOS error codes beyond the ones the simulated DOS names.
constexpr uint16_t kInsufficientMemory = 8;
constexpr uint16_t kSeekError = 25;
constexpr uint16_t kWriteFaultError = 29;

// The last byte offset a 32-bit DOS position can stand for.
constexpr uint64_t kMaxOffset = 0xFFFFFFFFull;
// The last byte offset the extended seek reaches.
constexpr int64_t kMaxWideOffset = INT64_MAX;
// Read-ahead hints: stretches that lie closer than this are fetched as one.
constexpr uint64_t kHintMergeGap = 16 * 1024;
// How many of the hinted stretches are looked for in the page cache first.
constexpr size_t kHintProbes = 4;
// Standard output's buffer: large enough that a write() moves many lines,
// small enough that the memory it touches costs less than the calls it saves.
constexpr size_t kStdoutBuffer = 16 * 1024;
constexpr size_t kFirstOutputBuffer = 4096;

// A device-level failure that DOS reports through interrupt 24h, or -1.
int criticalCode(int err, bool writing) {
    switch (err) {
        case EIO:
        case ENXIO:
        case ENODEV:
        case ESTALE:
        case EREMOTEIO:
        case EBADMSG:
        case EUCLEAN:
            return writing ? pc::crit::kWriteFault : pc::crit::kReadFault;
        case ENOMEDIUM:
        case ETIMEDOUT:
            return pc::crit::kNotReady;
        default:
            return -1;
    }
}

IoOutcome openFailure(int err, bool lastComponent) {
    if (int c = criticalCode(err, false); c >= 0) return IoOutcome::criticalError(uint8_t(c));
    switch (err) {
        case ENOENT:
            return IoOutcome::fail(lastComponent ? pc::doserr::kFileNotFound : pc::doserr::kPathNotFound);
        case ENOTDIR:
        case ELOOP:
        case ENAMETOOLONG:
            return IoOutcome::fail(pc::doserr::kPathNotFound);
        case EMFILE:
        case ENFILE:
            return IoOutcome::fail(pc::doserr::kTooManyOpenFiles);
        case EACCES:
        case EPERM:
        case EROFS:
        case ETXTBSY:
        case EISDIR:
            return IoOutcome::fail(pc::doserr::kAccessDenied);
        case ENOMEM:
            return IoOutcome::fail(kInsufficientMemory);
        default:
            return IoOutcome::fail(pc::doserr::kGeneralFailure);
    }
}

IoOutcome readFailure(int err) {
    if (int c = criticalCode(err, false); c >= 0) return IoOutcome::criticalError(uint8_t(c));
    if (err == EBADF) return IoOutcome::fail(pc::doserr::kAccessDenied);
    return IoOutcome::criticalError(pc::crit::kGeneralFailure);
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    auto up = [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return up(x) == up(y); });
}

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// A DOS name as Linux spells it: up to its first NUL, "\" turned into "/".
std::string linuxSpelling(std::string_view name) {
    std::string out(name.substr(0, name.find('\0')));
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// The components of a path, empty ones left out.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> comps;
    while (!path.empty()) {
        size_t slash = path.find('/');
        std::string_view c = path.substr(0, slash);
        if (!c.empty()) comps.push_back(c);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    return comps;
}

std::string join(const std::string& dir, std::string_view comp) {
    if (dir.empty()) return std::string(comp);
    std::string p = dir;
    if (p.back() != '/') p += '/';
    p += comp;
    return p;
}

// Writes all of data to fd, going on after short writes, EINTR and EAGAIN.
// Returns the bytes written and sets err to the errno of a failure (0 if none).
size_t writeAll(Posix& sys, int fd, const uint8_t* data, size_t n, int& err) {
    size_t done = 0;
    err = 0;
    while (done < n) {
        ssize_t r = sys.write(fd, data + done, n - done);
        if (r > 0) {
            done += size_t(r);
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            sys.waitReady(fd, true);
        } else {
            err = r < 0 ? errno : EIO;
            break;
        }
    }
    return done;
}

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
    }
    ~HostFile() override { closeFd(); }

    IoOutcome read(std::span<uint8_t> into) override {
        if (access_ == 1) return IoOutcome::fail(pc::doserr::kAccessDenied);
        const uint64_t want = std::min<uint64_t>(into.size(), limit() - std::min(pos_, limit()));
        if (want == 0) return IoOutcome::ok(0);
        const ssize_t r = preadFully(into.data(), size_t(want), pos_);
        if (r < 0) return readFailure(errno);
        pos_ += uint64_t(r);
        return IoOutcome::ok(uint32_t(r));
    }

    IoOutcome write(std::span<const uint8_t> from) override {
        if (access_ == 0) return IoOutcome::fail(pc::doserr::kAccessDenied);
        uint64_t want = std::min<uint64_t>(from.size(), limit() - std::min(pos_, limit()));
        uint64_t done = 0;
        while (done < want) {
            ssize_t r = sys_->pwrite(fd_, from.data() + done, size_t(want - done), off_t(pos_ + done));
            if (r > 0) {
                done += uint64_t(r);
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            int err = r < 0 ? errno : ENOSPC;
            if (err == ENOSPC || err == EFBIG || err == EDQUOT) break;  // full: a short count
            if (done > 0) break;
            if (int c = criticalCode(err, true); c >= 0) return IoOutcome::criticalError(uint8_t(c));
            if (err == EBADF) return IoOutcome::fail(pc::doserr::kAccessDenied);
            return IoOutcome::fail(kWriteFaultError);
        }
        pos_ += done;
        return IoOutcome::ok(uint32_t(done));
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
        if (target < 0 || uint64_t(target) > kMaxOffset) return IoOutcome::fail(kSeekError);
        pos_ = uint64_t(target);
        wide_ = false;
        return IoOutcome::ok(uint32_t(pos_));
    }

    IoOutcome seekWide(uint8_t method, int64_t offset, uint64_t& position) override {
        int64_t base = 0;
        if (method == 1) {
            base = int64_t(pos_);
        } else if (method == 2) {
            struct ::stat st;
            if (sys_->fstat(fd_, &st) != 0) return readFailure(errno);
            base = int64_t(st.st_size);
        }
        // The sum is worked out without overflow; positions stop below 2^63.
        if ((offset > 0 && base > kMaxWideOffset - offset) || base + offset < 0) return IoOutcome::fail(kSeekError);
        pos_ = uint64_t(base + offset);
        wide_ = true;
        position = pos_;
        return IoOutcome::ok();
    }

    IoOutcome close() override {
        closeFd();
        return IoOutcome::ok();
    }

    IoOutcome information(pc::FileInformation& info) override {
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
        for (size_t k = 0; k < kHintProbes && allCached; ++k) {
            const size_t pick = wanted.size() == 1 ? 0 : k * (wanted.size() - 1) / (kHintProbes - 1);
            allCached = sys_->cached(fd_, wanted[pick].offset) == 1;
        }
        if (allCached) return 0;
        uint64_t asked = 0;
        pc::ByteRange pending{0, 0};
        auto flush = [&] {
            if (pending.length > 0) sys_->fadvise(fd_, off_t(pending.offset), off_t(pending.length), POSIX_FADV_WILLNEED);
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
        if (fd_ >= 0) sys_->close(fd_);  // the descriptor is gone whatever close() says
        fd_ = -1;
    }

    std::shared_ptr<Posix> sys_;
    int fd_;
    uint8_t access_;
    pc::FileInformation info_;
    // The last byte offset a read or write may reach: a file positioned with
    // the 32-bit seek is seen as its first FFFFFFFFh bytes, one positioned
    // with the extended seek whole.
    uint64_t limit() const { return wide_ ? uint64_t(kMaxWideOffset) : kMaxOffset; }

    uint64_t pos_ = 0;
    bool wide_ = false;
};

// The buffer in front of the process's standard output.
class OutputBuffer {
public:
    explicit OutputBuffer(std::shared_ptr<Posix> sys) : sys_(std::move(sys)) {}
    ~OutputBuffer() { flush(); }

    IoOutcome write(std::span<const uint8_t> from) {
        if (broken_) return IoOutcome::fail(kWriteFaultError);
        if (from.size() > kStdoutBuffer - bytes_.size() && !flush()) return IoOutcome::fail(kWriteFaultError);
        if (from.size() > kStdoutBuffer) {
            // More than the buffer holds: straight out, after what was waiting.
            int err;
            const size_t n = writeAll(*sys_, 1, from.data(), from.size(), err);
            if (err == EPIPE) broken_ = true;
            if (err != 0 && n == 0) return IoOutcome::fail(kWriteFaultError);
            return IoOutcome::ok(uint32_t(n));
        }
        // A short message touches little memory; more output gets the whole buffer.
        if (bytes_.capacity() < bytes_.size() + from.size())
            bytes_.reserve(bytes_.size() + from.size() <= kFirstOutputBuffer ? kFirstOutputBuffer : kStdoutBuffer);
        bytes_.insert(bytes_.end(), from.begin(), from.end());
        return IoOutcome::ok(uint32_t(from.size()));
    }

    // Writes out what is buffered. What cannot be written is dropped.
    bool flush() {
        if (bytes_.empty()) return true;
        int err;
        writeAll(*sys_, 1, bytes_.data(), bytes_.size(), err);
        bytes_.clear();
        if (err == EPIPE) broken_ = true;
        return err == 0;
    }

private:
    std::shared_ptr<Posix> sys_;
    std::vector<uint8_t> bytes_;
    bool broken_ = false;  // the reader went away: nothing more can go out
};

// Handle 0, 1 or 2: a character device for DOS. Seeking reports position 0.
class StandardStream : public pc::OpenFile {
public:
    StandardStream(std::shared_ptr<Posix> sys, int fd, std::shared_ptr<OutputBuffer> out)
        : sys_(std::move(sys)), fd_(fd), out_(std::move(out)) {}

    IoOutcome read(std::span<uint8_t> into) override {
        if (into.empty()) return IoOutcome::ok(0);
        out_->flush();  // a prompt shows before the input is awaited
        for (;;) {
            ssize_t r = sys_->read(fd_, into.data(), into.size());
            if (r >= 0) return IoOutcome::ok(uint32_t(r));
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                sys_->waitReady(fd_, false);
                continue;
            }
            return readFailure(errno);
        }
    }

    IoOutcome write(std::span<const uint8_t> from) override {
        if (fd_ == 1) return out_->write(from);
        out_->flush();  // keeps standard output and standard error in order
        int err;
        size_t n = writeAll(*sys_, fd_, from.data(), from.size(), err);
        if (err != 0 && n == 0) return IoOutcome::fail(kWriteFaultError);
        return IoOutcome::ok(uint32_t(n));
    }

    IoOutcome seek(uint8_t, uint32_t) override { return IoOutcome::ok(0); }

    // The process keeps its descriptor; closing the handle only flushes.
    IoOutcome close() override {
        if (fd_ == 1) out_->flush();
        return IoOutcome::ok();
    }

    // Whether the stream is a terminal is asked once, when first wanted.
    uint16_t deviceInfo() const override {
        if (!infoKnown_) {
            info_ = sys_->isTerminal(fd_)
                        ? uint16_t(pc::devinfo::kIsDevice | pc::devinfo::kConsoleIn | pc::devinfo::kConsoleOut)
                        : uint16_t(0);
            infoKnown_ = true;
        }
        return info_;
    }

private:
    std::shared_ptr<Posix> sys_;
    int fd_;
    std::shared_ptr<OutputBuffer> out_;
    mutable uint16_t info_ = 0;
    mutable bool infoKnown_ = false;
};

std::weak_ptr<OutputBuffer>& currentOutput() {
    static std::weak_ptr<OutputBuffer> out;
    return out;
}

}  // namespace

// ---- Posix ----------------------------------------------------------------

int Posix::open(const char* path, int flags) { return ::open(path, flags); }
int Posix::close(int fd) { return ::close(fd); }
int Posix::stat(const char* path, struct ::stat* st) { return ::stat(path, st); }
int Posix::lstat(const char* path, struct ::stat* st) { return ::lstat(path, st); }
int Posix::fstat(int fd, struct ::stat* st) { return ::fstat(fd, st); }
ssize_t Posix::pread(int fd, void* buf, size_t n, off_t offset) { return ::pread(fd, buf, n, offset); }
ssize_t Posix::pwrite(int fd, const void* buf, size_t n, off_t offset) { return ::pwrite(fd, buf, n, offset); }
ssize_t Posix::read(int fd, void* buf, size_t n) { return ::read(fd, buf, n); }
ssize_t Posix::write(int fd, const void* buf, size_t n) { return ::write(fd, buf, n); }
bool Posix::isTerminal(int fd) { return ::isatty(fd) == 1; }
int Posix::fadvise(int fd, off_t offset, off_t length, int advice) {
    return ::posix_fadvise(fd, offset, length, advice);
}
int Posix::cached(int fd, uint64_t offset) {
    char byte;
    struct iovec one{&byte, 1};
    for (;;) {
        const ssize_t r = ::preadv2(fd, &one, 1, off_t(offset), RWF_NOWAIT);
        if (r >= 0) return 1;
        if (errno == EINTR) continue;
        return errno == EAGAIN ? 0 : -1;
    }
}

void Posix::waitReady(int fd, bool forOutput) {
    struct pollfd p{fd, short(forOutput ? POLLOUT : POLLIN), 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
}

int Posix::listDirectory(const char* path, std::vector<std::string>& names) {
    DIR* d = ::opendir(path);
    if (!d) return errno;
    errno = 0;
    while (struct dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
        errno = 0;
    }
    int err = errno;
    ::closedir(d);
    return err;
}

std::shared_ptr<Posix> Posix::system() {
    static std::shared_ptr<Posix> sys = std::make_shared<Posix>();
    return sys;
}

// ---- LinuxFileSystem ------------------------------------------------------

LinuxFileSystem::LinuxFileSystem(std::shared_ptr<Posix> sys) : sys_(std::move(sys)) {}

uint16_t LinuxFileSystem::maxPathLength() const { return uint16_t(std::min(PATH_MAX - 1, 0xFFFF)); }

pc::IoOutcome LinuxFileSystem::resolve(std::string_view name, std::string& path) const {
    struct ::stat st;
    return find(name, path, st);
}

void LinuxFileSystem::preferSpelling(std::string_view typed) {
    std::string spelling = linuxSpelling(typed);
    if (!spelling.empty()) spellings_.push_back(std::move(spelling));
}

std::vector<std::string> LinuxFileSystem::hintedSpellings(const std::string& linuxName) const {
    // The longest typed spelling that the name starts with, ignoring case; what
    // follows it must be an extension within the last component.
    const std::string* hint = nullptr;
    for (const std::string& s : spellings_) {
        if (s.size() > linuxName.size() || (hint && s.size() <= hint->size())) continue;
        if (!equalIgnoringCase(std::string_view(linuxName).substr(0, s.size()), s)) continue;
        std::string_view rest = std::string_view(linuxName).substr(s.size());
        if (!rest.empty() && (rest.front() != '.' || rest.find('/') != std::string_view::npos)) continue;
        hint = &s;
    }
    std::vector<std::string> out;
    if (!hint) return out;
    std::string_view rest = std::string_view(linuxName).substr(hint->size());
    for (std::string tail : {std::string(rest), lowerAscii(rest)}) {
        std::string spelling = *hint + tail;
        if (spelling != linuxName && std::find(out.begin(), out.end(), spelling) == out.end())
            out.push_back(std::move(spelling));
    }
    return out;
}

pc::IoOutcome LinuxFileSystem::find(std::string_view name, std::string& path, struct ::stat& st) const {
    std::string linuxName = linuxSpelling(name);
    if (linuxName.empty()) return IoOutcome::fail(pc::doserr::kFileNotFound);

    // The spellings to try, in order: as the user typed the name (when the
    // program said so), then as given. They differ only in letter case.
    std::vector<std::string> spellings = hintedSpellings(linuxName);
    spellings.push_back(linuxName);

    // Most names are spelled as on disk: one stat() settles them.
    for (size_t i = 0; i + 1 < spellings.size(); ++i) {
        if (sys_->stat(spellings[i].c_str(), &st) == 0) {
            path = std::move(spellings[i]);
            return IoOutcome::ok();
        }
    }
    if (sys_->stat(linuxName.c_str(), &st) == 0) {
        path = std::move(linuxName);
        return IoOutcome::ok();
    }
    if (errno != ENOENT) return openFailure(errno, true);

    // Otherwise look for each component in turn: each spelling's own bytes
    // first, then the first entry in byte order that matches ignoring case.
    std::vector<std::vector<std::string_view>> comps;
    for (const std::string& s : spellings) comps.push_back(components(s));
    const std::vector<std::string_view>& given = comps.back();
    std::string built = linuxName.front() == '/' ? "/" : "";
    for (size_t i = 0; i < given.size(); ++i) {
        bool last = i + 1 == given.size();
        std::string_view c = given[i];
        if (c == "." || c == "..") {
            built = join(built, c);
            continue;
        }
        bool found = false;
        int givenErr = ENOENT;  // of the component as given
        for (size_t s = 0; s < comps.size() && !found; ++s) {
            std::string_view spelled = comps[s][i];
            bool tried = false;
            for (size_t t = 0; t < s; ++t) tried = tried || comps[t][i] == spelled;
            if (tried) continue;
            std::string exact = join(built, spelled);
            if (sys_->lstat(exact.c_str(), &st) == 0) {
                built = std::move(exact);
                found = true;
            } else if (spelled == c) {
                givenErr = errno;
            }
        }
        if (found) continue;
        if (givenErr != ENOENT) return openFailure(givenErr, last);
        std::vector<std::string> names;
        if (int err = sys_->listDirectory(built.empty() ? "." : built.c_str(), names); err != 0)
            return openFailure(err == ENOENT ? ENOTDIR : err, last);
        const std::string* best = nullptr;
        for (const std::string& n : names)
            if (equalIgnoringCase(n, c) && (!best || n < *best)) best = &n;
        if (!best) return IoOutcome::fail(last ? pc::doserr::kFileNotFound : pc::doserr::kPathNotFound);
        built = join(built, *best);
    }
    if (linuxName.back() == '/' && built.back() != '/') built += '/';
    if (sys_->stat(built.c_str(), &st) != 0) return openFailure(errno, true);
    path = std::move(built);
    return IoOutcome::ok();
}

pc::IoOutcome LinuxFileSystem::open(std::string_view name, uint8_t mode, std::unique_ptr<pc::OpenFile>& file) {
    uint8_t access = mode & 0x07;
    if (access > 2) return IoOutcome::fail(pc::doserr::kInvalidAccess);
    std::string path;
    struct ::stat st;
    if (IoOutcome r = find(name, path, st); r.error != 0 || r.critical >= 0) return r;

    // Only regular files open; anything else is turned away before it is opened.
    if (!S_ISREG(st.st_mode)) return IoOutcome::fail(pc::doserr::kAccessDenied);

    int flags = (access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd;
    do {
        fd = sys_->open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return openFailure(errno, true);
    // It may have been replaced between the two looks.
    if (sys_->fstat(fd, &st) != 0) {
        int err = errno;
        sys_->close(fd);
        return openFailure(err, true);
    }
    if (!S_ISREG(st.st_mode)) {
        sys_->close(fd);
        return IoOutcome::fail(pc::doserr::kAccessDenied);
    }
    file = std::make_unique<HostFile>(sys_, fd, access, st);
    return IoOutcome::ok();
}

// ---- the process's side ---------------------------------------------------

LinuxFileSystem& attachFiles(pc::Machine& machine, std::shared_ptr<Posix> sys) {
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);

    pc::Dos& dos = machine.dos();
    auto& files = static_cast<LinuxFileSystem&>(dos.mount(std::make_unique<LinuxFileSystem>(sys)));
    auto out = std::make_shared<OutputBuffer>(sys);
    currentOutput() = out;
    for (int fd = 0; fd <= 2; ++fd) dos.setStandardHandle(uint16_t(fd), std::make_unique<StandardStream>(sys, fd, out));
    dos.setExitHook([&dos](uint8_t code) {
        dos.closeAll();
        std::fflush(nullptr);
        std::exit(code);
    });
    return files;
}

LinuxFileSystem& attachFiles(pc::Machine& machine) { return attachFiles(machine, Posix::system()); }

void flushStandardOutput() {
    if (auto out = currentOutput().lock()) out->flush();
}

}  // namespace host
