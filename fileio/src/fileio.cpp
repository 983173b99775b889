#include "fileio/fileio.h"

#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "pc/dos.h"
#include "pc/machine.h"

namespace pcr {
namespace {

constexpr int16_t kErrShortRead = -1;
// DOS asks for at most this many bytes in one read (CX is 16 bits).
constexpr size_t kMaxReadCount = 0xFFFF;

// The capture's state, one for each machine: the handler is installed in the
// machine's ROM the first time a layer call runs on it, and its address stays
// with that machine.
struct CaptureState {
    pc::FarPtr savedVector;
    // The critical error DOS raised since the hook, if any.
    std::optional<pc::CriticalError> recordedCritical;
    pc::FarPtr handler;
    bool installed = false;
    // The NUL-terminated name buffers of FileExists and FileOpen.
    std::vector<uint8_t> existsName, openName;
    // FileMoves: the calls that may have moved a position or changed what a
    // handle names.
    uint64_t moves = 0;
};

// CriticalErrorHandler: records the code and tells DOS to ignore the error.
void CriticalErrorHandler(CaptureState& state, pc::Regs& regs) {
    state.recordedCritical = pc::CriticalError(regs.di & 0xFF);
    regs.setAl(uint8_t(pc::Int24Answer::ignore));
}

[[gnu::hot]] CaptureState& captureState(pc::Machine& m) {
    CaptureState& state = m.local<CaptureState>();
    if (!state.installed) {
        state.handler = m.installNative([&state](pc::Regs& regs) { CriticalErrorHandler(state, regs); });
        state.installed = true;
    }
    return state;
}

[[gnu::hot]] void HookCriticalError(pc::Machine& m, CaptureState& state) {
    state.savedVector = m.vector(pc::kCriticalErrorVector);
    m.setVector(pc::kCriticalErrorVector, state.handler);
    state.recordedCritical.reset();
}

[[gnu::hot]] void UnhookCriticalError(pc::Machine& m, const CaptureState& state) {
    m.setVector(pc::kCriticalErrorVector, state.savedVector);
}

// Puts the capture in force for one public operation and takes it away on
// every path out of it.
struct CriticalErrorCapture {
    pc::Machine& machine = pc::machine();
    CaptureState& state = captureState(machine);

