#include <gtest/gtest.h>

#include <string>

#include "archives/archives.h"

namespace {

struct MatchCase {
    std::string pattern;
    std::string name;
    bool matches;
};

TEST(NameMatches, WildcardTable) {
    const MatchCase cases[] = {
        {"*.*", "A.TXT", true},
        {"*.*", "README", true},
        {"*.*", "LONGNAME.DOC", true},
        {"*", "README", true},           // a lone star: no extension
        {"*", "A.B", false},
        {"FOO?.TXT", "FOO.TXT", false},  // "?" never matches a missing byte
        {"FOO?.TXT", "FOO1.TXT", true},
        {"*.txt", "A.TXT", false},       // exact compare, case included
        {"README", "readme", false},
        {".TXT", "A.TXT", true},         // leading dot: any name
        {".TXT", "A.DOC", false},
        {"ABCDEFGHIJ.TXT", "ABCDEFGH.TXT", true},  // only 8 + 3 bytes count
        {"ABCDEFGHIJ.TXT", "ABCDEFGX.TXT", false},
        {"FOO.TEXT", "FOO.TEX", true},
        {"A.B.C", "A.B", true},          // stops after the second dot
        {"A.B.C", "A.C", false},
        {"L*.*", "LONGNAME.DOC", true},
        {"L*", "LONGNAME.DOC", false},
        {"*.D*", "LONGNAME.DOC", true},
        {"*.D?", "LONGNAME.DOC", false},
        {"????????.???", "LONGNAME.DOC", true},
        {"????????.???", "A.TXT", false},
        {"A*B.TXT", "AXYZ.TXT", true},   // nothing after a star counts in its field
        {"*.*", "", true},
        {"?", "", false},
        {"", "A", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("pattern '" + c.pattern + "' name '" + c.name + "'");
        int16_t result = 7;
        pcr::NameMatches(c.pattern, c.name, result);
        EXPECT_EQ(result, c.matches ? -1 : 0);
    }
}

}  // namespace
