/*
 * Tests host::ScreenRenderer, which turns a PC text screen of character and attribute byte pairs,
 * plus a cursor, into terminal output. Each frame is fed to FakeTerminal, a minimal emulator, and
 * expectShows compares every visible cell's glyph and colours with the Screen model, using
 * pc::cp437Glyph and the renderer-independent expectedSgr. The tests cover the colour mapping,
 * that later frames send only changes, glyphs for control bytes, cursor showing, hiding and
 * clamping, clipping to a smaller terminal, full redraws after a resize or invalidate, and leave.
 */
#include "host/terminal_screen.h"

#include "pc/cp437.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

using host::ScreenImage;
using host::ScreenRenderer;

namespace {

// A small terminal that understands what a screen renderer may send: cursor
// moves, SGR colours, erase, cursor visibility and UTF-8 text, with the
// right-margin behaviour of xterm (the cursor waits at the last column). Like
// the Linux console and pyte, it turns bold on with the bright colours 90-97
// and off only with 22 or 0.
struct FakeTerminal {
    int w, h;
    std::vector<std::string> text;
    std::vector<std::string> sgr;   // "fg;bg", then ";1" when bold, ";5" when blinking, per cell
    int row = 0, col = 0;
    // Set when a glyph lands in the last column; only the next glyph wraps, so filling the
    // bottom-right cell does not scroll but writing one more would.
    bool pendingWrap = false;
    int fg = 39, bg = 49;
    bool bold = false;
    bool blink = false;
    bool cursorVisible = true;
    // Set by a line feed or wrap past the last row; expectShows fails on it, since a frame must
    // never scroll.
    bool scrolled = false;
    // Every sequence the fake does not model lands here, and expectShows fails if any did.
    std::vector<std::string> unknown;

    // Cells start as "?" and "none", values no expected cell can have, so a cell the renderer
    // never wrote fails the comparison.
    FakeTerminal(int width, int height)
        : w(width), h(height), text(size_t(w * h), "?"), sgr(size_t(w * h), "none") {}

    std::string attrs() const {
        return std::to_string(fg) + ";" + std::to_string(bg) + (bold ? ";1" : "") + (blink ? ";5" : "");
    }

    // A pending wrap is carried out first: column 0 of the next row, clamped to the last row with
    // the scroll recorded.
    void put(const std::string& glyph) {
        if (pendingWrap) {
            col = 0;
            pendingWrap = false;
            if (++row >= h) {
                scrolled = true;
                row = h - 1;
            }
        }
        text[size_t(row * w + col)] = glyph;
        sgr[size_t(row * w + col)] = attrs();
        if (col == w - 1)
            pendingWrap = true;
        else
            ++col;
    }

    // Codes 90 to 97 switch bold on and only 0 or 22 switch it off, so a renderer going from a
    // bright to a normal foreground must send one of those, or the cell keeps ";1".
    void sgrCodes(const std::vector<int>& ps) {
        for (int p : ps) {
            if (p == 0) fg = 39, bg = 49, bold = false, blink = false;
            else if (p == 1) bold = true;
            else if (p == 22) bold = false;
            else if (p == 5) blink = true;
            else if (p == 25) blink = false;
            else if ((p >= 30 && p <= 37) || p == 39) fg = p;
            else if (p >= 90 && p <= 97) fg = p, bold = true;
            else if ((p >= 40 && p <= 47) || p == 49) bg = p;
            else unknown.push_back("SGR " + std::to_string(p));
        }
    }

