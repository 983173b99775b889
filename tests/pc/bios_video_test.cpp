/*
 * Tests the emulated video BIOS through INT 10h calls and direct calls on the machine's video
 * object, checking the results in the BIOS data area at kSegment and in text memory at B800h or
 * B000h. Small helpers read cells of the active page by row and column and build INT 10h register
 * sets. The tests cover the power-on state, text mode geometry and page rounding, the active-page
 * view a display is given, the status port, the cursor state, window scrolling and teletype
 * output. Each table case runs on a fresh installed machine, so one case's mode or data area
 * cannot carry over into the next.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "pc/bios.h"
#include "pc/machine.h"
#include "support/machine.h"

namespace {

using pc::bda::kSegment;

// Each cell is two bytes, the character in the low byte and the attribute in the high byte. The
// offset is the active page start plus 2*(row*columns+col), so row 1, column 2 at 80 columns is
// the page start plus 164.
uint16_t cell(pc::Machine& m, int row, int col) {
    int cols = m.video().columns();
    return m.memory().read16(m.video().segment(), uint16_t(m.video().activePageOffset() + 2 * (row * cols + col)));
}

// Keeps only the character byte of each of count cells starting at column from, dropping the
// attributes.
std::string rowText(pc::Machine& m, int row, int from, int count) {
    std::string s;
    for (int c = from; c < from + count; ++c) s += char(cell(m, row, c) & 0xFF);
    return s;
}

// AH, the high byte of ax, selects the function. The returned Regs hold what the handler wrote
// back.
pc::Regs call10(pc::Machine& m, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    pc::Regs r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    m.interrupt(0x10, r);
    return r;
}

using VideoBios = support::MachineTest;

TEST_F(VideoBios, PowerOnIsAnEightyByTwentyFiveColourScreen) {
    const pc::Memory& mem = m.memory();
    // Checks the data area: 49h is the mode, 4Ah the columns, 4Ch the page length (4000 bytes
    // rounded to 4096), 4Eh the page start, 50h the page 0 cursor, 60h the cursor shape, 62h the
    // active page, 63h the CRTC port and 84h the rows minus one.
    EXPECT_EQ(mem.read8(kSegment, 0x49), 3);
    EXPECT_EQ(mem.read16(kSegment, 0x4A), 80);
    EXPECT_EQ(mem.read16(kSegment, 0x4C), 4096);
    EXPECT_EQ(mem.read16(kSegment, 0x4E), 0);
    EXPECT_EQ(mem.read16(kSegment, 0x50), 0);
    EXPECT_EQ(mem.read16(kSegment, 0x60), 0x0607);
    EXPECT_EQ(mem.read8(kSegment, 0x62), 0);
    EXPECT_EQ(mem.read16(kSegment, 0x63), 0x3D4);
    EXPECT_EQ(mem.read8(kSegment, 0x84), 24);
    // Every word of the 32 KiB colour memory holds 0720h, a blank with attribute 07h.
    for (uint32_t off = 0; off < 0x8000; off += 2) ASSERT_EQ(mem.read16(0xB800, uint16_t(off)), 0x0720) << off;

    // Function 0Fh returns the mode in AL, the columns in AH and the active page in BH.
    pc::Regs r = call10(m, 0x0F00);
    EXPECT_EQ(r.al(), 3);
    EXPECT_EQ(r.ah(), 80);
    EXPECT_EQ(r.bx >> 8, 0);
}

TEST_F(VideoBios, TextModeGeometryIsClampedAndPagesRoundToWholeBlocks) {
    struct Case {
        int cols, rows;
        bool mono;
        int wantCols, wantRows, wantPage;
    };
    // The expected page lengths are columns*rows*2 rounded up to a multiple of 256. For example,
    // 132x43 is 11352 bytes, which becomes 11520 (2D00h); 300 columns clamp to 255, giving 5100
    // and then 5120; 0x0 clamps to 1x1, giving 256.
    const Case cases[] = {
        {132, 43, false, 132, 43, 0x2D00},  // 11352 bytes rounded up
        {80, 50, false, 80, 50, 8192},
        {300, 10, false, 255, 10, 5120},    // 5100 -> 5120
        {255, 100, false, 255, 64, 32768},  // rows limited by 32 KiB
        {0, 0, false, 1, 1, 256},
        {80, 25, true, 80, 25, 4096},
        {80, 43, true, 80, 25, 4096},       // 4 KiB of monochrome memory
    };
    for (const Case& c : cases) {
        support::InstalledMachine fresh;
        // Besides the geometry, setTextMode also sets the mode byte, the CRTC port, the segment
        // and the status port, which are all checked below.
        fresh.m.video().setTextMode(c.cols, c.rows, c.mono);
        SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows) + (c.mono ? " mono" : ""));
        EXPECT_EQ(fresh.m.video().columns(), c.wantCols);
        EXPECT_EQ(fresh.m.video().rows(), c.wantRows);
        EXPECT_EQ(fresh.m.video().pageLength(), uint32_t(c.wantPage));
        EXPECT_EQ(fresh.m.memory().read8(kSegment, 0x49), c.mono ? 7 : 3);
        EXPECT_EQ(fresh.m.memory().read16(kSegment, 0x63), c.mono ? 0x3B4 : 0x3D4);
        EXPECT_EQ(fresh.m.video().monochrome(), c.mono);
        EXPECT_EQ(fresh.m.video().segment(), c.mono ? 0xB000 : 0xB800);
        EXPECT_EQ(fresh.m.video().statusPort(), c.mono ? 0x3BA : 0x3DA);
    }
}

// What a display is shown: the active page's geometry, cells and cursor, and
// the adapter, for modes set through the BIOS and data areas a program changed.
TEST_F(VideoBios, ActivePageViewFollowsTheDataArea) {
    struct Case {
        const char* what;
        std::function<void(pc::Machine&)> set;
        int columns, rows;
        uint32_t cells;   // linear address of the first cell
        int cursorRow, cursorColumn;
        bool cursorVisible, mono;
    };
    const Case cases[] = {
        {"power-on", [](pc::Machine&) {}, 80, 25, 0xB8000, 0, 0, true, false},
        {"100 x 30, cursor moved",
         [](pc::Machine& machine) {
             machine.video().setTextMode(100, 30);
             machine.video().setCursor(0, 29, 99);
         },
         100, 30, 0xB8000, 29, 99, true, false},
        {"monochrome, cursor hidden",
         [](pc::Machine& machine) {
             machine.video().setTextMode(80, 25, true);
             machine.video().setCursor(0, 4, 6);
             machine.video().setCursorShape(0x26, 0x07);
         },
         80, 25, 0xB0000, 4, 6, false, true},
        {"page 2 active: its start and its cursor",
         [](pc::Machine& machine) {
             machine.video().setCursor(0, 1, 1);
             machine.video().setCursor(2, 7, 8);
             // Page 2 is made active by writing the data area directly. Its start of 2000h puts
             // the cells at B8000h + 2000h = BA000h, and the cursor comes from page 2's own slot.
             machine.memory().write8(kSegment, 0x62, 2);
             machine.memory().write16(kSegment, 0x4E, 0x2000);
         },
         80, 25, 0xBA000, 7, 8, true, false},
        {"page number past 7 wraps onto the eight cursors",
         [](pc::Machine& machine) {
             machine.video().setCursor(1, 3, 9);
             // Page 9 wraps to cursor slot 1 (9 mod 8), so page 1's cursor 3,9 is shown. The page
             // start is still 0, so the cells stay at B8000h.
             machine.memory().write8(kSegment, 0x62, 9);
         },
         80, 25, 0xB8000, 3, 9, true, false},
        {"0 columns in the data area read as 80",
         [](pc::Machine& machine) { machine.memory().write16(kSegment, 0x4A, 0); }, 80, 25, 0xB8000, 0, 0, true, false},
        {"rows cut where the colour memory ends",
         [](pc::Machine& machine) {
             // 255 columns starting at 4000h leave 16384 bytes of the 32 KiB. At 510 bytes per row
             // that fits 32 whole rows, and the cells sit at BC000h.
             machine.video().setTextMode(255, 64);
             machine.memory().write16(kSegment, 0x4E, 0x4000);
         },
         255, 32, 0xBC000, 0, 0, true, false},
        {"rows cut where the monochrome memory ends",
         [](pc::Machine& machine) {
             machine.video().setTextMode(80, 25, true);
             // The data area now claims 43 rows, but 4096 bytes of monochrome memory hold 25 rows
             // of 160 bytes, so 25 is reported.
             machine.memory().write8(kSegment, 0x84, 42);
         },
         80, 25, 0xB0000, 0, 0, true, true},
        {"a page that starts past the memory has no rows",
         [](pc::Machine& machine) { machine.memory().write16(kSegment, 0x4E, 0x8000); }, 80, 0, 0xC0000, 0, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        support::InstalledMachine fresh;
        c.set(fresh.m);
        // The view is taken after set has run, so data area bytes written directly above show up
        // in it.
        const pc::VideoBios::PageView view = fresh.m.video().activePage();
        EXPECT_EQ(view.columns, c.columns);
        EXPECT_EQ(view.rows, c.rows);
        // cells points into the machine's memory array, so it is compared with data() plus the
        // linear address.
        EXPECT_EQ(view.cells, fresh.m.memory().data() + c.cells);
        EXPECT_EQ(view.cursorRow, c.cursorRow);
        EXPECT_EQ(view.cursorColumn, c.cursorColumn);
        EXPECT_EQ(view.cursorVisible, c.cursorVisible);
        EXPECT_EQ(view.monochrome, c.mono);
    }
}

TEST_F(VideoBios, MonochromeModeClearsItsOwnMemory) {
    // The last word of the 4 KiB monochrome memory is marked first, so the mode change can be seen
    // blanking it.
    m.memory().write16(0xB000, 0x0FFE, 0x1234);
    m.video().setTextMode(80, 25, true);
    EXPECT_EQ(m.memory().read16(0xB000, 0x0FFE), 0x0720);
    EXPECT_EQ(m.video().videoMemorySize(), 0x1000u);
}

TEST_F(VideoBios, StatusPortRetraceBitAlternates) {
    for (uint16_t port : {uint16_t(0x3DA), uint16_t(0x3BA)}) {
        uint8_t first = m.in8(port) & 1;
        // Each read flips bit 0. Starting from whatever the first read gave, reads 2, 4 and 6 give
        // its opposite and reads 3 and 5 repeat it.
        for (int i = 0; i < 5; ++i) EXPECT_EQ(m.in8(port) & 1, ((i & 1) == 0) ? !first : first);
        // One first read plus five in the loop, counted per port.
        EXPECT_EQ(m.portReads(port), 6u);
    }
}

TEST_F(VideoBios, CursorShapeAndPositionLiveInTheDataArea) {
    // Function 01h takes the shape from CX. A start line of 26h has bit 5 set, which the
    // active-page view reports as a hidden cursor.
    call10(m, 0x0100, 0, 0x2607);           // hide: start line with bit 5
    // Function 02h takes the page in BH, the row in DH and the column in DL. Each page has its own
    // word (page 0 at 50h, page 1 at 52h), so the later page 0 call leaves page 1 alone.
    call10(m, 0x0200, 0x0100, 0, 0x0A05);   // page 1, row 10, column 5
    call10(m, 0x0200, 0x0000, 0, 0x0203);   // page 0, row 2, column 3
    EXPECT_EQ(m.memory().read16(kSegment, 0x60), 0x2607);
    EXPECT_EQ(m.memory().read16(kSegment, 0x52), 0x0A05);
    EXPECT_EQ(m.memory().read16(kSegment, 0x50), 0x0203);
    // Function 03h for page 1 returns its position in DX and the shared shape in CX.
    pc::Regs r = call10(m, 0x0300, 0x0100);
    EXPECT_EQ(r.dx, 0x0A05);
    EXPECT_EQ(r.cx, 0x2607);
}

class ScrollTest : public support::MachineTest {
protected:
    void SetUp() override {
        // Row r holds the letter 'a' + r in every cell, attribute 07h.
        for (int row = 0; row < 25; ++row)
            for (int col = 0; col < 80; ++col)
                m.memory().write16(0xB800, uint16_t(2 * (row * 80 + col)), uint16_t(0x0700 | ('a' + row)));
    }
};

TEST_F(ScrollTest, ScrollsOnlyTheWindowAndFillsWithTheAttribute) {
    // Function 06h takes the line count in AL, the fill attribute in BH, the top-left corner in
    // CH, CL and the bottom-right corner in DH, DL. Rows 2 to 4, columns 2 to 5 move up one line,
    // and the freed bottom line is blanked in 1Eh, while cells outside the window keep their
    // letters.
    call10(m, 0x0601, 0x1E00, 0x0202, 0x0405);  // one line, rows 2-4, columns 2-5, attr 1Eh
    EXPECT_EQ(rowText(m, 2, 0, 8), "ccddddcc");
    EXPECT_EQ(rowText(m, 3, 0, 8), "ddeeeedd");
    EXPECT_EQ(rowText(m, 4, 0, 8), "ee    ee");
    EXPECT_EQ(cell(m, 4, 2), 0x1E20);
    EXPECT_EQ(cell(m, 4, 6), 0x0765);
    EXPECT_EQ(rowText(m, 5, 0, 8), "ffffffff");
}

TEST_F(ScrollTest, ZeroLinesOrTooManyClearTheWindowAndBoundsAreClipped) {
    // Offset 4000 is the first byte past 25 rows of 80 cells. It is marked so the test can show
    // that clipping stops at row 24.
    m.memory().write16(0xB800, 4000, 0x1234);
    // AL = 0 clears the window, and DX = FFFFh puts the bottom-right corner past the screen, which
    // is clipped to row 24, column 79.
    call10(m, 0x0600, 0x0700, 0x0000, 0xFFFF);  // whole screen, bounds beyond it
    for (int row = 0; row < 25; ++row) ASSERT_EQ(rowText(m, row, 0, 80), std::string(80, ' '));
    EXPECT_EQ(m.memory().read16(0xB800, 4000), 0x1234);  // past the last row: untouched

    // Refills the letters before the second case.
    SetUp();
    // Nine lines exceed the 2-row window, so, as with 0, rows 0 to 1, columns 0 to 3 are blanked
    // with attribute 70h.
    call10(m, 0x0609, 0x7000, 0x0000, 0x0103);  // 9 lines of a 2-line window
    EXPECT_EQ(rowText(m, 0, 0, 6), "    aa");
    EXPECT_EQ(rowText(m, 1, 0, 6), "    bb");
    EXPECT_EQ(cell(m, 1, 3), 0x7020);
}

TEST_F(VideoBios, TeletypeHandlesControlsWrapsAndScrolls) {
    m.video().setTextMode(10, 3);
    // Only the attribute byte of cell 0 is set. Teletype writes just the character, so 'a' shows
    // as 1F61h.
    m.memory().write8(0xB800, 1, 0x1F);  // attribute of the first cell is kept
    // Tracing the string: 'a' and 'b' are written, backspace steps back to column 1, and X
    // overwrites b. CR and LF move to row 1, column 0, Y is written and the bell writes nothing,
    // leaving the cursor at 0101h (row in the high byte).
    for (char c : std::string("ab\bX\r\nY\a")) m.video().teletype(uint8_t(c));
    EXPECT_EQ(rowText(m, 0, 0, 3), "aX ");
    EXPECT_EQ(cell(m, 0, 0), 0x1F61);
    EXPECT_EQ(rowText(m, 1, 0, 2), "Y ");
    EXPECT_EQ(m.memory().read16(kSegment, 0x50), 0x0101);

    // Backspace at column 0 stays there.
    m.video().teletype('\r');
    // After CR the column is 0, and backspace does not go below it, so the cursor stays at 0100h.
    m.video().teletype('\b');
    EXPECT_EQ(m.memory().read16(kSegment, 0x50), 0x0100);

    // Twelve characters from row 2, column 0: the row is filled, the page scrolls
    // up once and the last two land at the start of the new bottom row.
    m.video().setCursor(0, 2, 0);
    // This is the attribute byte of row 2, column 0, at offset 2*(2*10)+1 = 41.
    m.memory().write8(0xB800, uint16_t(2 * (2 * 10) + 1), 0x4E);
    for (char c : std::string("0123456789AB")) m.video().teletype(uint8_t(c));
    EXPECT_EQ(rowText(m, 0, 0, 2), "Y ");
    EXPECT_EQ(rowText(m, 1, 0, 10), "0123456789");
    EXPECT_EQ(rowText(m, 2, 0, 10), "AB        ");
    // The '0' written at row 2 kept 4Eh and moved up to row 1 with the scroll.
    EXPECT_EQ(cell(m, 1, 0), 0x4E30);
    // The new line takes the attribute of the cell at the cursor (row 2, column 0).
    EXPECT_EQ(cell(m, 2, 5), 0x4E20);
    // After "AB" on the new bottom row the cursor is at row 2, column 2.
    EXPECT_EQ(m.memory().read16(kSegment, 0x50), 0x0202);
}

TEST_F(VideoBios, TeletypeOnALaterPageUsesThatPagesCursor) {
    // Page 1 is made active, starting at 4096. Teletype writes at page 1's cursor 1,2, that is
    // offset 4096 + 2*(1*80+2), and advances only page 1's word at 52h, so page 0's word at 50h
    // stays 0.
    m.memory().write8(kSegment, 0x62, 1);
    m.memory().write16(kSegment, 0x4E, 4096);
    m.video().setCursor(1, 1, 2);
    m.video().teletype('Z');
    EXPECT_EQ(m.memory().read8(0xB800, 4096 + 2 * 82), 'Z');
    EXPECT_EQ(m.memory().read16(kSegment, 0x52), 0x0103);
    EXPECT_EQ(m.memory().read16(kSegment, 0x50), 0x0000);
}

}  // namespace
