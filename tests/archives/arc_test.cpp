// ARC and PAK archives (formats/arc.cpp): headers of 29 bytes, 25 where the
// method byte is 1, each followed by its data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archives/archives.h"
#include "support/archive_bytes.h"
#include "support/archive_walk.h"

namespace {

using namespace archive_bytes;
using namespace support;
using ArcTest = ArchiveTest;

TEST_F(ArcTest, ArcAndPakStepOverLongAndShortHeaders) {
    Bytes b;
    arcEntry(b, "A.TXT", 40);
    arcEntry(b, "SHORT.DAT", 7, 1);
    arcEntry(b, "FULL13BYTES.X", 3);  // no NUL among the 13 name bytes
    b.u8(0x1A).u8(0);
    fs.addFile("T.ARC", b.s);
    fs.addFile("T.PAK", b.s);
    for (const char* name : {"T.ARC", "T.PAK"}) {
        SCOPED_TRACE(name);
        Walk w = walk(name);
        EXPECT_EQ(w.openError, 0);
        EXPECT_EQ(w.names, (Names{"A.TXT", "SHORT.DAT", "FULL13BYTES."}));
        EXPECT_EQ(w.lengths, (std::vector<int>{5, 9, 12}));
        EXPECT_EQ(w.endError, pcr::kArchiveEnd);
    }
}

}  // namespace
