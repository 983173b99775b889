// The saved record is the walk's whole state: any record a walk produced,
// stored back with the file position that went with it, steps on exactly as
// the walk did, whatever happened in between (other archives opened, records
// swapped, handles closed and opened again). Each scenario is checked against
// a fresh walk of the same archive, also for an entry of 5 GiB. And the record
// as SaveArchiveState fills it out and LoadArchiveState copies it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "archives/archives.h"
#include "fileio/fileio.h"
#include "support/archive_bytes.h"
#include "support/archive_walk.h"
#include "support/host_machine.h"
#include "support/sparse_files.h"
#include "support/temp_dir.h"

namespace {

using namespace archive_bytes;
using namespace support;

struct RecordTest : ArchiveTest {
    uint16_t fileOpen(const std::string& name) {
        uint16_t handle = 0;
        int16_t error = 0;
        pcr::FileOpen(name, 0, 2, handle, error);
        EXPECT_EQ(error, 0);
        return handle;
    }
};

TEST_F(RecordTest, SavedRecordIsFilledOutAndCopiedInPlace) {
    pcr::SaveArchiveState(9, pcr::kZipArchive, "*.TXT", "PK");
    Record r = record();
    EXPECT_EQ(r.handle, 9);
    EXPECT_EQ(r.kind, pcr::kZipArchive);
    EXPECT_EQ(r.pattern, "*.TXT       ");
    EXPECT_EQ(r.header, "PK" + std::string(126, ' '));

    pcr::SaveArchiveState(3, pcr::kArcArchive, std::string(20, 'p'), std::string(200, 'h'));
    std::string pattern(4, '.'), header(6, '.');
    uint16_t handle = 0;
    int16_t kind = 0;
    pcr::LoadArchiveState(handle, kind, pattern, header);
    EXPECT_EQ(pattern, "pppp");
    EXPECT_EQ(header, "hhhhhh");
    r = record();
    EXPECT_EQ(r.pattern, std::string(12, 'p'));
    EXPECT_EQ(r.header, std::string(128, 'h'));
}

// One archive of each kind with what makes its walk keep state beside the
// record: long names past the copy, data descriptors, a ZOO chain that runs
// backward, ARJ extended headers, LZH folders in extended headers.
std::map<std::string, std::string> archivesOfEveryKind() {
    std::map<std::string, std::string> out;
    {
        Bytes b;
        arcEntry(b, "ONE.TXT", 10);
        arcEntry(b, "TWO.TXT", 0, 1);
        arcEntry(b, "THREE.TXT", 300);
        b.u8(0x1A).u8(0);
        out["A.ARC"] = b.s;
    }
    {
        Bytes b;
        lzhEntry(b, "first.txt", 5);
        lzhExtended(b, 2, {{0x02, "deep\xFFpath\xFF"}, {0x01, std::string(200, 'n')}}, 40);
        lzhExtended(b, 3, {{0x01, "level3.bin"}}, 7);
        lzhEntry(b, std::string(150, 'z'), 3);
        b.u8(0);
        out["A.LZH"] = b.s;
    }
    {
        std::vector<StreamedEntry> entries = {{"streamed.txt", "abcdef", 0x11111111, true},
                                              {std::string(312, 'p'), "xyz", 0x22222222, false},
                                              {"third", "", 0x33333333, true}};
        Bytes b;
        zipEntry(b, "plain.txt", 20);
        for (auto& e : entries) zipStreamed(b, e);
        zipEntry(b, std::string(130, 'q'), 4);
        zipDirectory(b, entries);
        out["A.ZIP"] = b.s;
    }
    {
        Bytes b = zooArchive({{"Z1"}, {"Z2", true}, {"Z3"}, {"Z4"}, {"Z5"}});
        // Run the chain backward after the first entry: 0 -> 4 -> 3 -> 2 -> 1 -> end.
        const uint32_t end = kZooFirst + 5 * kZooEntrySize;
        b.put32(zooNextField(0), kZooFirst + 4 * kZooEntrySize);
        for (size_t k = 4; k >= 2; --k) b.put32(zooNextField(k), kZooFirst + uint32_t(k - 1) * kZooEntrySize);
        b.put32(zooNextField(1), end);
        out["A.ZOO"] = b.s;
    }
    {
        // A chain that runs backward and loops: 0 -> 4 -> 3 -> 2 -> 1 -> 3.
        // The walk ends at entry 1; from there, by whatever handle, so does
        // every replay.
        Bytes b = zooArchive({{"L0"}, {"L1"}, {"L2"}, {"L3"}, {"L4"}});
        b.put32(zooNextField(0), kZooFirst + 4 * kZooEntrySize);
        for (size_t k = 4; k >= 2; --k) b.put32(zooNextField(k), kZooFirst + uint32_t(k - 1) * kZooEntrySize);
        b.put32(zooNextField(1), kZooFirst + 3 * kZooEntrySize);
        out["L.ZOO"] = b.s;
    }
    {
        Bytes b;
        arjHeader(b, "A.ARJ", 2, 0, 34, 0x6B203894);
        arjHeader(b, "one.txt", 0, 12, 30, 0, {"ext1", std::string(300, 'e')});
        arjHeader(b, std::string(140, 'r'), 0, 3);
        arjHeader(b, "last.txt", 1, 0);
        arjEnd(b);
        out["A.ARJ"] = b.s;
    }
    // Archives behind programs: ARJ whose own header says file type 0, ZIP
    // whose offsets count from the archive's start, LZH.
    {
        Bytes b;
        b.raw(programStub(3000));
        arjHeader(b, "P.ARJ", 0, 0, 34, 0x6B203894);
        arjHeader(b, "one.txt", 0, 12, 30, 0, {"ext1"});
        arjHeader(b, std::string(140, 'r'), 0, 3);
        arjHeader(b, "last.txt", 1, 0);
        arjEnd(b);
        out["P.EXE"] = b.s;
    }
    {
        std::vector<StreamedEntry> entries = {{"streamed.txt", "abcdef", 0x11111111, false},
                                              {std::string(312, 'p'), "xyz", 0x22222222, false},
                                              {"third", "", 0x33333333, false}};
        Bytes zip;
        for (auto& e : entries) zipStreamed(zip, e);
        zipDirectory(zip, entries);
        out["Q.EXE"] = programStub(777) + zip.s;
    }
    {
        Bytes b;
        b.raw(programStub(200));
        lzhHeader(b, 0, "-lh0-", "first.txt", 5);
        lzhHeader(b, 1, "-lhd-", "link|target", 0);
        lzhHeader(b, 0, "-lh5-", "dir\xFFlast.txt", 9);
        b.u8(0);
        out["R.COM"] = b.s;
    }
    return out;
}

TEST_F(RecordTest, AnyRecordOfAWalkStepsOnAsTheWalkDid) {
    for (const auto& [name, bytes] : archivesOfEveryKind()) {
        SCOPED_TRACE(name);
        fs.addFile(name, bytes);
        const Fresh f = freshWalk(name);
        ASSERT_EQ(f.openError, 0);
        ASSERT_GE(f.stops.size(), 3u);
        if (name == "P.EXE") {
            EXPECT_EQ(namesOf(f.stops), (Names{"one.txt", std::string(140, 'r'), "last.txt"}));
        }
        // Back to every stop, last to first, then in a shuffled order.
        for (size_t k = f.stops.size(); k-- > 0;) expectReplays(f, k);
        std::vector<size_t> order(f.stops.size());
        for (size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::shuffle(order.begin(), order.end(), std::mt19937(7));
        for (size_t k : order) expectReplays(f, k);
        pcr::CloseArchive();
        // Each stop stored into a handle the caller opened itself, which the
        // walk never read through.
        for (size_t k = 0; k < f.stops.size(); ++k) {
            Fresh mine = f;
            mine.handle = fileOpen(name);
            expectReplays(mine, k);
            pcr::FileClose(mine.handle);
        }
    }
}

TEST_F(RecordTest, Scenarios) {
    for (const auto& [name, bytes] : archivesOfEveryKind()) fs.addFile(name, bytes);
    // B: another ZIP whose entries leave their sizes to the directory.
    std::vector<StreamedEntry> other = {{"b-one", "1234567", 0xB1, false}, {"b-two", "12", 0xB2, false}};
    Bytes b;
    for (auto& e : other) zipStreamed(b, e);
    zipDirectory(b, other);
    fs.addFile("B.ZIP", b.s);
    // C: a ZIP whose first 128 header bytes are those of A.ZIP's long-named entry.
    {
        std::vector<StreamedEntry> entries = {{std::string(98, 'p') + std::string(214, 'C'), "xyz", 0x22222222, false}};
        Bytes c;
        zipStreamed(c, entries[0]);
        zipDirectory(c, entries);
        fs.addFile("C.ZIP", c.s);
    }
    const Fresh a = freshWalk("A.ZIP");
    pcr::CloseArchive();
    const Fresh bWalk = freshWalk("B.ZIP");
    pcr::CloseArchive();

    struct Scenario {
        const char* what;
        std::function<void()> run;
    };
    const std::vector<Scenario> scenarios = {
        {"open A, keep its record, open B, store A's record back: A's next entries",
         [&] {
             int16_t error = 0;
             pcr::OpenArchive("A.ZIP", "*.*", error);
             const Stop first = here();
             pcr::OpenArchive("B.ZIP", "*.*", error);
             ASSERT_EQ(error, 0);
             restore(first, first.handle);
             EXPECT_EQ(namesOf(stepToEnd().stops), namesOf(a.stops, 1));
         }},
        {"walk A and B in turn by swapping records: both walks whole",
         [&] {
             int16_t error = 0;
             pcr::OpenArchive("A.ZIP", "*.*", error);
             Stop atA = here();
             pcr::OpenArchive("B.ZIP", "*.*", error);
             Stop atB = here();
             Names seenA = {atA.name}, seenB = {atB.name};
             int16_t endA = 0, endB = 0;
             while (endA == 0 || endB == 0) {
                 if (endA == 0) {
                     restore(atA, atA.handle);
                     pcr::NextEntry(endA);
                     if (endA == 0) atA = here(), seenA.push_back(atA.name);
                 }
                 if (endB == 0) {
                     restore(atB, atB.handle);
                     pcr::NextEntry(endB);
                     if (endB == 0) atB = here(), seenB.push_back(atB.name);
                 }
             }
             EXPECT_EQ(seenA, namesOf(a.stops));
             EXPECT_EQ(seenB, namesOf(bWalk.stops));
             EXPECT_EQ(endA, a.endError);
             EXPECT_EQ(endB, bWalk.endError);
             pcr::FileClose(atA.handle);
         }},
        {"a record for a file the caller opened itself walks that file",
         [&] {
             const uint16_t handle = fileOpen("A.ZIP");
             pcr::SaveArchiveState(handle, pcr::kZipArchive, "*.*", a.stops[0].header);
             EXPECT_EQ(wholeName(), a.stops[0].name);
             EXPECT_EQ(namesOf(stepToEnd().stops), namesOf(a.stops, 1));
             pcr::FileClose(handle);
         }},
        {"A closed by the caller, B opened under the same handle: B's record walks B",
         [&] {
             int16_t error = 0;
             pcr::OpenArchive("A.ZIP", "*.*", error);
             pcr::NextEntry(error);  // A's input holds A's bytes and directory
             const uint16_t handle = here().handle;
             pcr::FileClose(handle);
             ASSERT_EQ(fileOpen("B.ZIP"), handle);
             Stop first = bWalk.stops[0];
             restore(first, handle);
             const Rest rest = stepToEnd();
             ASSERT_EQ(namesOf(rest.stops), namesOf(bWalk.stops, 1));
             EXPECT_TRUE(sameEntry(rest.stops[0], bWalk.stops[1]));  // B's sizes and CRC
             EXPECT_EQ(rest.error, bWalk.endError);
         }},
        {"a record whose handle is closed gives the file layer's error, never an entry",
         [&] {
             int16_t error = 0;
             pcr::OpenArchive("A.ZIP", "*.*", error);
             const Stop first = here();
             pcr::CloseArchive();
             pcr::SaveArchiveState(first.handle, first.kind, first.pattern, first.header);
             pcr::NextEntry(error);
             EXPECT_EQ(error, 6);
             EXPECT_EQ(here().header, first.header);
         }},
        {"two headers whose first 128 bytes are the same: each record names its own header",
         [&] {
             Bytes lzh;
             for (const char* name : {"first.txt", "other.txt", "third.txt"})
                 lzhExtended(lzh, 2, {{0x3F, std::string(120, 'x')}, {0x01, name}}, 0);
             lzh.u8(0);
             fs.addFile("SAME.LZH", lzh.s);
             const Fresh same = freshWalk("SAME.LZH");
             ASSERT_EQ(namesOf(same.stops), (Names{"first.txt", "other.txt", "third.txt"}));
             ASSERT_EQ(same.stops[0].header, same.stops[2].header);
             for (size_t k : {0, 1, 0, 2}) {
                 restore(same.stops[k], same.handle);
                 EXPECT_EQ(wholeName(), same.stops[k].name);
             }
             pcr::CloseArchive();
         }},
        {"ZOO: bookmark on entry 1, step twice, store it back, step: entry 2",
         [&] {
             const Fresh zoo = freshWalk("A.ZOO");
             restore(zoo.stops[0], zoo.handle);
             pcr::NextEntry(*std::make_unique<int16_t>(0));
             int16_t error = 0;
             pcr::NextEntry(error);
             restore(zoo.stops[0], zoo.handle);
             pcr::NextEntry(error);
             EXPECT_EQ(error, 0);
             EXPECT_EQ(here().name, zoo.stops[1].name);
             pcr::CloseArchive();
         }},
        {"ZOO: closed and opened again, the record at the loop's last entry stored back: the end, as the walk",
         [&] {
             const Fresh loop = freshWalk("L.ZOO");
             ASSERT_EQ(namesOf(loop.stops), (Names{"L0", "L4", "L3", "L2", "L1"}));
             ASSERT_EQ(loop.endError, pcr::kArchiveEnd);
             pcr::CloseArchive();
             int16_t error = 0;
             pcr::OpenArchive("L.ZOO", "*.*", error);
             ASSERT_EQ(error, 0);
             const uint16_t handle = here().handle;
             for (size_t k : {4, 3, 4}) {
                 restore(loop.stops[k], handle);
                 const Rest rest = stepToEnd(10);
                 EXPECT_EQ(namesOf(rest.stops), namesOf(loop.stops, k + 1)) << "from stop " << k;
                 EXPECT_EQ(rest.error, pcr::kArchiveEnd);
                 int16_t how = 0;
                 pcr::WalkEnd(how);
                 EXPECT_EQ(how, pcr::kWalkAtDamage);
             }
         }},
        {"a 312-byte name is whole after its record is stored back",
         [&] {
             for (size_t k = 0; k < a.stops.size(); ++k) {
                 if (a.stops[k].name.size() != 312) continue;
                 const Fresh again = freshWalk("A.ZIP");
                 restore(again.stops[k], again.handle);
                 EXPECT_EQ(wholeName(), a.stops[k].name);
                 pcr::CloseArchive();
                 return;
             }
             FAIL() << "no 312-byte name in the archive";
         }},
        {"A and B share their first 128 header bytes: A's name for A's record",
         [&] {
             const Fresh again = freshWalk("A.ZIP");
             size_t k = 0;
             while (k < again.stops.size() && again.stops[k].name.size() != 312) ++k;
             ASSERT_LT(k, again.stops.size());
             int16_t error = 0;
             pcr::OpenArchive("C.ZIP", "*.*", error);
             const Stop c = here();
             ASSERT_EQ(c.header, again.stops[k].header);
             restore(again.stops[k], again.handle);
             EXPECT_EQ(wholeName(), again.stops[k].name);
             restore(c, c.handle);
             EXPECT_EQ(wholeName(), c.name);
             pcr::CloseArchive();
             pcr::FileClose(again.handle);
         }},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.what);
        s.run();
        pcr::CloseArchive();
        m.dos().closeAll();
    }
}

// Two headers of one file whose first 128 bytes are the same, their names
// parting past the copy. Whichever record is stored, whichever name was
// known before, and whether the file is put somewhere before or after the
// store: EntryName names the header the file holds where it stands, and
// EntryHeaderBytes gives that same header's bytes.
TEST_F(RecordTest, TheNameIsThatOfTheHeaderWhereTheFileStands) {
    const std::string stem(110, 'n');
    Bytes b;
    zipEntry(b, stem + "/first", 4);
    zipEntry(b, stem + "/other", 4);
    zipCentralDirectory(b);
    fs.addFile("TWIN.ZIP", b.s);
    const Fresh f = freshWalk("TWIN.ZIP");
    ASSERT_EQ(namesOf(f.stops), (Names{stem + "/first", stem + "/other"}));
    ASSERT_EQ(f.stops[0].header, f.stops[1].header);

    struct Case {
        size_t known;   // the stop whose name was asked for last
        size_t stored;  // the stop whose record is stored
        size_t putAt;   // the stop whose position the file is put at
        bool putFirst;  // the file is put there before the record is stored
    };
    const Case cases[] = {
        {1, 0, 0, false}, {1, 0, 0, true}, {0, 1, 1, false}, {0, 1, 1, true},
        {0, 0, 1, false}, {1, 1, 0, false}, {1, 1, 1, false}, {0, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "known " << c.known << ", stored " << c.stored << ", put at " << c.putAt
                                        << (c.putFirst ? " first" : " after"));
        restore(f.stops[c.known], f.handle);
        ASSERT_EQ(wholeName(), f.stops[c.known].name);
        const Stop& s = f.stops[c.stored];
        if (c.putFirst) pcr::FileSeek64(f.handle, f.stops[c.putAt].position);
        pcr::SaveArchiveState(f.handle, s.kind, s.pattern, s.header);
        if (!c.putFirst) pcr::FileSeek64(f.handle, f.stops[c.putAt].position);
        const std::string& expected = f.stops[c.putAt].name;
        EXPECT_EQ(wholeName(), expected);
        std::string bytes(expected.size(), '.');
        int32_t count = 0;
        pcr::EntryHeaderBytes(30, bytes, count);
        EXPECT_EQ(bytes, expected);
        int64_t position = 0;
        pcr::FileLoc64(f.handle, position);
        EXPECT_EQ(position, f.stops[c.putAt].position);
    }
}

// The same for two files: a name read from one file is not taken for the
// header at the same position of another opened under the same handle.
TEST_F(RecordTest, TheNameIsThatOfTheFileTheHandleNamesNow) {
    const std::string stem(110, 'n');
    for (const char* name : {"ONE.ZIP", "TWO.ZIP"}) {
        Bytes b;
        zipEntry(b, stem + "/" + name, 4);
        zipCentralDirectory(b);
        fs.addFile(name, b.s);
    }
    const Fresh one = freshWalk("ONE.ZIP");
    ASSERT_EQ(one.stops.size(), 1u);
    pcr::FileClose(one.handle);
    ASSERT_EQ(fileOpen("TWO.ZIP"), one.handle);
    EXPECT_EQ(wholeName(), stem + "/TWO.ZIP");
    std::string bytes(stem.size() + 8, '.');
    int32_t count = 0;
    pcr::EntryHeaderBytes(30, bytes, count);
    EXPECT_EQ(bytes, stem + "/TWO.ZIP");
}

// A file position out of the walk's reach (1 to 2^62), or one from which the
// next header would lie out of it, stored with a record of any kind: the step
// ends the walk as damage, worked out without overflow, and leaves the record
// and the position as they were.
TEST_F(RecordTest, APositionOutOfReachEndsTheWalkAsDamage) {
    const int64_t last = int64_t(1) << 62;
    const int64_t positions[] = {INT64_MAX, INT64_MIN, INT64_MAX - 40, last + 1, last};
    for (const auto& [name, bytes] : archivesOfEveryKind()) {
        fs.addFile(name, bytes);
        const Fresh f = freshWalk(name);
        ASSERT_EQ(f.openError, 0) << name;
        for (int64_t at : positions) {
            // The last position in reach is no damage to ZOO, whose next
            // entry is named by its offset rather than counted from there.
            if (at == last && name.ends_with(".ZOO")) continue;
            SCOPED_TRACE(testing::Message() << name << " at " << at);
            for (const Stop& s : {f.stops.front(), f.stops.back()}) {
                pcr::FileSeek64(f.handle, at);
                pcr::SaveArchiveState(f.handle, s.kind, s.pattern, s.header);
                int16_t error = 0;
                pcr::NextEntry(error);
                EXPECT_EQ(error, pcr::kArchiveEnd);
                int16_t how = 0;
                pcr::WalkEnd(how);
                EXPECT_EQ(how, pcr::kWalkAtDamage);
                EXPECT_EQ(record().header, s.header);
                int64_t position = 0;
                pcr::FileLoc64(f.handle, position);
                EXPECT_EQ(position, at);
                std::string some(8, '.');
                int32_t count = -1;
                pcr::EntryHeaderBytes(0, some, count);
                EXPECT_EQ(count, 0);
            }
        }
        pcr::CloseArchive();
    }
}

// Over the host's files: a file rewritten in place at the same size, its
// last-write time set back, and opened again by the caller under the handle
// the walk read it through, is another file to the walk. A record of it
// steps through its new bytes, none of those read before.
TEST(RecordOverHostFiles, AFileRewrittenWithItsLastWriteTimeSetBackIsReadAnew) {
    TempDir t;
    HostMachine h;
    auto archive = [](const std::string& stem) {
        Bytes b;
        for (const char* n : {"1.TXT", "2.TXT", "3.TXT"}) zipEntry(b, stem + n, 3);
        zipCentralDirectory(b);
        return b.s;
    };
    const std::string path = t.write("T.ZIP", archive("OLD"));
    int16_t error = 0;
    pcr::OpenArchiveAs(path, pcr::kZipArchive, "*.*", error);
    ASSERT_EQ(error, 0);
    const Stop first = here();
    ASSERT_EQ(first.name, "OLD1.TXT");
    pcr::FileClose(first.handle);  // closed by the caller: the walk is not told

    const std::string rewritten = archive("NEW");
    ASSERT_TRUE(TempDir::rewriteKeepingLastWrite(path, rewritten));
    uint16_t handle = 0;
    pcr::FileOpen(path, 0, 2, handle, error);
    ASSERT_EQ(error, 0);
    ASSERT_EQ(handle, first.handle);
    Stop again = first;
    again.header = rewritten.substr(0, 128);
    restore(again, handle);
    EXPECT_EQ(wholeName(), "NEW1.TXT");
    const Rest rest = stepToEnd(5);
    EXPECT_EQ(namesOf(rest.stops), (Names{"NEW2.TXT", "NEW3.TXT"}));
    EXPECT_EQ(rest.error, pcr::kArchiveEnd);
    pcr::CloseArchive();
}

TEST_F(RecordTest, Zip64BookmarkOnAnEntryOfFiveGiB) {
    SparseFileSystem& sparse = mountSparseFiles(m);
    const uint64_t huge = 5ull << 30;
    Bytes first;
    zip64Entry(first, "HUGE.BIN", huge, huge, 0);
    const uint64_t second = first.size() + huge;
    Bytes rest;
    zipEntry(rest, "AFTER.TXT", 3);
    zipEntry(rest, "LAST.TXT", 2);
    zipCentralDirectory(rest);
    sparse.add("BIG.ZIP", {second + rest.size(), {{0, first.s}, {second, rest.s}}});
    const Fresh f = freshWalk("BIG.ZIP");
    ASSERT_EQ(namesOf(f.stops), (Names{"HUGE.BIN", "AFTER.TXT", "LAST.TXT"}));
    for (int round = 0; round < 3; ++round) expectReplays(f, 0);
    // A record of the huge entry stored into a walk that never completed it.
    pcr::CloseArchive();
    uint16_t handle = 0;
    int16_t error = 0;
    pcr::FileOpen("BIG.ZIP", 0, 2, handle, error);
    ASSERT_EQ(error, 0);
    restore(f.stops[0], handle);
    EXPECT_EQ(namesOf(stepToEnd().stops), (Names{"AFTER.TXT", "LAST.TXT"}));
    pcr::FileClose(handle);
}

}  // namespace
