// The archive walk as a range of values (modern/src/entries.cpp and the facts
// of each kind in archive_facts.cpp), its failures as error codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <iterator>
#include <ranges>
#include <stdexcept>
#include <string>
#include <vector>

#include "archives/archives.h"
#include "modern/entries.h"
#include "modern/errors.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/memfs.h"
#include "support/archive_bytes.h"
#include "support/fixtures.h"
#include "support/machine.h"

namespace {

using archive_bytes::Bytes;
using archive_bytes::crc32;
using support::readFile;
using pcr::modern::Entries;
using pcr::modern::Entry;
using pcr::modern::ArchiveError;
using pcr::modern::Glob;
using pcr::modern::RoutineError;

static_assert(std::ranges::input_range<Entries>);

// One ZIP entry: local header, name, extra fields, data; the same name and
// extra fields in its central record.
struct ZipEntry {
    std::string name;
    std::string data;
    int year, month, day, hour, minute, second;
    uint32_t crc;
    uint16_t flags = 0;
    uint16_t method = 0;
    std::string extra = "";
};

// Entries with their central directory and end record, as archivers write them.
std::string zipOf(const std::vector<ZipEntry>& entries, bool withDirectory = true) {
    Bytes zip, central;
    for (const ZipEntry& e : entries) {
        const uint32_t offset = uint32_t(zip.size());
        const uint16_t time = uint16_t((e.hour << 11) | (e.minute << 5) | (e.second / 2));
        const uint16_t date = uint16_t(((e.year - 1980) << 9) | (e.month << 5) | e.day);
        const uint32_t size = uint32_t(e.data.size());
        // Version needed 20, then the fields the central record repeats.
        zip.u32(0x04034B50).u16(20).u16(e.flags).u16(e.method).u16(time).u16(date).u32(e.crc).u32(size).u32(size);
        zip.u16(uint32_t(e.name.size())).u16(uint32_t(e.extra.size())).raw(e.name + e.extra + e.data);
        // Made by and needed 20; no comment, disk 0, no attributes.
        central.u32(0x02014B50).u16(20).u16(20).u16(e.flags).u16(e.method).u16(time).u16(date).u32(e.crc);
        central.u32(size).u32(size).u16(uint32_t(e.name.size())).u16(uint32_t(e.extra.size()));
        central.u16(0).u16(0).u16(0).u32(0).u32(offset).raw(e.name + e.extra);
    }
    if (!withDirectory) return zip.s;
    const uint32_t directory = uint32_t(zip.size());
    zip.raw(central.s);
    zip.u32(0x06054B50).u16(0).u16(0).u16(uint32_t(entries.size())).u16(uint32_t(entries.size()));
    zip.u32(uint32_t(central.size())).u32(directory).u16(0);
    return zip.s;
}

// The Unicode Path extra field: version 1, the CRC-32 of `stored`, the name.
std::string unicodePath(const std::string& stored, const std::string& utf8, uint32_t crcDelta = 0) {
    Bytes field;
    field.u16(0x7075).u16(uint32_t(5 + utf8.size())).u8(1).u32(crc32(stored) + crcDelta).raw(utf8);
    return field.s;
}

struct EntriesTest : support::MachineTest {
    pc::MemoryFileSystem& fs = support::mountMemoryFiles(m);

