/*
 * Tests a ConsoleDevice installed as DOS standard handle 1, so that writes to the handle come out
 * as text on the colour screen. Bytes go in through Dos::write, and the test reads cells back from
 * page 0 at 80 columns and the cursor through getCursor. It also checks that device information
 * for the handle marks it as a device and as console output.
 */
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>

#include "pc/bios.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "support/machine.h"

namespace {

class ConsoleTest : public support::MachineTest {
protected:
    // Runs before every test, replacing handle 1 with a console bound to this machine.
    void SetUp() override { m.dos().setStandardHandle(1, std::make_unique<pc::ConsoleDevice>(m)); }

    pc::DosOutcome write(const std::string& bytes) {
        return m.dos().write(1, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    }
    uint16_t cell(int row, int col) {
        return m.memory().read16(pc::kColourVideoSegment, uint16_t((row * 80 + col) * 2));
    }
};

// Text goes to the cursor in the attribute the cells already have; CR LF
// starts the next row.
TEST_F(ConsoleTest, WritesAtTheCursorKeepingAttributes) {
    m.video().setCursor(0, 2, 0);
    // Only row 2, column 1 gets attribute 4Eh. The 'i' landing there keeps it, while the other
    // cells keep the power-on 07h.
    m.memory().write8(pc::kColourVideoSegment, uint16_t((2 * 80 + 1) * 2 + 1), 0x4E);
    const pc::DosOutcome r = write("Hi\r\nyo");
    EXPECT_FALSE(r.failed());
    // The count includes the CR and LF, six bytes in all.
    EXPECT_EQ(r.value, 6u);
    EXPECT_EQ(cell(2, 0), 0x0748);
    EXPECT_EQ(cell(2, 1), 0x4E69);
    EXPECT_EQ(cell(2, 2), 0x0720);
    EXPECT_EQ(cell(3, 0), 0x0779);
    EXPECT_EQ(cell(3, 1), 0x076F);
    pc::VideoBios::CursorInfo c = m.video().getCursor(0);
    EXPECT_EQ(c.row, 3);
    EXPECT_EQ(c.col, 2);
}

// A line feed on the bottom row scrolls the page up by one row.
TEST_F(ConsoleTest, LineFeedOnTheBottomRowScrolls) {
    m.video().setCursor(0, 0, 0);
    ASSERT_FALSE(write("top").failed());
    m.video().setCursor(0, 24, 0);
    // From the bottom row, CR LF scrolls the page: "end" moves to row 23 ('e' is 65h, so 0765h),
    // "top" leaves row 0 and the cursor stays on row 24.
    ASSERT_FALSE(write("end\r\n").failed());
    EXPECT_EQ(cell(0, 0), 0x0720) << "the top row scrolled off";
    EXPECT_EQ(cell(23, 0), 0x0765);
    EXPECT_EQ(cell(24, 0), 0x0720);
    pc::VideoBios::CursorInfo c = m.video().getCursor(0);
    EXPECT_EQ(c.row, 24);
    EXPECT_EQ(c.col, 0);
}

TEST_F(ConsoleTest, IsTheConsoleDevice) {
    const pc::DosOutcome r = m.dos().deviceInfo(1);
    EXPECT_FALSE(r.failed());
    // Both bits must be set in the returned information word.
    EXPECT_EQ(r.value & (pc::devinfo::kIsDevice | pc::devinfo::kConsoleOut),
              pc::devinfo::kIsDevice | pc::devinfo::kConsoleOut);
}

}  // namespace
