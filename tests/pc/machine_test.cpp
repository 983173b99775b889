#include <gtest/gtest.h>

#include "pc/cp437.h"
#include "pc/machine.h"

namespace {

TEST(Machine, VectorsLiveInTheMemoryImage) {
    pc::Machine m;
    m.setVector(0x24, pc::FarPtr{0x1234, 0xABCD});
    EXPECT_EQ(m.memory().read16(0, 0x90), 0x1234);
    EXPECT_EQ(m.memory().read16(0, 0x92), 0xABCD);
    m.memory().write16(0, 0x90, 0x5678);
    EXPECT_EQ(m.vector(0x24), (pc::FarPtr{0x5678, 0xABCD}));
}

TEST(Machine, InterruptRunsTheHandlerTheVectorPointsAt) {
    pc::Machine m;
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

TEST(Machine, MemoryWrapsAtOneMegabyte) {
    pc::Machine m;
    m.memory().write8(0xFFFF, 0x0010, 0x42);
    EXPECT_EQ(m.memory().read8(0, 0), 0x42);
}

TEST(Machine, UnclaimedPortsReadAllOnesAndAreCounted) {
    pc::Machine m;
    EXPECT_EQ(m.in8(0x2E8), 0xFF);
    int n = 0;
    m.attachPort(0x2E8, [&](uint16_t) { return uint8_t(++n & 1); });
    EXPECT_EQ(m.in8(0x2E8), 1);
    EXPECT_EQ(m.in8(0x2E8), 0);
    EXPECT_EQ(m.portReads(0x2E8), 3u);
}

TEST(Cp437, GlyphsAreOneCharacterEachAndRoundTrip) {
    for (int b = 1; b < 256; ++b) {
        if (b == 0x20) continue;
        std::string_view g = pc::cp437Glyph(uint8_t(b));
        ASSERT_FALSE(g.empty());
        uint32_t cp = uint8_t(g[0]);
        if (cp >= 0xE0) cp = ((cp & 0x0F) << 12) | ((uint8_t(g[1]) & 0x3F) << 6) | (uint8_t(g[2]) & 0x3F);
        else if (cp >= 0xC0) cp = ((cp & 0x1F) << 6) | (uint8_t(g[1]) & 0x3F);
        EXPECT_EQ(pc::cp437FromCodePoint(cp), b) << "byte " << b;
    }
    EXPECT_EQ(pc::cp437Glyph(0x1B), "\xE2\x86\x90");  // an arrow, never ESC
    EXPECT_EQ(pc::cp437Glyph(0x00), " ");
    EXPECT_EQ(pc::cp437FromCodePoint(0x4E00), -1);
}

}  // namespace
