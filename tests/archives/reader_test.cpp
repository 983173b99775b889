// The reader's common paths (reader.cpp), whatever the format: opening by
// name or by kind, the pattern, the file position and the whole name of the
// current entry, first headers that fail their test, calls out of order, and
// walks of damaged archives that always end, how a walk ended (WalkEnd) and
// the current header's bytes past the copy (EntryHeaderBytes).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "archives/archives.h"
#include "fileio/fileio.h"
#include "support/archive_bytes.h"
#include "support/archive_walk.h"

namespace {

using namespace archive_bytes;
using namespace support;
using ReaderTest = ArchiveTest;

TEST_F(ReaderTest, NamesAreUpperCasedAndExtensionsTriedInOrder) {
    Bytes zip;
    zipEntry(zip, "IN.ZIP", 0);
    Bytes lzh;
    lzhEntry(lzh, "IN.LZH", 0);
    Bytes arj;
    arjHeader(arj, "B.ARJ", 2, 0, 34);
    arjHeader(arj, "IN.ARJ", 0, 0);
    arjEnd(arj);
    fs.addFile("BACKUP.LZH", lzh.s);
    fs.addFile("BACKUP.ZIP", zip.s);
    fs.addFile("ONLY.ARJ", arj.s);
    fs.addFile("MYZIP", zip.s);
    fs.addFile("V1.0\\BACKUP.ZIP", zip.s);
    fs.addFile("..\\OLD\\BACKUP.LZH", lzh.s);
    fs.addFile("./ONLY.ARJ", arj.s);

    struct Case {
        std::string name;
        int16_t openError;
        std::string firstEntry;
        std::string openedLast;  // the name that last reached the file system
    } cases[] = {
        {"backup", 0, "IN.ZIP", "BACKUP.ZIP"},
        {"Only", 0, "IN.ARJ", "ONLY.ARJ"},
        {"myzip", 0, "IN.ZIP", "MYZIP"},         // no file with an extension: the name's own tail decides
        {"backup.zip", 0, "IN.ZIP", "BACKUP.ZIP"},
        {"NOWHERE", pcr::kArchiveEnd, "", "NOWHERE.ARJ"},  // every extension tried; "ERE" is no kind
        // A dot in a folder's name does not stop the search: only the last component counts.
        {"v1.0/backup", 0, "IN.ZIP", "V1.0/BACKUP.ZIP"},
        {"..\\old\\backup", 0, "IN.LZH", "..\\OLD\\BACKUP.LZH"},
        {"./only", 0, "IN.ARJ", "./ONLY.ARJ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Walk w = walk(c.name);
        EXPECT_EQ(w.openError, c.openError);
        if (c.openError == 0) {
            EXPECT_EQ(w.names.front(), c.firstEntry);
        }
        ASSERT_FALSE(fs.openedNames().empty());
        EXPECT_EQ(fs.openedNames().back(), c.openedLast);
    }
}

// OpenArchiveAs: the name goes to the file system as given, whatever it ends
// with, and the kind is the caller's.
TEST_F(ReaderTest, OpenArchiveAsOpensTheNameAsGivenAsTheKindGiven) {
    Bytes zip;
    zipEntry(zip, "in.zip", 0);
    Bytes lzh;
    lzhEntry(lzh, "in.lzh", 0);
    fs.addFile("mixed.Zip", zip.s);
    fs.addFile("payload.bin", lzh.s);
    fs.addFile("BACKUP.ZIP", zip.s);
    struct Case {
        std::string name;
        int16_t kind;
        int16_t openError;
        std::string firstEntry;
        std::string opened;  // what reached the file system ("" for nothing)
    } cases[] = {
        {"mixed.Zip", pcr::kZipArchive, 0, "in.zip", "mixed.Zip"},
        {"payload.bin", pcr::kLzhArchive, 0, "in.lzh", "payload.bin"},          // no kind in the name
        {"payload.bin", pcr::kZipArchive, pcr::kArchiveEnd, "", "payload.bin"},  // not a ZIP archive
        {"backup", pcr::kZipArchive, 2, "", "backup"},                           // no extension is tried
        {"mixed.Zip", pcr::kNoArchive, pcr::kArchiveEnd, "", ""},
        {"mixed.Zip", pcr::kArchiveInProgram, pcr::kArchiveEnd, "", "mixed.Zip"},  // no archive found in it
        {"mixed.Zip", 7, pcr::kArchiveEnd, "", ""},
        {"mixed.Zip", -1, pcr::kArchiveEnd, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " as " + std::to_string(c.kind));
        const size_t opensBefore = fs.openedNames().size();
        int16_t error = -5;
        pcr::OpenArchiveAs(c.name, c.kind, "*.*", error);
        EXPECT_EQ(error, c.openError);
        if (c.opened.empty()) {
            EXPECT_EQ(fs.openedNames().size(), opensBefore);
        } else {
            ASSERT_EQ(fs.openedNames().size(), opensBefore + 1);
            EXPECT_EQ(fs.openedNames().back(), c.opened);
        }
        if (error == 0) {
            std::string name(12, ' ');
            int16_t length = 0;
            pcr::EntryName(name, length);
            EXPECT_EQ(name.substr(0, size_t(length)), c.firstEntry);
            EXPECT_EQ(record().kind, c.kind);
        }
        pcr::CloseArchive();
    }
    EXPECT_EQ(fs.openCount(), 0);
}

TEST_F(ReaderTest, UnknownKindsOpenNothingAndKeepTheRecord) {
    Bytes zip;
    zipEntry(zip, "IN.ZIP", 0);
    fs.addFile("KEEP.ZIP", zip.s);
    fs.addFile("FOO.TXT", zip.s);
    fs.addFile("FOO.ZI", zip.s);
    int16_t error = 0;
    pcr::OpenArchive("KEEP.ZIP", "*.*", error);
    ASSERT_EQ(error, 0);
    Record before = record();
    size_t opens = fs.openedNames().size();

    // Names whose last component holds a dot: no extension is tried, and the
    // last three bytes name no kind.
    for (const char* name : {"FOO.TXT", "foo.zi", "A.ZIP B", "ZIP.", "DIR.ZIP\\FOO.TXT", "FOO.EX", "FOO.COMS"}) {
        SCOPED_TRACE(name);
        error = 0;
        pcr::OpenArchive(name, "*.*", error);
        EXPECT_EQ(error, pcr::kArchiveEnd);
    }
    EXPECT_EQ(fs.openedNames().size(), opens);
    Record after = record();
    EXPECT_EQ(after.handle, before.handle);
    EXPECT_EQ(after.header, before.header);

    // A file that cannot be opened reports the file layer's code, record unchanged.
    fs.addLockedFile("LOCKED.ZIP");
    pcr::OpenArchive("LOCKED.ZIP", "*.*", error);
    EXPECT_EQ(error, 5);
    EXPECT_EQ(record().handle, before.handle);
}

TEST_F(ReaderTest, FirstHeadersThatFailTheirTest) {
    Bytes arjNoFiles;
    arjHeader(arjNoFiles, "E.ARJ", 2, 0, 34);
    arjEnd(arjNoFiles);
    Bytes lzhEndOnly;
    lzhEndOnly.u8(0);
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"MARK.ARC", std::string("\x1A\x00", 2)},
        {"EMPTY.ZIP", ""},
        {"TEXT.ZIP", "PK\x05\x06 not a local header"},
        {"NOFILES.ARJ", arjNoFiles.s},
        {"END.LZH", lzhEndOnly.s},
        {"BAD.ZOO", std::string(64, 'z')},
        {"BAD.ARJ", "\x60\xEB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs.addFile(c.name, c.bytes);
        int16_t error = 0;
        pcr::OpenArchive(c.name, "*.*", error);
        EXPECT_EQ(error, pcr::kArchiveEnd);
        // The file stays open and recorded until CloseArchive.
        EXPECT_NE(record().handle, 0);
        EXPECT_EQ(fs.openCount(), 1);
        pcr::CloseArchive();
        EXPECT_EQ(fs.openCount(), 0);
    }
}

TEST_F(ReaderTest, PatternFiltersEntriesAndIsCutToTwelveBytes) {
    Bytes b;
    arcEntry(b, "A.TXT", 1);
    arcEntry(b, "LONGNAME.TXT", 1);
    arcEntry(b, "B.TXT", 1);
    arcEntry(b, "LONGNAME.T", 1);
    arcEntry(b, "LONGNAME.DOC", 1);
    b.u8(0x1A).u8(0);
    fs.addFile("T.ARC", b.s);
    EXPECT_EQ(walk("T.ARC", "*.DOC").names, (Names{"LONGNAME.DOC"}));
    EXPECT_EQ(walk("T.ARC", "?.*").names, (Names{"A.TXT", "B.TXT"}));
    EXPECT_EQ(walk("T.ARC", "*.EXE").openError, pcr::kArchiveEnd);
    // Cut to "LONGNAMEXY.T": the extension field holds T and two NULs.
    EXPECT_EQ(walk("T.ARC", "LONGNAMEXY.TXT").names, (Names{"LONGNAME.T"}));
    // Trailing blanks of the pattern are kept by OpenArchive and dropped by NextEntry.
    EXPECT_EQ(walk("T.ARC", "*.TXT ").names, (Names{"A.TXT", "LONGNAME.TXT", "B.TXT"}));

    int16_t error = 0;
    pcr::OpenArchive("T.ARC", "*.TXT       EXTRA", error);
    ASSERT_EQ(error, 0);
    EXPECT_EQ(record().pattern, "*.TXT       ");
}

TEST_F(ReaderTest, FilePositionStaysAtTheCurrentHeader) {
    Bytes b;
    zipEntry(b, "A.TXT", 10, 4);
    zipEntry(b, "SKIP.ME", 3);
    size_t third = b.size();
    zipEntry(b, "B.TXT", 0);
    zipCentralDirectory(b);
    fs.addFile("T.ZIP", b.s);
    int16_t error = 0;
    pcr::OpenArchive("T.ZIP", "?.*", error);
    ASSERT_EQ(error, 0);
    uint16_t handle = record().handle;
    EXPECT_EQ(position(handle), 1);
    pcr::NextEntry(error);
    ASSERT_EQ(error, 0);
    EXPECT_EQ(position(handle), int32_t(third + 1));
    // The rejected entry was stored too, then replaced.
    EXPECT_EQ(record().header.substr(30, 5), "B.TXT");
}

TEST_F(ReaderTest, NamesAreWholeHoweverFarIntoTheHeaderTheyLie) {
    // Each name is written into one reused 12-byte buffer and a buffer of 400
    // bytes: both show the entry's own bytes only, the large one all of them.
    Bytes b;
    const std::string longName = "deep/" + std::string(200, 'D') + "/ABCDEFGH.TXT";
    zipEntry(b, longName, 3);
    zipEntry(b, "deep", 1);
    zipEntry(b, std::string(120, 'x') + "/last", 0);
    zipCentralDirectory(b);
    fs.addFile("T.ZIP", b.s);
    int16_t error = 0;
    pcr::OpenArchive("T.ZIP", "*.*", error);
    std::string reused(12, ' ');
    std::vector<std::string> shown, whole;
    while (error == 0) {
        int16_t length = -1;
        pcr::EntryName(reused, length);
        shown.push_back(reused.substr(0, std::min<size_t>(12, size_t(length))));
        std::string big(400, '.');
        pcr::EntryName(big, length);
        whole.push_back(big.substr(0, size_t(length)));
        pcr::NextEntry(error);
    }
    EXPECT_EQ(shown, (Names{"deep/DDDDDDD", "deep", "xxxxxxxxxxxx"}));
    EXPECT_EQ(whole, (Names{longName, "deep", std::string(120, 'x') + "/last"}));
    // After the walk the record still answers with the whole name of its
    // entry, also once a caller has saved the record and stored it back.
    pcr::CloseArchive();
    Record saved = record();
    pcr::SaveArchiveState(saved.handle, saved.kind, saved.pattern, saved.header);
    std::string big(400, '.');
    int16_t length = 0;
    pcr::EntryName(big, length);
    EXPECT_EQ(big.substr(0, size_t(length)), std::string(120, 'x') + "/last");
    // Another header stored by a caller answers from its copy alone.
    saved.header[30] = 'y';
    pcr::SaveArchiveState(saved.handle, saved.kind, saved.pattern, saved.header);
    pcr::EntryName(big, length);
    EXPECT_EQ(big.substr(0, size_t(length)), "y" + std::string(97, 'x'));
}

TEST_F(ReaderTest, CallsOutOfOrder) {
    int16_t error = 0;
    pcr::NextEntry(error);
    EXPECT_EQ(error, -1);
    pcr::CloseArchive();

    std::string buffer = "unchanged!!!";
    int16_t length = 77;
    pcr::EntryName(buffer, length);
    EXPECT_EQ(buffer, "unchanged!!!");
    EXPECT_EQ(length, 77);

    Bytes b;
    arcEntry(b, "A.TXT", 0);
    arcEntry(b, "B.TXT", 0);
    b.u8(0x1A).u8(0);
    fs.addFile("T.ARC", b.s);
    pcr::OpenArchive("T.ARC", "*.*", error);
    ASSERT_EQ(error, 0);

    // A nonzero error on entry is left alone and nothing moves.
    error = 42;
    pcr::NextEntry(error);
    EXPECT_EQ(error, 42);
    pcr::EntryName(buffer, length);
    EXPECT_EQ(buffer.substr(0, 5), "A.TXT");

    pcr::CloseArchive();
    pcr::CloseArchive();
    EXPECT_EQ(m.dos().calls(0x3E), 1u);
    EXPECT_EQ(fs.openCount(), 0);
    error = 0;
    pcr::NextEntry(error);
    EXPECT_EQ(error, -1);
    // After closing, the name still comes from the stored header.
    buffer.assign(3, '-');
    pcr::EntryName(buffer, length);
    EXPECT_EQ(buffer, "A.T");
    EXPECT_EQ(length, 5);
}

TEST_F(ReaderTest, DamagedArchivesAlwaysEnd) {
    // Random bytes behind a valid first header, for each kind: every walk must
    // end, and each step must move forward, so it ends within the file's length.
    std::mt19937 rng(20240601);
    const char* names[] = {"R.ARC", "R.LZH", "R.ZIP", "R.ZOO", "R.ARJ"};
    for (int round = 0; round < 200; ++round) {
        for (const char* name : names) {
            std::string bytes(16 + rng() % 600, '\0');
            for (char& c : bytes) c = char(rng() % 4 == 0 ? 0 : rng());
            std::string kind(name + 2);
            if (kind == "ARC") bytes[0] = 0x1A, bytes[1] = 2;
            if (kind == "LZH") bytes[2] = '-';
            if (kind == "ZIP") bytes.replace(0, 4, "PK\x03\x04");
            if (kind == "ARJ") bytes[0] = char(0x60), bytes[1] = char(0xEA);
            if (kind == "ZOO") {
                bytes.resize(std::max<size_t>(bytes.size(), 28));
                Bytes magic;
                magic.u32(0xFDC4A7DC).u32(uint32_t(rng() % bytes.size()));
                bytes.replace(20, 8, magic.s);
            }
            fs.addFile(name, bytes);
            Walk w = walk(name, "*.*", bytes.size() + 2);
            EXPECT_LE(w.names.size(), bytes.size()) << name << " round " << round;
            EXPECT_NE(w.endError, 0);
        }
    }
}

// ---- how a walk ended, and header bytes past the copy -------------------------

// Walks to the end: the entries stepped on, the last error, how it ended.
struct Walked {
    int entries = 0;
    int16_t error = 0;
    int16_t how = -1;
};
Walked walkToEnd(const std::string& name) {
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

TEST_F(ReaderTest, WalkEndTellsTheArchivesEndFromDamageInEveryFormat) {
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
        const Walked w = walkToEnd(c.name);
        EXPECT_EQ(w.entries, c.entries);
        EXPECT_EQ(w.error, c.error);
        EXPECT_EQ(w.how, c.how);
    }
}

TEST_F(ReaderTest, EntryHeaderBytesPastTheCopyComeFromTheFileAndLeaveThePositionAlone) {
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
