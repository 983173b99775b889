// Direct screen output: attribute bytes, the current video mode, and text and
// colour stored straight into the adapter's video memory.
#pragma once

#include <cstdint>
#include <string>

namespace pcr {

// attr = ((fore AND 10h) x 8) OR ((back AND 0Fh) x 16) OR (fore AND 0Fh), on the low bytes.
void ColorAttr(int16_t foreColor, int16_t backColor, int16_t& attr);

// The BIOS video mode, the number of text columns and the active display page.
void VideoMode(int16_t& screenMode, int16_t& screenColumns, int16_t& activePage);

// Writes `text` into consecutive cells from (row, col), 1-based, all in the low
// byte of `attr`; with `fast` 0 each cell waits for the display's retrace.
void PrintAt(const std::string& text, int16_t row, int16_t col, int16_t attr, int16_t page, int16_t fast);

// Sets the attribute of every cell of the rectangle (80-column geometry,
// 4096-byte pages) and leaves the characters alone.
void PaintBlock(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t attr, int16_t page, int16_t fast);

}  // namespace pcr