    // Only ESC [ sequences with digits, ';' and '?' are parsed; anything else after ESC fails an
    // ASSERT, which ends this call and the test.
    void feed(const std::string& s) {
        size_t i = 0;
        while (i < s.size()) {
            unsigned char c = s[i];
            if (c == 0x1B) {
                ASSERT_LT(i + 1, s.size());
                ASSERT_EQ(s[i + 1], '[');
                size_t j = i + 2;
                std::string params;
                while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';' || s[j] == '?')) params += s[j++];
                ASSERT_LT(j, s.size());
                char f = s[j];
                std::vector<int> ps;
                bool priv = !params.empty() && params[0] == '?';
                std::string body = priv ? params.substr(1) : params;
                size_t k = 0;
                // An empty field is stored as -1: body ";5" gives {-1, 5}, and an empty body gives
                // {-1}.
                while (k <= body.size()) {
                    size_t e = body.find(';', k);
                    if (e == std::string::npos) e = body.size();
                    ps.push_back(e > k ? std::stoi(body.substr(k, e - k)) : -1);
                    k = e + 1;
                }
                // A missing, empty or zero parameter takes the default, so ESC[;5H puts the cursor
                // on row 0, column 4.
                auto arg = [&](size_t n, int dflt) { return n < ps.size() && ps[n] > 0 ? ps[n] : dflt; };
                if (priv) {
                    if (body == "25" && f == 'h') cursorVisible = true;
                    else if (body == "25" && f == 'l') cursorVisible = false;
                    else unknown.push_back("?" + body + f);
                } else if (f == 'H') {
                    row = arg(0, 1) - 1, col = arg(1, 1) - 1, pendingWrap = false;
                } else if (f == 'G') {
                    col = arg(0, 1) - 1, pendingWrap = false;
                } else if (f == 'C') {
                    col = std::min(col + arg(0, 1), w - 1), pendingWrap = false;
                } else if (f == 'D') {
                    col = std::max(col - arg(0, 1), 0), pendingWrap = false;
                } else if (f == 'A') {
                    row = std::max(row - arg(0, 1), 0), pendingWrap = false;
                } else if (f == 'B') {
                    row = std::min(row + arg(0, 1), h - 1), pendingWrap = false;
                } else if (f == 'J' && body == "2") {
                    for (size_t n = 0; n < text.size(); ++n) text[n] = " ", sgr[n] = attrs();
                } else if (f == 'm') {
                    std::vector<int> codes;
                    // An empty parameter counts as 0, so ESC[m resets like ESC[0m.
                    for (int p : ps) codes.push_back(p < 0 ? 0 : p);
                    sgrCodes(codes);
                } else {
                    unknown.push_back(params + f);
                }
                i = j + 1;
            } else if (c == '\r') {
                col = 0, pendingWrap = false, ++i;
            } else if (c == '\n') {
                if (++row >= h) scrolled = true, row = h - 1;
                pendingWrap = false, ++i;
            } else {
                // The lead byte gives the UTF-8 length, and the whole multi-byte glyph is stored
                // in one cell.
                size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
                put(s.substr(i, len));
                i += len;
            }
        }
    }
};

// The expected look of a PC attribute, spelled out independently of the renderer:
// PC colours 0-7 are black, blue, green, cyan, red, magenta, brown, grey;
// 8-15 their bright forms, bold on the fake terminal and only those.
std::string expectedSgr(uint8_t attr) {
    // For 0x1F: foreground 15 gives 97, background 1 gives 44 and bit 3 adds ";1", so "97;44;1".
    // The fake adds that ";1" itself for 90 to 97, which is why sgrFor's own output has no bold
    // code.
    static const int fg[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
    static const int bg[8] = {40, 44, 42, 46, 41, 45, 43, 47};
    return std::to_string(fg[attr & 15]) + ";" + std::to_string(bg[(attr >> 4) & 7]) + (attr & 0x08 ? ";1" : "") +
           (attr & 0x80 ? ";5" : "");
}

// Cells are row-major pairs, character then attribute, starting as spaces in 0x07; image() hands
// the renderer a pointer into this vector.
struct Screen {
    int columns, rows;
    std::vector<uint8_t> cells;
    int cursorRow = 0, cursorColumn = 0;
    bool cursorVisible = true;

    Screen(int c, int r) : columns(c), rows(r), cells(size_t(c * r * 2)) {
        for (size_t i = 0; i < cells.size(); i += 2) cells[i] = ' ', cells[i + 1] = 0x07;
    }
    void set(int r, int c, uint8_t ch, uint8_t attr) {
        cells[size_t((r * columns + c) * 2)] = ch;
        cells[size_t((r * columns + c) * 2 + 1)] = attr;
    }
    void paint(int r, int c0, int c1, uint8_t attr) {
        for (int c = c0; c <= c1; ++c) cells[size_t((r * columns + c) * 2 + 1)] = attr;
    }
    void print(int r, int c, const std::string& s, uint8_t attr) {
        for (unsigned char ch : s) set(r, c++, ch, attr);
    }
    ScreenImage image() const {
        return ScreenImage{columns, rows, cells.data(), cursorRow, cursorColumn, cursorVisible};
    }
};

// What a frame writes besides control sequences.
std::string textOf(const std::string& bytes) {
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\x1b') {
            ++i;
            while (i + 1 < bytes.size() && !(bytes[i + 1] >= 0x40 && bytes[i + 1] <= 0x7E)) ++i;
            ++i;
        } else if (bytes[i] != '\r' && bytes[i] != '\n') {
            text += bytes[i];
        }
    }
    return text;
}

std::string render(ScreenRenderer& r, const Screen& s) {
    std::string out;
    r.frame(s.image(), out);
    return out;
}

