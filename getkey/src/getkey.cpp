#include "getkey/getkey.h"

#include <stdexcept>

#include "pc/bios.h"
#include "pc/machine.h"

namespace pcr {
namespace {

constexpr uint8_t kIretOpcode = 0xCF;

// A mouse driver is there when interrupt 33h leads anywhere but to a bare IRET
// (or nowhere at all).
bool mouseDriverPresent(pc::Machine& m) {
    pc::FarPtr v = m.vector(0x33);
    if (v.segment == 0 && v.offset == 0) return false;
    return m.memory().read8(v.segment, v.offset) != kIretOpcode;
}

int16_t pressCount(pc::Machine& m, uint16_t button) {
    pc::Regs r;
    r.ax = 0x0005;
    r.bx = button;
    m.interrupt(0x33, r);
    return int16_t(r.bx);
}

}  // namespace

void KeyPoll(int16_t& ascii, int16_t& scan) {
    pc::Machine& m = pc::machine();
    pc::Regs r;
    r.ax = 0x0100;
    r.zero = true;  // stays set when no keyboard service answers
    m.interrupt(0x16, r);
    if (r.zero) {
        ascii = 0;
        scan = 0;
        return;
    }
    r = pc::Regs{};
    r.ax = 0x0000;
    m.interrupt(0x16, r);
    ascii = int16_t(r.al());
    scan = int16_t(r.ah());
}

void MousePresses(int16_t& leftPresses, int16_t& rightPresses) {
    pc::Machine& m = pc::machine();
    if (!mouseDriverPresent(m)) {
        // Without a driver nothing can be pressed.
        leftPresses = 0;
        rightPresses = 0;
        return;
    }
    leftPresses = pressCount(m, 0);
    rightPresses = pressCount(m, 1);
}

void GetKey(const int16_t& useMouse, int16_t& ascii, int16_t& scan, int16_t& leftPresses, int16_t& rightPresses) {
    leftPresses = 0;
    rightPresses = 0;
    pc::Machine& m = pc::machine();
    for (;;) {
        KeyPoll(ascii, scan);
        if (useMouse != 0) MousePresses(leftPresses, rightPresses);
        if (ascii != 0 || scan != 0 || leftPresses != 0 || rightPresses != 0) return;
        // Keys and clicks reach the machine only through its keyboard host (a
        // terminal). With none attached and nothing waiting, the wait would
        // never end: that is a set-up step forgotten.
        if (m.keyboard().host() == nullptr)
            throw std::logic_error(
                "GetKey waits for a key, but the machine has no keyboard host and nothing is waiting: "
                "open a terminal for it first (host::Terminal::open), or push the keys beforehand");
    }
}

}  // namespace pcr
