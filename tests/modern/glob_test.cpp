// Globs over whole names: one table of patterns, names and answers.
#include <gtest/gtest.h>

#include <string>

#include "modern/glob.h"

namespace {

using pcr::modern::Glob;

TEST(Glob, MatchesWholeNamesFoldersAndAll) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"*.txt", "notes.txt", true},
        {"*.txt", "src/notes.txt", false},        // "*" stops at "/"
        {"*", ".hidden", true},                   // no rule for leading dots
        {"*", "", true},
        {"", "", true},
        {"", "a", false},
        {"src/**.txt", "src/a/b/c.txt", true},    // "**" crosses folders
        {"src/**.txt", "src/c.txt", true},
        {"src/**.txt", "srcc.txt", false},
        {"src/**/c.txt", "src/c.txt", true},      // "**/" may match no folder
        {"src/**/c.txt", "src/x/y/c.txt", true},
        {"src/**/c.txt", "src/xc.txt", false},    // a folder run ends with "/"
        {"**/", "a/", true},
        {"**/", "a", false},
        {"**", "a/b/c", true},
        {"a/**", "a/", true},
        {"?.txt", "a.txt", true},
        {"?.txt", "ab.txt", false},
        {"?.txt", ".txt", false},                 // "?" never matches nothing
        {"a?b", "a/b", false},                    // nor "/"
        {"caf?", "caf\xC3\xA9", true},            // one character of two bytes
        {"caf??", "caf\xC3\xA9", false},
        {"caf?", "caf\xE9", true},                // a byte that is no UTF-8 counts as one
        {"[abc].c", "b.c", true},
        {"[abc].c", "d.c", false},
        {"[a-c][0-9]", "b7", true},
        {"[!a-c]x", "dx", true},
        {"[!a-c]x", "bx", false},
        {"[^a-c]x", "bx", false},
        {"[]]", "]", true},
        {"[!]]", "a", true},
        {"[a-]", "-", true},
        {"x[/]y", "x/y", false},                  // a set never matches "/"
        {"[\xC3\xA0-\xC3\xBF]", "\xC3\xA9", true}, // ranges of characters, not bytes
        {"[abc", "[abc", true},                   // no closing bracket: literal
        {"\\*", "*", true},
        {"\\*", "a", false},
        {"a\\?", "a?", true},
        {"*.TXT", "notes.txt", false},            // letter case counts
        {"a*b*c*d", "aXbYcZd", true},
        {"a*b*c*d", "aXbYcZ", false},
        {"***.c", "x/y.c", true},                 // three stars are two
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Glob(c.pattern).matches(c.name), c.matches) << "pattern " << c.pattern << ", name " << c.name;
    }
}

// Stars cost no backtracking: a pattern of many stars against a long name
// that does not match answers at once.
TEST(Glob, ManyStarsOnALongNameAnswer) {
    const std::string name(30000, 'a');
    EXPECT_FALSE(Glob("*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b").matches(name));
    EXPECT_TRUE(Glob("**a**a**a**a**a**a**a").matches(name));
}

}  // namespace
