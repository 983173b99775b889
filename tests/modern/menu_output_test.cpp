// BarMenu over a list with an optional pick, and writes of any length.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "modern/menu.h"
#include "modern/output.h"
#include "pc/bios.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/memfs.h"

namespace {

struct ModernTest : ::testing::Test {
    pc::Machine m;
    pc::MachineScope scope{m};

    std::string row(int r) {
        std::string s;
        for (int c = 0; c < m.video().columns(); ++c)
            s += char(m.memory().read8(pc::kColourVideoSegment, uint16_t(((r - 1) * m.video().columns() + c) * 2)));
        return s;
    }
};

TEST_F(ModernTest, BarMenuGivesTheIndexOfThePickOrNothing) {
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

TEST_F(ModernTest, WriteGoesOutInPiecesOfAtMostFfffhBytes) {
    auto& fs = static_cast<pc::MemoryFileSystem&>(m.dos().mount(std::make_unique<pc::MemoryFileSystem>()));
    fs.addFile("OUT.TXT", "");
    const uint16_t handle = uint16_t(m.dos().open(std::vector<uint8_t>{'O', 'U', 'T', '.', 'T', 'X', 'T', 0}, 2).value);
    std::string big;
    for (int i = 0; big.size() < 200000; ++i) big += "row " + std::to_string(i) + "\r\n";

    std::error_code error;
    EXPECT_EQ(pcr::modern::write(handle, big, error), big.size());
    EXPECT_FALSE(error);
    EXPECT_EQ(m.dos().calls(0x40), (big.size() + 0xFFFE) / 0xFFFF);

    std::vector<uint8_t> back(big.size() + 1);
    ASSERT_FALSE(m.dos().seek(handle, 0, 0).failed());
    std::size_t got = 0;
    while (got < big.size()) {
        const std::size_t piece = std::min<std::size_t>(back.size() - got, 0xFFFF);
        const pc::DosOutcome r = m.dos().read(handle, std::span<uint8_t>(back.data() + got, piece));
        ASSERT_FALSE(r.failed());
        if (r.value == 0) break;
        got += r.value;
    }
    EXPECT_EQ(got, big.size());
    EXPECT_TRUE(std::string(back.begin(), back.begin() + std::ptrdiff_t(got)) == big);

    EXPECT_EQ(pcr::modern::write(77, "x", error), 0u);
    EXPECT_EQ(error.value(), 6);
    EXPECT_EQ(error.message(), "invalid handle");
}

}  // namespace
