// The simulated DOS: the interrupt 21h services that the routines use, with a
// handle table over pluggable file systems, and critical errors raised through
// whatever handler the interrupt 24h vector points at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "pc/dos_codes.h"
#include "pc/machine.h"

namespace pc {

// What a backend operation (an OpenFile's or a FileSystem's) came to: a value
// (count, position, ...) on success, a DOS error, or a critical error that DOS
// must raise through interrupt 24h (`value` then holds what was done before it
// struck, which an "ignore" answer delivers).
struct [[nodiscard]] IoOutcome {
    uint32_t value = 0;
    DosError error = DosError::none;
    std::optional<CriticalError> critical;

    static IoOutcome ok(uint32_t v = 0) { return {v, DosError::none, std::nullopt}; }
    static IoOutcome fail(DosError e) { return {0, e, std::nullopt}; }
    static IoOutcome criticalError(CriticalError code, uint32_t partial = 0) { return {partial, DosError::none, code}; }
    bool failed() const { return error != DosError::none || critical.has_value(); }
};

// What a DOS call came to: on success (error none) its value, a handle, a
// count of bytes, a 32-bit position or the device-information word; on
// failure the DOS error, with value 0. `critical` is the critical error raised
// through interrupt 24h during the call, if one was (the last one, when a
// retry met another); the handler's answer made the rest: "ignore" leaves
// error none and the value the backend delivered, "fail" and retries run out
// give failOnInt24.
struct [[nodiscard]] DosOutcome {
    uint32_t value = 0;
    DosError error = DosError::none;
    std::optional<CriticalError> critical;

    bool failed() const { return error != DosError::none; }
};

// What names an open file, as function 71A6h (get file information by handle)
// gives it: the volume and the file's index on it, and the file's size,
// last-write time and change time as they were when it was opened. Two handles
// open on the same unchanged file give the same information; a handle closed
// and opened again on another file, or on the same file written to meanwhile,
// gives other. The change time is the file system's own record of the last
// change to the file or its attributes, which no program can set back (the
// last-write time can be); 0 where the file system keeps none.
struct FileInformation {
    uint32_t volumeSerial = 0;
    uint64_t fileIndex = 0;
    uint64_t size = 0;
    uint64_t lastWrite = 0;   // in the file system's own units
    uint64_t changeTime = 0;  // in the file system's own units
    bool operator==(const FileInformation&) const = default;
};

// A stretch of a file, by 0-based offset and length in bytes.
struct ByteRange {
    uint64_t offset = 0;
    uint64_t length = 0;
};

// An open file or device behind a DOS handle.
class OpenFile {
public:
    virtual ~OpenFile() = default;
    virtual IoOutcome read(std::span<uint8_t> into) = 0;            // value = bytes delivered
    virtual IoOutcome write(std::span<const uint8_t> from) = 0;     // value = bytes written
    // method 0: from the start (offset unsigned), 1: from the current position,
    // 2: from the end (offset signed for 1 and 2). value = the new 0-based position.
    virtual IoOutcome seek(uint8_t method, uint32_t offset) = 0;
    // The extended seek: the same methods over 64-bit offsets (signed for 1
    // and 2); on success `position` holds the new 0-based position. A file
    // positioned this way is seen whole, past 4 GiB too. By default the 32-bit
    // seek serves the offsets it can reach and any other fails with seekError.
    virtual IoOutcome seekWide(uint8_t method, int64_t offset, uint64_t& position);
    virtual IoOutcome close() { return IoOutcome::ok(); }
    virtual uint16_t deviceInfo() const { return 0; }
    // Function 71A6h. By default there is none to give: invalidFunction (a device).
    virtual IoOutcome information(FileInformation& info);
    // A hint that these stretches will be read soon, so that a disk may fetch
    // them side by side; what is read stays the same whatever it does. Gives
    // the bytes among them that were not yet in memory and are now being
    // fetched (0 when all were there, or when the file cannot tell).
    virtual uint64_t willRead(std::span<const ByteRange> ranges);
};

// A place DOS opens files from: the host's file system, or an in-memory one.
class FileSystem {
public:
    virtual ~FileSystem() = default;
    // name: the bytes before the NUL of the caller's ASCIZ name. mode: the open-mode byte.
    virtual IoOutcome open(std::string_view name, uint8_t mode, std::unique_ptr<OpenFile>& file) = 0;
    // The same, with `name` taken byte for byte as the file system's own
    // spelling of a path, without the DOS name rules open() may apply ("\" as
    // a separator, letter case matched loosely). By default open() itself,
    // for a file system whose names are exact already.
    virtual IoOutcome openExact(std::string_view name, uint8_t mode, std::unique_ptr<OpenFile>& file) {
        return open(name, mode, file);
    }
    // The longest path name this file system takes, without its closing NUL.
    virtual uint16_t maxPathLength() const { return 79; }
};

// The interrupt 21h services. Each call answers what DOS answers, as a
// DosOutcome: the result (AX, or DX:AX for a position, on a PC) or a DOS
// error. A backend's critical error is first raised through the handler that
// the interrupt 24h vector points at (AH: disk error, fail, retry and ignore
// allowed, bit 0 set for a write; DI: the critical-error code); its answer
// decides: ignore goes on as if the call had worked, retry tries again (after
// 8 retries the call fails), abort ends the program through function 4Ch with
// code 0, fail gives error 83 (fail on interrupt 24h). Until a program hooks
// the vector, DOS's own handler answers fail. Registers are met only there, at
// the vector: the services themselves take and give C++ values.
//
// Misuse that no program on a PC could commit throws instead of answering:
// std::logic_error for an open with no file system mounted, std::length_error
// for a write of more than 65,535 bytes.
class Dos {
public:
    static constexpr uint16_t kHandleCount = 255;
    // The most bytes one read or write moves: CX is 16 bits.
    static constexpr size_t kMaxTransfer = 0xFFFF;

