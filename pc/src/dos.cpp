#include "pc/dos.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <string>

namespace pc {
namespace {

constexpr uint16_t kFirstFileHandle = 5;
constexpr int kMaxRetries = 8;
// AH for interrupt 24h: a disk error, with "fail", "retry" and "ignore"
// allowed; bit 0 set for a write. AL: drive C:.
constexpr uint8_t kDiskErrorAllowingAll = 0x38;
constexpr uint8_t kWriting = 0x01;
constexpr uint8_t kDriveC = 0x02;

DosOutcome failure(DosError error) { return DosOutcome{0, error, std::nullopt}; }

}  // namespace

Dos::Dos(Machine& machine) : machine_(machine), handles_(kHandleCount) {
    // DOS's own critical-error handler, in place until a program hooks the
    // vector: with nobody at the console to ask, it answers "fail".
    machine_.setVector(kCriticalErrorVector,
                       machine_.installNative([](Regs& r) { r.setAl(uint8_t(Int24Answer::fail)); }));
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

Int24Answer Dos::raiseCriticalError(CriticalError code, bool writing) {
    Regs r;
    r.setAh(uint8_t(kDiskErrorAllowingAll | (writing ? kWriting : 0)));
    r.setAl(kDriveC);
    r.di = uint8_t(code);
    machine_.interrupt(kCriticalErrorVector, r);
    return Int24Answer(r.al());
}

template <class Op>
[[gnu::hot]] DosOutcome Dos::withCriticalErrors(Op&& op, bool writing) {
    std::optional<CriticalError> raised;
    for (int attempt = 0;; ++attempt) {
        const IoOutcome o = op();
        if (!o.critical) return DosOutcome{o.error == DosError::none ? o.value : 0, o.error, raised};
        raised = o.critical;
        switch (raiseCriticalError(*o.critical, writing)) {
            case Int24Answer::ignore:
                return DosOutcome{o.value, DosError::none, raised};
            case Int24Answer::retry:
                if (attempt < kMaxRetries) continue;
                return DosOutcome{0, DosError::failOnInt24, raised};
            case Int24Answer::abort:
                exit(0);
            case Int24Answer::fail:
            default:
                return DosOutcome{0, DosError::failOnInt24, raised};
        }
    }
}

DosOutcome Dos::open(std::span<const uint8_t> nameZ, uint8_t mode) {
    ++calls_[0x3D];
    auto end = std::find(nameZ.begin(), nameZ.end(), uint8_t{0});
    std::string_view name(reinterpret_cast<const char*>(nameZ.data()), size_t(end - nameZ.begin()));
    // Without a file system every name would be "not found", also for a file
    // that exists: that is a set-up step forgotten, not an answer to give.
    if (!fs_)
        throw std::logic_error(
            "DOS open with no file system mounted: attach one to the machine first "
            "(host::attachFiles(machine), or machine.dos().mount(...) with a pc::MemoryFileSystem)");
    if ((mode & 0x07) > 2) return failure(DosError::invalidAccess);
    if (name.empty()) return failure(DosError::fileNotFound);
    if (name.size() > maxPathLength()) return failure(DosError::pathNotFound);
    auto slot = std::find_if(handles_.begin() + kFirstFileHandle, handles_.end(), [](auto& h) { return !h; });
    if (slot == handles_.end()) return failure(DosError::tooManyOpenFiles);
    std::unique_ptr<OpenFile> opened;
    DosOutcome o = withCriticalErrors(
        [&] { return exactNames_ ? fs_->openExact(name, mode, opened) : fs_->open(name, mode, opened); }, false);
    if (o.failed()) return o;
    // "Ignore" after a critical error leaves nothing opened.
    if (!opened) return DosOutcome{0, DosError::fileNotFound, o.critical};
    *slot = std::move(opened);
    o.value = uint32_t(slot - handles_.begin());
    return o;
}

DosOutcome Dos::close(uint16_t handle) {
    ++calls_[0x3E];
    OpenFile* f = file(handle);
    if (!f) return failure(DosError::invalidHandle);
    const DosOutcome o = withCriticalErrors([&] { return f->close(); }, false);
    handles_[handle].reset();
    return o;
}

[[gnu::hot]] DosOutcome Dos::read(uint16_t handle, std::span<uint8_t> into) {
    ++calls_[0x3F];
    OpenFile* f = file(handle);
    if (!f) return failure(DosError::invalidHandle);
    if (into.size() > kMaxTransfer) into = into.first(kMaxTransfer);
    return withCriticalErrors([&] { return f->read(into); }, false);
}

[[gnu::hot]] DosOutcome Dos::write(uint16_t handle, std::span<const uint8_t> from) {
    ++calls_[0x40];
    // CX is 16 bits: no program can ask for more. Cutting the write short
    // would look like a full disk and lose the rest without a word.
    if (from.size() > kMaxTransfer)
        throw std::length_error("DOS write of " + std::to_string(from.size()) +
                                " bytes: one call writes at most 65,535; write in pieces");
    OpenFile* f = file(handle);
    if (!f) return failure(DosError::invalidHandle);
    return withCriticalErrors([&] { return f->write(from); }, true);
}

DosOutcome Dos::seek(uint16_t handle, uint8_t method, uint32_t offset) {
    ++calls_[0x42];
    OpenFile* f = file(handle);
    if (!f) return failure(DosError::invalidHandle);
    if (method > 2) return failure(DosError::invalidFunction);
    return withCriticalErrors([&] { return f->seek(method, offset); }, false);
}

[[gnu::hot]] DosOutcome Dos::extendedSeek(uint16_t handle, uint8_t method, uint64_t& position) {
    ++calls_[0x71];
    OpenFile* f = file(handle);
    if (!f) return failure(DosError::invalidHandle);
    if (method > 2) return failure(DosError::invalidFunction);
    uint64_t moved = 0;
    DosOutcome o = withCriticalErrors([&] { return f->seekWide(method, int64_t(position), moved); }, false);
    if (o.failed()) return o;
    position = moved;
    o.value = 0;
    return o;
}

[[gnu::hot]] IoOutcome OpenFile::seekWide(uint8_t method, int64_t offset, uint64_t& position) {
    const bool fits = method == 0 ? offset >= 0 && offset <= int64_t(UINT32_MAX)
                                  : offset >= INT32_MIN && offset <= INT32_MAX;
    if (!fits) return IoOutcome::fail(DosError::seekError);
    IoOutcome o = seek(method, uint32_t(offset));
    if (!o.failed()) position = o.value;
    return o;
}

IoOutcome OpenFile::information(FileInformation&) { return IoOutcome::fail(DosError::invalidFunction); }

uint64_t OpenFile::willRead(std::span<const ByteRange>) { return 0; }

[[gnu::hot]] DosOutcome Dos::fileInformation(uint16_t handle, FileInformation& info) {
    ++calls_[0x71];
    OpenFile* f = file(handle);
    if (!f) return failure(DosError::invalidHandle);
    FileInformation got;
    DosOutcome o = withCriticalErrors([&] { return f->information(got); }, false);
    if (o.failed()) return o;
    info = got;
    o.value = 0;
    return o;
}

uint64_t Dos::willRead(uint16_t handle, std::span<const ByteRange> ranges) {
    ++calls_[0xFF];
    OpenFile* f = file(handle);
    return f ? f->willRead(ranges) : 0;
}

DosOutcome Dos::deviceInfo(uint16_t handle) {
    ++calls_[0x44];
    OpenFile* f = file(handle);
    if (!f) return failure(DosError::invalidHandle);
    return DosOutcome{f->deviceInfo(), DosError::none, std::nullopt};
}

void Dos::closeAll() {
    for (auto& h : handles_) {
        if (h) {
            // Nobody is left to hear how a close went: the program is ending,
            // or its handles are being cleared away.
            (void)h->close();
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
