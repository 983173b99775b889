// Drawing a PC text page on a terminal with ECMA-48 sequences. The renderer
// keeps a shadow of what the terminal shows and, for each frame, produces the
// bytes that bring the terminal up to date: only cells that changed, with the
// shortest cursor moves and colour changes it can find. Pure: the caller
// writes the bytes.
//
// Colours: the PC's foreground 0-7 as SGR 30-37 and 8-15 as the bright
// 90-97, background as 40-47, blink (bit 7) as 5. Many terminals show 90-97
// by turning bold on too; a change from a bright foreground to a normal one
// therefore sends 22 (normal intensity) before the new colour, so no bold is
// left behind on those terminals either. Characters are the code page 437
// glyphs in UTF-8. The cells beyond the terminal's size are not drawn, and
// the bottom right cell is written without scrolling the terminal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// One frame's worth of the simulated display.
struct ScreenImage {
    int columns = 0;
    int rows = 0;
    const uint8_t* cells = nullptr;   // columns * rows cells: character byte, then attribute byte
    int cursorRow = 0;                // 0-based
    int cursorColumn = 0;
    bool cursorVisible = true;
};

class ScreenRenderer {
public:
    // The terminal's size; cells beyond it are not drawn. Changing it forces a full redraw.
    void setTerminalSize(int columns, int rows);
    // Forgets what the terminal shows: the next frame clears it and draws every cell.
    void invalidate();

    // Appends to `out` what brings the terminal to `image`. Returns false (and
    // appends nothing) when the terminal already shows it.
    bool frame(const ScreenImage& image, std::string& out);

    // Appends what gives the terminal back for the shell: the cursor moved to
    // the start of `row` (0-based, clamped to the rows drawn, the last row the
    // terminal shows if it is smaller), colours reset to the terminal's
    // defaults, cursor shown. The next frame starts from there.
    void leave(int row, std::string& out);

    // The SGR parameters for a PC attribute byte, for tests and the curious.
    static std::string sgrFor(uint8_t attr);

private:
    struct Cell {
        uint8_t ch = 0, attr = 0;
        friend bool operator==(const Cell&, const Cell&) = default;
    };
    void moveTo(int row, int col, std::string& out);
    void setAttr(uint8_t attr, std::string& out);
    void putCell(int row, int col, Cell c, std::string& out);

    int termColumns_ = 80, termRows_ = 25;
    int columns_ = 0, rows_ = 0;          // size of the image last drawn
    std::vector<Cell> shown_;
    bool valid_ = false;                  // shown_ matches the terminal

    int curRow_ = 0, curCol_ = 0;
    bool cursorKnown_ = false;
    uint8_t attr_ = 0;
    bool attrKnown_ = false;
    bool cursorVisible_ = false;
    bool visibilityKnown_ = false;
};

}  // namespace host
