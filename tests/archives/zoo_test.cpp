// ZOO archives (formats/zoo.cpp): directory entries chained by their next
// pointers, forward or backward, deleted ones passed over, loops ended.
#include <gtest/gtest.h>

#include <cstdint>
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

// Entries side by side, chained in `order` (indices into the layout); the
// last of the order leads to `after`: an index of the layout, or the closing
// entry for -1, or `intoBy` bytes into the entry at `after`.
Bytes zooChained(size_t count, const std::vector<size_t>& order, int after, uint32_t intoBy = 0) {
    std::vector<ZooEntry> entries;
    for (size_t k = 0; k < count; ++k) entries.push_back({"E" + std::to_string(k)});
    Bytes b = zooArchive(entries);
    auto at = [](size_t k) { return kZooFirst + uint32_t(k) * kZooEntrySize; };
    b.put32(24, at(order.front()));
    for (size_t k = 0; k + 1 < order.size(); ++k) b.put32(zooNextField(order[k]), at(order[k + 1]));
    b.put32(zooNextField(order.back()), after < 0 ? at(count) : at(size_t(after)) + intoBy);
    return b;
}

// However a chain runs (forward, backward, turning back and forth more often
// than a few times) and however it ends (the closing entry, a loop back onto
// an entry, a step into the middle of one), a record of any of its stops,
// stored back after the archive was closed and opened again, steps on as the
// walk did: the chain before a stop is the file's, not what a handle saw.
TEST_F(ZooTest, EveryStopStepsOnAsTheWalkDidAfterAReopen) {
    std::vector<size_t> forward, backward, zigzag;
    for (size_t k = 0; k < 24; ++k) forward.push_back(k), backward.push_back(23 - k);
    for (size_t k = 0; k < 12; ++k) zigzag.push_back(k), zigzag.push_back(23 - k);
    struct Case {
        const char* what;
        const std::vector<size_t>& order;
        int after;
        uint32_t intoBy;
        bool loops;
    };
    const Case cases[] = {
        {"forward to the closing entry", forward, -1, 0, false},
        {"backward to the closing entry", backward, -1, 0, false},
        {"back and forth to the closing entry", zigzag, -1, 0, false},
        {"forward, back to the middle", forward, 9, 0, true},
        {"backward, back to the middle", backward, 9, 0, true},
        {"back and forth, back to the middle", zigzag, 9, 0, true},
        {"back and forth, into the middle of an entry", zigzag, 5, 20, true},
        {"back and forth, back onto its own last entry", zigzag, int(zigzag.back()), 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs.addFile("C.ZOO", zooChained(24, c.order, c.after, c.intoBy).s);
        const Fresh f = freshWalk("C.ZOO");
        ASSERT_EQ(f.stops.size(), c.order.size());
        for (size_t k = 0; k < c.order.size(); ++k) EXPECT_EQ(f.stops[k].name, "E" + std::to_string(c.order[k]));
        int16_t how = 0;
        pcr::WalkEnd(how);
        EXPECT_EQ(how, c.loops ? pcr::kWalkAtDamage : pcr::kWalkAtEnd);
        for (size_t k : {f.stops.size() - 1, size_t(0), f.stops.size() / 2, f.stops.size() - 2}) {
            pcr::CloseArchive();
            Fresh again = f;
            int16_t error = 0;
            pcr::OpenArchive("C.ZOO", "*.*", error);
            ASSERT_EQ(error, 0);
            again.handle = here().handle;
            expectReplays(again, k);
        }
        pcr::CloseArchive();
    }
}

// A record whose copy names another next entry than the file does leaves the
// archive's chain: that chain ends where it would come back onto itself or
// onto the archive's chain before the record's entry.
TEST_F(ZooTest, ARecordThatLeavesTheChainEndsWhereItComesBack) {
    fs.addFile("S.ZOO", zooArchive({{"E0"}, {"E1"}, {"E2"}, {"E3"}, {"E4"}}).s);
    const Fresh f = freshWalk("S.ZOO");
    ASSERT_EQ(namesOf(f.stops), (Names{"E0", "E1", "E2", "E3", "E4"}));
    struct Case {
        size_t stop;     // the record's entry
        size_t leadsTo;  // the entry its copy names next
        Names rest;
    };
    const Case cases[] = {
        {1, 3, {"E3", "E4"}},  // ahead on the chain: on from there
        {3, 1, {}},            // back onto the chain before it
        {3, 3, {}},            // onto itself
        {0, 4, {"E4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stop << " -> " << c.leadsTo);
        Stop s = f.stops[c.stop];
        archive_bytes::put32(s.header, 6, kZooFirst + uint32_t(c.leadsTo) * kZooEntrySize);
        restore(s, f.handle);
        const Rest rest = stepToEnd(10);
        EXPECT_EQ(namesOf(rest.stops), c.rest);
        EXPECT_EQ(rest.error, pcr::kArchiveEnd);
    }
}

}  // namespace