    std::vector<Entry> walk(const std::string& archive, const std::string& pattern, std::error_code& error) {
        Entries entries(archive, pattern);
        std::vector<Entry> all;
        for (const Entry& e : entries) all.push_back(e);
        error = entries.error();
        return all;
    }
    std::vector<std::string> names(const std::string& archive, const std::string& pattern) {
        std::error_code error;
        std::vector<std::string> out;
        for (const Entry& e : walk(archive, pattern, error)) out.push_back(e.name);
        EXPECT_FALSE(error) << error.message();
        return out;
    }
};

TEST_F(EntriesTest, EveryEntryAsPlainValuesWithItsWholeName) {
    // A name past 12 bytes, with a NUL and a high byte among them: its true bytes come back.
    const std::string longName = std::string("a-long\0name-\xE9", 13) + std::string(30, 'x') + ".txt";
    // And one that runs far past the 128-byte header copy.
    const std::string pastTheCopy = std::string(150, 'd') + "/" + std::string(100, 'e') + ".dat";
    fs.addFile("MIXED.ZIP", zipOf({{"short.txt", "hello", 2021, 3, 14, 15, 9, 26, 0xF2BA9E3F},
                                   {longName, "", 1980, 1, 1, 0, 0, 0, 0x00000001},
                                   {pastTheCopy, "xyz", 1980, 1, 1, 0, 0, 0, 0x00000002}}));
    std::error_code error;
    std::vector<Entry> all = walk("mixed.zip", "*.*", error);
    EXPECT_FALSE(error) << error.message();
    ASSERT_EQ(all.size(), 3u);

    const Entry& e = all[0];
    EXPECT_EQ(e.name, "short.txt");
    EXPECT_EQ(e.original, 5);
    EXPECT_EQ(e.compressed, 5);
    EXPECT_EQ(std::vector<int>({e.year, e.month, e.day, e.hour, e.minute, e.second}),
              std::vector<int>({2021, 3, 14, 15, 9, 26}));
    EXPECT_EQ(e.method, "Stored");
    EXPECT_EQ(e.crc, 0xF2BA9E3Fu);
    EXPECT_EQ(e.kind, pcr::kZipArchive);
    EXPECT_TRUE(e.hasCrc32());

    EXPECT_EQ(all[1].name, longName);
    EXPECT_EQ(all[1].original, 0);
    EXPECT_EQ(all[2].name, pastTheCopy);
    EXPECT_EQ(all[2].original, 3);
}

TEST_F(EntriesTest, SixteenBitCrcKindsFromRealArchives) {
    fs.addFile("ARCED.ARC", readFile("made/arced.arc"));
    std::error_code error;
    std::vector<Entry> all = walk("ARCED.ARC", "*.*", error);
    EXPECT_FALSE(error);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].name, "notes.txt");
    EXPECT_EQ(all[1].method, "Crunched");
    EXPECT_EQ(all[1].crc, 0x652Bu);
    EXPECT_FALSE(all[1].hasCrc32());
    EXPECT_EQ(all[1].compressed, 210);
}

