// BarMenu over a list of strings, answering with the pick.
//
//     std::vector<std::string> items = {"Open", "Save", "Quit"};
//     if (std::optional<std::size_t> pick = pcr::modern::barMenu(items)) use(items[*pick]);
//
// It is BarMenu (barmenu/barmenu.h) and nothing more: the same bar, keys, hot
// keys and drawing. The highlight starts on the first item; the menu shows
// the items up to the first empty string (and at most 32,767). Items past the
// bar's right end stay in the menu, unseen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace pcr::modern {

struct MenuOptions {
    int16_t row = 1;             // screen row of the bar, 1-based (0: row 1)
    int16_t column = 1;          // first column of the bar, 1-based (0: column 1)
    int16_t lastColumn = 0;      // 0: the screen's last column; negative: one blank past the items
    int16_t normalAttr = 0x07;   // the bar: light grey on black
    int16_t highlightAttr = 0x70;// the current item: black on light grey
    std::string prompt;          // shown first; empty: one blank
};

// Shows the bar and waits for a pick: the index in `items` of the item picked
// with Enter or its hot key, or nothing after Esc or when there are no items.
// Needs a machine with a keyboard host (a terminal) or keys already pushed
// into its BIOS buffer; with neither it throws std::logic_error (see GetKey).
std::optional<std::size_t> barMenu(std::span<const std::string> items, const MenuOptions& options = {});

}  // namespace pcr::modern
