#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pc/bios.h"
#include "pc/machine.h"
#include "support/machine.h"

namespace {

using pc::bda::kSegment;

// A keyboard host that records its idle calls and can type when asked.
struct ScriptedHost : pc::KeyboardHost {
    std::vector<uint64_t> idleCalls;
    std::function<void(uint64_t call)> onIdle;
    void idle(uint64_t emptyPolls) override {
        idleCalls.push_back(emptyPolls);
        if (onIdle) onIdle(idleCalls.size());
    }
};

std::optional<uint16_t> int16Check(pc::Machine& m, uint8_t function = 0x01) {
    pc::Regs r;
    r.ax = uint16_t(function << 8);
    m.interrupt(0x16, r);
    if (r.zero) return std::nullopt;
    return r.ax;
}

uint16_t int16Read(pc::Machine& m, uint8_t function = 0x00) {
    pc::Regs r;
    r.ax = uint16_t(function << 8);
    m.interrupt(0x16, r);
    return r.ax;
}

using KeyboardBios = support::MachineTest;

TEST_F(KeyboardBios, KeysComeOutInOrderAndCheckLeavesThemInTheBuffer) {
    pc::KeyboardBios& kb = m.keyboard();
    EXPECT_FALSE(int16Check(m));
    ASSERT_TRUE(kb.push('a', 0x1E));
    ASSERT_TRUE(kb.push(0x00, 0x14));  // Alt+T
    EXPECT_EQ(kb.buffered(), 2);
    EXPECT_EQ(int16Check(m), 0x1E61);
    EXPECT_EQ(int16Check(m), 0x1E61);
    EXPECT_EQ(m.memory().read16(kSegment, 0x1E), 0x1E61);  // where a PC keeps it
    EXPECT_EQ(int16Read(m), 0x1E61);
    EXPECT_EQ(int16Read(m), 0x1400);
    EXPECT_EQ(kb.buffered(), 0);
    EXPECT_FALSE(int16Check(m));
}

TEST_F(KeyboardBios, BufferHoldsFifteenKeysAndWrapsAround) {
    pc::KeyboardBios& kb = m.keyboard();
    // Move head and tail near the end so that the keys wrap past 3Dh.
    for (int i = 0; i < 13; ++i) {
        ASSERT_TRUE(kb.push(uint8_t('A' + i), 0x10));
        ASSERT_EQ(int16Read(m), 0x1000 | ('A' + i));
    }
    EXPECT_EQ(m.memory().read16(kSegment, 0x1A), 0x1E + 26);
    for (int i = 0; i < 15; ++i) ASSERT_TRUE(kb.push(uint8_t('a' + i), 0x20)) << i;
    EXPECT_FALSE(kb.push('z', 0x2C));  // full: one slot is always kept free
    EXPECT_EQ(kb.buffered(), 15);
    EXPECT_LT(m.memory().read16(kSegment, 0x1C), m.memory().read16(kSegment, 0x1A));
    for (int i = 0; i < 15; ++i) ASSERT_EQ(int16Read(m), 0x2000 | ('a' + i)) << i;
    EXPECT_FALSE(int16Check(m));
}

TEST_F(KeyboardBios, OldFunctionsReportEnhancedKeysAsAPcDoes) {
    struct Case {
        uint16_t stored;
        int plain;     // what 00h/01h report, -1 when they skip the key
        int enhanced;  // what 10h/11h report
    };
    const Case cases[] = {
        {0x8500, -1, 0x8500},      // F11
        {0x8600, -1, 0x8600},      // F12
        {0x8D00, -1, 0x8D00},      // Ctrl+Up
        {0x48E0, 0x4800, 0x48E0},  // grey Up
        {0x53E0, 0x5300, 0x53E0},  // grey Del
        {0xE00D, 0x1C0D, 0xE00D},  // keypad Enter
        {0xE02F, 0x352F, 0xE02F},  // keypad /
        {0x1AF0, -1, 0x1A00},      // a chord only the enhanced functions know
        {0x00E0, 0x00E0, 0x00E0},  // Alt+224 typed on the keypad
        {0x8400, 0x8400, 0x8400},  // Ctrl+PgUp, the last plain code
        {0x4800, 0x4800, 0x4800},  // keypad Up
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        support::InstalledMachine fresh;
        ASSERT_TRUE(fresh.m.keyboard().push(uint8_t(c.stored), uint8_t(c.stored >> 8)));
        ASSERT_TRUE(fresh.m.keyboard().push('q', 0x10));
        if (c.plain < 0) {
            // Skipped by 01h as well as 00h: the next key is reported.
            EXPECT_EQ(int16Check(fresh.m), 0x1071);
            EXPECT_EQ(fresh.m.keyboard().buffered(), 1);
        } else {
            EXPECT_EQ(int16Check(fresh.m), uint16_t(c.plain));
            EXPECT_EQ(int16Read(fresh.m), uint16_t(c.plain));
        }
        EXPECT_EQ(int16Read(fresh.m), 0x1071);

        support::InstalledMachine enhanced;
        enhanced.m.keyboard().push(uint8_t(c.stored), uint8_t(c.stored >> 8));
        EXPECT_EQ(int16Check(enhanced.m, 0x11), uint16_t(c.enhanced));
        EXPECT_EQ(int16Read(enhanced.m, 0x10), uint16_t(c.enhanced));
    }
}

TEST_F(KeyboardBios, EmptyPollsCallTheHostWithARunningCount) {
    ScriptedHost host;
    m.keyboard().setHost(&host);
    EXPECT_FALSE(m.keyboard().check());
    EXPECT_FALSE(m.keyboard().check());
    m.keyboard().push('x', 0x2D);
    EXPECT_EQ(m.keyboard().check(), 0x2D78);  // a waiting key asks nothing of the host
    m.keyboard().read();
    EXPECT_FALSE(m.keyboard().check());
    EXPECT_EQ(host.idleCalls, (std::vector<uint64_t>{1, 2, 1}));
}

TEST_F(KeyboardBios, ReadWaitsThroughTheHostUntilAKeyArrives) {
    ScriptedHost host;
    host.onIdle = [&](uint64_t call) {
        if (call == 3) m.keyboard().push(0x0D, 0x1C);
    };
    m.keyboard().setHost(&host);
    EXPECT_EQ(int16Read(m), 0x1C0D);
    EXPECT_EQ(host.idleCalls.size(), 3u);
    EXPECT_EQ(m.keyboard().buffered(), 0);
}

TEST_F(KeyboardBios, ReadWithNothingToWaitForFailsInsteadOfHanging) {
    EXPECT_THROW(m.keyboard().read(), std::logic_error);
    m.keyboard().push(0x00, 0x86);  // only F12, which function 00h skips
    EXPECT_THROW(m.keyboard().read(), std::logic_error);
}

TEST_F(KeyboardBios, PointersSetOutsideTheBufferEmptyIt) {
    m.keyboard().push('a', 0x1E);
    m.memory().write16(kSegment, 0x1A, 0x1234);
    EXPECT_EQ(m.keyboard().buffered(), 0);
    EXPECT_FALSE(int16Check(m));
    m.memory().write16(kSegment, 0x1C, 0x1F);  // odd
    EXPECT_TRUE(m.keyboard().push('b', 0x30));
    EXPECT_EQ(int16Read(m), 0x3062);
}

// The wait points: a poll or a read that finds the buffer empty shows the
// screen first, then asks the keyboard's host for input; a waiting key does
// neither.
TEST_F(KeyboardBios, AnEmptyBufferPresentsTheDisplayBeforeAskingForInput) {
    std::vector<std::string> log;
    struct Display : pc::DisplayHost {
        std::vector<std::string>* log;
        void present() override { log->push_back("present"); }
    } display;
    display.log = &log;
    ScriptedHost host;
    host.onIdle = [&](uint64_t call) {
        log.push_back("idle");
        if (call == 3) m.keyboard().push(0x0D, 0x1C);
    };
    m.video().setHost(&display);
    m.keyboard().setHost(&host);

    EXPECT_FALSE(int16Check(m));
    EXPECT_EQ(log, (std::vector<std::string>{"present", "idle"}));
    log.clear();
    EXPECT_EQ(int16Read(m), 0x1C0D);   // two more passes, the second one typed
    EXPECT_EQ(log, (std::vector<std::string>{"present", "idle", "present", "idle"}));
    log.clear();
    m.keyboard().push('x', 0x2D);
    EXPECT_EQ(int16Check(m, 0x11), 0x2D78);
    EXPECT_EQ(int16Read(m, 0x10), 0x2D78);
    EXPECT_TRUE(log.empty());

    // Keys pushed beforehand and no keyboard host: the screen is still shown
    // where the program waits.
    m.keyboard().setHost(nullptr);
    EXPECT_FALSE(m.keyboard().check());
    EXPECT_EQ(log, (std::vector<std::string>{"present"}));
    m.video().setHost(nullptr);
    EXPECT_FALSE(m.keyboard().check());
    EXPECT_EQ(log.size(), 1u);
}

}  // namespace