    explicit Dos(Machine& machine);
    ~Dos();

    // Set-up (not DOS calls). A machine starts with no file system and no
    // standard handles: a program mounts one (host::attachFiles does both).
    FileSystem& mount(std::unique_ptr<FileSystem> fs);
    FileSystem* fileSystem() { return fs_.get(); }
    // Puts a file or device behind handle 0 to 4 (others are ignored).
    void setStandardHandle(uint16_t handle, std::unique_ptr<OpenFile> file);
    void setVersion(uint8_t major, uint8_t minor) { major_ = major; minor_ = minor; }
    // While set, function 3Dh opens names through FileSystem::openExact: for
    // code whose names come from the host's users as the host spells them (a
    // path on a Unix command line), not from DOS programs. Clear by default;
    // a caller that sets it clears it again (ExactNames does both).
    void setExactNames(bool exact) { exactNames_ = exact; }
    [[nodiscard]] bool exactNames() const { return exactNames_; }
    // The mounted file system's longest path (79 with none mounted).
    [[nodiscard]] uint16_t maxPathLength() const;

    // Function 30h: the version word, major in the low byte, minor in the
    // high one (6.22 unless set otherwise).
    [[nodiscard]] uint16_t getVersion();
    // Function 3Dh: open. nameZ is an ASCIZ name (the bytes up to its first
    // NUL count). mode: access in bits 0-2 (0 read, 1 write, 2 both), sharing
    // in bits 4-6 (accepted, not enforced). value: the lowest free handle
    // from 5 up. Errors: invalidAccess (access above 2), fileNotFound (also
    // for an empty name), pathNotFound (also for a name longer than
    // maxPathLength()), tooManyOpenFiles (all 255 handles in use),
    // accessDenied, or whatever else the file system answers.
    // With no file system mounted it throws std::logic_error.
    DosOutcome open(std::span<const uint8_t> nameZ, uint8_t mode);
    // Function 3Eh. Error invalidHandle for a handle that is not open; the
    // handle is free afterwards whatever the file answered.
    DosOutcome close(uint16_t handle);
    // Function 3Fh: reads up to into.size() bytes; value: the bytes delivered,
    // fewer (down to 0) at the end of the file. A span longer than 65,535
    // bytes is taken as its first 65,535, the most CX can ask for. Errors:
    // invalidHandle for a handle that is not open, accessDenied for one not
    // open for reading.
    DosOutcome read(uint16_t handle, std::span<uint8_t> into);
    // Function 40h: writes from.size() bytes; value: the bytes written, fewer
    // when the disk is full. Errors: invalidHandle, accessDenied for a handle
    // not open for writing. More than 65,535 bytes is the caller's error,
    // which no DOS call could express: it throws std::length_error before
    // anything is written (write larger data in pieces).
    DosOutcome write(uint16_t handle, std::span<const uint8_t> from);
    // Function 42h: method 0 from the start, 1 from the current position, 2
    // from the end, by `offset` (signed for 1 and 2); value: the new 0-based
    // position. Errors: invalidFunction for another method, invalidHandle.
    DosOutcome seek(uint16_t handle, uint8_t method, uint32_t offset);
    // Function 7142h, the extended seek of later DOS versions: the same methods
    // over a 64-bit offset (its 8 bytes at DS:DX on a PC), which comes back in
    // `position` as the new 64-bit position (value is 0). A file positioned
    // this way is read on past 4 GiB; one positioned with function 42h is seen
    // as its first FFFFFFFFh bytes. Errors: invalidFunction for another
    // method, invalidHandle, seekError for a position before the start of the
    // file; `position` is left alone on an error.
    DosOutcome extendedSeek(uint16_t handle, uint8_t method, uint64_t& position);
    // Function 71A6h, get file information by handle: on success `info` holds
    // what names the file (FileInformation; value is 0). Errors:
    // invalidHandle, invalidFunction for a device.
    DosOutcome fileInformation(uint16_t handle, FileInformation& info);
    // The read-ahead hint of this simulated DOS (no DOS on a PC has it): passes
    // OpenFile::willRead on for a handle's file and gives what it gives; 0 for
    // a handle that is not open. Counted as function FFh.
    [[nodiscard]] uint64_t willRead(uint16_t handle, std::span<const ByteRange> ranges);
    // Function 4400h: value: the device information (the devinfo bits).
    // Error invalidHandle for a handle that is not open.
    DosOutcome deviceInfo(uint16_t handle);
    // Function 4Ch: ends the program through the exit hook; without one (or
    // should the hook return) every handle is closed and ProgramExit thrown.
    [[noreturn]] void exit(uint8_t code);

