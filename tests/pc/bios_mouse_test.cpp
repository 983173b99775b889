/*
 * Tests the INT 33h function 5 press-information call of the emulated mouse driver. Presses are
 * fed straight to the machine's mouse and then queried per button through registers: BX gives the
 * count since that button's last query, and CX and DX give the last press position in pixels. A
 * counting host checks that only the first query is reported, and a long run of presses checks
 * that the count saturates at FFFFh.
 */
#include <gtest/gtest.h>

#include "pc/bios.h"
#include "pc/machine.h"
#include "support/machine.h"

namespace {

struct CountingHost : pc::MouseHost {
    int queries = 0;
    void mouseQueried() override { ++queries; }
};

pc::Regs pressInfo(pc::Machine& m, uint16_t button) {
    pc::Regs r;
    r.ax = 0x0005;
    r.bx = button;
    m.interrupt(0x33, r);
    return r;
}

using MouseDriver = support::MachineTest;

TEST_F(MouseDriver, CountsPressesPerButtonSinceTheLastQuery) {
    m.mouse().press(0, 3, 1);
    m.mouse().press(0, 10, 0);
    m.mouse().press(1, 79, 24);
    m.mouse().press(2, 5, 5);  // no third button

    pc::Regs left = pressInfo(m, 0);
    EXPECT_EQ(left.bx, 2);
    // The last left press was at column 10, row 0, which becomes 80, 0 in pixels.
    EXPECT_EQ(left.cx, 80);  // last press, 8 pixels per cell
    EXPECT_EQ(left.dx, 0);
    pc::Regs right = pressInfo(m, 1);
    EXPECT_EQ(right.bx, 1);
    EXPECT_EQ(right.cx, 79 * 8);
    EXPECT_EQ(right.dx, 24 * 8);
    EXPECT_EQ(pressInfo(m, 2).bx, 0);

    // Each query starts that button's count anew.
    EXPECT_EQ(pressInfo(m, 0).bx, 0);
    m.mouse().press(1);
    EXPECT_EQ(pressInfo(m, 0).bx, 0);
    EXPECT_EQ(pressInfo(m, 1).bx, 1);
}

TEST_F(MouseDriver, TellsTheHostOnceAtTheFirstQuery) {
    CountingHost host;
    m.mouse().setHost(&host);
    m.mouse().press(0);
    EXPECT_EQ(host.queries, 0);
    pressInfo(m, 0);
    pressInfo(m, 1);
    EXPECT_EQ(host.queries, 1);
}

TEST_F(MouseDriver, CountStopsAtItsLargestValue) {
    for (int i = 0; i < 0x10005; ++i) m.mouse().press(0);
    EXPECT_EQ(pressInfo(m, 0).bx, 0xFFFF);
}

}  // namespace