// An archive inside a program: each entry carries the kind of the archive
// found, and its method and CRC are named as for any archive of that kind.
TEST_F(EntriesTest, ArchivesInsideProgramsAnswerAsTheirKind) {
    struct Case {
        const char* fixture;
        int16_t kind;
        std::string method;  // of notes.txt, the first entry
        uint32_t crc;
        bool crc32;
    } cases[] = {
        {"sfx/lzh2-stub.com", pcr::kLzhArchive, "-lh5-", 0x652B, false},
        {"sfx/arj-sfx.exe", pcr::kArjArchive, "Compressed-1", 0xF2BA9E3F, true},
        {"sfx/zip-a.exe", pcr::kZipArchive, "Deflate", 0xF2BA9E3F, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string name = std::string(c.fixture).substr(4);
        fs.addFile(name, readFile(c.fixture));
        std::error_code error;
        std::vector<Entry> all = walk(name, "*.*", error);
        EXPECT_FALSE(error) << error.message();
        ASSERT_GE(all.size(), 3u);
        EXPECT_EQ(all[0].name, "notes.txt");
        EXPECT_EQ(all[0].kind, c.kind);
        EXPECT_EQ(all[0].method, c.method);
        EXPECT_EQ(all[0].crc, c.crc);
        EXPECT_EQ(all[0].hasCrc32(), c.crc32);
        EXPECT_EQ(all[0].original, 591);
    }
}

// The pattern is matched as the routines match it: letter case counts, "*"
// alone takes only names without an extension, and only a name's first 12
// bytes take part.
TEST_F(EntriesTest, PatternsFollowTheRoutinesRules) {
    fs.addFile("P.ZIP", zipOf({{"READ.ME", "", 1990, 1, 1, 0, 0, 0, 0},
                               {"notes.txt", "", 1990, 1, 1, 0, 0, 0, 0},
                               {"Makefile", "", 1990, 1, 1, 0, 0, 0, 0},
                               {"longername.txt", "", 1990, 1, 1, 0, 0, 0, 0}}));
    struct Case {
        const char* pattern;
        std::vector<std::string> want;
    } cases[] = {
        {"*.*", {"READ.ME", "notes.txt", "Makefile", "longername.txt"}},
        {"*.txt", {"notes.txt"}},  // longername.txt is seen as "longername.t"
        {"*.t", {"longername.txt"}},
        {"*.TXT", {}},
        {"*", {"Makefile"}},
        {"?????.*", {"notes.txt"}},
    };
    for (const Case& c : cases) {
        std::error_code error;
        std::vector<std::string> got;
        for (const Entry& e : walk("P.ZIP", c.pattern, error)) got.push_back(e.name);
        EXPECT_EQ(got, c.want) << c.pattern;
        // A pattern that matches nothing gives an empty listing, not an error.
        EXPECT_FALSE(error) << c.pattern << ": " << error.message();
    }
}

// Each failure to list an archive says which one it is.
TEST_F(EntriesTest, ErrorsSayWhichFailureApplied) {
    fs.addFile("JUNK.ZIP", "this is no archive");
    fs.addFile("README.TXT", "nor is this");
    fs.addLockedFile("LOCKED.ZIP");
    fs.addDirectory("FOLDER.ZIP");
    fs.addDirectory("FOLDER");
    fs.addFile("EMPTY.ZIP", "");
    struct Case {
        const char* archive;
        std::error_code want;
        std::errc portable;
        int16_t kind;
    } cases[] = {
        {"MISSING.ZIP", RoutineError::fileNotFound, std::errc::no_such_file_or_directory, 0},
        {"LOCKED.ZIP", RoutineError::accessDenied, std::errc::permission_denied, 0},
        {"FOLDER.ZIP", ArchiveError::folder, std::errc::is_a_directory, 0},
        {"FOLDER", ArchiveError::folder, std::errc::is_a_directory, 0},
        {"JUNK.ZIP", ArchiveError::notThatKind, std::errc(0), pcr::kZipArchive},
        {"EMPTY.ZIP", ArchiveError::notThatKind, std::errc(0), pcr::kZipArchive},  // not even an end record
        {"README.TXT", ArchiveError::unknownKind, std::errc(0), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        Entries entries(c.archive);
        EXPECT_EQ(entries.begin(), entries.end());
        EXPECT_EQ(entries.error(), c.want) << entries.error().message();
        EXPECT_EQ(entries.kind(), c.kind);
        if (c.portable != std::errc(0)) {
            EXPECT_EQ(entries.error(), c.portable);
        }
    }
    EXPECT_EQ(fs.openCount(), 0);  // every file opened was closed again
    EXPECT_EQ(std::error_code(ArchiveError::folder).message(), "is a folder");
    EXPECT_STREQ(pcr::modern::archiveCategory().name(), "pcroutines.archive");
}

// Entries opens by exact names: every name it looks up reaches the file
// system through openExact (a Linux path there, byte for byte), while the
// DOS routines keep the DOS lookup; the setting is back as it was afterwards.
struct ExactOrDos : pc::MemoryFileSystem {
    std::vector<std::string> exact, dos;
    pc::IoOutcome open(std::string_view name, uint8_t mode, std::unique_ptr<pc::OpenFile>& file) override {
        dos.emplace_back(name);
        return MemoryFileSystem::open(name, mode, file);
    }
    pc::IoOutcome openExact(std::string_view name, uint8_t mode, std::unique_ptr<pc::OpenFile>& file) override {
        exact.emplace_back(name);
        return MemoryFileSystem::open(name, mode, file);
    }
};

TEST(EntriesNames, AreOpenedExactlyAndTheDosRoutinesKeepTheirLookup) {
    support::InstalledMachine machine;
    auto& fs = static_cast<ExactOrDos&>(machine.m.dos().mount(std::make_unique<ExactOrDos>()));
    fs.addFile("backup.zip", zipOf({{"A.TXT", "a", 2024, 1, 2, 3, 4, 6, crc32("a")}}));
    fs.addDirectory("folder.zip");
    {
        Entries entries("backup");  // no file "backup": the extensions are tried
        EXPECT_EQ(std::ranges::distance(entries), 1);
        Entries folder("folder.zip");
        EXPECT_EQ(folder.error(), ArchiveError::folder);
    }
    EXPECT_EQ(fs.exact, (std::vector<std::string>{"backup", "backup.zip", "backup.zip", "folder.zip", "folder.zip/."}));
    EXPECT_TRUE(fs.dos.empty());
    EXPECT_FALSE(machine.m.dos().exactNames());

    int16_t error = 0;
    pcr::OpenArchive("backup.zip", "*.*", error);
    EXPECT_EQ(error, 0);
    EXPECT_FALSE(fs.dos.empty());
    EXPECT_EQ(fs.exact.size(), 5u);
    pcr::CloseArchive();

    // A caller that has exact names on keeps them on.
    machine.m.dos().setExactNames(true);
    { Entries entries("backup.zip"); }
    EXPECT_TRUE(machine.m.dos().exactNames());
}

// A failed read mid-walk comes back as the routine reports it. The ZOO walk
// reports the critical error; the other kinds test the header they could not
// read and end the walk as at the archive's end.
TEST_F(EntriesTest, AReadFailureMidWalkIsPassedOnAsTheRoutineReportsIt) {
    // The second entry's header lies on a damaged stretch of the disk.
    constexpr uint32_t kGap = 4000;
    fs.addFile("SPACED.ZOO", archive_bytes::zooTwoApart("A.TXT", "B.TXT", 48 + kGap).s);
    fs.addFile("SPACED.ZIP", zipOf({{"A.TXT", std::string(kGap, 'a'), 1990, 1, 1, 0, 0, 0, 0},
                                    {"B.TXT", "b", 1990, 1, 1, 0, 0, 0, 0}}));
    fs.addBadRegion(48 + kGap, 56, pc::CriticalError::readFault);      // ZOO: B's directory entry
    fs.addBadRegion(30 + 5 + kGap, 30, pc::CriticalError::readFault);  // ZIP: B's local header
    struct Case {
        const char* archive;
        std::error_code want;
    } cases[] = {
        {"SPACED.ZOO", RoutineError::readFault},
        // The walk ends at the header it cannot read, one entry short of what
        // the central directory holds: a damaged archive.
        {"SPACED.ZIP", ArchiveError::damaged},
    };
    for (const Case& c : cases) {
        Entries entries(c.archive);
        auto it = entries.begin();
        ASSERT_NE(it, entries.end());
        EXPECT_EQ(it->name, "A.TXT");
        ++it;
        EXPECT_EQ(it, entries.end()) << c.archive;
        EXPECT_EQ(entries.error(), c.want) << c.archive;
        EXPECT_EQ(entries.entriesRead(), 1u);
    }
    const std::error_code readFault = RoutineError::readFault;
    EXPECT_EQ(readFault.message(), "critical error: read fault");
    EXPECT_EQ(readFault, std::errc::io_error);
}

// The method's number and name, the folder and encryption flags and the name
// in UTF-8, each from the header as stored.
TEST_F(EntriesTest, MethodsFlagsAndUnicodeNamesFromTheZipHeaders) {
    const std::string longFolder = std::string(100, 'f') + "/";
    struct Case {
        ZipEntry entry;
        std::string unicodeName;
        int methodNumber;
        std::string method;
        bool folder, encrypted;
    } cases[] = {
        {{"deflated.txt", "", 1990, 1, 1, 0, 0, 0, 0, 0, 8}, "deflated.txt", 8, "Deflate", false, false},
        {{"d64", "", 1990, 1, 1, 0, 0, 0, 0, 0, 9}, "d64", 9, "Deflate64", false, false},
        {{"bz", "", 1990, 1, 1, 0, 0, 0, 0, 0, 12}, "bz", 12, "BZIP2", false, false},
        {{"lzma", "", 1990, 1, 1, 0, 0, 0, 0, 0, 14}, "lzma", 14, "LZMA", false, false},
        {{"zstd", "", 1990, 1, 1, 0, 0, 0, 0, 0, 93}, "zstd", 93, "Zstandard", false, false},
        {{"zstd-old", "", 1990, 1, 1, 0, 0, 0, 0, 0, 20}, "zstd-old", 20, "Zstandard", false, false},
        {{"xz", "", 1990, 1, 1, 0, 0, 0, 0, 0, 95}, "xz", 95, "XZ", false, false},
        {{"ppmd", "", 1990, 1, 1, 0, 0, 0, 0, 0, 98}, "ppmd", 98, "PPMd", false, false},
        {{"wv", "", 1990, 1, 1, 0, 0, 0, 0, 0, 97}, "wv", 97, "WavPack", false, false},
        {{"aes", "", 1990, 1, 1, 0, 0, 0, 0, 0x0001, 99}, "aes", 99, "AES", false, true},
        {{"crypt", "", 1990, 1, 1, 0, 0, 0, 0, 0x0001, 8}, "crypt", 8, "Deflate", false, true},
        {{"reserved", "", 1990, 1, 1, 0, 0, 0, 0, 0, 11}, "reserved", 11, "", false, false},
        // The method field's high byte counts: 264 is no method.
        {{"high", "", 1990, 1, 1, 0, 0, 0, 0, 0, 264}, "high", 264, "", false, false},
        {{"dir/", "", 1990, 1, 1, 0, 0, 0, 0}, "dir/", 0, "Stored", true, false},
        // Flag bit 11: the name is UTF-8.
        {{"caf\xC3\xA9.txt", "", 1990, 1, 1, 0, 0, 0, 0, 0x0800}, "caf\xC3\xA9.txt", 0, "Stored", false, false},
        // Not flagged: code page 437 (82h is e acute, E1h sharp s).
        {{"caf\x82-\xE1.txt", "", 1990, 1, 1, 0, 0, 0, 0}, "caf\xC3\xA9-\xC3\x9F.txt", 0, "Stored", false, false},
        // Flagged but not UTF-8: code page 437 after all.
        {{"bad\xFF", "", 1990, 1, 1, 0, 0, 0, 0, 0x0800}, "bad\xC2\xA0", 0, "Stored", false, false},
        // The Unicode Path field, where its CRC matches the name as stored ...
        {{"na\x8Bve.txt", "", 1990, 1, 1, 0, 0, 0, 0, 0, 0, unicodePath("na\x8Bve.txt", "na\xC3\xAFve-u.txt")},
         "na\xC3\xAFve-u.txt", 0, "Stored", false, false},
        // ... and not where it does not (the name was changed since).
        {{"na\x8Bve.txt", "", 1990, 1, 1, 0, 0, 0, 0, 0, 0, unicodePath("na\x8Bve.txt", "other.txt", 1)},
         "na\xC3\xAFve.txt", 0, "Stored", false, false},
        // Past the 128 bytes of the header copy: read from the central directory.
        {{longFolder + "\x84.txt", "", 1990, 1, 1, 0, 0, 0, 0, 0, 0,
          unicodePath(longFolder + "\x84.txt", longFolder + "\xC3\xA4-far.txt")},
         longFolder + "\xC3\xA4-far.txt", 0, "Stored", false, false},
    };
    std::vector<ZipEntry> all;
    for (const Case& c : cases) all.push_back(c.entry);
    fs.addFile("KINDS.ZIP", zipOf(all));
    std::error_code error;
    const std::vector<Entry> got = walk("KINDS.ZIP", "*.*", error);
    EXPECT_FALSE(error) << error.message();
    ASSERT_EQ(got.size(), std::size(cases));
    for (size_t i = 0; i < got.size(); ++i) {
        const Case& c = cases[i];
        const Entry& e = got[i];
        SCOPED_TRACE(c.unicodeName);
        EXPECT_EQ(e.name, c.entry.name);
        EXPECT_EQ(e.unicodeName, c.unicodeName);
        EXPECT_EQ(e.methodNumber, c.methodNumber);
        EXPECT_EQ(e.method, c.method);
        EXPECT_EQ(e.folder, c.folder);
        EXPECT_EQ(e.encrypted, c.encrypted);
    }
}

// LZH: the identifier names the method, "-lhd-" a folder; ARC, ARJ and ZOO
// methods by their numbers; names from these kinds as code page 437.
TEST_F(EntriesTest, MethodsAndNamesOfTheOtherKinds) {
    struct Case {
        const char* archive;
        std::vector<std::string> methods;
        std::vector<int> numbers;
    } cases[] = {
        {"made/level2.lzh", {"-lh5-", "-lh0-", "-lh5-", "-lhd-", "-lh0-"}, {-1, -1, -1, -1, -1}},
        {"made/arced.arc", {"Stored", "Crunched", "Stored"}, {2, 8, 2}},
        {"made/arjed.arj", {"Compressed-1", "Stored", "Stored", "Stored"}, {1, 0, 0, 0}},
        {"handbuilt/sample.zoo", {"Stored", "Stored"}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        const std::string name = std::string("X") + std::strrchr(c.archive, '.');
        fs.addFile(name, readFile(c.archive));
        std::error_code error;
        const std::vector<Entry> got = walk(name, "*.*", error);
        EXPECT_FALSE(error) << error.message();
        std::vector<std::string> methods;
        std::vector<int> numbers;
        for (const Entry& e : got) {
            methods.push_back(e.method);
            numbers.push_back(e.methodNumber);
            EXPECT_EQ(e.unicodeName, e.name);  // ASCII names
            EXPECT_EQ(e.folder, e.method == "-lhd-");
            EXPECT_FALSE(e.encrypted);
        }
        methods.resize(std::min(methods.size(), c.methods.size()));
        numbers.resize(std::min(numbers.size(), c.numbers.size()));
        EXPECT_EQ(methods, c.methods);
        EXPECT_EQ(numbers, c.numbers);
    }
}

// Level-2 LZH headers: a UTF-16 name extended header (44h) gives the name,
// also where it lies past the header copy.
std::string lzhLevel2(const std::string& name8, const std::u16string& name16, const std::string& folder8) {
    Bytes n16;
    for (char16_t c : name16) n16.u16(c);
    archive_bytes::Extended parts = {{0x01, name8}};
    if (!folder8.empty()) parts.push_back({0x02, folder8});
    if (!name16.empty()) parts.push_back({0x44, n16.s});
    Bytes h;
    archive_bytes::lzhExtended(h, 2, parts, 0, 0);
    return h.s;
}

TEST_F(EntriesTest, LzhUnicodeNameHeaders) {
    const std::string farFolder = std::string(120, 'd') + "\xFF";
    std::string lzh = lzhLevel2("plain.txt", u"", "") + lzhLevel2("caf\x82.txt", u"caf\u00e9-16.txt", "") +
                      lzhLevel2("x.txt", u"\u03b1\u03b2.txt", farFolder) + std::string(1, '\0');
    fs.addFile("U.LZH", lzh);
    std::error_code error;
    const std::vector<Entry> got = walk("U.LZH", "*.*", error);
    EXPECT_FALSE(error) << error.message();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].unicodeName, "plain.txt");
    EXPECT_EQ(got[1].name, "caf\x82.txt");
    EXPECT_EQ(got[1].unicodeName, "caf\xC3\xA9-16.txt");
    EXPECT_EQ(got[2].name, std::string(120, 'd') + "/x.txt");
    EXPECT_EQ(got[2].unicodeName, std::string(120, 'd') + "/\xCE\xB1\xCE\xB2.txt");
}

// A name with no extension of the six kinds is known by its first bytes.
TEST_F(EntriesTest, KindByExtensionFirstThenByContent) {
    const std::string zip = zipOf({{"in-zip", "", 1990, 1, 1, 0, 0, 0, 0}});
    fs.addFile("BOOK.JAR", zip);
    fs.addFile("PAYLOAD", zip);
    fs.addFile("OLD.LHA", readFile("made/sample1.lzh"));
    fs.addFile("ARCHIVE.BIN", readFile("made/sample.arj"));
    fs.addFile("PACKED", readFile("made/sample.arc"));
    fs.addFile("CHAIN", readFile("handbuilt/sample.zoo"));
    fs.addFile("LZH.ZIP", readFile("made/sample1.lzh"));  // the extension decides: not a ZIP archive
    struct Case {
        const char* archive;
        int16_t kind;
        std::error_code error;
    } cases[] = {
        {"BOOK.JAR", pcr::kZipArchive, {}},      {"PAYLOAD", pcr::kZipArchive, {}},
        {"OLD.LHA", pcr::kLzhArchive, {}},       {"ARCHIVE.BIN", pcr::kArjArchive, {}},
        {"PACKED", pcr::kArcArchive, {}},        {"CHAIN", pcr::kZooArchive, {}},
        {"LZH.ZIP", pcr::kZipArchive, ArchiveError::notThatKind},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        Entries entries(c.archive);
        size_t n = 0;
        for (const Entry& e : entries) n += !e.name.empty();
        EXPECT_EQ(entries.kind(), c.kind);
        EXPECT_EQ(entries.error(), c.error) << entries.error().message();
        EXPECT_EQ(n > 0, !c.error);
    }
}

// Archives with no entries list nothing and report nothing; archives that
// break off report the damage after the entries before it.
TEST_F(EntriesTest, EmptyArchivesAndDamagedOnes) {
    // The archive's own header (file type 2), then the end header.
    Bytes arjEmpty;
    archive_bytes::arjHeader(arjEmpty, "E.ARJ", 2, 0);
    archive_bytes::arjEnd(arjEmpty);
    const std::string oneZip = zipOf({{"one", "1", 1990, 1, 1, 0, 0, 0, 0}});
    std::string overcounted = zipOf({{"a", "", 1990, 1, 1, 0, 0, 0, 0}, {"b", "", 1990, 1, 1, 0, 0, 0, 0}});
    overcounted[overcounted.size() - 12] = 3;  // the end record counts three entries
    const std::string level1 = readFile("made/sample1.lzh");
    const std::string arc = readFile("made/sample.arc");

    fs.addFile("E.ZIP", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    fs.addFile("E.ARC", readFile("handbuilt/endonly.arc"));
    fs.addFile("E.LZH", std::string(1, '\0'));
    fs.addFile("E.ARJ", arjEmpty.s);
    fs.addFile("CUT.ZIP", readFile("handbuilt/truncated.zip"));
    fs.addFile("NODIR.ZIP", zipOf({{"a", "", 1990, 1, 1, 0, 0, 0, 0}}, false));
    fs.addFile("OVER.ZIP", overcounted);
    fs.addFile("GARBAGE.LZH", level1.substr(0, level1.size() - 1) + "junk after the entries");
    fs.addFile("GARBAGE.ARC", arc.substr(0, arc.size() - 2) + "junk");
    fs.addFile("LOOP.ZOO", readFile("handbuilt/loop.zoo"));
    fs.addFile("WHOLE.ZIP", oneZip);
    struct Case {
        const char* archive;
        std::error_code error;
        size_t listed;
    } cases[] = {
        {"E.ZIP", {}, 0},
        {"E.ARC", {}, 0},
        {"E.LZH", {}, 0},
        {"E.ARJ", {}, 0},
        {"WHOLE.ZIP", {}, 1},
        {"CUT.ZIP", ArchiveError::damaged, 2},  // cut inside the second entry's data
        {"NODIR.ZIP", ArchiveError::damaged, 1},
        // The local headers lead on to the directory: the count in the end
        // record is not held against them.
        {"OVER.ZIP", {}, 2},
        {"GARBAGE.LZH", ArchiveError::damaged, 5},
        {"GARBAGE.ARC", ArchiveError::damaged, 3},
        {"LOOP.ZOO", ArchiveError::damaged, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        Entries entries(c.archive);
        size_t listed = 0;
        for (const Entry& e : entries) listed += !e.name.empty();
        EXPECT_EQ(entries.error(), c.error) << entries.error().message();
        EXPECT_EQ(listed, c.listed);
        EXPECT_EQ(entries.entriesRead(), c.listed);
    }
}

// A glob takes the whole name, folders and all.
TEST_F(EntriesTest, GlobsMatchTheWholeName) {
    fs.addFile("SRC.ZIP", zipOf({{"src/main.txt", "", 1990, 1, 1, 0, 0, 0, 0},
                                 {"src/net/socket.txt", "", 1990, 1, 1, 0, 0, 0, 0},
                                 {"docs/a-rather-long-name.txt", "", 1990, 1, 1, 0, 0, 0, 0},
                                 {"caf\xC3\xA9.md", "", 1990, 1, 1, 0, 0, 0, 0, 0x0800}}));
    struct Case {
        const char* glob;
        std::vector<std::string> want;
    } cases[] = {
        {"src/**.txt", {"src/main.txt", "src/net/socket.txt"}},
        {"src/*.txt", {"src/main.txt"}},
        {"**/*long*", {"docs/a-rather-long-name.txt"}},
        {"caf?.md", {"caf\xC3\xA9.md"}},  // "?" is one character, two bytes here
        {"*.txt", {}},
    };
    for (const Case& c : cases) {
        Entries entries("SRC.ZIP", Glob(c.glob));
        std::vector<std::string> got;
        for (const Entry& e : entries) got.push_back(e.name);
        EXPECT_EQ(got, c.want) << c.glob;
        EXPECT_FALSE(entries.error()) << c.glob;
        EXPECT_EQ(entries.entriesRead(), 4u) << c.glob;
    }
}

// Names alone: everything read from the header copy is there, the routines'
// details are not asked for.
TEST_F(EntriesTest, NamesAloneLeaveTheDetailsOut) {
    fs.addFile("N.ZIP", zipOf({{"caf\xC3\xA9/", "", 2021, 3, 14, 15, 9, 26, 0x12345678, 0x0800},
                               {"data.bin", "xyz", 2021, 3, 14, 15, 9, 26, 0x9ABCDEF0, 0x0001, 8}}));
    // The same whether the walk takes turns at the machine or is promised
    // it alone.
    for (const bool oneThread : {false, true}) {
        for (pcr::modern::Fields fields : {pcr::modern::Fields::all, pcr::modern::Fields::names}) {
            const bool all = fields == pcr::modern::Fields::all;
            pcr::modern::Options options;
            options.oneThread = oneThread;
            Entries entries("N.ZIP", "*.*", fields, options);
            std::vector<Entry> got;
            for (const Entry& e : entries) got.push_back(e);
            EXPECT_FALSE(entries.error());
            ASSERT_EQ(got.size(), 2u);
            EXPECT_EQ(got[0].unicodeName, "caf\xC3\xA9/");
            EXPECT_TRUE(got[0].folder);
            EXPECT_EQ(got[1].method, "Deflate");
            EXPECT_EQ(got[1].methodNumber, 8);
            EXPECT_TRUE(got[1].encrypted);
            EXPECT_EQ(got[1].original, all ? 3 : 0);
            EXPECT_EQ(got[1].crc, all ? 0x9ABCDEF0u : 0u);
            EXPECT_EQ(got[1].year, all ? 2021 : 0);
            EXPECT_EQ(got[1].dataMethod, all ? "Deflate" : "");
            EXPECT_EQ(got[1].dataMethodNumber, all ? 8 : -1);
        }
    }
}

TEST_F(EntriesTest, UnmarkedNamesAreUtf8OnlyWhereEveryByteIsWhereverTheOddOneLies) {
    // Names are checked in blocks of bytes: a byte that is no UTF-8 (E9h, in
    // code page 437 a Theta) or a well-formed "é" is put at every position
    // of names of 1 to 40 bytes, across the blocks' edges.
    std::vector<ZipEntry> entries;
    std::vector<std::string> expected;
    for (std::size_t length = 1; length <= 40; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            std::string bad(length, 'a'), good(length, 'a'), shownBad(length, 'a');
            bad[at] = '\xE9';
            shownBad.replace(at, 1, "\xCE\x98");
            good.replace(at, 1, "\xC3\xA9");
            entries.push_back({bad, "", 1990, 1, 1, 0, 0, 0, 0});
            expected.push_back(shownBad);
            entries.push_back({good, "", 1990, 1, 1, 0, 0, 0, 0});
            expected.push_back(good);
        }
    }
    fs.addFile("ODD.ZIP", zipOf(entries));
    Entries walk("ODD.ZIP", "*.*", pcr::modern::Fields::names);
    std::vector<std::string> got;
    for (const Entry& e : walk) got.push_back(e.unicodeName);
    EXPECT_FALSE(walk.error());
    EXPECT_EQ(got, expected);
}

// Bytes that are no local header between two entries: the walk goes on at
// the next local header the central directory lists, and says so; with no
// directory to tell where, the archive is damaged after the first entry.
TEST_F(EntriesTest, JunkBetweenZipEntriesIsSteppedOverByTheCentralDirectory) {
    const std::string junk = "junk between the entries";
    for (bool withDirectory : {true, false}) {
        std::string zip = zipOf({{"a.txt", "alpha", 1990, 1, 1, 0, 0, 0, 1}, {"b.txt", "bravo", 1990, 1, 1, 0, 0, 0, 2}},
                                withDirectory);
        const std::size_t second = zip.find("PK\x03\x04", 4);
        zip.insert(second, junk);
        if (withDirectory) {
            // The second record's offset, and the end record's directory offset, move by the junk.
            const auto bump = [&zip, &junk](std::size_t at) {
                uint32_t v = 0;
                for (int k = 3; k >= 0; --k) v = v << 8 | uint8_t(zip[at + std::size_t(k)]);
                v += uint32_t(junk.size());
                for (std::size_t k = 0; k < 4; ++k) zip[at + k] = char(v >> (8 * k));
            };
            const std::size_t central = zip.find("PK\x01\x02");
            bump(zip.find("PK\x01\x02", central + 4) + 42);
            bump(zip.find("PK\x05\x06") + 16);
        }
        fs.addFile("JUNK.ZIP", zip);
        Entries walk("JUNK.ZIP");
        std::vector<std::string> got;
        for (const Entry& e : walk) got.push_back(e.name);
        if (withDirectory) {
            EXPECT_EQ(got, (std::vector<std::string>{"a.txt", "b.txt"}));
            EXPECT_FALSE(walk.error()) << walk.error().message();
            EXPECT_TRUE(walk.resynced());
        } else {
            EXPECT_EQ(got, (std::vector<std::string>{"a.txt"}));
            EXPECT_EQ(walk.error(), pcr::modern::ArchiveError::damaged);
            EXPECT_FALSE(walk.resynced());
        }
    }
}

TEST_F(EntriesTest, WalksAreIndependentOfEachOtherAndOfTheRoutinesWalk) {
    fs.addFile("A.ZIP", zipOf({{"a1", "", 1990, 1, 1, 0, 0, 0, 0}, {"a2", "", 1990, 1, 1, 0, 0, 0, 0}}));
    fs.addFile("B.ZIP", zipOf({{"b1", "x", 1990, 1, 1, 0, 0, 0, 0}, {"b2", "yy", 1990, 1, 1, 0, 0, 0, 0}}));
    // The routines stand on B's first entry while two Entries walk in turn.
    int16_t error = 0;
    pcr::OpenArchive("B.ZIP", "*.*", error);
    ASSERT_EQ(error, 0);
    std::vector<std::string> seen;
    {
        Entries a("A.ZIP");
        Entries b("B.ZIP");
        EXPECT_EQ(fs.openCount(), 3);  // a handle each
        auto ia = a.begin();
        auto ib = b.begin();
        while (ia != a.end() || ib != b.end()) {
            for (auto* it : {&ia, &ib}) {
                if (*it == std::default_sentinel) continue;
                seen.push_back((*it)->name);
                ++*it;
            }
        }
        EXPECT_FALSE(a.error());
        EXPECT_FALSE(b.error());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"a1", "b1", "a2", "b2"}));
    EXPECT_EQ(fs.openCount(), 1);  // each Entries closed its own
    std::string name(2, ' ');
    int16_t length = 0;
    pcr::EntryName(name, length);
    EXPECT_EQ(name, "b1");
    pcr::NextEntry(error);
    ASSERT_EQ(error, 0);
    pcr::EntryName(name, length);
    EXPECT_EQ(name, "b2");
    pcr::CloseArchive();
    EXPECT_EQ(fs.openCount(), 0);
}

}  // namespace
