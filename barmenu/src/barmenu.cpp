#include "barmenu/barmenu.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "altkey/altkey.h"
#include "getkey/getkey.h"
#include "screen/screen.h"

namespace pcr {
namespace {

// Columns are 16-bit values that wrap, as the screen routines take them.
int16_t add16(int32_t a, int32_t b) { return static_cast<int16_t>(static_cast<uint16_t>(a + b)); }

uint8_t upper(uint8_t b) { return (b >= 'a' && b <= 'z') ? uint8_t(b - ('a' - 'A')) : b; }

// The first byte of the item that is a digit, a capital, punctuation from '!'
// to '`' or anything above 'z'; failing that, its first byte in upper case.
char hotKeyOf(const std::string& text) {
    for (char c : text) {
        uint8_t b = static_cast<uint8_t>(c);
        if ((b > 0x20 && b < 0x61) || b > 0x7A) return c;
    }
    return static_cast<char>(upper(static_cast<uint8_t>(text.front())));
}

// Key codes as the BIOS reports them.
constexpr int16_t kBackspace = 8, kTab = 9, kEnter = 13, kEsc = 27, kSpace = 32;
constexpr int16_t kScanShiftTab = 15, kScanLeft = 75, kScanRight = 77;

}  // namespace

void BarMenu(const ItemList& items, int16_t& rowChoice, const int16_t& column, const int16_t& lastColumn,
             const int16_t& normalAttr, const int16_t& highlightAttr, const std::string& prompt) {
    // The menu runs from the lower bound up to the element before the first
    // empty one. Indices are 16-bit, so at most the elements up to index 32767
    // count, and positions are 16-bit too, so at most 32767 items.
    const std::size_t reachable = static_cast<std::size_t>(32767 - int32_t(items.lower) + 1);
    const std::size_t limit = std::min({items.elements.size(), reachable, std::size_t{32767}});
    std::size_t count = 0;
    while (count < limit && !items.elements[count].empty()) ++count;
    if (count == 0) {
        rowChoice = 0;
        return;
    }
    const int16_t n = static_cast<int16_t>(count);
    auto item = [&](int16_t position) -> const std::string& { return items.elements[std::size_t(position - 1)]; };

    int16_t screenMode = 0, screenColumns = 0, page = 0;
    VideoMode(screenMode, screenColumns, page);

    const int16_t row = rowChoice != 0 ? rowChoice : int16_t{1};
    const int16_t start = column != 0 ? column : int16_t{1};
    int16_t end = lastColumn != 0 ? lastColumn : screenColumns;
    const std::string& lead = prompt.empty() ? std::string(" ") : prompt;

    // Lay the items out after the prompt, each framed by one blank.
    std::string barText = lead;
    std::string hotKeys;
    std::vector<int16_t> itemColumns;  // position p at index p - 1
    itemColumns.reserve(count);
    hotKeys.reserve(count);
    int16_t x = add16(start, int32_t(lead.size()));
    // A wider counter: a 16-bit one would wrap after position 32767 and never end.
    for (int32_t p = 1; p <= n; ++p) {
        const std::string& text = item(static_cast<int16_t>(p));
        itemColumns.push_back(x);
        barText += ' ';
        barText += text;
        barText += ' ';
        x = add16(x, int32_t(text.size()) + 2);
        hotKeys += hotKeyOf(text);
    }

    // A negative last column ends the bar one blank past the last item; the
    // bar never runs past the screen's last column.
    if (end < 1) end = x;
    if (end > screenColumns) end = screenColumns;
    barText.append(std::size_t(std::max<int16_t>(screenColumns, 0)), ' ');
    const int32_t width = int32_t(end) - int32_t(start) + 1;
    barText.resize(width > 0 ? std::min(std::size_t(width), barText.size()) : 0);

    int16_t current = 1;
    auto draw = [&] {
        PrintAt(barText, row, start, normalAttr, page, 0);
        // The highlight covers the item and its two framing blanks, kept
        // inside the bar so that an item cut off at the end never paints
        // cells outside it.
        const int16_t left = std::max(itemColumns[std::size_t(current - 1)], start);
        const int16_t right =
            std::min(add16(itemColumns[std::size_t(current - 1)], int32_t(item(current).size()) + 1), end);
        if (left > right) return;
        // The block routine counts rows of 80 cells; the bar's row is folded
        // into the column so that the cells are the bar's on any screen width.
        const int32_t rowCells = int32_t(screenColumns) * (int32_t(row) - 1);
        PaintBlock(1, add16(rowCells, left), 1, add16(rowCells, right), highlightAttr, page, 0);
    };

    draw();
    int16_t ascii = 0, scan = 0;
    for (;;) {
        int16_t leftPresses = 0, rightPresses = 0;
        const int16_t keyboardOnly = 0;
        GetKey(keyboardOnly, ascii, scan, leftPresses, rightPresses);

        bool ended = false;
        std::string key;
        if (ascii == kBackspace || (ascii == 0 && scan == kScanShiftTab) || (ascii == 0 && scan == kScanLeft)) {
            current = current == 1 ? n : int16_t(current - 1);
        } else if (ascii == kSpace || ascii == kTab || (ascii == 0 && scan == kScanRight)) {
            current = current == n ? int16_t{1} : int16_t(current + 1);
        } else if (ascii == kEnter || ascii == kEsc) {
            ended = true;
        } else if (ascii > kSpace) {
            key.assign(1, static_cast<char>(upper(static_cast<uint8_t>(ascii))));
        } else {
            AltKey(ascii, scan, key);
        }
        if (!key.empty()) {
            std::size_t at = hotKeys.find(key.front());
            if (at != std::string::npos) {
                current = static_cast<int16_t>(at + 1);
                ended = true;
            }
        }
        draw();
        if (ended) break;
    }
    rowChoice = ascii == kEsc ? int16_t{0} : current;
}

}  // namespace pcr
