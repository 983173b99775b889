/*
 * Exercises the emulated PC through the shared MachineTest fixture. It covers interrupt vectors
 * kept as words in low memory, native handlers reached through those vectors, one-megabyte address
 * wraparound, and ports that read all ones until claimed, with every read counted.
 */
#include <gtest/gtest.h>

#include "pc/machine.h"
#include "support/machine.h"

namespace {

using Machine = support::MachineTest;

TEST_F(Machine, VectorsLiveInTheMemoryImage) {
    // Vector 24h sits at 24h × 4 = 90h: the first FarPtr word at 90h, the second at 92h.
    m.setVector(0x24, pc::FarPtr{0x1234, 0xABCD});
    EXPECT_EQ(m.memory().read16(0, 0x90), 0x1234);
    EXPECT_EQ(m.memory().read16(0, 0x92), 0xABCD);
    m.memory().write16(0, 0x90, 0x5678);
    EXPECT_EQ(m.vector(0x24), (pc::FarPtr{0x5678, 0xABCD}));
}

TEST_F(Machine, InterruptRunsTheHandlerTheVectorPointsAt) {
    int first = 0, second = 0;
    pc::FarPtr a = m.installNative([&](pc::Regs&) { ++first; });
    pc::FarPtr b = m.installNative([&](pc::Regs& r) { ++second; r.setAl(7); });
    EXPECT_NE(a, b);
    m.setVector(0x60, b);
    pc::Regs r;
    m.interrupt(0x60, r);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(r.al(), 7);
    // A vector into nowhere behaves as a bare IRET.
    m.setVector(0x60, pc::FarPtr{0x0000, 0x1234});
    m.interrupt(0x60, r);
    EXPECT_EQ(second, 1);
}

TEST_F(Machine, MemoryWrapsAtOneMegabyte) {
    // FFFF:0010 is linear 100000h, which wraps to 0000:0000.
    m.memory().write8(0xFFFF, 0x0010, 0x42);
    EXPECT_EQ(m.memory().read8(0, 0), 0x42);
}

TEST_F(Machine, UnclaimedPortsReadAllOnesAndAreCounted) {
    EXPECT_EQ(m.in8(0x2E8), 0xFF);
    int n = 0;
    m.attachPort(0x2E8, [&](uint16_t) { return uint8_t(++n & 1); });
    EXPECT_EQ(m.in8(0x2E8), 1);
    EXPECT_EQ(m.in8(0x2E8), 0);
    // Three reads, counting the one made before the port was claimed.
    EXPECT_EQ(m.portReads(0x2E8), 3u);
}

}  // namespace
