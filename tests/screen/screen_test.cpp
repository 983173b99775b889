/*
 * Tests the pcr text-screen routines against an emulated PC. ColorAttr builds attribute bytes,
 * VideoMode passes on the video service's answer, and PrintAt and PaintBlock store straight into
 * adapter memory. Results are compared with the blank 0720h screen, and cases that rewrite the
 * BIOS data area build a fresh InstalledMachine. RetraceTest scripts the colour status port to
 * check the order of retrace waits, interrupt masking and stores. PrintAt rereads the data area on
 * every call, while PaintBlock keeps a fixed 80-column, 4 KiB-page geometry.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/bios.h"
#include "pc/machine.h"
#include "screen/screen.h"
#include "support/machine.h"

namespace {

using pc::bda::kSegment;
constexpr uint16_t kColour = 0xB800;
constexpr uint16_t kMono = 0xB000;

class ScreenTest : public support::MachineTest {
protected:
    uint16_t word(uint16_t seg, uint16_t off) { return m.memory().read16(seg, off); }
    uint8_t byte(uint16_t seg, uint16_t off) { return m.memory().read8(seg, off); }

    // Offsets in [0, span) of segment seg whose byte differs from the blank 0720h screen.
    std::vector<uint32_t> changed(uint16_t seg, uint32_t span = 0x8000) {
        std::vector<uint32_t> out;
        // The blank cell 0720h is stored low byte first, so even offsets hold 20h and odd offsets
        // 07h.
        for (uint32_t off = 0; off < span; ++off)
            if (byte(seg, uint16_t(off)) != ((off & 1) ? 0x07 : 0x20)) out.push_back(off);
        return out;
    }

    // Later calls then see the monochrome adapter and store at segment B000h.
    void useMonochrome() { m.video().setTextMode(80, 25, true); }
};

TEST(ColorAttr, CombinesForegroundBlinkAndBackground) {
    struct Case {
        int16_t fore, back, attr;
    };
    // Expected attr is (fore & 15) | ((fore & 16) << 3) | low byte of (back << 4): {30,1} gives Eh
    // + 80h + 10h = 9Eh, {7,9} gives 97h, higher bits drop, and {-1,-1} gives 00FFh, not a
    // sign-extended value.
    const Case cases[] = {
        {7, 1, 0x17},  {15, 1, 0x1F}, {30, 1, 0x9E}, {7, 9, 0x97},  {33, 17, 0x11},
        {16, 0, 0x80}, {0, 15, 0xF0}, {-1, -1, 0xFF}, {0x0107, 0x0201, 0x17},
    };
    for (const Case& c : cases) {
        int16_t attr = 0x5555;
        pcr::ColorAttr(c.fore, c.back, attr);
        EXPECT_EQ(attr, c.attr) << c.fore << "," << c.back;
    }
}

TEST_F(ScreenTest, VideoModeReportsTheBiosBytesUnsigned) {
    int16_t mode = -1, cols = -1, page = -1;
    pcr::VideoMode(mode, cols, page);
    EXPECT_EQ(mode, 3);
    EXPECT_EQ(cols, 80);
    EXPECT_EQ(page, 0);

    // Whatever the video service answers is passed on, each byte widened.
    int calls = 0;
    m.setVector(0x10, m.installNative([&](pc::Regs& r) {
        ++calls;
        EXPECT_EQ(r.ah(), 0x0F);
        // AH=C8h is 200 columns and BH=FFh is page 255; each must arrive unsigned, not as -56 or
        // -1.
        r.ax = 0xC813;
        r.bx = 0xFF00;
    }));
    pcr::VideoMode(mode, cols, page);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(mode, 0x13);
    EXPECT_EQ(cols, 200);
    EXPECT_EQ(page, 255);
}

TEST_F(ScreenTest, PrintAtStoresWholeCellsWithTheLowByteOfTheAttribute) {
    // Only 17h of the attribute is kept, making the word 1741h; with the last argument 1 no status
    // port is read and interrupts are never masked.
    pcr::PrintAt("AB", 1, 1, 0x4217, 0, 1);
    EXPECT_EQ(word(kColour, 0), 0x1741);
    EXPECT_EQ(word(kColour, 2), 0x1742);
    EXPECT_EQ(changed(kColour), (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(m.portReads(0x3DA), 0u);
    EXPECT_EQ(m.cliCount(), 0u);
}

TEST_F(ScreenTest, PrintAtPlacesRowsColumnsAndPages) {
    struct Case {
        const char* name;
        uint16_t columns, pageLength;
        int16_t row, col, page;
        uint16_t offset;  // of the first cell
    };
    // Offset = page × page length + 2 × ((row − 1) × columns + column − 1), with row and columns
    // taken by low byte; column 0 lands one cell before the row.
    const Case cases[] = {
        {"row 3 on page 1", 80, 4096, 3, 1, 1, 0x1000 + 320},
        {"last column", 80, 4096, 2, 80, 0, 2 * 159},
        {"40 columns, 2 KiB pages", 40, 2048, 2, 3, 1, 2048 + 2 * 42},
        {"only the low byte of the row counts", 80, 4096, 257, 5, 0, 8},
        {"column word's high byte ignored", 0x150, 4096, 2, 1, 0, 160},
        {"column 0 reaches back a cell", 80, 4096, 2, 0, 0, 158},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh machine per case keeps the data-area writes from leaking between cases.
        support::InstalledMachine installed;
        pc::Machine& fresh = installed.m;
        fresh.memory().write16(kSegment, 0x4A, c.columns);
        fresh.memory().write16(kSegment, 0x4C, c.pageLength);
        pcr::PrintAt("xyz", c.row, c.col, 0x1E, c.page, 1);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(fresh.memory().read16(kColour, uint16_t(c.offset + 2 * i)), 0x1E00 | ("xyz"[i]));
    }
}

TEST_F(ScreenTest, PrintAtRunsOnIntoTheNextRow) {
    // Row 2 column 80 is offset 318; the next cells run on into row 3 at 320.
    pcr::PrintAt("abc", 2, 80, 0x70, 0, 1);
    EXPECT_EQ(changed(kColour), (std::vector<uint32_t>{318, 319, 320, 321, 322, 323}));
}

TEST_F(ScreenTest, PrintAtWithEmptyTextTouchesNothing) {
    // Even with the last argument 0 and row, column and page out of range, empty text reads no
    // port and masks nothing.
    m.memory().write16(kSegment, 0x63, 0x3D4);
    pcr::PrintAt("", -300, 9999, 0x1F, 40, 0);
    EXPECT_TRUE(changed(kColour).empty());
    EXPECT_EQ(m.portReads(0x3DA), 0u);
    EXPECT_EQ(m.cliCount(), 0u);
}

TEST_F(ScreenTest, PrintAtKeepsEveryStoreInsideItsPage) {
    // Row 26 starts at 4000; the page ends at 4096, so 48 of the 100 cells fit.
    pcr::PrintAt(std::string(100, '#'), 26, 1, 0x1F, 0, 1);
    std::vector<uint32_t> got = changed(kColour);
    ASSERT_EQ(got.size(), 96u);
    EXPECT_EQ(got.front(), 4000u);
    EXPECT_EQ(got.back(), 4095u);

    // The last page stops at the end of the adapter's 32 KiB.
    pcr::PrintAt(std::string(100, '#'), 26, 1, 0x1F, 7, 1);
    EXPECT_EQ(changed(kColour).back(), 0x7FFFu);
    EXPECT_EQ(byte(0xC000, 0), 0);

    // Pages beyond the adapter, or before it, store nothing.
    for (int16_t page : {8, 16, -1}) {
        support::InstalledMachine installed;
        pc::Machine& fresh = installed.m;
        // 3000 cells span more than a page, yet nothing at all is stored.
        pcr::PrintAt(std::string(3000, '#'), 1, 1, 0x1F, page, 1);
        for (uint32_t off = 0; off < 0x8000; off += 2) ASSERT_EQ(fresh.memory().read16(kColour, uint16_t(off)), 0x0720);
        EXPECT_EQ(fresh.memory().read8(0xC000, 0), 0);
    }
}

TEST_F(ScreenTest, PaintBlockSetsOnlyAttributeBytes) {
    m.memory().write8(kColour, 20, 'Q');
    // Arguments are top, left, bottom, right: columns 11–17 of row 1 give attribute offsets 21 to
    // 33, and the character at 20 stays.
    pcr::PaintBlock(1, 11, 1, 17, 0x1F, 0, 1);
    std::vector<uint32_t> want;
    for (uint32_t off = 21; off <= 33; off += 2) want.push_back(off);
    want.insert(want.begin(), 20);  // the 'Q' placed above
    EXPECT_EQ(changed(kColour), want);
    EXPECT_EQ(byte(kColour, 21), 0x1F);
    EXPECT_EQ(byte(kColour, 20), 'Q');
}

TEST_F(ScreenTest, PaintBlockRectanglesUseEightyColumnRowsAndFourKilobytePages) {
    struct Case {
        const char* name;
        int16_t top, left, bottom, right, page;
        std::vector<uint32_t> offsets;
    };
    // Each cell is 2 × ((top − 1) × 80 + left − 1) + 1; the width right − left + 1 is taken by low
    // byte, so 256 gives none and 257 one.
    const Case cases[] = {
        {"one cell", 5, 7, 5, 7, 0, {2 * (4 * 80 + 6) + 1}},
        {"same cell as PrintAt row 3 page 1", 3, 1, 3, 1, 1, {0x1000 + 321}},
        {"rows 2-4, columns 5-6", 2, 5, 4, 6, 0, {169, 171, 329, 331, 489, 491}},
        {"bottom above top", 4, 1, 3, 1, 0, {}},
        {"256 cells wide counts as none", 1, 1, 1, 256, 0, {}},
        {"257 cells wide counts as one", 1, 1, 1, 257, 0, {1}},
        {"only the low byte of the top row counts", 257, 2, 257, 2, 0, {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::InstalledMachine installed;
        pc::Machine& fresh = installed.m;
        // The geometry is fixed whatever the mode says.
        fresh.memory().write16(kSegment, 0x4A, 40);
        fresh.memory().write16(kSegment, 0x4C, 2048);
        pcr::PaintBlock(c.top, c.left, c.bottom, c.right, 0x70, c.page, 1);
        std::vector<uint32_t> got;
        for (uint32_t off = 0; off < 0x8000; ++off)
            if (fresh.memory().read8(kColour, uint16_t(off)) != ((off & 1) ? 0x07 : 0x20)) got.push_back(off);
        EXPECT_EQ(got, c.offsets);
        for (uint32_t off : got) EXPECT_EQ(fresh.memory().read8(kColour, uint16_t(off)), 0x70);
    }
}

TEST_F(ScreenTest, PaintBlockKeepsEveryStoreInsideItsPage) {
    // Row 25 starts at 3840, so the first attribute byte is 3841; row 26 is clipped at 4095, and
    // pages 8 and −1 add nothing.
    pcr::PaintBlock(25, 1, 40, 80, 0x4F, 0, 1);
    std::vector<uint32_t> got = changed(kColour);
    EXPECT_EQ(got.back(), 4095u);
    EXPECT_EQ(got.front(), 3841u);
    pcr::PaintBlock(1, 1, 1, 10, 0x4F, 8, 1);
    pcr::PaintBlock(1, 1, 1, 10, 0x4F, -1, 1);
    EXPECT_EQ(changed(kColour), got);
}

TEST_F(ScreenTest, MonochromeAdapterUsesItsOwnMemoryAndNoPages) {
    useMonochrome();
    // Page 3 is ignored here: row 2 is offset 160, and PaintBlock's cells are 1 and 3.
    pcr::PrintAt("Hi", 2, 1, 0x0F, 3, 1);
    pcr::PaintBlock(1, 1, 1, 2, 0x70, 3, 0);
    EXPECT_EQ(word(kMono, 160), 0x0F48);
    EXPECT_EQ(word(kMono, 162), 0x0F69);
    EXPECT_EQ(changed(kMono, 0x1000), (std::vector<uint32_t>{1, 3, 160, 161, 162, 163}));
    // The colour memory is left as it was (the power-on blank screen).
    EXPECT_TRUE(changed(kColour).empty());
    // PaintBlock never waits on a monochrome adapter.
    EXPECT_EQ(m.portReads(0x3BA), 0u);
    EXPECT_EQ(m.cliCount(), 0u);

    // PrintAt still does, on the monochrome status port.
    pcr::PrintAt("abc", 3, 1, 0x07, 0, 0);
    EXPECT_GT(m.portReads(0x3BA), 0u);
    EXPECT_EQ(m.portReads(0x3DA), 0u);
    EXPECT_EQ(m.cliCount(), 3u);
    EXPECT_EQ(m.stiCount(), 3u);
}

TEST_F(ScreenTest, MonochromeStoresStopAtTheAdaptersFourKilobytes) {
    useMonochrome();
    m.memory().write16(kSegment, 0x4C, 0x8000);  // a page length no monochrome adapter has
    // Row 25 starts at 3840; 200 cells would reach 4240, but stores stop below 1000h.
    pcr::PrintAt(std::string(200, '#'), 25, 1, 0x07, 0, 1);
    pcr::PaintBlock(25, 1, 30, 80, 0x70, 0, 1);
    EXPECT_EQ(byte(kMono, 0x0FFE), '#');
    EXPECT_EQ(byte(kMono, 0x0FFF), 0x70);
    EXPECT_EQ(byte(kMono, 0x1000), 0);
    EXPECT_EQ(byte(kMono, 0x1001), 0);
}

// A status port that goes through a fixed cycle of retrace levels and records,
// for every read, the level it gave, the interrupt flag and how many of the
// cells under watch already hold their new value.
class RetraceTest : public ScreenTest {
protected:
    struct Read {
        int level;
        bool interrupts;
        int stored;
    };

    void watch(std::vector<std::pair<uint16_t, uint8_t>> bytes) {
        watched = std::move(bytes);
        m.attachPort(0x3DA, [this](uint16_t) {
            // Levels follow 1,1,0,0,0 read by read, returned in bit 0.
            int level = cycle[reads.size() % cycle.size()];
            int stored = 0;
            // A store made before its wait ends shows up here as a count ahead of
            // expectProtocol's.
            for (auto [off, value] : watched) stored += byte(kColour, off) == value;
            reads.push_back(Read{level, m.interruptsEnabled(), stored});
            return uint8_t(0xF0 | level);
        });
    }

    // Checks the reads against the waiting protocol for `cells` stores: wait
    // until bit 0 is 0, then until it is 1, store. `earlyWaitEnabled` says whether
    // interrupts are still on during the first of the two waits.
    void expectProtocol(int cells, bool earlyWaitEnabled) {
        // Before a 0 is seen, the interrupt flag must equal earlyWaitEnabled; after it, interrupts
        // must be off, and the next 1 ends one cell, whose store must appear by the following
        // read.
        int done = 0;
        bool waitingForOne = false;
        int retraceStarts = 0;
        for (size_t i = 0; i < reads.size(); ++i) {
            const Read& r = reads[i];
            SCOPED_TRACE("read " + std::to_string(i));
            ASSERT_EQ(r.stored, done);
            // Each cell needs its own 0-to-1 transition.
            if (i > 0 && reads[i - 1].level == 0 && r.level == 1) ++retraceStarts;
            if (!waitingForOne) {
                ASSERT_EQ(r.interrupts, earlyWaitEnabled);
                if (r.level == 0) waitingForOne = true;
            } else {
                ASSERT_FALSE(r.interrupts);
                if (r.level == 1) {
                    waitingForOne = false;
                    ++done;  // the store comes right after this read
                }
            }
        }
        EXPECT_EQ(done, cells);
        EXPECT_EQ(retraceStarts, cells);
        int stored = 0;
        for (auto [off, value] : watched) stored += byte(kColour, off) == value;
        EXPECT_EQ(stored, cells);
        EXPECT_EQ(m.cliCount(), uint64_t(cells));
        EXPECT_EQ(m.stiCount(), uint64_t(cells));
        EXPECT_TRUE(m.interruptsEnabled());
    }

    std::vector<int> cycle{1, 1, 0, 0, 0};
    std::vector<std::pair<uint16_t, uint8_t>> watched;
    std::vector<Read> reads;
};

TEST_F(RetraceTest, PrintAtWaitsForOneRetraceStartPerCellWithInterruptsOff) {
    watch({{0, 'w'}, {2, 'a'}, {4, 'i'}, {6, 't'}});
    pcr::PrintAt("wait", 1, 1, 0x07, 0, 0);
    expectProtocol(4, false);
}

TEST_F(RetraceTest, PaintBlockWaitsForTheEndOfRetraceWithInterruptsOn) {
    // Attribute bytes of rows 1–2, columns 1–2; PaintBlock's first wait keeps interrupts on.
    watch({{1, 0x1F}, {3, 0x1F}, {161, 0x1F}, {163, 0x1F}});
    pcr::PaintBlock(1, 1, 2, 2, 0x1F, 0, 0);
    expectProtocol(4, true);
}

TEST_F(RetraceTest, WaitsStillHappenForCellsClippedAtThePageEnd) {
    watch({{4094, '1'}});
    pcr::PrintAt("123", 26, 48, 0x07, 0, 0);  // 4094, then two cells past the page
    // The cells clipped at 4096 and 4098 are not stored, yet each still costs a masked wait.
    EXPECT_EQ(byte(kColour, 4096), 0x20);
    EXPECT_EQ(m.cliCount(), 3u);
    EXPECT_EQ(m.stiCount(), 3u);
}

TEST_F(ScreenTest, WaitOnAStatusBitThatNeverChangesIsBounded) {
    m.memory().write16(kSegment, 0x63, 0x3D0);  // status port 3D6h: nothing there, reads FFh
    // Bit 0 of FFh never drops to 0, so the wait must give up; both cells are still stored.
    pcr::PrintAt("ok", 1, 1, 0x07, 0, 0);
    EXPECT_EQ(word(kColour, 0), 0x076F);
    EXPECT_EQ(word(kColour, 2), 0x076B);
    EXPECT_GT(m.portReads(0x3D6), 2u);
    EXPECT_EQ(m.cliCount(), m.stiCount());
}

TEST_F(ScreenTest, RoutinesReadTheDataAreaAnewOnEveryCall) {
    // Page 1 is at 1000h, then 800h after the length changes; a CRTC base of 3B4h switches to
    // monochrome memory, where pages are ignored.
    pcr::PrintAt("a", 1, 1, 0x07, 1, 1);
    m.memory().write16(kSegment, 0x4C, 0x0800);
    pcr::PrintAt("b", 1, 1, 0x07, 1, 1);
    m.memory().write16(kSegment, 0x63, 0x3B4);
    pcr::PrintAt("c", 1, 1, 0x07, 1, 1);
    EXPECT_EQ(byte(kColour, 0x1000), 'a');
    EXPECT_EQ(byte(kColour, 0x0800), 'b');
    EXPECT_EQ(byte(kMono, 0), 'c');
}

}  // namespace
