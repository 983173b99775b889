#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "archives/archives.h"
#include "archives/entry.h"
#include "fileio/fileio.h"
#include "pc/dos.h"
#include "pc/memfs.h"
#include "archive_bytes.h"

namespace {

using namespace archive_bytes;
using Op = pc::MemoryFileSystem::Op;

struct Walk {
    std::vector<std::string> names;
    std::vector<int> lengths;
    std::vector<std::pair<int32_t, int32_t>> sizes;  // original, compressed
    std::vector<int32_t> crcs;
    int16_t openError = 0;
    int16_t endError = 0;
};

struct ReaderTest : ::testing::Test {
    pc::Machine m;
    pc::MachineScope scope{m};
    pc::MemoryFileSystem& fs =
        static_cast<pc::MemoryFileSystem&>(m.dos().mount(std::make_unique<pc::MemoryFileSystem>()));

    // The record lives for the whole program: start each test from the initial one.
    void SetUp() override { pcr::SaveArchiveState(0, pcr::kNoArchive, "", ""); }
    void TearDown() override { pcr::CloseArchive(); }

    // Opens, lists every entry (as a 12-byte buffer shows it) and closes.
    Walk walk(const std::string& name, const std::string& pattern = "*.*", size_t limit = 100000) {
        Walk w;
        int16_t error = 0;
        pcr::OpenArchive(name, pattern, error);
        w.openError = error;
        while (error == 0 && w.names.size() < limit) {
            std::string buffer(12, ' ');
            int16_t length = -5;
            pcr::EntryName(buffer, length);
            w.lengths.push_back(length);
            w.names.push_back(buffer.substr(0, std::min<size_t>(12, size_t(std::max<int16_t>(length, 0)))));
            int32_t original = -7, compressed = -7, crc = -7;
            pcr::EntrySizes(original, compressed);
            pcr::EntryCrcLong(crc);
            w.sizes.emplace_back(original, compressed);
            w.crcs.push_back(crc);
            pcr::NextEntry(error);
        }
        w.endError = error;
        pcr::CloseArchive();
        return w;
    }

