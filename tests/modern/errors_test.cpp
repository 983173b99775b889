// The routines' error numbers as error codes (modern/src/errors.cpp).
#include <gtest/gtest.h>

#include <system_error>

#include "modern/errors.h"

namespace {

TEST(RoutineCategory, MessagesNameTheDosErrors) {
    const std::error_category& c = pcr::modern::routineCategory();
    EXPECT_STREQ(c.name(), "pcroutines");
    struct Case {
        int value;
        const char* message;
    } cases[] = {
        {2, "file not found"},
        {3, "path not found"},
        {5, "access denied"},
        {19, "critical error: disk is write-protected"},
        {21, "critical error: drive not ready"},
        {31, "critical error: general failure"},
        {-1, "short read: fewer bytes than asked for (or no archive open)"},
        {9999, "not an archive, or no entry matches the pattern"},
        {34, "DOS error 34, or critical error 0Fh"},
        {300, "error 300"},
    };
    for (const Case& k : cases) EXPECT_EQ(c.message(k.value), k.message) << k.value;
    EXPECT_FALSE(pcr::modern::routineError(0));
    EXPECT_EQ(pcr::modern::routineError(3), std::errc::no_such_file_or_directory);
    EXPECT_NE(pcr::modern::routineError(9999), std::errc::no_such_file_or_directory);
}

}  // namespace
