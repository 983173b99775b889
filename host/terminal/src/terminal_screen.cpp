/*
 * Turns a text-mode screen image of character and attribute byte pairs into terminal escape
 * output, sending only the cells that changed since the last frame. ScreenRenderer keeps a copy of
 * what the terminal shows (shown_), plus the attribute, cursor position and cursor visibility it
 * last set, each with a flag saying whether it is known. invalidate clears those flags, so the
 * next frame clears and redraws everything. frame writes cells through putCell, which uses moveTo
 * and setAttr to pick the shortest cursor move and the fewest SGR parameters; leave parks the
 * cursor on a row and resets the colours.
 */
#include "host/terminal_screen.h"

#include <algorithm>

#include "pc/cp437.h"

namespace host {
namespace {

// PC colour numbers order blue and red the other way round from ANSI's.
constexpr uint8_t kAnsiOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The bright bit picks 90-97 instead of 30-37: attr 1Eh gives c = 14, bright, 14 & 7 = 6,
// kAnsiOf[6] = 3, so 93.
int fgCode(uint8_t attr) {
    int c = attr & 0x0F;
    return (c & 8 ? 90 : 30) + kAnsiOf[c & 7];
}
// Only bits 4-6 count, because bit 7 means blink: 1Eh gives 40 + kAnsiOf[1] = 44.
int bgCode(uint8_t attr) { return 40 + kAnsiOf[(attr >> 4) & 7]; }
bool blinks(uint8_t attr) { return attr & 0x80; }
bool bright(uint8_t attr) { return attr & 0x08; }

void appendNumber(std::string& out, int n) { out += std::to_string(n); }

// A count of 1 is the default and is left out: csi(1, 'C') is ESC [ C, and csi(3, 'A') is ESC [ 3
// A.
std::string csi(int n, char final) {
    std::string s = "\x1b[";
    if (n != 1) appendNumber(s, n);
    s += final;
    return s;
}

}  // namespace

// For 1Eh this gives "93;44", and for 9Eh it gives "93;44;5".
std::string ScreenRenderer::sgrFor(uint8_t attr) {
    std::string s = std::to_string(fgCode(attr)) + ";" + std::to_string(bgCode(attr));
    if (blinks(attr)) s += ";5";
    return s;
}

// Sizes are kept at least 1. A changed size forces a full redraw.
void ScreenRenderer::setTerminalSize(int columns, int rows) {
    columns = std::max(columns, 1);
    rows = std::max(rows, 1);
    if (columns == termColumns_ && rows == termRows_) return;
    termColumns_ = columns;
    termRows_ = rows;
    invalidate();
}

void ScreenRenderer::invalidate() {
    valid_ = false;
    cursorKnown_ = false;
    attrKnown_ = false;
    visibilityKnown_ = false;
}

void ScreenRenderer::setAttr(uint8_t attr, std::string& out) {
    if (attrKnown_ && attr == attr_) return;
    std::string params;
    auto add = [&params](int code) {
        if (!params.empty()) params += ';';
        params += std::to_string(code);
    };
    // With no attribute known, 0 resets first, so bold or blink left from earlier output cannot
    // carry over.
    if (!attrKnown_) {
        params = "0;" + sgrFor(attr);
    } else {
        // Many terminals show 90-97 by turning bold on as well (the Linux
        // console, pyte); leaving the bright colours turns it off again,
        // before the new colour, which on those terminals may set it anew.
        if (bright(attr_) && !bright(attr)) add(22);
        if (blinks(attr) != blinks(attr_)) add(blinks(attr) ? 5 : 25);
        if (fgCode(attr) != fgCode(attr_)) add(fgCode(attr));
        if (bgCode(attr) != bgCode(attr_)) add(bgCode(attr));
    }
    out += "\x1b[";
    out += params;
    out += 'm';
    attr_ = attr;
    attrKnown_ = true;
}

// Starts from an absolute move without default parameters: (0,0) is ESC [ H, (4,0) is ESC [ 5 H,
// and (4,9) is ESC [ 5;10 H. Relative moves are tried only when the cursor is known, and the
// shortest string wins.
void ScreenRenderer::moveTo(int row, int col, std::string& out) {
    if (cursorKnown_ && row == curRow_ && col == curCol_) return;

    std::string best = "\x1b[";
    if (row != 0 || col != 0) appendNumber(best, row + 1);
    if (col != 0) {
        best += ';';
        appendNumber(best, col + 1);
    }
    best += 'H';
    auto consider = [&best](std::string s) {
        if (s.size() < best.size()) best = std::move(s);
    };

    if (cursorKnown_) {
        if (row == curRow_) {
            consider("\x1b[" + std::to_string(col + 1) + "G");
            if (col > curCol_) {
                consider(csi(col - curCol_, 'C'));
                // Writing the cells in between again can be shorter than a move,
                // when they already show in the current colours.
                if (attrKnown_ && valid_) {
                    // From column 3 to column 5, two same-coloured cells retype as their glyphs,
                    // which is shorter than the four bytes of ESC [ 2 C.
                    std::string again;
                    bool same = true;
                    for (int c = curCol_; c < col && same; ++c) {
                        const Cell& cell = shown_[size_t(row) * size_t(columns_) + size_t(c)];
                        same = cell.attr == attr_;
                        again += pc::cp437Glyph(cell.ch);
                    }
                    if (same) consider(std::move(again));
                }
            } else {
                consider(csi(curCol_ - col, 'D'));
                if (col == 0) consider("\r");
            }
        } else {
            // A carriage return, then a vertical move to the target row.
            if (col == 0)
                consider(std::string("\r") + (row > curRow_ ? csi(row - curRow_, 'B') : csi(curRow_ - row, 'A')));
            if (col == 0 && row == curRow_ + 1) consider("\r\n");
            if (col == curCol_) consider(row > curRow_ ? csi(row - curRow_, 'B') : csi(curRow_ - row, 'A'));
        }
    }
    out += best;
    curRow_ = row;
    curCol_ = col;
    cursorKnown_ = true;
}

void ScreenRenderer::putCell(int row, int col, Cell c, std::string& out) {
    moveTo(row, col, out);
    setAttr(c.attr, out);
    out += pc::cp437Glyph(c.ch);
    shown_[size_t(row) * size_t(columns_) + size_t(col)] = c;
    // Writing a glyph moves the terminal's cursor one column right.
    curCol_ = col + 1;
    // At the right margin terminals differ in where the cursor stays.
    if (curCol_ >= termColumns_) cursorKnown_ = false;
}

bool ScreenRenderer::frame(const ScreenImage& image, std::string& out) {
    std::string buf;
    // A new screen size resizes shown_ and forces a full frame.
    if (image.columns != columns_ || image.rows != rows_) {
        columns_ = std::max(image.columns, 0);
        rows_ = std::max(image.rows, 0);
        shown_.assign(size_t(columns_) * size_t(rows_), Cell{});
        valid_ = false;
    }
    const int drawColumns = std::min(columns_, termColumns_);
    const int drawRows = std::min(rows_, termRows_);
    const bool full = !valid_;
    if (full) {
        // Resets attributes, homes the cursor and clears the screen, which leaves the cursor known
        // at 0,0.
        buf += "\x1b[0m\x1b[H\x1b[2J";
        attrKnown_ = false;
        curRow_ = curCol_ = 0;
        cursorKnown_ = true;
    }
    for (int r = 0; r < drawRows; ++r) {
        // Cells are row-major, two bytes each (character, then attribute), so the row stride stays
        // columns_ even when fewer columns are drawn.
        const uint8_t* src = image.cells + size_t(r) * size_t(columns_) * 2;
        for (int c = 0; c < drawColumns; ++c) {
            Cell cell{src[2 * c], src[2 * c + 1]};
            if (full || !(cell == shown_[size_t(r) * size_t(columns_) + size_t(c)])) putCell(r, c, cell, buf);
        }
    }
    valid_ = true;

    if (image.cursorVisible && drawRows > 0 && drawColumns > 0) {
        moveTo(std::clamp(image.cursorRow, 0, drawRows - 1), std::clamp(image.cursorColumn, 0, drawColumns - 1), buf);
        if (!visibilityKnown_ || !cursorVisible_) buf += "\x1b[?25h";
        cursorVisible_ = true;
    } else {
        if (!visibilityKnown_ || cursorVisible_) buf += "\x1b[?25l";
        cursorVisible_ = false;
    }
    visibilityKnown_ = true;

    // An unchanged frame writes nothing and returns false, so Terminal::flush counts only frames
    // that produced output.
    if (buf.empty()) return false;
    out += buf;
    return true;
}

void ScreenRenderer::leave(int row, std::string& out) {
    // Clamps the row into the drawn rows. The reset written below leaves the attribute unknown.
    int lastRow = std::max(std::min(rows_, termRows_) - 1, 0);
    moveTo(std::clamp(row, 0, lastRow), 0, out);
    out += "\x1b[0m\x1b[?25h";
    attrKnown_ = false;
    cursorVisible_ = true;
    visibilityKnown_ = true;
}

}  // namespace host
