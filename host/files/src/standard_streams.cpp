#include "standard_streams.h"

#include <cerrno>
#include <vector>

#include "errno_map.h"
#include "host/write_all.h"

namespace host {
namespace detail {
namespace {

using pc::DosError;
using pc::IoOutcome;

// Standard output's buffer: large enough that a write() moves many lines,
// small enough that the memory it touches costs less than the calls it saves.
constexpr size_t kStdoutBuffer = 16 * 1024;
constexpr size_t kFirstOutputBuffer = 4096;

// All of `n` bytes to one of the process's descriptors, waiting for room
// whenever it has none.
WriteAllResult writeOut(Posix& sys, int fd, const uint8_t* data, size_t n) {
    return writeAll(
        data, n, [&](const uint8_t* from, size_t size) { return sys.write(fd, from, size); },
        [&] {
            sys.waitReady(fd, true);
            return true;
        });
}

// The buffer in front of the process's standard output.
class OutputBuffer {
public:
    explicit OutputBuffer(std::shared_ptr<Posix> sys) : sys_(std::move(sys)) {}
    ~OutputBuffer() { flush(); }

    IoOutcome write(std::span<const uint8_t> from) {
        if (broken_) return IoOutcome::fail(DosError::writeFault);
        if (from.size() > kStdoutBuffer - bytes_.size() && !flush()) return IoOutcome::fail(DosError::writeFault);
        if (from.size() > kStdoutBuffer) {
            // More than the buffer holds: straight out, after what was waiting.
            const WriteAllResult w = writeOut(*sys_, 1, from.data(), from.size());
            failed(w.error);
            if (w.error != 0 && w.written == 0) return IoOutcome::fail(DosError::writeFault);
            return IoOutcome::ok(uint32_t(w.written));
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
        const WriteAllResult w = writeOut(*sys_, 1, bytes_.data(), bytes_.size());
        bytes_.clear();
        failed(w.error);
        return w.error == 0;
    }

    int error() const { return error_; }

private:
    void failed(int err) {
        if (err == 0) return;
        if (error_ == 0) error_ = err;
        if (err == EPIPE) broken_ = true;
    }

    std::shared_ptr<Posix> sys_;
    std::vector<uint8_t> bytes_;
    bool broken_ = false;  // the reader went away: nothing more can go out
    int error_ = 0;        // the errno of the first write that failed
};

// Handle 0, 1 or 2: a character device for DOS. Seeking reports position 0.
class StandardStream : public pc::OpenFile {
public:
    StandardStream(std::shared_ptr<Posix> sys, int fd, std::shared_ptr<OutputBuffer> out)
        : sys_(std::move(sys)), fd_(fd), out_(std::move(out)) {}

    IoOutcome read(std::span<uint8_t> into) override {
        if (into.empty()) return IoOutcome::ok(0);
        // A prompt shows before the input is awaited; output that cannot go
        // out is dropped, and the read goes on.
        (void)out_->flush();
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
        // Keeps standard output and standard error in order; the message
        // goes out whether or not the output before it could.
        (void)out_->flush();
        const WriteAllResult w = writeOut(*sys_, fd_, from.data(), from.size());
        if (w.error != 0 && w.written == 0) return IoOutcome::fail(DosError::writeFault);
        return IoOutcome::ok(uint32_t(w.written));
    }

    IoOutcome seek(uint8_t, uint32_t) override { return IoOutcome::ok(0); }

    // The process keeps its descriptor; closing the handle only flushes, and
    // what cannot be written is dropped, as at every flush.
    IoOutcome close() override {
        if (fd_ == 1) (void)out_->flush();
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

// The output buffer of the last machine attached: the process has one
// standard output, whichever machine writes to it.
std::weak_ptr<OutputBuffer>& currentOutput() {
    static std::weak_ptr<OutputBuffer> out;
    return out;
}

}  // namespace

void attachStandardStreams(pc::Dos& dos, std::shared_ptr<Posix> sys) {
    auto out = std::make_shared<OutputBuffer>(sys);
    currentOutput() = out;
    for (int fd = 0; fd <= 2; ++fd) dos.setStandardHandle(uint16_t(fd), std::make_unique<StandardStream>(sys, fd, out));
}

}  // namespace detail

bool flushStandardOutput() {
    if (auto out = detail::currentOutput().lock()) return out->flush();
    return true;
}

int standardOutputError() {
    if (auto out = detail::currentOutput().lock()) return out->error();
    return 0;
}

}  // namespace host