// The fake terminal shows the screen cell for cell, in the right colours.
void expectShows(const FakeTerminal& t, const Screen& s) {
    ASSERT_TRUE(t.unknown.empty()) << t.unknown.front();
    ASSERT_FALSE(t.scrolled);
    for (int r = 0; r < std::min(s.rows, t.h); ++r)
        for (int c = 0; c < std::min(s.columns, t.w); ++c) {
            uint8_t ch = s.cells[size_t((r * s.columns + c) * 2)];
            uint8_t attr = s.cells[size_t((r * s.columns + c) * 2 + 1)];
            std::string glyph(pc::cp437Glyph(ch));
            ASSERT_EQ(t.text[size_t(r * t.w + c)], glyph) << "cell " << r << "," << c;
            ASSERT_EQ(t.sgr[size_t(r * t.w + c)], expectedSgr(attr)) << "cell " << r << "," << c;
        }
    if (s.cursorVisible) {
        EXPECT_TRUE(t.cursorVisible);
        EXPECT_EQ(t.row, std::min(s.cursorRow, std::min(s.rows, t.h) - 1));
        EXPECT_EQ(t.col, std::min(s.cursorColumn, std::min(s.columns, t.w) - 1));
    } else {
        EXPECT_FALSE(t.cursorVisible);
    }
}

TEST(TerminalScreen, ColoursMapPcNumbersToAnsi) {
    struct {
        uint8_t attr;
        const char* sgr;
    } table[] = {
        {0x07, "37;40"}, {0x17, "37;44"}, {0x1F, "97;44"}, {0x41, "34;41"}, {0x14, "31;44"},
        {0x70, "30;47"}, {0x8E, "93;40;5"}, {0x0C, "91;40"}, {0x62, "32;43"}, {0x35, "35;46"}, {0xF8, "90;47;5"},
    };
    // 0x8E has the blink bit, foreground 14 and background 0, so "93;40;5"; 0xF8 takes background
    // 7 after masking off the blink bit, so 47.
    for (const auto& row : table) EXPECT_EQ(ScreenRenderer::sgrFor(row.attr), row.sgr) << int(row.attr);
}

TEST(TerminalScreen, FirstFrameDrawsEveryCellThenOnlyChanges) {
    Screen s(80, 25);
    s.print(0, 0, "Hello", 0x1F);
    s.set(24, 79, 'Z', 0x4E);   // the bottom right cell must not scroll the terminal
    s.cursorRow = 3, s.cursorColumn = 7;
    ScreenRenderer r;
    r.setTerminalSize(80, 25);
    FakeTerminal t(80, 25);
    std::string first = render(r, s);
    t.feed(first);
    expectShows(t, s);

    // Nothing changed: nothing to send.
    std::string none;
    // frame returns false and appends nothing when no cell or cursor state changed.
    EXPECT_FALSE(r.frame(s.image(), none));
    EXPECT_TRUE(none.empty());

    // One changed cell: one glyph written.
    s.set(10, 40, 0xDB, 0x07);
    std::string one = render(r, s);
    t.feed(one);
    expectShows(t, s);
    // The text sent must be exactly the one changed cell's glyph, so no other cell is rewritten.
    EXPECT_EQ(textOf(one), "\xe2\x96\x88") << ::testing::PrintToString(one);
}

TEST(TerminalScreen, GlyphsOfControlAndHighBytes) {
    Screen s(6, 1);
    const uint8_t bytes[] = {0x00, 0x01, 0x1B, 0x7F, 0xDB, 0xFF};
    for (int c = 0; c < 6; ++c) s.set(0, c, bytes[c], 0x07);
    s.cursorVisible = false;
    ScreenRenderer r;
    r.setTerminalSize(6, 1);
    std::string out = render(r, s);
    // The six glyphs must appear back to back in the output.
    EXPECT_NE(out.find(" \xe2\x98\xba\xe2\x86\x90\xe2\x8c\x82\xe2\x96\x88\xc2\xa0"), std::string::npos)
        << ::testing::PrintToString(out);
    // No raw control byte other than ESC reaches the terminal.
    for (unsigned char c : out) EXPECT_TRUE(c >= 0x20 || c == 0x1B) << int(c);
}

// The bar fills row 0 in 0x17 and the first item is highlighted in 0x1F; the cursor is hidden, so
// no cursor placement adds bytes.
TEST(TerminalScreen, HighlightMoveOnTheBarIsSmall) {
    Screen s(80, 25);
    s.paint(0, 0, 79, 0x17);
    s.print(0, 0, "Pick One: ", 0x17);
    const char* items[] = {"Alpha", "Beta", "Gamma", "Delta", "Epsilon"};
    int col = 10;
    for (const char* item : items) {
        s.print(0, col, item, 0x17);
        col += int(std::strlen(item)) + 2;
    }
    s.paint(0, 10, 16, 0x1F);
    s.cursorVisible = false;
    s.cursorRow = 2;
    ScreenRenderer r;
    r.setTerminalSize(80, 25);
    FakeTerminal t(80, 25);
    t.feed(render(r, s));
    // The bar's highlight moves one item right: 7 cells back to normal, 7 highlighted.
    s.paint(0, 10, 16, 0x17);
    s.paint(0, 17, 23, 0x1F);
    std::string move = render(r, s);
    t.feed(move);
    expectShows(t, s);
    // Under 64 bytes for 14 changed cells means the renderer sends only the changed run, not the
    // whole row.
    EXPECT_LT(move.size(), 64u) << ::testing::PrintToString(move);
}

