// Writes of any length through DOS (modern/src/output.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "modern/output.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/memfs.h"
#include "support/machine.h"

namespace {

using OutputTest = support::MachineTest;

// The text built below is a little over 200000 bytes, more than one DOS write can take (FFFFh
// bytes). The test checks that write splits it into pieces, reports the whole length and leaves
// error clear.
TEST_F(OutputTest, WriteGoesOutInPiecesOfAtMostFfffhBytes) {
    pc::MemoryFileSystem& fs = support::mountMemoryFiles(m);
    fs.addFile("OUT.TXT", "");
    const uint16_t handle = uint16_t(m.dos().open(std::vector<uint8_t>{'O', 'U', 'T', '.', 'T', 'X', 'T', 0}, 2).value);
    std::string big;
    for (int i = 0; big.size() < 200000; ++i) big += "row " + std::to_string(i) + "\r\n";

    std::error_code error;
    EXPECT_EQ(pcr::modern::write(handle, big, error), big.size());
    EXPECT_FALSE(error);
    // The number of function 40h calls is the length divided by FFFFh, rounded up, computed as
    // (size + FFFEh) / FFFFh. For example, 200005 bytes gives 265539 / 65535 = 4.
    EXPECT_EQ(m.dos().calls(0x40), (big.size() + 0xFFFE) / 0xFFFF);

    std::vector<uint8_t> back(big.size() + 1);
    ASSERT_FALSE(m.dos().seek(handle, 0, 0).failed());
    std::size_t got = 0;
    while (got < big.size()) {
        // Reads are capped at FFFFh bytes too. The buffer is one byte longer than the data, so a
        // read that returned more than was written would make got exceed the size.
        const std::size_t piece = std::min<std::size_t>(back.size() - got, 0xFFFF);
        const pc::DosOutcome r = m.dos().read(handle, std::span<uint8_t>(back.data() + got, piece));
        ASSERT_FALSE(r.failed());
        if (r.value == 0) break;
        got += r.value;
    }
    EXPECT_EQ(got, big.size());
    EXPECT_TRUE(std::string(back.begin(), back.begin() + std::ptrdiff_t(got)) == big);

    // Handle 77 was never opened, so nothing is written and error carries code 6 with its message.
    EXPECT_EQ(pcr::modern::write(77, "x", error), 0u);
    EXPECT_EQ(error.value(), 6);
    EXPECT_EQ(error.message(), "invalid handle");
}

}  // namespace
