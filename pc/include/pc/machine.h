// The simulated PC: a real-mode memory image (interrupt vector table, BIOS data
// area, video memory), the interrupt flag, I/O ports, native interrupt handlers
// and the DOS that serves files. Routines reach the platform only through here;
// host backends plug into the interfaces declared beside this header.
//
// Set-up, once per program, before any routine is called:
//
//     pc::Machine machine;                  // 80 x 25 colour text, no files, no keyboard host
//     pc::install(&machine);                // the routines' machine (or a pc::MachineScope)
//     host::attachFiles(machine);           // DOS over the real files and standard handles
//     auto terminal = host::Terminal::open(machine, why);   // screen, keyboard, mouse
//
// Each step forgotten fails loudly where it is first needed, with a
// std::logic_error that says what is missing: a routine with no machine
// installed, a DOS open with no file system mounted, a wait for a key with no
// keyboard host and nothing typed ahead.
#pragma once

#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace pc {

class Dos;
class VideoBios;
class KeyboardBios;
class MouseDriver;

// A real-mode far pointer: segment and offset words.
struct FarPtr {
    uint16_t offset = 0;
    uint16_t segment = 0;
    friend bool operator==(const FarPtr&, const FarPtr&) = default;
};

// 20-bit linear address of segment:offset (wraps at 1 MiB, as with A20 off).
constexpr uint32_t linear(uint16_t segment, uint16_t offset) {
    return ((uint32_t(segment) << 4) + offset) & 0xFFFFF;
}

// The register file as an interrupt handler sees it.
struct Regs {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, bp = 0, ds = 0, es = 0;
    bool carry = false;
    bool zero = false;   // ZF, as interrupt 16h function 01h reports "no key"

    uint8_t al() const { return uint8_t(ax); }
    uint8_t ah() const { return uint8_t(ax >> 8); }
    void setAl(uint8_t v) { ax = uint16_t((ax & 0xFF00) | v); }
    void setAh(uint8_t v) { ax = uint16_t((ax & 0x00FF) | (v << 8)); }
};

// The 1 MiB real-mode address space, byte-addressed and little-endian.
class Memory {
public:
    static constexpr uint32_t kSize = 0x100000;

    Memory();
    uint8_t read8(uint16_t segment, uint16_t offset) const {
        const uint32_t at = linear(segment, offset);
        reach(at);
        return bytes_[at];
    }
    void write8(uint16_t segment, uint16_t offset, uint8_t v) {
        const uint32_t at = linear(segment, offset);
        reach(at);
        bytes_[at] = v;
    }
    // Word access: the high byte sits at offset + 1 (wrapping inside the segment, as on a 8086).
    uint16_t read16(uint16_t segment, uint16_t offset) const {
        return uint16_t(read8(segment, offset) | (read8(segment, uint16_t(offset + 1)) << 8));
    }
    void write16(uint16_t segment, uint16_t offset, uint16_t v) {
        write8(segment, offset, uint8_t(v));
        write8(segment, uint16_t(offset + 1), uint8_t(v >> 8));
    }

    // The whole address space.
    uint8_t* data() {
        fillNow();
        return bytes_.get();
    }
    const uint8_t* data() const {
        fillNow();
        return bytes_.get();
    }
    // The interrupt vector table, 0000:0000 to 0000:03FF.
    uint8_t* vectorTable() { return bytes_.get(); }
    const uint8_t* vectorTable() const { return bytes_.get(); }

    // Sets every two-byte cell of the `size` bytes from linear address `from`
    // (above the vector table) to `cell`. The bytes are written when anything
    // first reads or writes inside the stretch, or asks for data(): what
    // anyone sees is the same, but a program that never looks at the screen
    // never pays for blanking it (a page of the host's memory first touched
    // is the dearest thing a short program does).
    void fillCells(uint32_t from, uint32_t size, uint16_t cell);

private:
    void reach(uint32_t at) const {
        if (pendingSize_ != 0 && at - pendingFrom_ < pendingSize_) fillNow();
    }
    void fillNow() const;

    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t[], Free> bytes_;
    // A fill not yet written.
    mutable uint32_t pendingFrom_ = 0, pendingSize_ = 0;
    mutable uint16_t pendingCell_ = 0;
};

// A device that answers reads of an I/O port.
using PortReader = std::function<uint8_t(uint16_t port)>;
// Code that runs when control reaches its far address (an interrupt handler).
using NativeHandler = std::function<void(Regs&)>;

class Machine {
public:
    Machine();
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    Memory& memory() { return memory_; }
    const Memory& memory() const { return memory_; }

