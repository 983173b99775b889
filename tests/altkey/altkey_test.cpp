#include <gtest/gtest.h>

#include <string>

#include "altkey/altkey.h"

namespace {

std::string alt(int16_t ascii, int16_t scan) {
    std::string letter = "old";
    pcr::AltKey(ascii, scan, letter);
    return letter;
}

TEST(AltKey, LetterKeysByScanCode) {
    const std::string rows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    const int16_t first[] = {16, 30, 44};
    std::string seen;
    for (int r = 0; r < 3; ++r)
        for (size_t i = 0; i < rows[r].size(); ++i) seen += alt(0, int16_t(first[r] + i));
    EXPECT_EQ(seen, "QWERTYUIOPASDFGHJKLZXCVBNM");
    EXPECT_EQ(alt(0, 20), "T");
}

TEST(AltKey, EverythingElseGivesTheEmptyString) {
    // Around each row of letters, digits (Alt+1 is 78h), function keys, codes
    // whose low byte is a letter's, and letters typed without Alt.
    const int16_t scans[] = {0, 1, 2, 15, 26, 29, 39, 43, 51, 57, 59, 68, 120, 255, 256 + 20, -1, -236};
    for (int16_t s : scans) EXPECT_EQ(alt(0, s), "") << s;
    EXPECT_EQ(alt(97, 30), "");
    EXPECT_EQ(alt('T', 20), "");
    EXPECT_EQ(alt(-1, 20), "");
}

}  // namespace
