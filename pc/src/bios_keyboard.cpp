// Interrupt 16h: the BIOS keyboard buffer in the BIOS data area.
#include <stdexcept>

#include "pc/bios.h"

namespace pc {
namespace {

constexpr uint8_t kGreyKeyMarker = 0xE0;    // ASCII byte of the enhanced keyboard's grey keys
constexpr uint8_t kKeypadScan = 0xE0;       // scan byte of the keypad Enter and /
constexpr uint8_t kFillInMarker = 0xF0;     // ASCII byte of chords only the enhanced functions report
constexpr uint8_t kLastPlainScan = 0x84;    // scan codes above this are enhanced-only (F11 is 85h)

uint16_t next(uint16_t offset) {
    offset = uint16_t(offset + 2);
    return offset >= bda::kKeyBufferEnd ? bda::kKeyBufferStart : offset;
}

bool valid(uint16_t offset) {
    return offset >= bda::kKeyBufferStart && offset < bda::kKeyBufferEnd && (offset - bda::kKeyBufferStart) % 2 == 0;
}

// The keystroke as function 00h/01h reports it, or nothing when those
// functions skip it.
std::optional<uint16_t> plainCode(uint16_t key) {
    uint8_t ascii = uint8_t(key), scan = uint8_t(key >> 8);
    if (scan == kKeypadScan) {
        scan = (ascii == 0x0D || ascii == 0x0A) ? 0x1C : 0x35;
    } else if (scan > kLastPlainScan) {
        return std::nullopt;
    } else if (ascii == kFillInMarker) {
        if (scan != 0) return std::nullopt;
    } else if (ascii == kGreyKeyMarker && scan != 0) {
        ascii = 0;
    }
    return uint16_t((scan << 8) | ascii);
}

uint16_t enhancedCode(uint16_t key) {
    if (uint8_t(key) == kFillInMarker && (key >> 8) != 0) return uint16_t(key & 0xFF00);
    return key;
}

}  // namespace

KeyboardBios::KeyboardBios(Machine& machine) : machine_(machine) {
    machine_.memory().write16(bda::kSegment, bda::kKeyBufferHead, bda::kKeyBufferStart);
    machine_.memory().write16(bda::kSegment, bda::kKeyBufferTail, bda::kKeyBufferStart);
}

// Head and tail as stored; a pointer that has been set outside the buffer
// empties it rather than letting the BIOS wander through memory.
static void loadPointers(Memory& mem, uint16_t& head, uint16_t& tail) {
    head = mem.read16(bda::kSegment, bda::kKeyBufferHead);
    tail = mem.read16(bda::kSegment, bda::kKeyBufferTail);
    if (!valid(head) || !valid(tail)) {
        head = tail = bda::kKeyBufferStart;
        mem.write16(bda::kSegment, bda::kKeyBufferHead, head);
        mem.write16(bda::kSegment, bda::kKeyBufferTail, tail);
    }
}

bool KeyboardBios::push(uint8_t ascii, uint8_t scan) {
    Memory& mem = machine_.memory();
    uint16_t head, tail;
    loadPointers(mem, head, tail);
    uint16_t after = next(tail);
    if (after == head) return false;
    mem.write16(bda::kSegment, tail, uint16_t((scan << 8) | ascii));
    mem.write16(bda::kSegment, bda::kKeyBufferTail, after);
    return true;
}

int KeyboardBios::buffered() const {
    const Memory& mem = machine_.memory();
    uint16_t head = mem.read16(bda::kSegment, bda::kKeyBufferHead);
    uint16_t tail = mem.read16(bda::kSegment, bda::kKeyBufferTail);
    if (!valid(head) || !valid(tail)) return 0;
    int size = (bda::kKeyBufferEnd - bda::kKeyBufferStart) / 2;
    return ((tail - head) / 2 + size) % size;
}

void KeyboardBios::pop() {
    Memory& mem = machine_.memory();
    uint16_t head, tail;
    loadPointers(mem, head, tail);
    if (head != tail) mem.write16(bda::kSegment, bda::kKeyBufferHead, next(head));
}

std::optional<uint16_t> KeyboardBios::peek(bool enhanced) {
    Memory& mem = machine_.memory();
    uint16_t head, tail;
    loadPointers(mem, head, tail);
    // At most one pass over the buffer: each skipped keystroke is removed.
    while (head != tail) {
        uint16_t key = mem.read16(bda::kSegment, head);
        std::optional<uint16_t> code = enhanced ? std::optional<uint16_t>(enhancedCode(key)) : plainCode(key);
        if (code) return code;
        head = next(head);
        mem.write16(bda::kSegment, bda::kKeyBufferHead, head);
    }
    return std::nullopt;
}

std::optional<uint16_t> KeyboardBios::checkKey(bool enhanced) {
    std::optional<uint16_t> key = peek(enhanced);
    if (!key) {
        // The machine waits for a key: what the program has drawn is shown
        // first, then the host takes in what was typed.
        machine_.video().present();
        if (host_) {
            host_->idle(++emptyPolls_);
            key = peek(enhanced);
        }
    }
    if (key) emptyPolls_ = 0;
    return key;
}

uint16_t KeyboardBios::readKey(bool enhanced) {
    for (;;) {
        if (std::optional<uint16_t> key = checkKey(enhanced)) {
            pop();
            return *key;
        }
        if (!host_) throw std::logic_error(
                "keyboard read (interrupt 16h) with an empty buffer and no keyboard host: "
                "attach one to the machine first (a terminal), or push the keys beforehand");
    }
}

std::optional<uint16_t> KeyboardBios::check() { return checkKey(false); }
std::optional<uint16_t> KeyboardBios::checkEnhanced() { return checkKey(true); }
uint16_t KeyboardBios::read() { return readKey(false); }
uint16_t KeyboardBios::readEnhanced() { return readKey(true); }

}  // namespace pc
