#include "pc/machine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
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
// The interrupt vector table's bytes.
constexpr uint32_t kVectorTableSize = 0x400;
// I/O ports 0 to 3FFh, as the PC's address decoding has them.
constexpr uint16_t kPortCount = 0x400;

}  // namespace

using detail::g_current;

// calloc hands out fresh zeroed pages without touching them, so a program
// pays only for the memory it uses.
Memory::Memory() : bytes_(static_cast<uint8_t*>(std::calloc(kSize, 1))) {
    if (!bytes_) throw std::bad_alloc();
}

void Memory::fillCells(uint32_t from, uint32_t size, uint16_t cell) {
    fillNow();
    from = std::max<uint32_t>(from, kVectorTableSize);
    pendingFrom_ = std::min(from, kSize);
    pendingSize_ = (std::min(kSize - pendingFrom_, size)) & ~1u;
    pendingCell_ = cell;
}

void Memory::fillNow() const {
    if (pendingSize_ == 0) return;
    // One cell, then copies of what is filled so far.
    uint8_t* cells = bytes_.get() + pendingFrom_;
    const uint32_t size = pendingSize_;
    pendingSize_ = 0;
    cells[0] = uint8_t(pendingCell_);
    cells[1] = uint8_t(pendingCell_ >> 8);
    for (uint32_t filled = 2; filled < size; filled *= 2) std::memcpy(cells + filled, cells, std::min(filled, size - filled));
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

Machine::PortSlot& Machine::portSlot(uint16_t port) {
    for (PortSlot& slot : ports_) {
        if (slot.port == port) return slot;
    }
    return ports_.emplace_back(PortSlot{port, nullptr, 0});
}

void Machine::attachPort(uint16_t port, PortReader reader) {
    if (port < kPortCount) portSlot(port).reader = std::move(reader);
}

uint8_t Machine::in8(uint16_t port) {
    if (port >= kPortCount) return 0xFF;
    PortSlot& slot = portSlot(port);
    ++slot.reads;
    return slot.reader ? slot.reader(port) : 0xFF;
}

uint64_t Machine::portReads(uint16_t port) const {
    for (const PortSlot& slot : ports_) {
        if (slot.port == port) return slot.reads;
    }
    return 0;
}

namespace detail {
Machine* g_current = nullptr;
void noMachineInstalled() { throw std::logic_error("no simulated PC is installed"); }
}  // namespace detail

void install(Machine* m) { g_current = m; }

MachineScope::MachineScope(Machine& m) : previous_(g_current) { g_current = &m; }
MachineScope::~MachineScope() { g_current = previous_; }

}  // namespace pc
