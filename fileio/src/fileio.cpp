#include "fileio/fileio.h"

#include <algorithm>
#include <span>
#include <vector>

#include "pc/dos.h"
#include "pc/machine.h"

namespace pcr {
namespace {

constexpr uint8_t kCriticalErrorVector = 0x24;
constexpr uint8_t kActionIgnore = 0;
constexpr int16_t kErrFileNotFound = 2;
constexpr int16_t kErrShortRead = -1;
// DOS asks for at most this many bytes in one read (CX is 16 bits).
constexpr size_t kMaxReadCount = 0xFFFF;

// The capture's state, one of each for the program.
pc::FarPtr g_savedVector;
// DOS's critical-error code + 1; 0 when none was recorded since the hook.
// Kept wider than a byte so that code FFh cannot wrap to "none".
uint16_t g_recordedCritical = 0;

// CriticalErrorHandler lives at a far address in a machine's ROM. The handler
// is installed once per machine; a signature written at its ROM address tells a
// fresh machine (even one built where an old one stood) from the one it was
// installed on.
pc::Machine* g_handlerMachine = nullptr;
pc::FarPtr g_handlerAddress;
uint32_t g_handlerSignature = 0;
uint32_t g_nextSignature = 0x5EA1C0DE;

void CriticalErrorHandler(pc::Regs& regs) {
    g_recordedCritical = uint16_t((regs.di & 0xFF) + 1);
    regs.setAl(kActionIgnore);
}

uint32_t readSignature(const pc::Memory& mem, pc::FarPtr at) {
    uint32_t lo = mem.read16(at.segment, at.offset);
    uint32_t hi = mem.read16(at.segment, uint16_t(at.offset + 2));
    return lo | (hi << 16);
}

pc::FarPtr handlerAddress(pc::Machine& m) {
    if (g_handlerMachine != &m || readSignature(m.memory(), g_handlerAddress) != g_handlerSignature) {
        g_handlerAddress = m.installNative(CriticalErrorHandler);
        g_handlerSignature = g_nextSignature++;
        m.memory().write16(g_handlerAddress.segment, g_handlerAddress.offset, uint16_t(g_handlerSignature));
        m.memory().write16(g_handlerAddress.segment, uint16_t(g_handlerAddress.offset + 2),
                           uint16_t(g_handlerSignature >> 16));
        g_handlerMachine = &m;
    }
    return g_handlerAddress;
}

void HookCriticalError() {
    pc::Machine& m = pc::machine();
    pc::FarPtr handler = handlerAddress(m);
    g_savedVector = m.vector(kCriticalErrorVector);
    m.setVector(kCriticalErrorVector, handler);
    g_recordedCritical = 0;
}

void UnhookCriticalError() { pc::machine().setVector(kCriticalErrorVector, g_savedVector); }

// Puts the capture in force for one public operation and takes it away on
// every path out of it.
struct CriticalErrorCapture {
    CriticalErrorCapture() { HookCriticalError(); }
    ~CriticalErrorCapture() { UnhookCriticalError(); }
    CriticalErrorCapture(const CriticalErrorCapture&) = delete;
    CriticalErrorCapture& operator=(const CriticalErrorCapture&) = delete;
};

// The error value of a DOS call just made: a recorded critical error wins over
// whatever DOS answered.
int16_t CheckCriticalError(const pc::Regs& result) {
    if (g_recordedCritical != 0) return int16_t(g_recordedCritical + 18);
    return result.carry ? int16_t(result.ax) : int16_t(0);
}

// Copies a name into a NUL-terminated buffer, stopping at the first NUL inside
// the name. A name is never cut to fit: the buffer holds one byte more than the
// longest path the file system takes, so a name that is too long reaches DOS
// too long, and DOS refuses it (path not found) instead of opening whatever
// file its first bytes happen to name.
std::span<const uint8_t> toAsciz(const std::string& name, std::vector<uint8_t>& buffer) {
    size_t capacity = size_t(pc::machine().dos().maxPathLength()) + 1;
    size_t n = std::min(name.size(), capacity);
    n = size_t(std::find(name.begin(), name.begin() + ptrdiff_t(n), '\0') - name.begin());
    if (buffer.size() < n + 1) buffer.resize(capacity + 1);
    std::copy_n(name.begin(), n, buffer.begin());
    buffer[n] = 0;
    return std::span<const uint8_t>(buffer.data(), n + 1);
}

uint8_t dosMajorVersion() { return uint8_t(pc::machine().dos().getVersion() & 0xFF); }

}  // namespace

int16_t FileExists(const std::string& name) {
    static std::vector<uint8_t> nameBuffer;
    CriticalErrorCapture capture;
    if (name.empty()) return 0;
    auto nameZ = toAsciz(name, nameBuffer);
    uint8_t mode = dosMajorVersion() < 3 ? 0x00 : 0x40;
    pc::Dos& dos = pc::machine().dos();
    pc::Regs opened = dos.open(nameZ, mode);
    if (CheckCriticalError(opened) != 0) return 0;
    pc::Regs closed = dos.close(opened.ax);
    (void)CheckCriticalError(closed);
    return -1;
}

void FileOpen(const std::string& name, int16_t access, int16_t share, uint16_t& handle, int16_t& error) {
    static std::vector<uint8_t> nameBuffer;
    CriticalErrorCapture capture;
    if (name.empty()) {
        handle = 0;
        error = kErrFileNotFound;
        return;
    }
    auto nameZ = toAsciz(name, nameBuffer);
    uint8_t accessByte = uint8_t(access);
    uint8_t mode = dosMajorVersion() < 3 ? accessByte : uint8_t(accessByte | uint8_t(uint8_t(share) << 4));
    pc::Regs opened = pc::machine().dos().open(nameZ, mode);
    error = CheckCriticalError(opened);
    handle = error == 0 ? opened.ax : uint16_t(0);
}

void FileClose(uint16_t handle) {
    CriticalErrorCapture capture;
    pc::machine().dos().close(handle);
}

void FileRead(uint16_t handle, std::string& buffer, int16_t& count, int16_t& error) {
    CriticalErrorCapture capture;
    if (buffer.empty()) return;
    size_t asked = std::min(buffer.size(), kMaxReadCount);
    std::span<uint8_t> into(reinterpret_cast<uint8_t*>(buffer.data()), asked);
    pc::Regs r = pc::machine().dos().read(handle, into);
    int16_t failure = CheckCriticalError(r);
    if (failure != 0) {
        count = 0;
        error = failure;
        return;
    }
    count = int16_t(r.ax);
    error = size_t(r.ax) == buffer.size() ? int16_t(0) : kErrShortRead;
}

void FileSeek(uint16_t handle, int32_t position) {
    CriticalErrorCapture capture;
    pc::machine().dos().seek(handle, 0, uint32_t(position) - 1u);
}

void FileLoc(uint16_t handle, int32_t& position) {
    CriticalErrorCapture capture;
    pc::Regs r = pc::machine().dos().seek(handle, 1, 0);
    uint32_t offset = uint32_t(r.ax) | (uint32_t(r.dx) << 16);
    position = int32_t(offset + 1u);
}

}  // namespace pcr
