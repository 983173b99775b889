#include "pc/dos.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <string>

namespace pc {
namespace {

constexpr uint16_t kFirstFileHandle = 5;
constexpr int kMaxRetries = 8;

// DOS's own critical-error handler, in place until a program hooks the vector:
// with nobody at the console to ask, it answers "fail".
constexpr uint8_t kActionIgnore = 0, kActionRetry = 1, kActionAbort = 2, kActionFail = 3;

}  // namespace

Dos::Dos(Machine& machine) : machine_(machine), handles_(kHandleCount) {
    machine_.setVector(0x24, machine_.installNative([](Regs& r) { r.setAl(kActionFail); }));
    exitHook_ = [this](uint8_t code) {
        closeAll();
        throw ProgramExit{code};
    };
}

Dos::~Dos() = default;

FileSystem& Dos::mount(std::unique_ptr<FileSystem> fs) {
    fs_ = std::move(fs);
    return *fs_;
}

void Dos::setStandardHandle(uint16_t handle, std::unique_ptr<OpenFile> file) {
    if (handle < kFirstFileHandle) handles_[handle] = std::move(file);
}

uint16_t Dos::maxPathLength() const { return fs_ ? fs_->maxPathLength() : 79; }

uint64_t Dos::totalCalls() const { return std::accumulate(calls_.begin(), calls_.end(), uint64_t{0}); }

uint16_t Dos::getVersion() {
    ++calls_[0x30];
    return uint16_t(major_ | (minor_ << 8));
}

OpenFile* Dos::file(uint16_t handle) { return handle < handles_.size() ? handles_[handle].get() : nullptr; }

Regs Dos::fromOutcome(const IoOutcome& o) {
    Regs r;
    if (o.error != 0) {
        r.carry = true;
        r.ax = o.error;
    } else {
        r.ax = uint16_t(o.value);
        r.dx = uint16_t(o.value >> 16);
    }
    return r;
}

template <class Op>
IoOutcome Dos::withCriticalErrors(Op&& op, bool writing) {
    for (int attempt = 0;; ++attempt) {
        IoOutcome o = op();
        if (o.critical < 0) return o;
        // AH: disk error, fail/retry/ignore allowed, read or write; AL: drive C:.
        Regs r;
        r.ax = uint16_t(((0x38 | (writing ? 0x01 : 0x00)) << 8) | 0x02);
        r.di = uint16_t(o.critical & 0xFF);
        machine_.interrupt(0x24, r);
        switch (r.al()) {
            case kActionIgnore:
                return IoOutcome::ok(o.value);
            case kActionRetry:
                if (attempt < kMaxRetries) continue;
                return IoOutcome::fail(doserr::kFailOnInt24);
            case kActionAbort:
                exit(0);
            case kActionFail:
            default:
                return IoOutcome::fail(doserr::kFailOnInt24);
        }
    }
}

Regs Dos::open(std::span<const uint8_t> nameZ, uint8_t mode) {
    ++calls_[0x3D];
    auto end = std::find(nameZ.begin(), nameZ.end(), uint8_t{0});
    std::string_view name(reinterpret_cast<const char*>(nameZ.data()), size_t(end - nameZ.begin()));
    // Without a file system every name would be "not found", also for a file
    // that exists: that is a set-up step forgotten, not an answer to give.
    if (!fs_)
        throw std::logic_error(
            "DOS open with no file system mounted: attach one to the machine first "
            "(host::attachFiles(machine), or machine.dos().mount(...) with a pc::MemoryFileSystem)");
    if ((mode & 0x07) > 2) return fromOutcome(IoOutcome::fail(doserr::kInvalidAccess));
    if (name.empty()) return fromOutcome(IoOutcome::fail(doserr::kFileNotFound));
    if (name.size() > maxPathLength()) return fromOutcome(IoOutcome::fail(doserr::kPathNotFound));
    auto slot = std::find_if(handles_.begin() + kFirstFileHandle, handles_.end(), [](auto& h) { return !h; });
    if (slot == handles_.end()) return fromOutcome(IoOutcome::fail(doserr::kTooManyOpenFiles));
    std::unique_ptr<OpenFile> opened;
    IoOutcome o = withCriticalErrors([&] { return fs_->open(name, mode, opened); }, false);
    if (o.error != 0 || !opened) return fromOutcome(o.error ? o : IoOutcome::fail(doserr::kFileNotFound));
    *slot = std::move(opened);
    return fromOutcome(IoOutcome::ok(uint32_t(slot - handles_.begin())));
}

Regs Dos::close(uint16_t handle) {
    ++calls_[0x3E];
    OpenFile* f = file(handle);
    if (!f) return fromOutcome(IoOutcome::fail(doserr::kInvalidHandle));
    IoOutcome o = withCriticalErrors([&] { return f->close(); }, false);
    handles_[handle].reset();
    return fromOutcome(o);
}

Regs Dos::read(uint16_t handle, std::span<uint8_t> into) {
    ++calls_[0x3F];
    OpenFile* f = file(handle);
    if (!f) return fromOutcome(IoOutcome::fail(doserr::kInvalidHandle));
    if (into.size() > kMaxTransfer) into = into.first(kMaxTransfer);
    return fromOutcome(withCriticalErrors([&] { return f->read(into); }, false));
}

Regs Dos::write(uint16_t handle, std::span<const uint8_t> from) {
    ++calls_[0x40];
    // CX is 16 bits: no program can ask for more. Cutting the write short
    // would look like a full disk and lose the rest without a word.
    if (from.size() > kMaxTransfer)
        throw std::length_error("DOS write of " + std::to_string(from.size()) +
                                " bytes: one call writes at most 65,535; write in pieces");
    OpenFile* f = file(handle);
    if (!f) return fromOutcome(IoOutcome::fail(doserr::kInvalidHandle));
    return fromOutcome(withCriticalErrors([&] { return f->write(from); }, true));
}

Regs Dos::seek(uint16_t handle, uint8_t method, uint32_t offset) {
    ++calls_[0x42];
    OpenFile* f = file(handle);
    if (!f) return fromOutcome(IoOutcome::fail(doserr::kInvalidHandle));
    if (method > 2) return fromOutcome(IoOutcome::fail(doserr::kInvalidFunction));
    return fromOutcome(withCriticalErrors([&] { return f->seek(method, offset); }, false));
}

Regs Dos::extendedSeek(uint16_t handle, uint8_t method, uint64_t& position) {
    ++calls_[0x71];
    OpenFile* f = file(handle);
    if (!f) return fromOutcome(IoOutcome::fail(doserr::kInvalidHandle));
    if (method > 2) return fromOutcome(IoOutcome::fail(doserr::kInvalidFunction));
    uint64_t moved = 0;
    IoOutcome o = withCriticalErrors([&] { return f->seekWide(method, int64_t(position), moved); }, false);
    if (o.error == 0) position = moved;
    Regs r = fromOutcome(o);
    if (o.error == 0) r.ax = 0;
    return r;
}

IoOutcome OpenFile::seekWide(uint8_t method, int64_t offset, uint64_t& position) {
    constexpr uint16_t kSeekError = 25;
    const bool fits = method == 0 ? offset >= 0 && offset <= int64_t(UINT32_MAX)
                                  : offset >= INT32_MIN && offset <= INT32_MAX;
    if (!fits) return IoOutcome::fail(kSeekError);
    IoOutcome o = seek(method, uint32_t(offset));
    if (o.error == 0 && o.critical < 0) position = o.value;
    return o;
}

IoOutcome OpenFile::information(FileInformation&) { return IoOutcome::fail(doserr::kInvalidFunction); }

uint64_t OpenFile::willRead(std::span<const ByteRange>) { return 0; }

Regs Dos::fileInformation(uint16_t handle, FileInformation& info) {
    ++calls_[0x71];
    OpenFile* f = file(handle);
    if (!f) return fromOutcome(IoOutcome::fail(doserr::kInvalidHandle));
    FileInformation got;
    IoOutcome o = withCriticalErrors([&] { return f->information(got); }, false);
    if (o.error == 0) info = got;
    Regs r = fromOutcome(o);
    if (o.error == 0) r.ax = 0;
    return r;
}

uint64_t Dos::willRead(uint16_t handle, std::span<const ByteRange> ranges) {
    ++calls_[0xFF];
    OpenFile* f = file(handle);
    return f ? f->willRead(ranges) : 0;
}

Regs Dos::deviceInfo(uint16_t handle) {
    ++calls_[0x44];
    OpenFile* f = file(handle);
    if (!f) return fromOutcome(IoOutcome::fail(doserr::kInvalidHandle));
    Regs r;
    r.dx = f->deviceInfo();
    r.ax = r.dx;
    return r;
}

void Dos::closeAll() {
    for (auto& h : handles_) {
        if (h) {
            h->close();
            h.reset();
        }
    }
}

void Dos::exit(uint8_t code) {
    ++calls_[0x4C];
    if (exitHook_) exitHook_(code);
    closeAll();
    throw ProgramExit{code};
}

}  // namespace pc
