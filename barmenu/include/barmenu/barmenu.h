// BarMenu: a one-line horizontal menu on a text screen, driven from the keyboard.
//
//     std::vector<std::string> items = {"Open", "Save", "Quit"};
//     int16_t choice = 1;                       // in: the screen row
//     pcr::BarMenu(pcr::ItemList{1, items}, choice, 0, 0, 0x07, 0x70, "File: ");
//     // out: 1, 2 or 3 for the item picked, 0 after Esc
//
// The bar. From `column` on row `rowChoice`: the prompt, then every item
// framed by one blank on each side (" Open  Save  Quit "), then blanks to the
// bar's last column, all in `normalAttr`; the current item with its two
// blanks in `highlightAttr`. Rows and columns are 1-based; attributes are the
// low bytes of the arguments (screen/screen.h, ColorAttr, makes them). The
// bar is stored straight into the video memory of the active page, each cell
// after the display's retrace, and drawn again after every key.
//
// The last column: `lastColumn`, or the screen's last column when it is 0, or
// the column one blank past the last item's closing blank when it is
// negative; never beyond the screen's last column. Items that do not fit
// before it are cut off or not shown at all, yet stay in the menu: moving
// onto an item past the end shows no highlight (an item cut in two shows its
// visible part highlighted), and Enter or its hot key picks it as any other.
//
// Keys. The highlight starts on the first item every time, whatever
// `rowChoice` held. Right, Space and Tab move to the next item, Left,
// Backspace and Shift+Tab to the one before; both wrap around at the ends.
// Enter picks the current item, Esc leaves without a pick. Any other key with
// an ASCII code above the blank (letters taken in upper case), or an Alt+letter
// chord (its letter), picks at once the first item whose hot key it is; a key
// that is no item's hot key is ignored. Mouse clicks are not used.
//
// Hot keys. An item's hot key is its first byte that is a digit, a capital
// letter, punctuation from "!" to "`" (21h-60h, so also "." "-" "@" "[" "_")
// or a byte above "z" (7Bh-FFh); an item with none of these has its first
// byte, in upper case. So "eTa" has "T", "mixed.bin" has ".", "Alpha" has
// "A"; two items may share one, and then only the first can be picked by it.
//
// Waiting. Keys are read with GetKey (getkey/getkey.h), keyboard only: a
// terminal (the keyboard host) must be attached to the machine, or the keys
// already pushed into its BIOS buffer; with neither, the wait for a key throws
// std::logic_error instead of spinning.
//
// The cursor. BarMenu neither moves nor hides the cursor: it stays where the
// program left it. A terminal given back (host::Terminal::finish) leaves its
// own cursor at the start of the BIOS cursor's row, so a program that prints
// a result after the menu first puts the BIOS cursor on the row it wants.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace pcr {

// An array of byte strings with a declared lower bound; its upper bound is
// lower + size - 1. The menu items are the elements from the lower bound up to
// the last one before the first empty element.
// Menu position 1 is the element at the lower bound (elements[0]), position p
// the element at lower + p - 1. At most 32,767 items take part (positions
// are 16-bit), and no element whose index would pass 32,767.
struct ItemList {
    int16_t lower = 1;
    std::span<const std::string> elements;
};

// Shows the bar on row `rowChoice` (0: row 1) from `column` (0: column 1) to
// `lastColumn` (0: the screen's last column; negative: just past the items),
// in `normalAttr` with the current item in `highlightAttr`, after `prompt`
// (empty: one blank). Gives back in `rowChoice` the picked menu position, or
// 0 after Esc or when there are no items.
// With no items nothing is drawn and no key is read.
void BarMenu(const ItemList& items, int16_t& rowChoice, const int16_t& column, const int16_t& lastColumn,
             const int16_t& normalAttr, const int16_t& highlightAttr, const std::string& prompt);

}  // namespace pcr