TEST(TerminalScreen, CursorFollowsAndHides) {
    Screen s(20, 5);
    s.cursorRow = 2, s.cursorColumn = 4;
    ScreenRenderer r;
    r.setTerminalSize(20, 5);
    FakeTerminal t(20, 5);
    // The fake starts with the cursor hidden, so the first frame must show it explicitly.
    t.cursorVisible = false;
    t.feed(render(r, s));
    expectShows(t, s);

    s.cursorVisible = false;
    std::string hide = render(r, s);
    // Hiding alone changed, so this single sequence is all that may be sent.
    EXPECT_EQ(hide, "\x1b[?25l");
    t.feed(hide);

    // Moving a hidden cursor costs nothing; showing it again puts it in place.
    s.cursorRow = 4, s.cursorColumn = 19;
    std::string none;
    EXPECT_FALSE(r.frame(s.image(), none));
    s.cursorVisible = true;
    t.feed(render(r, s));
    expectShows(t, s);

    // A cursor outside the screen is kept on its edge.
    s.cursorRow = 200, s.cursorColumn = 200;
    t.feed(render(r, s));
    expectShows(t, s);
}

// On a 30 by 6 terminal the 40 by 10 screen is clipped; the cursor at 9,39 must end up at 5,29.
TEST(TerminalScreen, SmallerTerminalGetsOnlyWhatFitsAndResizeRedraws) {
    Screen s(40, 10);
    for (int r = 0; r < 10; ++r) s.print(r, 0, std::string(40, char('a' + r)), uint8_t(0x10 + r));
    s.cursorRow = 9, s.cursorColumn = 39;
    ScreenRenderer r;
    r.setTerminalSize(30, 6);
    FakeTerminal small(30, 6);
    small.feed(render(r, s));
    expectShows(small, s);   // also fails if anything wrapped or scrolled

    r.setTerminalSize(50, 12);
    FakeTerminal big(50, 12);
    // The new fake starts with "?" cells, so after the resize the renderer must redraw every
    // visible cell.
    big.feed(render(r, s));
    expectShows(big, s);
}

// With seed 7 the 300 frames are repeatable; each changes up to 11 cells or attribute runs, the
// cursor and its visibility.
TEST(TerminalScreen, RandomChangesKeepTheTerminalInStep) {
    std::mt19937 rng(7);
    Screen s(37, 9);
    ScreenRenderer r;
    r.setTerminalSize(37, 9);
    FakeTerminal t(37, 9);
    t.feed(render(r, s));
    for (int frame = 0; frame < 300; ++frame) {
        int changes = int(rng() % 12);
        for (int i = 0; i < changes; ++i) {
            int row = int(rng() % 9), col = int(rng() % 37);
            if (rng() % 3 == 0)
                s.paint(row, col, std::min(36, col + int(rng() % 8)), uint8_t(rng()));
            else
                s.set(row, col, uint8_t(rng()), uint8_t(rng() % 4 == 0 ? rng() : 0x07));
        }
        s.cursorVisible = rng() % 4 != 0;
        s.cursorRow = int(rng() % 9), s.cursorColumn = int(rng() % 37);
        // Every 50th frame the fake is replaced with a blank one, so invalidate must make the next
        // frame a full redraw.
        if (frame % 50 == 49) {
            r.invalidate();
            t = FakeTerminal(37, 9);
        }
        t.feed(render(r, s));
        expectShows(t, s);
        // expectShows stops at its first ASSERT, so the loop ends here rather than pile up
        // failures from later frames.
        if (HasFatalFailure()) return;
    }
}

TEST(TerminalScreen, LeaveResetsColoursAndShowsTheCursorAtTheRowStart) {
    Screen s(20, 5);
    s.paint(1, 0, 19, 0x4F);
    s.cursorVisible = false;
    ScreenRenderer r;
    r.setTerminalSize(20, 5);
    FakeTerminal t(20, 5);
    t.feed(render(r, s));
    std::string out;
    // leave must restore default colours 39 and 49, show the cursor and put it at column 0 of the
    // given row.
    r.leave(3, out);
    t.feed(out);
    EXPECT_TRUE(t.cursorVisible);
    EXPECT_EQ(t.row, 3);
    EXPECT_EQ(t.col, 0);
    EXPECT_EQ(t.fg, 39);
    EXPECT_EQ(t.bg, 49);
    out.clear();
    r.leave(99, out);   // clamped to the last row
    t.feed(out);
    EXPECT_EQ(t.row, 4);
}

}  // namespace
