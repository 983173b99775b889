#include "getkey/getkey.h"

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
    do {
        KeyPoll(ascii, scan);
        if (useMouse != 0) MousePresses(leftPresses, rightPresses);
    } while (ascii == 0 && scan == 0 && leftPresses == 0 && rightPresses == 0);
}

}  // namespace pcr
