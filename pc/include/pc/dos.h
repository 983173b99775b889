// The simulated DOS: the interrupt 21h services that the routines use, with a
// handle table over pluggable file systems, and critical errors raised through
// whatever handler the interrupt 24h vector points at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "pc/machine.h"

namespace pc {

// DOS error codes (as returned in AX with the carry flag set).
namespace doserr {
inline constexpr uint16_t kInvalidFunction = 1;
inline constexpr uint16_t kFileNotFound = 2;
inline constexpr uint16_t kPathNotFound = 3;
inline constexpr uint16_t kTooManyOpenFiles = 4;
inline constexpr uint16_t kAccessDenied = 5;
inline constexpr uint16_t kInvalidHandle = 6;
inline constexpr uint16_t kInvalidAccess = 12;
inline constexpr uint16_t kGeneralFailure = 31;
inline constexpr uint16_t kFailOnInt24 = 83;
}  // namespace doserr

// Critical-error codes as DOS hands them to the interrupt 24h handler in DI.
namespace crit {
inline constexpr uint8_t kWriteProtect = 0x00;
inline constexpr uint8_t kNotReady = 0x02;
inline constexpr uint8_t kCrcError = 0x04;
inline constexpr uint8_t kSeekError = 0x06;
inline constexpr uint8_t kSectorNotFound = 0x08;
inline constexpr uint8_t kWriteFault = 0x0A;
inline constexpr uint8_t kReadFault = 0x0B;
inline constexpr uint8_t kGeneralFailure = 0x0C;
}  // namespace crit

// What a backend operation came to: a value (count, position, ...) on success,
// a DOS error code, or a critical error that DOS must raise through interrupt 24h.
struct IoOutcome {
    uint32_t value = 0;
    uint16_t error = 0;     // DOS error code; 0 = success
    int critical = -1;      // critical-error code 0..255 to raise, or -1 for none

    static IoOutcome ok(uint32_t v = 0) { return {v, 0, -1}; }
    static IoOutcome fail(uint16_t e) { return {0, e, -1}; }
    static IoOutcome criticalError(uint8_t code, uint32_t partial = 0) { return {partial, 0, code}; }
};

// Device-information word bits (interrupt 21h function 4400h).
namespace devinfo {
inline constexpr uint16_t kConsoleIn = 0x0001;
inline constexpr uint16_t kConsoleOut = 0x0002;
inline constexpr uint16_t kNulDevice = 0x0004;
inline constexpr uint16_t kIsDevice = 0x0080;
}  // namespace devinfo

// What names an open file, as function 71A6h (get file information by handle)
// gives it: the volume and the file's index on it, and the file's size and
// last-write time as they were when it was opened. Two handles open on the same
// unchanged file give the same information; a handle closed and opened again
// on another file, or on the same file written to meanwhile, gives other.
struct FileInformation {
    uint32_t volumeSerial = 0;
    uint64_t fileIndex = 0;
    uint64_t size = 0;
    uint64_t lastWrite = 0;  // in the file system's own units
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
    // seek serves the offsets it can reach and any other fails with error 25.
    virtual IoOutcome seekWide(uint8_t method, int64_t offset, uint64_t& position);
    virtual IoOutcome close() { return IoOutcome::ok(); }
    virtual uint16_t deviceInfo() const { return 0; }
    // Function 71A6h. By default there is none to give: error 1 (a device).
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
    // The longest path name this file system takes, without its closing NUL.
    virtual uint16_t maxPathLength() const { return 79; }
};

// The interrupt 21h services. Each call answers as DOS does, in registers:
// carry clear and the result in AX (DX:AX for a position), or carry set and a
// DOS error code in AX. A backend's critical error is first raised through the
// handler that the interrupt 24h vector points at (AH: disk error, fail, retry
// and ignore allowed, bit 0 set for a write; DI: the critical-error code); its
// answer decides: ignore (0) goes on as if the call had worked, retry (1) tries
// again (after 8 retries the call fails), abort (2) ends the program through
// function 4Ch with code 0, fail (3) gives error 83 (fail on interrupt 24h).
// Until a program hooks the vector, DOS's own handler answers fail.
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
    // The mounted file system's longest path (79 with none mounted).
    uint16_t maxPathLength() const;

