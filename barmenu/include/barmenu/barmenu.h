// BarMenu: a one-line horizontal menu on a text screen, driven from the keyboard.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace pcr {

// An array of byte strings with a declared lower bound; its upper bound is
// lower + size - 1. The menu items are the elements from the lower bound up to
// the last one before the first empty element.
struct ItemList {
    int16_t lower = 1;
    std::span<const std::string> elements;
};

// Shows the bar on row `rowChoice` (0: row 1) from `column` (0: column 1) to
// `lastColumn` (0: the screen's last column; negative: just past the items),
// in `normalAttr` with the current item in `highlightAttr`, after `prompt`
// (empty: one blank). Gives back in `rowChoice` the picked menu position, or
// 0 after Esc or when there are no items.
void BarMenu(const ItemList& items, int16_t& rowChoice, const int16_t& column, const int16_t& lastColumn,
             const int16_t& normalAttr, const int16_t& highlightAttr, const std::string& prompt);

}  // namespace pcr
