#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "barmenu/barmenu.h"
#include "pc/bios.h"
#include "pc/machine.h"
#include "support/machine.h"

namespace {

struct Key {
    uint8_t ascii;
    uint8_t scan;
};

constexpr Key kEnter{0x0D, 0x1C}, kEsc{0x1B, 0x01}, kLeft{0x00, 0x4B}, kRight{0x00, 0x4D};
constexpr Key kSpace{0x20, 0x39}, kBackspace{0x08, 0x0E}, kTab{0x09, 0x0F}, kShiftTab{0x00, 0x0F};
constexpr Key kUp{0x00, 0x48}, kF1{0x00, 0x3B}, kCtrlH{0x08, 0x23}, kCtrlM{0x0D, 0x32};
constexpr Key kAltT{0x00, 0x14}, kAltE{0x00, 0x12}, kAlt1{0x00, 0x78};
constexpr Key letter(char c, uint8_t scan) { return Key{uint8_t(c), scan}; }

const std::vector<std::string> kDemoItems = {"Alpha", "Beta", "Gamma", "Delta", "Epsilon",
                                             "Zeta",  "eTa",  "tHeta", "Iota",  "Kappa"};
constexpr int16_t kNormal = 0x17, kHighlight = 0x1F;

// Feeds the scripted keys one at a time, each only when the program waits for
// one, and keeps a copy of the bar's row as it stood at every wait. A wait with
// no key left fails the test instead of hanging.
class ScriptedKeyboard : public pc::KeyboardHost {
public:
    ScriptedKeyboard(pc::Machine& m, std::vector<Key> keys, int row)
        : machine_(m), keys_(keys.begin(), keys.end()), row_(row) {}

    void idle(uint64_t) override {
        if (machine_.keyboard().buffered() > 0) return;
        if (keys_.empty()) throw std::runtime_error("the menu waited for a key after the script ended");
        snapshots_.push_back(rowAttributes());
        machine_.keyboard().push(keys_.front().ascii, keys_.front().scan);
        keys_.pop_front();
    }

    std::vector<uint8_t> rowAttributes() {
        std::vector<uint8_t> attrs;
        int columns = machine_.video().columns();
        for (int c = 0; c < columns; ++c)
            attrs.push_back(
                machine_.memory().read8(pc::kColourVideoSegment, uint16_t(((row_ - 1) * columns + c) * 2 + 1)));
        return attrs;
    }

    const std::vector<std::vector<uint8_t>>& snapshots() const { return snapshots_; }
    std::size_t left() const { return keys_.size(); }

private:
    pc::Machine& machine_;
    std::deque<Key> keys_;
    int row_;
    std::vector<std::vector<uint8_t>> snapshots_;
};

class BarMenuTest : public support::MachineTest {
protected:
    int modeQueries = 0;  // interrupt 10h function 0Fh calls

    void SetUp() override {
        pc::FarPtr bios = m.vector(0x10);
        m.setVector(0x10, m.installNative([this, bios](pc::Regs& r) {
            if (r.ah() == 0x0F) ++modeQueries;
            pc::FarPtr here = m.vector(0x10);
            m.setVector(0x10, bios);
            m.interrupt(0x10, r);
            m.setVector(0x10, here);
        }));
    }

    std::string text(int row, int col, int length) {
        std::string s;
        int columns = m.video().columns();
        for (int i = 0; i < length; ++i)
            s += char(m.memory().read8(pc::kColourVideoSegment, uint16_t(((row - 1) * columns + col - 1 + i) * 2)));
        return s;
    }
    uint8_t attr(int row, int col) {
        int columns = m.video().columns();
        return m.memory().read8(pc::kColourVideoSegment, uint16_t(((row - 1) * columns + col - 1) * 2 + 1));
    }
    // The columns (1-based, inclusive) whose attribute is the highlight, as one run.
    std::pair<int, int> highlighted(const std::vector<uint8_t>& attrs) const {
        int first = 0, last = 0;
        for (int c = 1; c <= int(attrs.size()); ++c) {
            if (attrs[c - 1] != kHighlight) continue;
            if (first == 0) first = c;
            EXPECT_TRUE(last == 0 || last == c - 1) << "highlight is not one run";
            last = c;
        }
        return {first, last};
    }
    void fillRow(int row, char c, uint8_t a) {
        int columns = m.video().columns();
        for (int col = 0; col < columns; ++col)
            m.memory().write16(pc::kColourVideoSegment, uint16_t(((row - 1) * columns + col) * 2),
                               uint16_t((a << 8) | uint8_t(c)));
    }