    // Function 30h: AL = major, AH = minor (6.22 unless set otherwise).
    uint16_t getVersion();
    // Function 3Dh: open. nameZ is an ASCIZ name (the bytes up to its first
    // NUL count). mode: access in bits 0-2 (0 read, 1 write, 2 both), sharing
    // in bits 4-6 (accepted, not enforced). Gives the lowest free handle from
    // 5 up, or an error: 12 invalid access code (access above 2), 2 file not
    // found (also for an empty name), 3 path not found (also for a name longer
    // than maxPathLength()), 4 too many open files (all 255 handles in use),
    // 5 access denied, or whatever else the file system answers.
    // With no file system mounted it throws std::logic_error.
    Regs open(std::span<const uint8_t> nameZ, uint8_t mode);
    // Function 3Eh. Error 6 (invalid handle) for a handle that is not open.
    Regs close(uint16_t handle);
    // Function 3Fh: reads up to into.size() bytes; AX = bytes delivered, fewer
    // (down to 0) at the end of the file. A span longer than 65,535 bytes is
    // taken as its first 65,535, the most CX can ask for. Error 6 for a handle
    // that is not open, 5 for one not open for reading.
    Regs read(uint16_t handle, std::span<uint8_t> into);
    // Function 40h: writes from.size() bytes; AX = bytes written, fewer when
    // the disk is full. Error 6 for a handle that is not open, 5 for one not
    // open for writing. More than 65,535 bytes is the caller's error, which
    // no DOS call could express: it throws std::length_error before anything
    // is written (write larger data in pieces).
    Regs write(uint16_t handle, std::span<const uint8_t> from);
    // Function 42h: method 0 from the start, 1 from the current position, 2
    // from the end; CX:DX = offset; the new position comes back in DX:AX.
    // Error 1 (invalid function) for another method, 6 for a handle not open.
    Regs seek(uint16_t handle, uint8_t method, uint32_t offset);
    // Function 7142h, the extended seek of later DOS versions: the same methods
    // over a 64-bit offset (its 8 bytes at DS:DX on a PC), which comes back as
    // the new 64-bit position. A file positioned this way is read on past 4 GiB;
    // one positioned with function 42h is seen as its first FFFFFFFFh bytes.
    // Error 1 for another method, 6 for a handle not open, 25 for a position
    // before the start of the file.
    Regs extendedSeek(uint16_t handle, uint8_t method, uint64_t& position);
    // Function 71A6h, get file information by handle: on success `info` holds
    // what names the file (FileInformation). Error 6 for a handle that is not
    // open, 1 for a device.
    Regs fileInformation(uint16_t handle, FileInformation& info);
    // The read-ahead hint of this simulated DOS (no DOS on a PC has it): passes
    // OpenFile::willRead on for a handle's file and gives what it gives; 0 for
    // a handle that is not open. Counted as function FFh.
    uint64_t willRead(uint16_t handle, std::span<const ByteRange> ranges);
    // Function 4400h: DX = device information (the devinfo bits), error 6 for
    // a handle that is not open.
    Regs deviceInfo(uint16_t handle);
    // Function 4Ch: ends the program through the machine's exit hook.
    [[noreturn]] void exit(uint8_t code);

    // What happens at function 4Ch (and after an "abort" answer to a critical
    // error). The default flushes and closes every handle and throws ProgramExit.
    void setExitHook(std::function<void(uint8_t)> hook) { exitHook_ = std::move(hook); }
    const std::function<void(uint8_t)>& exitHook() const { return exitHook_; }
    void closeAll();

    // Test observation: how many times each function (by AH) was called.
    uint64_t calls(uint8_t function) const { return calls_[function]; }
    uint64_t totalCalls() const;

private:
    // Runs a backend operation, raising interrupt 24h for each critical error it reports.
    template <class Op>
    IoOutcome withCriticalErrors(Op&& op, bool writing);
    OpenFile* file(uint16_t handle);
    static Regs fromOutcome(const IoOutcome& o);

    Machine& machine_;
    std::unique_ptr<FileSystem> fs_;
    std::vector<std::unique_ptr<OpenFile>> handles_;
    uint8_t major_ = 6, minor_ = 22;
    std::array<uint64_t, 256> calls_{};
    std::function<void(uint8_t)> exitHook_;
};

// Thrown by the default exit hook so that a test can catch a program's end.
struct ProgramExit {
    uint8_t code;
};

}  // namespace pc
