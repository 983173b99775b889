// How a walk ended (WalkEnd), which tells an archive listed to its end from
// one listed up to damage, and the current header's bytes past the copy
// (EntryHeaderBytes).
#include <gtest/gtest.h>

#include <string>

#include "archive_bytes.h"
#include "archives/archives.h"
#include "fileio/fileio.h"
#include "pc/dos.h"
#include "pc/memfs.h"

namespace {

using namespace archive_bytes;

struct WalkEndTest : ::testing::Test {
    pc::Machine m;
    pc::MachineScope scope{m};
    pc::MemoryFileSystem& fs =
        static_cast<pc::MemoryFileSystem&>(m.dos().mount(std::make_unique<pc::MemoryFileSystem>()));
    void TearDown() override { pcr::CloseArchive(); }
};

// Walks to the end: the entries stepped on, the last error, how it ended.
struct Walked {
    int entries = 0;
    int16_t error = 0;
    int16_t how = -1;
};
Walked walk(const std::string& name) {
    Walked w;
    pcr::OpenArchive(name, "*.*", w.error);
    while (w.error == 0) {
        int16_t how = -1;
        pcr::WalkEnd(how);
        EXPECT_EQ(how, pcr::kWalkOnEntry);
        ++w.entries;
        pcr::NextEntry(w.error);
    }
    pcr::WalkEnd(w.how);
    pcr::CloseArchive();
    return w;
}

TEST_F(WalkEndTest, TellsTheArchivesEndFromDamageInEveryFormat) {
    Bytes arc;
    arcEntry(arc, "A.TXT", 5);
    arcEntry(arc, "B.TXT", 3);
    Bytes lzh;
    lzhEntry(lzh, "A.TXT", 5);
    lzhEntry(lzh, "B.TXT", 3);
    Bytes zip;
    zipEntry(zip, "a.txt", 5);
    zipEntry(zip, "b.txt", 3);
    Bytes arj;
    arjHeader(arj, "ARCHIVE.ARJ", 2, 0);
    arjHeader(arj, "A.TXT", 0, 5);
    arjHeader(arj, "B.TXT", 0, 3);
    Bytes zoo = zooArchive({{"A.TXT"}, {"B.TXT"}});
    Bytes zooLoop = zooArchive({{"A.TXT"}, {"B.TXT"}}, false);
    zooLoop.put32(zooNextField(1), kZooFirst);  // the second entry leads back to the first
    Bytes zooDeletedLast = zooArchive({{"A.TXT"}, {"B.TXT", true}});

    Bytes zipWhole = zip;
    zipCentralDirectory(zipWhole);
    Bytes arjWhole = arj;
    arjEnd(arjWhole);
    const std::string junk = "this is no header at all, of any kind";

    struct Case {
        const char* name;
        std::string bytes;
        int entries;
        int16_t error;
        int16_t how;
    } cases[] = {
        {"END.ARC", arc.s + std::string("\x1A\0", 2), 2, pcr::kArchiveEnd, pcr::kWalkAtEnd},
        {"EOF.ARC", arc.s, 2, pcr::kArchiveEnd, pcr::kWalkAtEnd},
        {"JUNK.ARC", arc.s + junk, 2, pcr::kArchiveEnd, pcr::kWalkAtDamage},
        {"END.LZH", lzh.s + std::string(1, '\0'), 2, pcr::kArchiveEnd, pcr::kWalkAtEnd},
        {"EOF.LZH", lzh.s, 2, pcr::kArchiveEnd, pcr::kWalkAtEnd},
        {"JUNK.LZH", lzh.s + junk, 2, pcr::kArchiveEnd, pcr::kWalkAtDamage},
        {"CUT.LZH", lzh.s.substr(0, lzh.size() - 1), 2, pcr::kArchiveEnd, pcr::kWalkAtDamage},
        {"END.ZIP", zipWhole.s, 2, pcr::kArchiveEnd, pcr::kWalkAtEnd},
        {"EOF.ZIP", zip.s, 2, pcr::kArchiveEnd, pcr::kWalkAtDamage},  // no directory at all
        {"JUNK.ZIP", zip.s + junk, 2, pcr::kArchiveEnd, pcr::kWalkAtDamage},
        {"END.ARJ", arjWhole.s, 2, pcr::kArchiveEnd, pcr::kWalkAtEnd},
        {"EOF.ARJ", arj.s, 2, pcr::kArchiveEnd, pcr::kWalkAtEnd},
        {"JUNK.ARJ", arj.s + junk, 2, pcr::kArchiveEnd, pcr::kWalkAtDamage},
        {"END.ZOO", zoo.s, 2, pcr::kArchiveEnd, pcr::kWalkAtEnd},
        {"DELETED.ZOO", zooDeletedLast.s, 1, pcr::kArchiveEnd, pcr::kWalkAtEnd},
        {"LOOP.ZOO", zooLoop.s, 2, pcr::kArchiveEnd, pcr::kWalkAtDamage},
        {"NONE.ZIP", junk, 0, pcr::kArchiveEnd, pcr::kWalkNoArchive},
        {"NONE.ZOO", junk, 0, pcr::kArchiveEnd, pcr::kWalkNoArchive},
        {"MISSING.ARC", "", 0, 2, pcr::kWalkNoArchive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) != "MISSING.ARC") fs.addFile(c.name, c.bytes);
        const Walked w = walk(c.name);
        EXPECT_EQ(w.entries, c.entries);
        EXPECT_EQ(w.error, c.error);
        EXPECT_EQ(w.how, c.how);
    }
}