    // Runs the menu with the keys fed one per wait; returns rowChoice.
    int16_t run(ScriptedKeyboard& keys, const std::vector<std::string>& items, int16_t lower, int16_t row,
                int16_t column, int16_t lastColumn, const std::string& prompt) {
        m.keyboard().setHost(&keys);
        int16_t choice = row;
        pcr::ItemList list{lower, items};
        pcr::BarMenu(list, choice, column, lastColumn, kNormal, kHighlight, prompt);
        m.keyboard().setHost(nullptr);
        EXPECT_EQ(keys.left(), 0u) << "the menu ended before the script did";
        return choice;
    }
};

// Where each demo item's leading blank stands on an 80-column screen.
const int kDemoColumns[] = {11, 18, 24, 31, 38, 47, 53, 58, 65, 71};

std::pair<int, int> demoCells(int position) {
    int first = kDemoColumns[position - 1];
    return {first, first + int(kDemoItems[position - 1].size()) + 1};
}

TEST_F(BarMenuTest, DemoBarLayoutAndAttributes) {
    fillRow(2, 'x', 0x07);
    ScriptedKeyboard keys(m, {kEnter}, 1);
    EXPECT_EQ(run(keys, kDemoItems, 1, 1, 0, 0, "Pick One: "), 1);

    std::string bar = "Pick One: ";
    for (const auto& item : kDemoItems) bar += " " + item + " ";
    bar += "   ";
    ASSERT_EQ(bar.size(), 80u);
    EXPECT_EQ(text(1, 1, 80), bar);
    for (int p = 1; p <= 10; ++p) EXPECT_EQ(text(1, kDemoColumns[p - 1], 1), " ") << "item " << p;
    EXPECT_EQ(text(1, 72, 5), "Kappa");
    EXPECT_EQ(text(1, 78, 3), "   ");
    for (int c = 1; c <= 80; ++c) EXPECT_EQ(attr(1, c), (c >= 11 && c <= 17) ? kHighlight : kNormal) << "column " << c;
    // Drawn before the first key was read, too.
    ASSERT_EQ(keys.snapshots().size(), 1u);
    EXPECT_EQ(highlighted(keys.snapshots()[0]), (std::pair{11, 17}));
    EXPECT_EQ(modeQueries, 1);
    // Nothing beyond the bar's row.
    EXPECT_EQ(text(2, 1, 80), std::string(80, 'x'));
    EXPECT_EQ(attr(2, 1), 0x07);
}

TEST_F(BarMenuTest, DrawsWithRetraceWaitsAndBalancedInterrupts) {
    ScriptedKeyboard keys(m, {kEnter}, 1);
    run(keys, kDemoItems, 1, 1, 0, 0, "Pick One: ");
    // Two drawings (before the key and after it) of 80 cells plus a 7-cell
    // highlight, each cell waiting for a retrace start: at least two reads each.
    EXPECT_GE(m.portReads(0x3DA), 2u * 2u * 87u);
    EXPECT_EQ(m.cliCount(), m.stiCount());
    EXPECT_TRUE(m.interruptsEnabled());
}

struct KeyCase {
    const char* name;
    std::vector<Key> keys;
    int16_t result;
    int finalHighlight;  // position highlighted when the menu returns
};

class DemoKeys : public BarMenuTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(DemoKeys, PickAndHighlight) {
    const KeyCase& c = GetParam();
    ScriptedKeyboard keys(m, c.keys, 1);
    EXPECT_EQ(run(keys, kDemoItems, 1, 1, 0, 0, "Pick One: "), c.result);
    std::vector<uint8_t> attrs = keys.rowAttributes();
    EXPECT_EQ(highlighted(attrs), demoCells(c.finalHighlight));
    // The screen was drawn again after every key: before each key the
    // highlight stands where the previous keys left it.
    EXPECT_EQ(keys.snapshots().size(), c.keys.size());
}

INSTANTIATE_TEST_SUITE_P(
    BarMenu, DemoKeys,
    ::testing::Values(
        KeyCase{"EnterPicksFirst", {kEnter}, 1, 1},
        KeyCase{"LeftWrapsToLast", {kLeft, kEnter}, 10, 10},
        KeyCase{"RightWrapsToFirst", {kLeft, kRight, kEnter}, 1, 1},
        KeyCase{"BackspaceAndShiftTabMoveBack", {kBackspace, kShiftTab, kEnter}, 9, 9},
        KeyCase{"SpaceAndTabMoveOn", {kSpace, kTab, kRight, kEnter}, 4, 4},
        KeyCase{"CtrlHAndCtrlMActAsBackspaceAndEnter", {kCtrlH, kCtrlM}, 10, 10},
        KeyCase{"LowerCaseHotKey", {letter('t', 0x14)}, 7, 7},
        KeyCase{"UpperCaseHotKey", {letter('T', 0x14)}, 7, 7},
        KeyCase{"AltChordHotKey", {kAltT}, 7, 7},
        KeyCase{"HotKeyOfSecondLetter", {letter('h', 0x23)}, 8, 8},
        KeyCase{"HotKeyAfterMoves", {kRight, kRight, letter('e', 0x12)}, 5, 5},
        KeyCase{"AltChordOfFirstLetter", {kAltE}, 5, 5},
        KeyCase{"EscAtOnce", {kEsc}, 0, 1},
        KeyCase{"EscAfterMoves", {kRight, kRight, kEsc}, 0, 3},
        KeyCase{"UnmatchedKeysChangeNothing",
                {kUp, kF1, kAlt1, letter('x', 0x2D), letter('1', 0x02), {0x01, 0x1E}, kRight, kEnter}, 2, 2}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(BarMenuTest, HighlightFollowsEveryMove) {
    ScriptedKeyboard keys(m, {kRight, kRight, kLeft, kLeft, kLeft, kEnter}, 1);
    EXPECT_EQ(run(keys, kDemoItems, 1, 1, 0, 0, "Pick One: "), 10);
    const int expected[] = {1, 2, 3, 2, 1, 10};
    ASSERT_EQ(keys.snapshots().size(), 6u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(highlighted(keys.snapshots()[i]), demoCells(expected[i])) << "before key " << i;
}

struct HotKeyCase {
    Key key;
    int16_t result;
};

// Hot keys compare unsigned bytes: a byte above 'z' qualifies, a lower-case
// item falls back to its first letter in upper case, and of two items with the
// same hot key the first wins.
TEST_F(BarMenuTest, HotKeyRule) {
    const std::vector<std::string> items = {"zeta", "a\x82", "q`", "x9", "Mixed", "mIx", "{b"};
    const HotKeyCase cases[] = {
        {letter('z', 0x2C), 1}, {{0x82, 0x00}, 2}, {letter('`', 0x29), 3}, {letter('9', 0x0A), 4},
        {letter('m', 0x32), 5}, {letter('I', 0x17), 6}, {letter('{', 0x1A), 7}, {letter('a', 0x1E), 0},
    };
    for (const auto& c : cases) {
        // 'a' is no hot key here (item 2's is 82h): Esc ends that case.
        std::vector<Key> script = {c.key};
        if (c.result == 0) script.push_back(kEsc);
        ScriptedKeyboard keys(m, script, 1);
        EXPECT_EQ(run(keys, items, 1, 1, 0, 0, "> "), c.result) << "key " << int(c.key.ascii);
    }
}

TEST_F(BarMenuTest, DuplicateHotKeyPicksTheFirstAndMovesReachTheSecond) {
    const std::vector<std::string> items = {"Open", "Options", "Close"};
    ScriptedKeyboard byKey(m, {letter('o', 0x18)}, 1);
    EXPECT_EQ(run(byKey, items, 1, 1, 0, 0, "File: "), 1);
    ScriptedKeyboard byMoves(m, {kRight, kEnter}, 1);
    EXPECT_EQ(run(byMoves, items, 1, 1, 0, 0, "File: "), 2);
}

// Elements after the first empty one are not items, and positions count from
// the lower bound whatever it is.
TEST_F(BarMenuTest, ItemsEndAtTheFirstEmptyElement) {
    const std::vector<std::string> items = {"One", "Two", "", "Four"};
    for (int16_t lower : {int16_t{0}, int16_t{-5}, int16_t{1}}) {
        ScriptedKeyboard byKey(m, {letter('t', 0x14)}, 1);
        EXPECT_EQ(run(byKey, items, lower, 1, 0, 0, "Go: "), 2) << "lower bound " << lower;
        ScriptedKeyboard wrap(m, {kLeft, kEnter}, 1);
        EXPECT_EQ(run(wrap, items, lower, 1, 0, 0, "Go: "), 2) << "lower bound " << lower;
        // "Four" is no item: its hot key does nothing.
        ScriptedKeyboard notAnItem(m, {letter('f', 0x21), kEsc}, 1);
        EXPECT_EQ(run(notAnItem, items, lower, 1, 0, 0, "Go: "), 0) << "lower bound " << lower;
    }
    EXPECT_EQ(text(1, 1, 15), "Go:  One  Two  ");
    EXPECT_EQ(text(1, 16, 65), std::string(65, ' '));
}

// An empty prompt is one blank; a negative last column ends the bar one blank
// past the last item; row 0 is row 1.
TEST_F(BarMenuTest, EmptyPromptAndNegativeLastColumn) {
    fillRow(1, 'x', 0x07);
    ScriptedKeyboard keys(m, {kEnter}, 1);
    EXPECT_EQ(run(keys, {"Ab"}, 1, 0, 1, -1, ""), 1);
    EXPECT_EQ(text(1, 1, 7), "  Ab  x");
    const uint8_t expected[] = {kNormal, kHighlight, kHighlight, kHighlight, kHighlight, kNormal, 0x07};
    for (int c = 1; c <= 7; ++c) EXPECT_EQ(attr(1, c), expected[c - 1]) << "column " << c;
}

TEST_F(BarMenuTest, StartColumnAndRowAreHonoured) {
    fillRow(4, 'x', 0x07);
    ScriptedKeyboard keys(m, {kRight, kEnter}, 4);
    EXPECT_EQ(run(keys, {"Yes", "No"}, 1, 4, 5, -3, "P:"), 2);
    // Columns 5 to 16: "P:", " Yes ", " No ", one blank.
    EXPECT_EQ(text(4, 1, 17), "xxxxP: Yes  No  x");
    EXPECT_EQ(highlighted(keys.rowAttributes()), (std::pair{12, 15}));
    EXPECT_EQ(attr(4, 4), 0x07);
    EXPECT_EQ(attr(4, 16), kNormal);
    EXPECT_EQ(attr(4, 17), 0x07);
}

// A bar wider than the screen (or a last column past it) is cut at the
// screen's last column; an item cut off is highlighted only up to the cut, and
// one wholly past it not at all, so nothing outside the bar changes.
TEST_F(BarMenuTest, BarWiderThanTheScreenIsCut) {
    std::vector<std::string> items;
    for (int i = 1; i <= 12; ++i) items.push_back("Item" + std::string(i < 10 ? "0" : "") + std::to_string(i));
    for (int16_t lastColumn : {int16_t{0}, int16_t{200}}) {
        fillRow(2, 'x', 0x07);
        // Item 10 stands on columns 74 to 81, item 12 on 90 to 97.
        ScriptedKeyboard keys(m, {kLeft, kLeft, kLeft, kEnter}, 1);
        EXPECT_EQ(run(keys, items, 1, 1, 1, lastColumn, ""), 10);
        ASSERT_EQ(keys.snapshots().size(), 4u);
        EXPECT_EQ(highlighted(keys.snapshots()[1]), (std::pair{0, 0})) << "item 12 lies past the cut";
        EXPECT_EQ(highlighted(keys.rowAttributes()), (std::pair{74, 80}));
        EXPECT_EQ(text(1, 74, 7), " Item10");
        EXPECT_EQ(text(2, 1, 80), std::string(80, 'x'));
        for (int c = 1; c <= 80; ++c) ASSERT_EQ(attr(2, c), 0x07) << "column " << c;
    }
}

// On a screen that is not 80 columns wide the highlight still lands on the
// bar's own cells, on any row.
TEST_F(BarMenuTest, HighlightOnAWiderScreen) {
    m.video().setTextMode(100, 30);
    ScriptedKeyboard keys(m, {kRight, kEnter}, 3);
    EXPECT_EQ(run(keys, kDemoItems, 1, 3, 0, 0, "Pick One: "), 2);
    EXPECT_EQ(text(3, 1, 17), "Pick One:  Alpha ");
    EXPECT_EQ(text(3, 78, 23), std::string(23, ' '));
    EXPECT_EQ(highlighted(keys.rowAttributes()), (std::pair{18, 23}));
    for (int row = 1; row <= 30; ++row) {
        if (row == 3) continue;
        for (int c = 1; c <= 100; ++c) ASSERT_EQ(attr(row, c), 0x07) << "row " << row << " column " << c;
    }
}

TEST_F(BarMenuTest, NoItemsDrawsNothingAndReadsNoKey) {
    const std::vector<std::string> firstEmpty = {"", "Alpha"};
    const std::vector<std::string> none;
    std::vector<uint8_t> before(m.memory().data() + 0xB8000, m.memory().data() + 0xC0000);
    for (const auto* items : {&firstEmpty, &none}) {
        m.keyboard().push(0x0D, 0x1C);
        int16_t choice = 5;
        pcr::BarMenu(pcr::ItemList{1, *items}, choice, 0, 0, kNormal, kHighlight, "Pick One: ");
        EXPECT_EQ(choice, 0);
        EXPECT_EQ(m.keyboard().buffered(), 1);
        m.keyboard().read();
    }
    std::vector<uint8_t> after(m.memory().data() + 0xB8000, m.memory().data() + 0xC0000);
    EXPECT_TRUE(before == after);
    EXPECT_EQ(m.portReads(0x3DA), 0u);
    EXPECT_EQ(modeQueries, 0);
}

// A menu on a machine nobody types at: the wait for the first key throws
// instead of spinning; keys pushed beforehand still drive it.
TEST_F(BarMenuTest, NoKeyboardHostThrowsOnceTheBufferIsEmpty) {
    int16_t choice = 1;
    m.keyboard().push(0x00, 0x4D);  // Right
    m.keyboard().push(0x0D, 0x1C);  // Enter
    pcr::BarMenu(pcr::ItemList{1, kDemoItems}, choice, 0, 0, kNormal, kHighlight, "Pick One: ");
    EXPECT_EQ(choice, 2);
    choice = 1;
    EXPECT_THROW(pcr::BarMenu(pcr::ItemList{1, kDemoItems}, choice, 0, 0, kNormal, kHighlight, "Pick One: "),
                 std::logic_error);
}

}  // namespace
