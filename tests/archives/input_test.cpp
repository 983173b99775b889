// The archive's input (input.cpp): header blocks read with blanks past the
// file's end, failed reads, and reading that stays linear in the file however
// a walk steps through it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archives/archives.h"
#include "pc/dos.h"
#include "support/archive_bytes.h"
#include "support/archive_walk.h"

namespace {

using namespace archive_bytes;
using namespace support;
using InputTest = ArchiveTest;

TEST_F(InputTest, TruncatedLastHeaderIsAcceptedWithBlanksForTheMissingBytes) {
    Bytes b;
    lzhEntry(b, "A.TXT", 3);
    Bytes last;
    lzhEntry(last, "LAST.TXT", 0);
    b.raw(last.s.substr(0, 26));  // cut inside the name
    fs.addFile("T.LZH", b.s);
    Walk w = walk("T.LZH");
    EXPECT_EQ(w.names, (Names{"A.TXT", "LAST    "}));
    EXPECT_EQ(w.endError, pcr::kArchiveEnd);
}

TEST_F(InputTest, ReadFailuresEndTheWalk) {
    // Damaged stretches of the disk fail every read that touches them.
    Bytes arc;
    arcEntry(arc, "A.TXT", 2000);
    const uint32_t second = uint32_t(arc.size());
    arcEntry(arc, "B.TXT", 0);
    arcEntry(arc, "C.TXT", 0);
    arc.u8(0x1A).u8(0);
    fs.addFile("T.ARC", arc.s);
    // A bad header: the walk ends with it.
    fs.addBadRegion(second, 29, pc::CriticalError::readFault);
    Walk w = walk("T.ARC");
    EXPECT_EQ(w.names, (Names{"A.TXT"}));
    EXPECT_EQ(w.endError, pcr::kArchiveEnd);

    // ZOO makes no header test, so the file layer's code comes through.
    const uint32_t far = 4000;
    const Bytes zoo = zooTwoApart("A", "B", far);
    fs.addFile("T.ZOO", zoo.s);
    EXPECT_EQ(walk("T.ZOO").names, (Names{"A", "B"}));
    fs.addBadRegion(far, kZooEntrySize, pc::CriticalError::readFault);
    w = walk("T.ZOO");
    EXPECT_EQ(w.names, (Names{"A"}));
    EXPECT_EQ(w.endError, 30);

    // A failed first read leaves a blank block, which fails the test.
    fs.addFile("BAD.ARC", arc.s);
    fs.addBadRegion(0, 1, pc::CriticalError::readFault);
    EXPECT_EQ(walk("BAD.ARC").openError, pcr::kArchiveEnd);
}

TEST_F(InputTest, DamageOutsideTheHeadersDoesNotEndTheWalk) {
    // Only the entries' data is unreadable: every header is still listed.
    Bytes arc;
    arcEntry(arc, "A.TXT", 3000);
    arcEntry(arc, "B.TXT", 6000);
    arcEntry(arc, "C.TXT", 10);
    arc.u8(0x1A).u8(0);
    fs.addFile("T.ARC", arc.s);
    fs.addBadRegion(300, 100, pc::CriticalError::readFault);
    fs.addBadRegion(3300, 5000, pc::CriticalError::crcError);  // past B's 128-byte header block
    Walk w = walk("T.ARC");
    EXPECT_EQ(w.names, (Names{"A.TXT", "B.TXT", "C.TXT"}));
    EXPECT_EQ(w.endError, pcr::kArchiveEnd);
}

TEST_F(InputTest, ReadingStaysLinearInTheFile) {
    // LZH headers whose extended-header chains claim 65,535 bytes each while
    // the headers say they are short: the chains end where the headers do.
    Bytes b;
    for (int k = 0; k < 12000; ++k) {
        const size_t start = b.size();
        lzhExtended(b, 2, {{0x01, "n" + std::to_string(k)}, {0x41, "x"}}, 0);
        b.put16(start + 24 + 2 + 3 + std::to_string(k).size() + 1, 0xFFFF);  // the second one's size
    }
    b.u8(0);
    fs.addFile("CLAIM.LZH", b.s);
    uint64_t before = fs.bytesRead();
    const Fresh lzh = freshWalk("CLAIM.LZH");
    EXPECT_EQ(lzh.stops.size(), 12000u);
    EXPECT_EQ(lzh.stops[11999].name, "n11999");
    EXPECT_LT(fs.bytesRead() - before, 4 * b.size());
    pcr::CloseArchive();

    // A ZOO chain that runs backward through 3,000 entries side by side: the
    // steps share blocks as a forward chain's do.
    std::vector<ZooEntry> entries(3000);
    for (size_t k = 0; k < entries.size(); ++k) entries[k].name = "E" + std::to_string(k);
    Bytes zoo = zooArchive(entries);
    const uint32_t end = kZooFirst + uint32_t(entries.size()) * kZooEntrySize;
    zoo.put32(zooNextField(0), kZooFirst + uint32_t(entries.size() - 1) * kZooEntrySize);
    for (size_t k = entries.size() - 1; k >= 2; --k)
        zoo.put32(zooNextField(k), kZooFirst + uint32_t(k - 1) * kZooEntrySize);
    zoo.put32(zooNextField(1), end);
    fs.addFile("BACK.ZOO", zoo.s);
    const uint64_t reads = fs.reads();
    const Fresh backward = freshWalk("BACK.ZOO");
    EXPECT_EQ(backward.stops.size(), entries.size());
    EXPECT_EQ(backward.stops[1].name, "E2999");
    EXPECT_LT(fs.reads() - reads, 40u);
}

}  // namespace
