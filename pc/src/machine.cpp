#include "pc/machine.h"

#include <cstdlib>
#include <new>
#include <stdexcept>

#include "pc/bios.h"
#include "pc/dos.h"

namespace pc {
namespace {

// Native handlers live in the simulated ROM, four bytes apart.
constexpr uint16_t kRomSegment = 0xF000;
constexpr uint16_t kRomFirstOffset = 0x1000;
constexpr uint16_t kRomLastOffset = 0xEFFC;
// Where every vector points at power-on: a bare IRET.
constexpr FarPtr kIret{0xFF53, 0xF000};

}  // namespace

using detail::g_current;

// calloc hands out fresh zeroed pages without touching them, so a program
// pays only for the memory it uses.
Memory::Memory() : bytes_(static_cast<uint8_t*>(std::calloc(kSize, 1))) {
    if (!bytes_) throw std::bad_alloc();
}

Machine::Machine() {
    for (int n = 0; n < 256; ++n) setVector(uint8_t(n), kIret);
    // The instruction the power-on vectors point at, so that a program can tell
    // an empty vector from a driver, as it would on a PC.
    memory_.write8(kIret.segment, kIret.offset, 0xCF);
    dos_ = std::make_unique<Dos>(*this);
    video_ = std::make_unique<VideoBios>(*this);
    keyboard_ = std::make_unique<KeyboardBios>(*this);
    mouse_ = std::make_unique<MouseDriver>(*this);
    video_->setTextMode(80, 25);
    installBiosServices(*this);
}

Machine::~Machine() {
    locals_.clear();
    if (g_current == this) g_current = nullptr;
}

size_t Machine::newLocalSlot() {
    static size_t next = 0;
    return next++;
}

FarPtr Machine::installNative(NativeHandler handler) {
    uint32_t offset = kRomFirstOffset + uint32_t(natives_.size()) * 4;
    if (offset > kRomLastOffset) throw std::length_error("simulated ROM is full");
    natives_.push_back(std::move(handler));
    return FarPtr{uint16_t(offset), kRomSegment};
}

void Machine::interrupt(uint8_t n, Regs& regs) {
    FarPtr target = vector(n);
    if (target.segment != kRomSegment || target.offset < kRomFirstOffset) return;
    uint32_t index = (uint32_t(target.offset) - kRomFirstOffset);
    if (index % 4 != 0) return;
    index /= 4;
    if (index >= natives_.size()) return;
    // Copy: the handler may install further handlers.
    NativeHandler handler = natives_[index];
    handler(regs);
}

void Machine::attachPort(uint16_t port, PortReader reader) {
    if (port < ports_.size()) ports_[port] = std::move(reader);
}

uint8_t Machine::in8(uint16_t port) {
    if (port >= ports_.size()) return 0xFF;
    ++portReads_[port];
    return ports_[port] ? ports_[port](port) : 0xFF;
}

uint64_t Machine::portReads(uint16_t port) const { return port < portReads_.size() ? portReads_[port] : 0; }

namespace detail {
Machine* g_current = nullptr;
void noMachineInstalled() { throw std::logic_error("no simulated PC is installed"); }
}  // namespace detail

void install(Machine* m) { g_current = m; }

MachineScope::MachineScope(Machine& m) : previous_(g_current) { g_current = &m; }
MachineScope::~MachineScope() { g_current = previous_; }

}  // namespace pc