    CriticalErrorCapture() { HookCriticalError(machine, state); }
    ~CriticalErrorCapture() { UnhookCriticalError(machine, state); }
    CriticalErrorCapture(const CriticalErrorCapture&) = delete;
    CriticalErrorCapture& operator=(const CriticalErrorCapture&) = delete;
};

// The error value of a DOS call just made: a recorded critical error (19 +
// its code) wins over whatever DOS answered.
[[gnu::hot]] int16_t CheckCriticalError(const CaptureState& state, const pc::DosOutcome& result) {
    if (state.recordedCritical) return int16_t(pc::dosErrorFor(*state.recordedCritical));
    return int16_t(result.error);
}

// Copies a name into a NUL-terminated buffer, stopping at the first NUL inside
// the name. A name is never cut to fit: the buffer holds one byte more than the
// longest path the file system takes, so a name that is too long reaches DOS
// too long, and DOS refuses it (path not found) instead of opening whatever
// file its first bytes happen to name.
std::span<const uint8_t> toAsciz(pc::Machine& m, const std::string& name, std::vector<uint8_t>& buffer) {
    size_t capacity = size_t(m.dos().maxPathLength()) + 1;
    size_t n = std::min(name.size(), capacity);
    n = size_t(std::find(name.begin(), name.begin() + ptrdiff_t(n), '\0') - name.begin());
    if (buffer.size() < n + 1) buffer.resize(n + 1);
    std::copy_n(name.begin(), n, buffer.begin());
    buffer[n] = 0;
    return std::span<const uint8_t>(buffer.data(), n + 1);
}

uint8_t dosMajorVersion(pc::Machine& m) { return uint8_t(m.dos().getVersion() & 0xFF); }

}  // namespace

int16_t FileExists(const std::string& name) {
    CriticalErrorCapture capture;
    ++capture.state.moves;
    if (name.empty()) return 0;
    auto nameZ = toAsciz(capture.machine, name, capture.state.existsName);
    uint8_t mode = dosMajorVersion(capture.machine) < 3 ? 0x00 : 0x40;
    pc::Dos& dos = capture.machine.dos();
    const pc::DosOutcome opened = dos.open(nameZ, mode);
    if (CheckCriticalError(capture.state, opened) != 0) return 0;
    // The file opened, which is all there is to tell: how the close went
    // changes nothing of that.
    (void)dos.close(uint16_t(opened.value));
    return -1;
}

void FileOpen(const std::string& name, int16_t access, int16_t share, uint16_t& handle, int16_t& error) {
    CriticalErrorCapture capture;
    ++capture.state.moves;
    if (name.empty()) {
        handle = 0;
        error = int16_t(pc::DosError::fileNotFound);
        return;
    }
    auto nameZ = toAsciz(capture.machine, name, capture.state.openName);
    uint8_t accessByte = uint8_t(access);
    uint8_t mode =
        dosMajorVersion(capture.machine) < 3 ? accessByte : uint8_t(accessByte | uint8_t(uint8_t(share) << 4));
    const pc::DosOutcome opened = capture.machine.dos().open(nameZ, mode);
    error = CheckCriticalError(capture.state, opened);
    handle = error == 0 ? uint16_t(opened.value) : uint16_t(0);
}

void FileClose(uint16_t handle) {
    CriticalErrorCapture capture;
    ++capture.state.moves;
    // FileClose reports nothing: a handle that was not open, or a disk that
    // failed on the way, leaves the caller nothing to do; the handle is free
    // either way.
    (void)capture.machine.dos().close(handle);
}

[[gnu::hot]] void FileRead(uint16_t handle, std::string& buffer, int16_t& count, int16_t& error) {
    FileRead(handle, std::span<char>(buffer.data(), buffer.size()), count, error);
}

[[gnu::hot]] void FileRead(uint16_t handle, std::span<char> buffer, int16_t& count, int16_t& error) {
    CriticalErrorCapture capture;
    ++capture.state.moves;
    if (buffer.empty()) return;
    size_t asked = std::min(buffer.size(), kMaxReadCount);
    std::span<uint8_t> into(reinterpret_cast<uint8_t*>(buffer.data()), asked);
    const pc::DosOutcome r = capture.machine.dos().read(handle, into);
    const int16_t failure = CheckCriticalError(capture.state, r);
    if (failure != 0) {
        count = 0;
        error = failure;
        return;
    }
    count = int16_t(r.value);
    error = size_t(r.value) == buffer.size() ? int16_t(0) : kErrShortRead;
}

void FileSeek(uint16_t handle, int32_t position) {
    CriticalErrorCapture capture;
    ++capture.state.moves;
    // FileSeek reports nothing: a handle that is not open stays so, and a
    // failed seek leaves the position where it was, which the next read or
    // FileLoc shows.
    (void)capture.machine.dos().seek(handle, 0, uint32_t(position) - 1u);
}

[[gnu::hot]] void FileSeek64(uint16_t handle, int64_t position) {
    CriticalErrorCapture capture;
    ++capture.state.moves;
    uint64_t offset = uint64_t(position) - 1u;
    // Reports nothing, as FileSeek.
    (void)capture.machine.dos().extendedSeek(handle, 0, offset);
}

[[gnu::hot]] void FileLoc64(uint16_t handle, int64_t& position) {
    CriticalErrorCapture capture;
    uint64_t offset = 0;
    const pc::DosOutcome r = capture.machine.dos().extendedSeek(handle, 1, offset);
    position = r.failed() ? 0 : int64_t(offset + 1u);
}

[[gnu::hot]] void FileIdentify(uint16_t handle, FileIdentity& identity, int16_t& error) {
    CriticalErrorCapture capture;
    pc::FileInformation info;
    const pc::DosOutcome r = capture.machine.dos().fileInformation(handle, info);
    error = CheckCriticalError(capture.state, r);
    if (error == 0)
        identity = FileIdentity{info.volumeSerial, info.fileIndex, info.size, info.lastWrite, info.changeTime};
}

void FileLength64(uint16_t handle, int64_t& length, int16_t& error) {
    CriticalErrorCapture capture;
    pc::Dos& dos = capture.machine.dos();
    length = 0;
    uint64_t here = 0;
    error = CheckCriticalError(capture.state, dos.extendedSeek(handle, 1, here));
    if (error != 0) return;
    uint64_t end = 0;
    error = CheckCriticalError(capture.state, dos.extendedSeek(handle, 2, end));
    if (error == 0) length = int64_t(end);
    // Back to where the file stood. Not reported: `error` tells of the length
    // asked for, and the position is one this handle has just given.
    (void)dos.extendedSeek(handle, 0, here);
}

int64_t FileWillRead(uint16_t handle, std::span<const FileStretch> stretches) {
    CriticalErrorCapture capture;
    std::vector<pc::ByteRange> ranges;
    ranges.reserve(stretches.size());
    for (const FileStretch& s : stretches) {
        if (s.position >= 1 && s.length > 0) ranges.push_back({uint64_t(s.position - 1), uint64_t(s.length)});
    }
    return int64_t(capture.machine.dos().willRead(handle, ranges));
}

[[gnu::hot]] uint64_t FileMoves() { return pc::machine().local<CaptureState>().moves; }

void FileLoc(uint16_t handle, int32_t& position) {
    CriticalErrorCapture capture;
    const pc::DosOutcome r = capture.machine.dos().seek(handle, 1, 0);
    // FileLoc reports nothing. When the seek fails, the routine gives what it
    // always gave: the error code where the position would have come (a
    // meaningless position, as its contract says).
    const uint32_t offset = r.failed() ? uint32_t(r.error) : r.value;
    position = int32_t(offset + 1u);
}

}  // namespace pcr
