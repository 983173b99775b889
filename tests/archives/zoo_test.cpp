// ZOO archives (formats/zoo.cpp): directory entries chained by their next
// pointers, forward or backward, deleted ones passed over, loops ended.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archives/archives.h"
#include "support/archive_bytes.h"
#include "support/archive_walk.h"

namespace {

using namespace archive_bytes;
using namespace support;
using ZooTest = ArchiveTest;

TEST_F(ZooTest, FollowsTheChainSkipsDeletedEntriesAndEndsAtTheNullPointer) {
    fs.addFile("T.ZOO", zooArchive({{"GONE.TXT", true}, {"A.TXT"}, {"FULL13BYTES.X"}, {"OLD.DOC", true}, {"B.C"}}).s);
    Walk w = walk("T.ZOO");
    EXPECT_EQ(w.openError, 0);
    EXPECT_EQ(w.names, (Names{"A.TXT", "FULL13BYTES.", "B.C"}));
    EXPECT_EQ(w.endError, pcr::kArchiveEnd);

    // A chain whose first entry is already the end holds no files.
    fs.addFile("EMPTY.ZOO", zooArchive({}).s);
    EXPECT_EQ(walk("EMPTY.ZOO").openError, pcr::kArchiveEnd);

    // A chain that runs off the end of the file: the empty read ends it with -1.
    fs.addFile("OPEN.ZOO", zooArchive({{"A.TXT"}}, false).s);
    w = walk("OPEN.ZOO");
    EXPECT_EQ(w.names, (Names{"A.TXT"}));
    EXPECT_EQ(w.endError, -1);
}

TEST_F(ZooTest, ChainsAreFollowedWhereverTheyLeadUntilTheyLoop) {
    // Directory entries laid out in the file in the order C, A, B, end; the
    // chain runs A -> B -> C -> end, backward and forward.
    Bytes b = zooArchive({{"C"}, {"A"}, {"B"}});
    const uint32_t entryC = kZooFirst, entryA = entryC + kZooEntrySize, entryB = entryA + kZooEntrySize;
    const uint32_t end = entryB + kZooEntrySize;
    b.put32(24, entryA);
    b.put32(zooNextField(1), entryB);
    b.put32(zooNextField(2), entryC);
    b.put32(zooNextField(0), end);
    fs.addFile("BACK.ZOO", b.s);
    Walk w = walk("BACK.ZOO");
    EXPECT_EQ(w.names, (Names{"A", "B", "C"}));
    EXPECT_EQ(w.endError, pcr::kArchiveEnd);

    // The same chain, but C leads back to B: each entry once, then the end.
    b.put32(zooNextField(0), entryB);
    fs.addFile("LOOPB.ZOO", b.s);
    w = walk("LOOPB.ZOO", "*.*", 50);
    EXPECT_EQ(w.names, (Names{"A", "B", "C"}));
    EXPECT_EQ(w.endError, pcr::kArchiveEnd);

    // C leads into the middle of A: an entry that would overlap one already
    // listed ends the walk as well.
    b.put32(zooNextField(0), entryA + 20);
    fs.addFile("INTOA.ZOO", b.s);
    w = walk("INTOA.ZOO", "*.*", 50);
    EXPECT_EQ(w.names, (Names{"A", "B", "C"}));
    EXPECT_EQ(w.endError, pcr::kArchiveEnd);
}

}  // namespace
