// BarMenu over a list, with the pick as an index or nothing (modern/src/menu.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "modern/menu.h"
#include "pc/bios.h"
#include "pc/machine.h"
#include "support/machine.h"

namespace {

struct MenuTest : support::MachineTest {
    std::string row(int r) {
        std::string s;
        for (int c = 0; c < m.video().columns(); ++c)
            s += char(m.memory().read8(pc::kColourVideoSegment, uint16_t(((r - 1) * m.video().columns() + c) * 2)));
        return s;
    }
};

TEST_F(MenuTest, BarMenuGivesTheIndexOfThePickOrNothing) {
    const std::vector<std::string> items = {"Open", "Save", "Quit"};
    using Keys = std::vector<std::pair<uint8_t, uint8_t>>;
    struct Case {
        const char* what;
        Keys keys;
        std::optional<std::size_t> want;
    } cases[] = {
        {"Enter on the first", {{0x0D, 0x1C}}, 0},
        {"Right, Right, Enter", {{0x00, 0x4D}, {0x00, 0x4D}, {0x0D, 0x1C}}, 2},
        {"hot key", {{'s', 0x1F}}, 1},
        {"Esc", {{0x00, 0x4D}, {0x1B, 0x01}}, std::nullopt},
    };
    for (const Case& c : cases) {
        for (auto [ascii, scan] : c.keys) m.keyboard().push(ascii, scan);
        EXPECT_EQ(pcr::modern::barMenu(items, {.row = 3, .prompt = "Do: "}), c.want) << c.what;
        EXPECT_EQ(m.keyboard().buffered(), 0) << c.what;
    }
    EXPECT_EQ(row(3).substr(0, 22), "Do:  Open  Save  Quit ");
    EXPECT_EQ(pcr::modern::barMenu(std::vector<std::string>{}), std::nullopt);
}

}  // namespace