    // Interrupt vector table: entry n is the far pointer at 0000:(4n).
    // (The table lies at the bottom of memory, so an entry never wraps.)
    FarPtr vector(uint8_t n) const {
        const uint8_t* e = memory_.vectorTable() + n * 4;
        return FarPtr{uint16_t(e[0] | (e[1] << 8)), uint16_t(e[2] | (e[3] << 8))};
    }
    void setVector(uint8_t n, FarPtr target) {
        uint8_t* e = memory_.vectorTable() + n * 4;
        e[0] = uint8_t(target.offset);
        e[1] = uint8_t(target.offset >> 8);
        e[2] = uint8_t(target.segment);
        e[3] = uint8_t(target.segment >> 8);
    }

    // Places a native handler at a fresh far address in the simulated ROM and
    // returns that address. A vector pointing there runs the handler.
    FarPtr installNative(NativeHandler handler);
    // Raises software interrupt n: runs whatever the vector now points at.
    // A vector that leads to no handler acts as a bare IRET.
    void interrupt(uint8_t n, Regs& regs);

    // The CPU's interrupt flag (CLI/STI), with counts a test can check.
    void cli() { interruptsEnabled_ = false; ++cliCount_; }
    void sti() { interruptsEnabled_ = true; ++stiCount_; }
    bool interruptsEnabled() const { return interruptsEnabled_; }
    uint64_t cliCount() const { return cliCount_; }
    uint64_t stiCount() const { return stiCount_; }

    // I/O ports. An unclaimed port reads as FFh.
    void attachPort(uint16_t port, PortReader reader);
    uint8_t in8(uint16_t port);
    uint64_t portReads(uint16_t port) const;

    Dos& dos() { return *dos_; }
    // The BIOS services (interrupts 10h and 16h) and the mouse driver (33h),
    // their state kept in the BIOS data area where a PC keeps it. A new machine
    // shows an 80 x 25 colour text screen in mode 3, blank in attribute 07h.
    VideoBios& video() { return *video_; }
    KeyboardBios& keyboard() { return *keyboard_; }
    MouseDriver& mouse() { return *mouse_; }

    // State that a routine module keeps for as long as this machine lives, in
    // place of the module's own static data: one T per machine, made on first
    // use (T must be default-constructible) and destroyed with the machine,
    // before its DOS and BIOS. Two machines never share it.
    template <class T>
    T& local() {
        static const size_t slot = newLocalSlot();
        if (slot < locals_.size() && locals_[slot]) return *static_cast<T*>(locals_[slot].get());
        return makeLocal<T>(slot);
    }

private:
    using LocalPtr = std::unique_ptr<void, void (*)(void*)>;
    static size_t newLocalSlot();
    template <class T>
    T& makeLocal(size_t slot) {
        while (locals_.size() <= slot) locals_.emplace_back(nullptr, nullptr);
        T* made = new T();
        locals_[slot] = LocalPtr(made, [](void* p) { delete static_cast<T*>(p); });
        return *made;
    }

    Memory memory_;
    std::vector<NativeHandler> natives_;
    bool interruptsEnabled_ = true;
    uint64_t cliCount_ = 0;
    uint64_t stiCount_ = 0;
    // The ports attached or read so far (a handful): kept apart, so that a
    // machine costs no memory for the many ports nothing uses.
    struct PortSlot {
        uint16_t port;
        PortReader reader;
        uint64_t reads = 0;
    };
    std::vector<PortSlot> ports_;
    PortSlot& portSlot(uint16_t port);
    std::unique_ptr<Dos> dos_;
    std::unique_ptr<VideoBios> video_;
    std::unique_ptr<KeyboardBios> keyboard_;
    std::unique_ptr<MouseDriver> mouse_;
    // Declared last: destroyed first, while the DOS and BIOS still stand.
    std::vector<LocalPtr> locals_;
};

// The program's one machine. Routines reach the platform through it; a program
// or a test installs the machine it built before calling any routine.
// machine() throws std::logic_error ("no simulated PC is installed") when
// none is. install(nullptr) uninstalls; a machine destroyed while installed
// uninstalls itself.
namespace detail {
extern Machine* g_current;
[[noreturn]] void noMachineInstalled();
}  // namespace detail
inline Machine& machine() {
    if (!detail::g_current) detail::noMachineInstalled();
    return *detail::g_current;
}
void install(Machine* m);

// Installs a machine for the lifetime of this object and restores the previous one.
class MachineScope {
public:
    explicit MachineScope(Machine& m);
    ~MachineScope();
    MachineScope(const MachineScope&) = delete;
    MachineScope& operator=(const MachineScope&) = delete;

private:
    Machine* previous_;
};

}  // namespace pc
