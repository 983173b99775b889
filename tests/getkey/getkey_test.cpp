#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "getkey/getkey.h"
#include "pc/bios.h"
#include "pc/machine.h"
#include "support/machine.h"

namespace {

// A keyboard that types from its idle hook: `onIdle` gets the number of the call.
struct TypingHost : pc::KeyboardHost {
    int calls = 0;
    std::function<void(int call)> onIdle;
    void idle(uint64_t) override {
        ++calls;
        if (onIdle) onIdle(calls);
    }
};

class KeyboardTest : public support::MachineTest {
protected:
    KeyboardTest() { m.keyboard().setHost(&host); }
    TypingHost host;
};

TEST_F(KeyboardTest, KeyPollOnAnEmptyBufferGivesZerosAtOnce) {
    int16_t ascii = 99, scan = 99;
    pcr::KeyPoll(ascii, scan);
    EXPECT_EQ(ascii, 0);
    EXPECT_EQ(scan, 0);
    EXPECT_EQ(host.calls, 1);  // one look, no waiting
}

TEST_F(KeyboardTest, KeyPollTakesOneKeyAsUnsignedBytes) {
    struct Case {
        uint8_t ascii, scan;
        int16_t wantAscii, wantScan;
    };
    const Case cases[] = {
        {'a', 0x1E, 97, 30},
        {0x00, 0x14, 0, 20},    // Alt+T
        {0xE0, 0x48, 0, 0x48},  // grey Up, reported with the plain code
        {0xE1, 0x00, 225, 0},   // a byte typed on the keypad with Alt
        {0x0D, 0xE0, 13, 28},   // keypad Enter
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(m.keyboard().push(c.ascii, c.scan));
        ASSERT_TRUE(m.keyboard().push('z', 0x2C));
        int16_t ascii = -1, scan = -1;
        pcr::KeyPoll(ascii, scan);
        EXPECT_EQ(ascii, c.wantAscii);
        EXPECT_EQ(scan, c.wantScan);
        EXPECT_EQ(m.keyboard().buffered(), 1);
        pcr::KeyPoll(ascii, scan);
        EXPECT_EQ(ascii, 'z');
    }
}

TEST_F(KeyboardTest, KeyPollPassesOverKeysTheOldFunctionsCannotReport) {
    m.keyboard().push(0x00, 0x85);  // F11
    m.keyboard().push(0x00, 0x86);  // F12
    int16_t ascii = -1, scan = -1;
    pcr::KeyPoll(ascii, scan);
    EXPECT_EQ(ascii, 0);
    EXPECT_EQ(scan, 0);
    EXPECT_EQ(m.keyboard().buffered(), 0);
}

TEST_F(KeyboardTest, GetKeySkipsTheZeroKeystrokeAndWaitsThroughTheHost) {
    m.keyboard().push(0x00, 0x00);
    host.onIdle = [&](int call) {
        if (call == 4) m.keyboard().push('x', 0x2D);
    };
    m.mouse().press(0);  // not asked for: ignored, and left for a later query
    int16_t useMouse = 0, ascii = -1, scan = -1, left = -1, right = -1;
    pcr::GetKey(useMouse, ascii, scan, left, right);
    EXPECT_EQ(ascii, 'x');
    EXPECT_EQ(scan, 0x2D);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 0);
    EXPECT_EQ(host.calls, 4);
    EXPECT_EQ(m.keyboard().buffered(), 0);
    EXPECT_EQ(m.mouse().pressInfo(0).count, 1);
}

TEST_F(KeyboardTest, GetKeyWithMouseReturnsOnAPressAlone) {
    m.mouse().press(1);
    m.mouse().press(1);
    int16_t useMouse = 1, ascii = -1, scan = -1, left = -1, right = -1;
    pcr::GetKey(useMouse, ascii, scan, left, right);
    EXPECT_EQ(ascii, 0);
    EXPECT_EQ(scan, 0);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 2);

    // A press that arrives while waiting ends the wait too.
    host.onIdle = [&](int call) {
        if (call == 3) m.mouse().press(0);
    };
    pcr::GetKey(useMouse, ascii, scan, left, right);
    EXPECT_EQ(left, 1);
    EXPECT_EQ(right, 0);
    EXPECT_EQ(host.calls, 3);
}

TEST_F(KeyboardTest, GetKeyHandsBackAKeyAndPressesFoundTogether) {
    m.keyboard().push(0x1B, 0x01);
    m.mouse().press(0);
    int16_t useMouse = 1, ascii = 0, scan = 0, left = 0, right = 0;
    pcr::GetKey(useMouse, ascii, scan, left, right);
    EXPECT_EQ(ascii, 27);
    EXPECT_EQ(scan, 1);
    EXPECT_EQ(left, 1);
    EXPECT_EQ(right, 0);
}

TEST_F(KeyboardTest, MousePressesAsksBothButtonsAndRestartsTheirCounts) {
    for (int i = 0; i < 3; ++i) m.mouse().press(0);
    m.mouse().press(1);
    int16_t left = -1, right = -1;
    pcr::MousePresses(left, right);
    EXPECT_EQ(left, 3);
    EXPECT_EQ(right, 1);
    pcr::MousePresses(left, right);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 0);
}

TEST_F(KeyboardTest, MousePressesWithoutADriverCountsNothing) {
    m.mouse().press(0);
    m.mouse().press(1);
    // Interrupt 33h leads to a bare IRET, which would hand back the button number as a count.
    m.setVector(0x33, m.vector(0x60));
    int16_t left = -1, right = -1;
    pcr::MousePresses(left, right);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 0);
    m.setVector(0x33, pc::FarPtr{0, 0});
    pcr::MousePresses(left, right);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 0);
}

// With no keyboard host nothing can ever arrive: a wait on an empty buffer
// says what was forgotten instead of spinning, while keys pushed beforehand
// and plain polls go on as always.
using KeyboardWithoutHost = support::MachineTest;

TEST_F(KeyboardWithoutHost, GetKeyTakesWhatWaitsThenThrowsInsteadOfSpinning) {
    int16_t ascii = 99, scan = 99, left = -1, right = -1;
    pcr::KeyPoll(ascii, scan);  // a poll may find nothing
    EXPECT_EQ(ascii, 0);
    EXPECT_EQ(scan, 0);

    m.keyboard().push('q', 0x10);
    m.mouse().press(0);
    int16_t keyboardOnly = 0, withMouse = 1;
    pcr::GetKey(keyboardOnly, ascii, scan, left, right);
    EXPECT_EQ(ascii, 'q');
    pcr::GetKey(withMouse, ascii, scan, left, right);
    EXPECT_EQ(left, 1);

    m.keyboard().push(0x00, 0x00);  // a keystroke GetKey passes over
    try {
        pcr::GetKey(withMouse, ascii, scan, left, right);
        FAIL() << "GetKey returned";
    } catch (const std::logic_error& e) {
        EXPECT_NE(std::string(e.what()).find("no keyboard host"), std::string::npos) << e.what();
    }
}

}  // namespace