    // What ends the program at function 4Ch (and after an "abort" answer to a
    // critical error): a host's end of the process, which closes the handles
    // itself and does not return. Empty by default.
    void setExitHook(std::function<void(uint8_t)> hook) { exitHook_ = std::move(hook); }
    // Closes every open handle (standard ones included), asking no file how
    // its close went.
    void closeAll();

    // Test observation: how many times each function (by AH) was called.
    uint64_t calls(uint8_t function) const { return calls_[function]; }
    uint64_t totalCalls() const;

private:
    // Runs a backend operation, raising interrupt 24h for each critical error
    // it reports, and gives what the call came to.
    template <class Op>
    DosOutcome withCriticalErrors(Op&& op, bool writing);
    // Raises interrupt 24h for one critical error and gives the handler's answer.
    Int24Answer raiseCriticalError(CriticalError code, bool writing);
    OpenFile* file(uint16_t handle);

    Machine& machine_;
    std::unique_ptr<FileSystem> fs_;
    std::vector<std::unique_ptr<OpenFile>> handles_;
    uint8_t major_ = 6, minor_ = 22;
    std::array<uint64_t, 256> calls_{};
    std::function<void(uint8_t)> exitHook_;
    bool exactNames_ = false;
};

// Names opened exactly (Dos::setExactNames) for as long as it lives; the
// setting before it comes back after it.
class ExactNames {
public:
    explicit ExactNames(Dos& dos) : dos_(dos), was_(dos.exactNames()) { dos.setExactNames(true); }
    ~ExactNames() { dos_.setExactNames(was_); }
    ExactNames(const ExactNames&) = delete;
    ExactNames& operator=(const ExactNames&) = delete;

private:
    Dos& dos_;
    bool was_;
};

// Thrown at function 4Ch when no exit hook ends the process, so that a test
// can catch a program's end.
struct ProgramExit {
    uint8_t code;
};

}  // namespace pc
