// Direct screen output: attribute bytes, the current video mode, and text and
// colour stored straight into the adapter's video memory.
//
// An attribute byte holds the foreground colour in bits 0-3, the background
// in bits 4-6 and the blink bit (or, where the display shows it so, a bright
// background) in bit 7. Colours: 0 black, 1 blue, 2 green, 3 cyan, 4 red,
// 5 magenta, 6 brown, 7 light grey, and 8-15 their bright forms (8 dark
// grey, 15 white). 07h is light grey on black, 1Fh white on blue.
//
// The routines write video memory as a PC program would; a terminal attached
// to the machine (host::Terminal) shows it when the program next waits for a
// key or ends. None of them moves the cursor or reports an error: cells that
// would fall outside the chosen page (or past the adapter's memory) are
// skipped. They need an installed machine (pc::machine()).
#pragma once

#include <cstdint>
#include <string>

namespace pcr {

// attr = ((fore AND 10h) x 8) OR ((back AND 0Fh) x 16) OR (fore AND 0Fh), on the low bytes.
// So foreground 16-31 adds the blink bit (80h), and a background of 8-15
// sets it too. ColorAttr(15, 1) is 1Fh.
void ColorAttr(int16_t foreColor, int16_t backColor, int16_t& attr);

// The BIOS video mode, the number of text columns and the active display page.
// (Interrupt 10h function 0Fh.) Mode 3 is colour text, mode 7 monochrome.
void VideoMode(int16_t& screenMode, int16_t& screenColumns, int16_t& activePage);

// Writes `text` into consecutive cells from (row, col), 1-based, all in the low
// byte of `attr`; with `fast` 0 each cell waits for the display's retrace.
// Each byte of `text` is one cell, shown as the adapter's glyph for it (so
// bytes are not text: no UTF-8, control bytes are glyphs too). The cells run
// on past the right edge onto the next row, as memory does. The row length is
// the screen's column count. On a colour adapter `page` chooses the display
// page; on a monochrome one there is only page 0 and `page` is ignored.
void PrintAt(const std::string& text, int16_t row, int16_t col, int16_t attr, int16_t page, int16_t fast);

// Sets the attribute of every cell of the rectangle (80-column geometry,
// 4096-byte pages) and leaves the characters alone.
// Rows and columns are 1-based and inclusive; a rectangle whose bottom is
// above its top paints nothing. The geometry is fixed, whatever the screen's
// width: on a wider screen, a cell (row r, column c) is reached as row 1,
// column (r - 1) x width + c. On a monochrome adapter `page` is ignored and
// no retrace is waited for.
void PaintBlock(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t attr, int16_t page, int16_t fast);

}  // namespace pcr