    struct Record {
        uint16_t handle;
        int16_t kind;
        std::string pattern = std::string(12, ' ');
        std::string header = std::string(128, ' ');
    };
    Record record() {
        Record r;
        pcr::LoadArchiveState(r.handle, r.kind, r.pattern, r.header);
        return r;
    }
    int32_t position(uint16_t handle) {
        int32_t p = 0;
        pcr::FileLoc(handle, p);
        return p;
    }
};

using Names = std::vector<std::string>;

TEST_F(ReaderTest, ArcAndPakStepOverLongAndShortHeaders) {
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

TEST_F(ReaderTest, LzhStepsByHeaderSizeAndReportsLongNames) {
    Bytes b;
    lzhEntry(b, "A.TXT", 100);
    lzhEntry(b, "TWENTY_BYTE_NAME.TXT", 0);
    lzhEntry(b, "C", 5);
    b.u8(0);
    fs.addFile("T.LZH", b.s);
    Walk w = walk("T.LZH");
    EXPECT_EQ(w.names, (Names{"A.TXT", "TWENTY_BYTE_", "C"}));
    EXPECT_EQ(w.lengths, (std::vector<int>{5, 20, 1}));
    EXPECT_EQ(w.endError, pcr::kArchiveEnd);
}

TEST_F(ReaderTest, ZipStepsOverNamesExtrasAndDataAndStopsAtTheCentralDirectory) {
    Bytes b;
    zipEntry(b, "A.TXT", 10, 9);
    zipEntry(b, std::string(300, 'N'), 4);  // the name-length field holds 300: all 16 bits count
    zipEntry(b, std::string(256, 'Z'), 1);  // low byte 0: the name does not vanish
    zipEntry(b, std::string(260, 'F'), 2);  // low byte 4: the name is not cut to 4 bytes
    zipEntry(b, "LAST.BIN", 0);
    zipCentralDirectory(b);
    fs.addFile("T.ZIP", b.s);
    Walk w = walk("T.ZIP");
    EXPECT_EQ(w.openError, 0);
    EXPECT_EQ(w.names, (Names{"A.TXT", "NNNNNNNNNNNN", "ZZZZZZZZZZZZ", "FFFFFFFFFFFF", "LAST.BIN"}));
    EXPECT_EQ(w.lengths, (std::vector<int>{5, 300, 256, 260, 8}));
    EXPECT_EQ(w.endError, pcr::kArchiveEnd);
}

TEST_F(ReaderTest, ZooFollowsTheChainSkipsDeletedEntriesAndEndsAtTheNullPointer) {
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

TEST_F(ReaderTest, ArjSkipsItsOwnHeaderAndFindsNamesAfterEitherFirstHeaderSize) {
    Bytes b;
    // The archive's own header holds a time stamp at 16, not a size.
    arjHeader(b, "T.ARJ", 2, 0, 34, 0x6B203894);
    arjHeader(b, "OLD30.TXT", 0, 12, 30);
    arjHeader(b, "NEW46.TXT", 1, 7, 46);
    arjHeader(b, "SUBDIR", 3, 0, 46);   // a folder: its path and a "/"
    arjHeader(b, "SLASHED/", 3, 0, 46); // one "/" however the path ends
    arjHeader(b, "LABEL", 4, 0, 46);    // a volume label and a chapter label are no entries
    arjHeader(b, "CHAPTER", 5, 0, 46);
    arjHeader(b, "Z", 0, 0, 46);
    arjEnd(b);
    fs.addFile("T.ARJ", b.s);
    Walk w = walk("T.ARJ");
    EXPECT_EQ(w.openError, 0);
    EXPECT_EQ(w.names, (Names{"OLD30.TXT", "NEW46.TXT", "SUBDIR/", "SLASHED/", "Z"}));
    EXPECT_EQ(w.lengths, (std::vector<int>{9, 9, 7, 8, 1}));
    EXPECT_EQ(w.endError, pcr::kArchiveEnd);

    // The archive's own header is not an entry whatever its file type says,
    // and no data follows it: its bytes 16 to 19 are a time stamp still.
    for (uint8_t type : {0, 1, 3}) {
        SCOPED_TRACE(int(type));
        Bytes damaged;
        arjHeader(damaged, "D.ARJ", 2, 0, 34, 0x6B203894);
        damaged.s[10] = char(type);
        arjHeader(damaged, "ONLY.TXT", 0, 3, 46);
        arjEnd(damaged);
        fs.addFile("D.ARJ", damaged.s);
        w = walk("D.ARJ");
        EXPECT_EQ(w.openError, 0);
        EXPECT_EQ(w.names, (Names{"ONLY.TXT"}));
    }

    Bytes empty;
    arjHeader(empty, "E.ARJ", 2, 0, 34, 0x6B203894);
    arjEnd(empty);
    fs.addFile("E.ARJ", empty.s);
    EXPECT_EQ(walk("E.ARJ").openError, pcr::kArchiveEnd);
}

TEST_F(ReaderTest, ArjNamesPastTheCopyAreReadFromTheFile) {
    // First-header size 80: the name starts at 84 and its NUL lies past byte 127.
    Bytes b;
    arjHeader(b, "T.ARJ", 2, 0, 34);
    arjHeader(b, std::string(60, 'L'), 0, 0, 80);
    // A path of 200 bytes after a first header of 46, as today's archivers write it.
    const std::string path = std::string(190, 'p') + "/file.txt";
    arjHeader(b, path, 0, 5, 46);
    arjHeader(b, "OK", 0, 0, 30);
    // A basic header whose name has no NUL before the header ends names nothing.
    Bytes broken;
    arjHeader(broken, "NONUL", 0, 0, 46);
    broken.s[4 + 46 + 5] = 'X';  // the name's NUL
    broken.s[4 + 46 + 6] = 'Y';  // the empty comment's NUL
    b.raw(broken.s);
    arjHeader(b, "END", 0, 0, 30);
    arjEnd(b);
    fs.addFile("T.ARJ", b.s);
    Walk w = walk("T.ARJ");
    EXPECT_EQ(w.names, (Names{"LLLLLLLLLLLL", "pppppppppppp", "OK", "END"}));
    EXPECT_EQ(w.lengths, (std::vector<int>{60, int(path.size()), 2, 3}));
    EXPECT_EQ(w.endError, pcr::kArchiveEnd);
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

TEST_F(ReaderTest, LzhLevelTwoFolderBeforeTheNameAndLevelOneFolders) {
    // A 66-byte folder header ahead of the name header pushes the name past
    // byte 127, as some archivers write level 2 headers.
    const std::string folder = std::string(30, 'a') + "\xFF" + std::string(35, 'b') + "\xFF";
    Bytes b;
    lzhExtended(b, 2, {{0x00, "cc"}, {0x02, folder}, {0x01, "deep.txt"}}, 4);
    lzhExtended(b, 2, {{0x00, "cc"}, {0x02, folder}}, 0);  // the folder itself
    // Level 1: the name in the header, its folder in an extended header after it.
    const size_t start = b.size();
    b.u8(0).u8(0).raw("-lh0-").u32(0).u32(3).u32(0x5A216000).u8(0x20).u8(1);
    b.u8(6).raw("in.txt").u16(0x1234).u8('U').u16(3 + 4);
    b.put32(start + 7, 3 + 4 + 2 + 2 + 3);  // the extended headers count in the compressed size
    b.s[start] = char(b.size() - start - 2);
    b.u8(0x02).raw("sub\xFF").u16(3).u8(0x00).u16(0).fill(2, '\0').fill(3);
    b.u8(0);
    fs.addFile("T.LZH", b.s);
    int16_t error = 0;
    pcr::OpenArchive("T.LZH", "*.*", error);
    Names whole;
    while (error == 0) {
        std::string big(200, '.');
        int16_t length = 0;
        pcr::EntryName(big, length);
        whole.push_back(big.substr(0, size_t(length)));
        pcr::NextEntry(error);
    }
    const std::string path = std::string(30, 'a') + "/" + std::string(35, 'b') + "/";
    EXPECT_EQ(whole, (Names{path + "deep.txt", path, "sub/in.txt"}));
    EXPECT_EQ(error, pcr::kArchiveEnd);
}

TEST_F(ReaderTest, LzhNamesAsArchiversWroteThem) {
    const std::string ff = "\xFF";
    struct Case {
        const char* what;
        std::function<void(Bytes&)> entry;
        std::string name;
    } cases[] = {
        {"level 0: a file note after a NUL",
         [&](Bytes& b) { lzhHeader(b, 0, "-lh0-", std::string("NOTE.TXT\0a note", 16), 3); }, "NOTE.TXT"},
        {"level 1: a file note after a NUL",
         [&](Bytes& b) { lzhHeader(b, 1, "-lh5-", std::string("one.txt\0\0x", 10), 2); }, "one.txt"},
        {"level 0: FFh separates folders",
         [&](Bytes& b) { lzhHeader(b, 0, "-lh0-", "dir" + ff + "sub" + ff + "f.txt", 1); }, "dir/sub/f.txt"},
        {"level 0: a folder entry",
         [&](Bytes& b) { lzhHeader(b, 0, "-lhd-", "dir" + ff + "sub" + ff, 0); }, "dir/sub/"},
        {"level 0: a backslash stays",
         [&](Bytes& b) { lzhHeader(b, 0, "-lh0-", "DIR\\FILE.TXT", 0); }, "DIR\\FILE.TXT"},
        {"level 1: a symbolic link ends at its |", [&](Bytes& b) { lzhHeader(b, 1, "-lhd-", "link|../target", 0); },
         "link"},
        {"level 0: a file keeps its |", [&](Bytes& b) { lzhHeader(b, 0, "-lh0-", "a|b", 1); }, "a|b"},
        {"level 2: a symbolic link in a folder",
         [&](Bytes& b) { lzhExtended(b, 2, {{0x02, "d" + ff}, {0x01, "ln|t|u"}}, 0, 0, "-lhd-"); }, "d/ln"},
        {"level 2: a folder whose name holds |",
         [&](Bytes& b) { lzhExtended(b, 2, {{0x01, ""}, {0x02, "d|x" + ff}}, 0, 0, "-lhd-"); }, "d|x/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b;
        c.entry(b);
        lzhEntry(b, "NEXT", 0);
        b.u8(0);
        fs.addFile("N.LZH", b.s);
        int16_t error = 0;
        pcr::OpenArchive("N.LZH", "*.*", error);
        ASSERT_EQ(error, 0);
        std::string whole(64, '.');
        int16_t length = 0;
        pcr::EntryName(whole, length);
        EXPECT_EQ(whole.substr(0, size_t(length)), c.name);
        pcr::NextEntry(error);
        pcr::EntryName(whole, length);
        EXPECT_EQ(whole.substr(0, size_t(length)), "NEXT");
        pcr::CloseArchive();
    }
}

TEST_F(ReaderTest, LzhLevelTwoHeadersOfOs9AreTwoBytesLongerThanTheySay) {
    // OS-9/68k headers state a length 2 short: their chains of extended
    // headers end 2 bytes past it.
    auto header = [](Bytes& b, char os, const Extended& ext, uint32_t size, int64_t lengthError) {
        const size_t start = b.size();
        lzhExtended(b, 2, ext, size, 0, size ? "-lh0-" : "-lhd-", os);
        b.put16(start, uint32_t(int64_t(uint8_t(b.s[start]) | uint8_t(b.s[start + 1]) << 8) + lengthError));
    };
    const std::string ff = "\xFF";
    Bytes osk;
    header(osk, 'K', {{0x50, "mo"}, {0x02, "subdir" + ff}, {0x01, ""}}, 0, -2);
    header(osk, 'K', {{0x02, "subdir" + ff + "subdir2" + ff}, {0x01, ""}}, 0, -2);
    header(osk, 'K', {{0x02, "subdir" + ff + "subdir2" + ff}, {0x01, "hello.txt"}}, 12, -2);
    header(osk, 'K', {{0x01, "right.txt"}}, 3, 0);  // an OS-9 header whose length is right
    osk.u8(0);
    fs.addFile("OSK.LZH", osk.s);
    Walk w = walk("OSK.LZH");
    EXPECT_EQ(w.names, (Names{"subdir/", "subdir/subdi", "subdir/subdi", "right.txt"}));
    EXPECT_EQ(w.lengths, (std::vector<int>{7, 15, 24, 9}));
    EXPECT_EQ(w.endError, pcr::kArchiveEnd);

    // The same short length from another system is damage, not guessed at:
    // the walk ends after that entry.
    Bytes other;
    header(other, 'U', {{0x01, "short.txt"}}, 4, -2);
    header(other, 'U', {{0x01, "after.txt"}}, 4, 0);
    other.u8(0);
    fs.addFile("SHORT.LZH", other.s);
    w = walk("SHORT.LZH");
    EXPECT_EQ(w.names, (Names{"short.txt"}));
    EXPECT_EQ(w.endError, pcr::kArchiveEnd);
}

// Archives as their archivers write them, for the tests of data in front of
// the first header: every header passes its integrity check.
std::string soundLzh() {
    Bytes b;
    lzhHeader(b, 0, "-lh0-", "A.TXT", 5);
    lzhHeader(b, 1, "-lh5-", "B.TXT", 3);
    const size_t start = b.size();
    lzhExtended(b, 2, {{0x00, std::string(3, '\0')}, {0x01, "C.TXT"}}, 4);
    lzhSealHeader(b, start, uint8_t(b.s[start]) | uint8_t(b.s[start + 1]) << 8);
    b.u8(0);
    return b.s;
}
std::string soundArj(uint8_t ownType = 2) {
    Bytes b;
    arjHeader(b, "X.ARJ", ownType, 0, 34, 0x6B203894);
    arjHeader(b, "A.TXT", 0, 5, 46);
    arjHeader(b, "B.TXT", 1, 3, 46);
    arjEnd(b);
    return b.s;
}
// A ZIP archive of streamed entries whose descriptors have no signature, so
// that only the central directory says where each ends, appended to `b`: its
// offsets count from the start of `b` when `fromFileStart`, otherwise from the
// archive's own start.
std::vector<StreamedEntry> appendZip(Bytes& b, bool fromFileStart) {
    std::vector<StreamedEntry> entries = {{"A.TXT", "alpha", 0xA1, false}, {"B.TXT", "bravo!", 0xB2, false}};
    Bytes zip;
    if (fromFileStart) zip = b;
    for (auto& e : entries) zipStreamed(zip, e);
    zipDirectory(zip, entries);
    if (fromFileStart) {
        b = zip;
    } else {
        b.raw(zip.s);
    }
    return entries;
}

TEST_F(ReaderTest, DataInFrontOfTheFirstHeader) {
    struct Case {
        std::string name;
        size_t stub;
        std::string archive;  // empty: a ZIP archive, with offsets from the file's start or not
        bool fromFileStart = false;
        Names names;
    } cases[] = {
        {"T.ZIP", 700, "", false, {"A.TXT", "B.TXT"}},
        {"T.ZIP", 700, "", true, {"A.TXT", "B.TXT"}},
        {"T.EXE", 1024, "", false, {"A.TXT", "B.TXT"}},
        {"T.COM", 333, "", true, {"A.TXT", "B.TXT"}},
        {"T.LZH", 500, soundLzh(), false, {"A.TXT", "B.TXT", "C.TXT"}},
        {"T.EXE", 31744, soundLzh(), false, {"A.TXT", "B.TXT", "C.TXT"}},
        {"T.COM", 1, soundLzh(), false, {"A.TXT", "B.TXT", "C.TXT"}},
        {"T.ARJ", 5000, soundArj(), false, {"A.TXT", "B.TXT"}},
        {"T.EXE", 40000, soundArj(), false, {"A.TXT", "B.TXT"}},
        // The archive's own header found by the scan is no entry either.
        {"T.EXE", 999, soundArj(0), false, {"A.TXT", "B.TXT"}},
        // A program that is an archive from its first byte.
        {"T.EXE", 0, soundLzh(), false, {"A.TXT", "B.TXT", "C.TXT"}},
        {"T.COM", 0, soundArj(), false, {"A.TXT", "B.TXT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " behind " << c.stub << " bytes");
        Bytes b;
        b.raw(programStub(c.stub));
        std::vector<StreamedEntry> zipped;
        if (c.archive.empty()) {
            zipped = appendZip(b, c.fromFileStart);
        } else {
            b.raw(c.archive);
        }
        fs.addFile(c.name, b.s);
        int16_t error = 0;
        pcr::OpenArchive(c.name, "*.*", error);
        ASSERT_EQ(error, 0);
        // The walk stands on the first entry's header, and the record holds it.
        const Record first = record();
        const size_t expectedFirst = c.archive.empty() || c.name.back() == 'H' || c.archive[0] != '\x60'
                                         ? c.stub
                                         : c.stub + soundArj().find("\x60\xEA", 4);
        EXPECT_EQ(position(first.handle), int32_t(expectedFirst + 1));
        EXPECT_EQ(first.header.substr(0, 14), b.s.substr(expectedFirst, 14));  // (ZIP completes the CRC at 14)
        pcr::CloseArchive();
        Walk w = walk(c.name);
        EXPECT_EQ(w.names, c.names);
        EXPECT_EQ(w.endError, pcr::kArchiveEnd);
        // ZIP: the sizes and CRCs come from the central directory, its offsets
        // shifted where they count from the archive's start.
        for (size_t k = 0; k < zipped.size(); ++k) {
            EXPECT_EQ(w.sizes[k].first, int32_t(zipped[k].data.size()));
            EXPECT_EQ(w.crcs[k], int32_t(zipped[k].crc));
        }
    }
}

TEST_F(ReaderTest, ProgramsAndFilesWithNoSoundArchiveAreRefused) {
    auto behind = [](size_t stub, const std::string& archive) { return programStub(stub) + archive; };
    const std::string lzh = soundLzh();
    // One header and the end mark: a level 0 header whose checksum is off by
    // one, a level 2 header whose CRC is.
    Bytes badSum, badCrc;
    lzhHeader(badSum, 0, "-lh0-", "A.TXT", 5);
    badSum.s[1] = char(badSum.s[1] + 1);
    badSum.u8(0);
    lzhExtended(badCrc, 2, {{0x00, std::string(3, '\0')}, {0x01, "C.TXT"}}, 4);
    lzhSealHeader(badCrc, 0, uint8_t(badCrc.s[0]));
    badCrc.s[badCrc.s.find("C.TXT")] = 'D';
    badCrc.u8(0);
    // A sound first header followed by neither a header nor the end mark.
    Bytes lone;
    lzhHeader(lone, 0, "-lh0-", "A.TXT", 5);
    lone.raw("no header here");
    // A sound header of a method no archiver writes (PMarc's program header),
    // then the end mark.
    Bytes pms;
    lzhHeader(pms, 0, "-pms-", "PMARC SFX", 40);
    pms.u8(0);
    std::string arj = soundArj();
    std::string arjBadCrc = arj;
    arjBadCrc[arj.find("X.ARJ")] = 'Y';
    std::string arjLone = arj.substr(0, arj.find("\x60\xEA", 4)) + "no header here";
    // A central directory whose first record names a local header that is
    // not where it says.
    Bytes zip;
    appendZip(zip, false);
    std::string zipMoved = zip.s;
    zipMoved[zipMoved.find("A.TXT")] = 'Z';
    struct Case {
        std::string name;
        std::string bytes;
    } cases[] = {
        {"P.EXE", programStub(300000)},
        {"P.COM", behind(4000, badSum.s)},
        {"P.EXE", behind(4000, badCrc.s)},
        {"P.EXE", behind(100, lone.s)},
        {"P.COM", behind(100, pms.s)},
        {"P.EXE", behind(4000, arjBadCrc)},
        {"P.EXE", behind(4000, arjLone)},
        {"P.EXE", behind(4000, zipMoved)},
        {"T.LZH", behind(4000, badSum.s)},
        {"T.ARJ", behind(4000, arjBadCrc)},
        {"T.ZIP", behind(4000, zipMoved)},
        // Past the span scanned: the first 64 KiB.
        {"P.EXE", behind(0x10000, lzh)},
        {"P.EXE", behind(0x10000, arj)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " of " << c.bytes.size() << " bytes");
        fs.addFile(c.name, c.bytes);
        int16_t error = 0;
        pcr::OpenArchive(c.name, "*.*", error);
        EXPECT_EQ(error, pcr::kArchiveEnd);
        // The file stays open until CloseArchive; a program's record names no
        // kind, the record of a named kind that kind, as for any first header
        // that fails its test.
        const Record r = record();
        EXPECT_NE(r.handle, 0);
        const bool program = c.name.ends_with("EXE") || c.name.ends_with("COM");
        EXPECT_EQ(r.kind, program ? pcr::kNoArchive : c.name.ends_with("LZH") ? pcr::kLzhArchive
                                                   : c.name.ends_with("ARJ") ? pcr::kArjArchive
                                                                             : pcr::kZipArchive);
        EXPECT_EQ(r.header, c.bytes.substr(0, 128));
        pcr::CloseArchive();
    }

    // Just inside the spans, the same archives are found.
    fs.addFile("IN.EXE", behind(0x10000 - 1, lzh));
    EXPECT_EQ(walk("IN.EXE").names, (Names{"A.TXT", "B.TXT", "C.TXT"}));
    fs.addFile("IN.EXE", behind(0x10000 - 1, arj));
    EXPECT_EQ(walk("IN.EXE").names, (Names{"A.TXT", "B.TXT"}));
}

TEST_F(ReaderTest, FirstHeadersAtTheStartAreReadAsEver) {
    // A PMarc-style program: its first bytes are an LZH header of its own over
    // its code, leading to the archive. Named as a program, the archive after
    // it is listed; named as an LZH archive, it is read from its first byte
    // as any LZH archive, that header and all.
    Bytes b;
    lzhHeader(b, 0, "-pms-", "PMARC SFX", 300);
    b.raw(soundLzh());
    fs.addFile("PM.COM", b.s);
    fs.addFile("PM.LZH", b.s);
    EXPECT_EQ(walk("PM.COM").names, (Names{"A.TXT", "B.TXT", "C.TXT"}));
    EXPECT_EQ(walk("PM.LZH").names, (Names{"PMARC SFX", "A.TXT", "B.TXT", "C.TXT"}));

    // In a program, the archive nearest the start: an LZH archive that holds
    // a ZIP archive stored whole, and a ZIP archive that holds an LZH one.
    Bytes zip;
    appendZip(zip, false);
    Bytes lzhOuter;
    lzhOuter.raw(programStub(900));
    lzhHeader(lzhOuter, 0, "-lh0-", "INNER.ZIP", uint32_t(zip.size()));
    lzhOuter.s.replace(lzhOuter.size() - zip.size(), zip.size(), zip.s);
    lzhOuter.u8(0);
    fs.addFile("LZHZIP.EXE", lzhOuter.s);
    EXPECT_EQ(walk("LZHZIP.EXE").names, (Names{"INNER.ZIP"}));
    Bytes zipOuter;
    zipOuter.raw(programStub(900));
    std::vector<StreamedEntry> entries = {{"INNER.LZH", soundLzh(), 0x1234, true}};
    zipStreamed(zipOuter, entries[0]);
    zipDirectory(zipOuter, entries);
    fs.addFile("ZIPLZH.EXE", zipOuter.s);
    EXPECT_EQ(walk("ZIPLZH.EXE").names, (Names{"INNER.LZH"}));
}

TEST_F(ReaderTest, ZooChainsAreFollowedWhereverTheyLeadUntilTheyLoop) {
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

TEST_F(ReaderTest, TruncatedLastHeaderIsAcceptedWithBlanksForTheMissingBytes) {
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

TEST_F(ReaderTest, WalksThatWouldNotMoveForwardEnd) {
    // ZOO: the third entry points back to the first.
    Bytes loop = zooArchive({{"A"}, {"B"}, {"C"}});
    loop.put32(zooNextField(2), kZooFirst);
    fs.addFile("LOOP.ZOO", loop.s);
    // ZOO: an entry that points at itself.
    Bytes self = zooArchive({{"A"}, {"B"}});
    self.put32(zooNextField(1), uint32_t(kZooFirst + kZooEntrySize));
    fs.addFile("SELF.ZOO", self.s);
    // ZOO: a next pointer at the top of the range, far past the end of the
    // file: the read there delivers nothing.
    Bytes top = zooArchive({{"A"}, {"B"}});
    top.put32(zooNextField(0), 0xFFFFFFFF);
    fs.addFile("TOP.ZOO", top.s);
    // ZIP: a compressed size that a 32-bit sum would wrap back onto this header.
    Bytes wrap;
    zipEntry(wrap, "A.TXT", 0);
    zipEntry(wrap, "B.TXT", 0);
    wrap.put32(18, uint32_t(-int32_t(30 + 5)));
    fs.addFile("WRAP.ZIP", wrap.s);
    // ARC: a size that a 32-bit sum would wrap to a little way forward.
    Bytes arc;
    arcEntry(arc, "A.TXT", 0);
    arcEntry(arc, "B.TXT", 0);
    arc.put32(15, 0xFFFFFFFFu);
    fs.addFile("WRAP.ARC", arc.s);
    // LZH: a size that puts the next header past the largest position.
    Bytes lzh;
    lzhEntry(lzh, "A.TXT", 0);
    lzh.put32(7, 0x7FFFFFF0u);
    lzhEntry(lzh, "B.TXT", 0);
    fs.addFile("HUGE.LZH", lzh.s);
    // ARJ: a 0xFFFFFFFF size on a file header.
    Bytes arj;
    arjHeader(arj, "T.ARJ", 2, 0, 34);
    size_t fileHeader = arj.size();
    arjHeader(arj, "A.TXT", 0, 0);
    arjHeader(arj, "B.TXT", 0, 0);
    arjEnd(arj);
    arj.put32(fileHeader + 16, 0xFFFFFFFFu);
    fs.addFile("WRAP.ARJ", arj.s);

    struct Case {
        const char* name;
        Names names;
        int16_t endError = pcr::kArchiveEnd;
    } cases[] = {
        {"LOOP.ZOO", {"A", "B", "C"}}, {"SELF.ZOO", {"A", "B"}}, {"TOP.ZOO", {"A"}, -1}, {"WRAP.ZIP", {"A.TXT"}},
        {"WRAP.ARC", {"A.TXT"}},       {"HUGE.LZH", {"A.TXT"}},  {"WRAP.ARJ", {"A.TXT"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Walk w = walk(c.name, "*.*", 50);
        EXPECT_EQ(w.names, c.names);
        EXPECT_EQ(w.endError, c.endError);
    }

    // A ZOO archive header whose first-entry offset leads back onto itself.
    Bytes back = zooArchive({{"A"}});
    back.put32(24, 0);
    fs.addFile("BACK.ZOO", back.s);
    EXPECT_EQ(walk("BACK.ZOO").openError, pcr::kArchiveEnd);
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

TEST_F(ReaderTest, ReadFailuresEndTheWalk) {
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
    Bytes zoo;
    zoo.field("ZOO 2.10 Archive.\x1A", 20).u32(0xFDC4A7DC).u32(kZooFirst).u32(uint32_t(-int32_t(kZooFirst)));
    zoo.fill(kZooFirst - zoo.size(), '\0');
    const uint32_t far = 4000;
    for (const auto& [name, next] : {std::pair<std::string, uint32_t>{"A", far}, {"B", far + kZooEntrySize}}) {
        zoo.u32(0xFDC4A7DC).u8(1).u8(0).u32(next).u32(0).u16(0x5A21).u16(0x6000).u16(0);
        zoo.u32(10).u32(10).u8(1).u8(0).u8(0).u8(0).u32(0).u16(0).field(name, 13).fill(5, '\0');
        if (name == "A") zoo.fill(far - zoo.size(), 'z');
    }
    zoo.u32(0xFDC4A7DC).u8(1).u8(0).u32(0).fill(kZooEntrySize - 10, '\0');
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

TEST_F(ReaderTest, DamageOutsideTheHeadersDoesNotEndTheWalk) {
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

TEST_F(ReaderTest, SavedRecordIsFilledOutAndCopiedInPlace) {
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

TEST_F(ReaderTest, LzhLevelsTwoAndThreeTakeTheirNamesFromExtendedHeaders) {
    Bytes b;
    lzhEntry(b, "OLD0.TXT", 4);
    lzhExtended(b, 2, {{0x00, "cc"}, {0x02, std::string("dir\xFF", 4)}, {0x01, "LEVEL2.TXT"}}, 10);
    // 256 bytes long: the low byte of the header length is 0, which is no end mark.
    lzhExtended(b, 2, {{0x01, "PAD.TXT"}, {0x3F, std::string(256 - 26 - 10 - 3, 'p')}}, 3);
    lzhExtended(b, 3, {{0x00, "cc"}, {0x01, std::string(40, 'T')}}, 7);
    // The name's extended header starts past the 128 bytes kept: read from the file.
    lzhExtended(b, 2, {{0x3F, std::string(120, 'x')}, {0x01, "FAR.TXT"}}, 1);
    lzhExtended(b, 2, {{0x01, ""}, {0x02, std::string("dir\xFF", 4)}}, 0);  // a folder entry
    lzhExtended(b, 2, {{0x01, "LAST"}}, 2);
    b.u8(0);
    ASSERT_EQ(uint8_t(b.s[b.s.find("PAD.TXT") - 27]), 0);  // that header's length byte
    fs.addFile("T.LZH", b.s);
    Walk w = walk("T.LZH");
    EXPECT_EQ(w.openError, 0);
    // A folder comes before the name, its FFh separators shown as "/".
    EXPECT_EQ(w.names, (Names{"OLD0.TXT", "dir/LEVEL2.T", "PAD.TXT", "TTTTTTTTTTTT", "FAR.TXT", "dir/", "LAST"}));
    EXPECT_EQ(w.lengths, (std::vector<int>{8, 14, 7, 40, 7, 4, 4}));
    EXPECT_EQ(w.sizes,
              (std::vector<std::pair<int32_t, int32_t>>{{4, 4}, {10, 10}, {3, 3}, {7, 7}, {1, 1}, {0, 0}, {2, 2}}));
    EXPECT_EQ(w.endError, pcr::kArchiveEnd);

    // A level 2 archive opens on its first header like any other.
    Bytes first;
    lzhExtended(first, 2, {{0x01, "ONLY.TXT"}}, 5);
    first.u8(0);
    fs.addFile("L2.LZH", first.s);
    EXPECT_EQ(walk("L2.LZH").names, (Names{"ONLY.TXT"}));
}

TEST_F(ReaderTest, ZipDataDescriptorEntriesTakeTheirSizesFromTheCentralDirectory) {
    std::vector<StreamedEntry> entries = {
        {"A.TXT", "alpha data", 0x11111111},
        {"B.TXT", std::string(300, 'b'), 0x82222222, false},  // a descriptor without its signature
        {"EMPTY", "", 0x00000003},
    };
    Bytes b;
    for (auto& e : entries) zipStreamed(b, e);
    zipDirectory(b, entries);
    b.raw("comment");  // the end record is found behind a comment too
    b.put16(b.size() - 7 - 2, 7);
    fs.addFile("T.ZIP", b.s);

    int16_t error = 0;
    pcr::OpenArchive("T.ZIP", "*.*", error);
    ASSERT_EQ(error, 0);
    const uint16_t handle = record().handle;
    for (const auto& e : entries) {
        SCOPED_TRACE(e.name);
        ASSERT_EQ(error, 0);
        EXPECT_EQ(position(handle), int32_t(e.offset + 1));
        std::string name(12, ' ');
        int16_t length = 0;
        pcr::EntryName(name, length);
        EXPECT_EQ(name.substr(0, size_t(length)), e.name);
        int32_t original = -7, compressed = -7, crc = -7;
        pcr::EntrySizes(original, compressed);
        pcr::EntryCrcLong(crc);
        EXPECT_EQ(original, int32_t(e.data.size()));
        EXPECT_EQ(compressed, int32_t(e.data.size()));
        EXPECT_EQ(crc, int32_t(e.crc));
        pcr::NextEntry(error);
    }
    EXPECT_EQ(error, pcr::kArchiveEnd);
}

TEST_F(ReaderTest, ZipDataDescriptorsAreFoundAfterTheDataWhenThereIsNoCentralDirectory) {
    // The first entry's data holds a descriptor signature whose size does not
    // match where it stands; the third entry's descriptor has no signature, so
    // nothing says where it ends: it is listed, and the walk ends after it.
    const std::string tricky = "head" + std::string("PK\x07\x08" "crc!" "\x63\x00\x00\x00", 12) + "tail";
    std::vector<StreamedEntry> entries = {
        {"A.TXT", tricky, 0xAAAA0001},
        {"B.TXT", "bravo", 0xBBBB0002},
        {"C.TXT", "charlie", 0xCCCC0003, false},
        {"D.TXT", "delta", 0xDDDD0004},
    };
    Bytes b;
    for (auto& e : entries) zipStreamed(b, e);
    fs.addFile("T.ZIP", b.s);
    Walk w = walk("T.ZIP");
    EXPECT_EQ(w.openError, 0);
    EXPECT_EQ(w.names, (Names{"A.TXT", "B.TXT", "C.TXT"}));
    EXPECT_EQ(w.sizes, (std::vector<std::pair<int32_t, int32_t>>{{20, 20}, {5, 5}, {0, -1}}));
    EXPECT_EQ(w.crcs, (std::vector<int32_t>{int32_t(0xAAAA0001), int32_t(0xBBBB0002), 0}));
    EXPECT_EQ(w.endError, pcr::kArchiveEnd);

    // A stream cut inside the first entry's data: that entry, then the end.
    fs.addFile("CUT.ZIP", b.s.substr(0, 40));
    w = walk("CUT.ZIP");
    EXPECT_EQ(w.names, (Names{"A.TXT"}));
    EXPECT_EQ(w.endError, pcr::kArchiveEnd);
}

TEST_F(ReaderTest, ZipCentralDirectoryIsReadOncePerArchive) {
    // Each entry costs its header read and one small read past its data; the
    // central directory is read once, at the first entry that needs it.
    constexpr size_t kEntries = 300;
    std::vector<StreamedEntry> entries;
    for (size_t k = 0; k < kEntries; ++k)
        entries.push_back({std::string("F").append(std::to_string(k)), std::string(k % 7, 'x'), uint32_t(k)});
    Bytes b;
    for (auto& e : entries) zipStreamed(b, e);
    zipDirectory(b, entries);
    fs.addFile("MANY.ZIP", b.s);
    const uint64_t before = fs.reads();
    Walk w = walk("MANY.ZIP");
    EXPECT_EQ(w.names.size(), kEntries);
    EXPECT_EQ(w.endError, pcr::kArchiveEnd);
    EXPECT_LT(fs.reads() - before, 2 * kEntries + 64);
}

TEST_F(ReaderTest, LargeCentralDirectoriesAreReadInStepWithTheWalk) {
    // Descriptors without their signature: only the central directory tells
    // where each entry ends. Long comments make the directory several MiB.
    constexpr size_t kEntries = 300;
    std::vector<StreamedEntry> entries;
    for (size_t k = 0; k < kEntries; ++k)
        entries.push_back({"F" + std::to_string(k), std::string(k % 5 + 1, 'x'), uint32_t(0xC0DE0000 + k), false});
    Bytes b;
    for (auto& e : entries) zipStreamed(b, e);
    const std::string comment(16000, 'c');
    auto directory = [&](const std::vector<StreamedEntry>& order) {
        Bytes d = b;
        const size_t start = d.size();
        for (const auto& e : order) {
            d.u32(0x02014B50).u16(20).u16(20).u16(8).u16(0).u16(0x6000).u16(0x5A21).u32(e.crc);
            d.u32(uint32_t(e.data.size())).u32(uint32_t(e.data.size())).u16(uint32_t(e.name.size())).u16(0);
            d.u16(uint32_t(comment.size())).u16(0).u16(0).u32(0).u32(e.offset).raw(e.name).raw(comment);
        }
        const size_t size = d.size() - start;
        d.u32(0x06054B50).u16(0).u16(0).u16(uint32_t(order.size())).u16(uint32_t(order.size()));
        d.u32(uint32_t(size)).u32(uint32_t(start)).u16(0);
        return d.s;
    };
    fs.addFile("STEP.ZIP", directory(entries));
    const uint64_t before = fs.reads();
    Walk w = walk("STEP.ZIP");
    ASSERT_EQ(w.names.size(), kEntries);
    for (size_t k = 0; k < kEntries; ++k) {
        EXPECT_EQ(w.sizes[k], std::make_pair(int32_t(k % 5 + 1), int32_t(k % 5 + 1))) << k;
        EXPECT_EQ(w.crcs[k], int32_t(0xC0DE0000 + k)) << k;
    }
    EXPECT_EQ(w.endError, pcr::kArchiveEnd);
    // The directory is read once, in pieces of 32 KiB.
    EXPECT_LT(fs.reads() - before, kEntries * comment.size() / 0x8000 + 64);

    // A directory out of order is read again from its start, within bounds;
    // past them, entries are looked for after their data (signed descriptors
    // here), and the walk still gives every entry its sizes and ends.
    for (auto& e : entries) e.signature = true;
    b = Bytes();
    for (auto& e : entries) zipStreamed(b, e);
    std::vector<StreamedEntry> reversed(entries.rbegin(), entries.rend());
    fs.addFile("BACK.ZIP", directory(reversed));
    w = walk("BACK.ZIP");
    ASSERT_EQ(w.names.size(), kEntries);
    for (size_t k = 0; k < kEntries; ++k)
        EXPECT_EQ(w.sizes[k], std::make_pair(int32_t(k % 5 + 1), int32_t(k % 5 + 1))) << k;
    EXPECT_EQ(w.endError, pcr::kArchiveEnd);
}

TEST_F(ReaderTest, Zip64SizesComeFromTheExtraField) {
    Bytes b;
    zip64Entry(b, "SMALL.BIN", 70000, 12, 12);
    zip64Entry(b, std::string(120, 'L'), 0x90000000ull, 5, 5);  // its extra field lies past the copy
    zip64Entry(b, "HUGE.BIN", 0x123456789ull, 3, 3);            // 4 GiB and more: FFFFFFFFh
    zip64Entry(b, "FAR.BIN", 10, 0x100000000ull, 0);            // the next header is out of reach
    zipEntry(b, "NEVER.TXT", 0);
    zipCentralDirectory(b);
    fs.addFile("T.ZIP", b.s);
    Walk w = walk("T.ZIP");
    EXPECT_EQ(w.openError, 0);
    EXPECT_EQ(w.names, (Names{"SMALL.BIN", "LLLLLLLLLLLL", "HUGE.BIN", "FAR.BIN"}));
    EXPECT_EQ(w.sizes, (std::vector<std::pair<int32_t, int32_t>>{
                           {70000, 12}, {int32_t(0x90000000u), 5}, {-1, 3}, {10, -1}}));
    EXPECT_EQ(w.endError, pcr::kArchiveEnd);
}

TEST_F(ReaderTest, ArjFollowsExtendedHeadersWhereverTheyLie) {
    Bytes b;
    arjHeader(b, "T.ARJ", 2, 0, 34, 0x6B203894, {"main"});
    const size_t one = b.size();
    arjHeader(b, "ONE.TXT", 0, 9, 46, 0, {"extended", std::string(300, 'x')});
    const size_t two = b.size();
    // A long comment puts the extended-header sizes past the 128 bytes kept.
    arjHeader(b, "TWO.TXT", 0, 4, 46, 0, {"far"}, std::string(150, 'c'));
    const size_t three = b.size();
    arjHeader(b, "THREE.TXT", 0, 0);
    arjEnd(b);
    fs.addFile("T.ARJ", b.s);

    int16_t error = 0;
    pcr::OpenArchive("T.ARJ", "*.*", error);
    const uint16_t handle = record().handle;
    Names names;
    std::vector<int32_t> positions;
    while (error == 0) {
        std::string name(12, ' ');
        int16_t length = 0;
        pcr::EntryName(name, length);
        names.push_back(name.substr(0, size_t(length)));
        positions.push_back(position(handle));
        pcr::NextEntry(error);
    }
    EXPECT_EQ(names, (Names{"ONE.TXT", "TWO.TXT", "THREE.TXT"}));
    EXPECT_EQ(positions, (std::vector<int32_t>{int32_t(one + 1), int32_t(two + 1), int32_t(three + 1)}));
    EXPECT_EQ(error, pcr::kArchiveEnd);
    pcr::CloseArchive();

    // A chain that the end of the file cuts: the entry is listed, the walk ends
    // there, and the file position stands at its header again.
    Bytes cut;
    arjHeader(cut, "C.ARJ", 2, 0, 34);
    arjHeader(cut, "A.TXT", 0, 0, 30, 0, {"ext"});
    const size_t last = cut.size();
    arjHeader(cut, "B.TXT", 0, 0, 30, 0, {std::string(50, 'z')});
    cut.s.resize(cut.size() - 40);
    fs.addFile("CUT.ARJ", cut.s);
    pcr::OpenArchive("CUT.ARJ", "*.*", error);
    ASSERT_EQ(error, 0);
    pcr::NextEntry(error);
    ASSERT_EQ(error, 0);
    pcr::NextEntry(error);
    EXPECT_EQ(error, pcr::kArchiveEnd);
    EXPECT_EQ(position(record().handle), int32_t(last + 1));
    std::string name(12, ' ');
    int16_t length = 0;
    pcr::EntryName(name, length);
    EXPECT_EQ(name.substr(0, 5), "B.TXT");
}

}  // namespace