TEST_F(WalkEndTest, HeaderBytesPastTheCopyComeFromTheFileAndLeaveThePositionAlone) {
    // A ZIP local header whose extra field runs far past the 128-byte copy.
    Bytes zip;
    zipEntry(zip, "first.txt", 4, 300);
    zipEntry(zip, "second.txt", 2);
    zipCentralDirectory(zip);
    for (size_t k = 0; k < 300; ++k) zip.s[30 + 9 + k] = char('A' + k % 26);
    fs.addFile("LONG.ZIP", zip.s);

    int16_t error = 0;
    pcr::OpenArchive("LONG.ZIP", "*.*", error);
    ASSERT_EQ(error, 0);
    uint16_t handle = 0;
    int16_t kind = 0;
    std::string pattern(12, ' '), header(128, ' ');
    pcr::LoadArchiveState(handle, kind, pattern, header);
    int64_t before = 0;
    pcr::FileLoc64(handle, before);

    std::string bytes(300, '?');
    int32_t count = 0;
    pcr::EntryHeaderBytes(30 + 9, bytes, count);
    EXPECT_EQ(count, 300);
    EXPECT_EQ(bytes, zip.s.substr(30 + 9, 300));
    int64_t after = 0;
    pcr::FileLoc64(handle, after);
    EXPECT_EQ(after, before);

    // Past the file's end: as far as it goes.
    std::string tail(64, '?');
    pcr::EntryHeaderBytes(int32_t(zip.size() - 10), tail, count);
    EXPECT_EQ(count, 10);
    EXPECT_EQ(tail.substr(0, 10), zip.s.substr(zip.size() - 10));

    // A record whose header the file does not hold where it stands: nothing.
    std::string other = header;
    other[30] = 'X';
    pcr::SaveArchiveState(handle, kind, pattern, other);
    pcr::EntryHeaderBytes(0, bytes, count);
    EXPECT_EQ(count, 0);

    // The same record stored back: the file holds it again.
    pcr::SaveArchiveState(handle, kind, pattern, header);
    pcr::EntryHeaderBytes(0, bytes, count);
    EXPECT_EQ(count, 300);
    EXPECT_EQ(bytes, zip.s.substr(0, 300));

    pcr::CloseArchive();
    pcr::EntryHeaderBytes(0, bytes, count);
    EXPECT_EQ(count, 0);
}

}  // namespace
