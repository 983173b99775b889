// The archive walk as a range of values, and the routines' errors as error codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <ranges>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "archives/archives.h"
#include "modern/entries.h"
#include "modern/errors.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/memfs.h"

namespace {

using pcr::modern::Entries;
using pcr::modern::Entry;
using pcr::modern::RoutineError;

static_assert(std::ranges::input_range<Entries>);

void put16(std::string& s, uint16_t v) {
    s += char(v & 0xFF);
    s += char(v >> 8);
}
void put32(std::string& s, uint32_t v) {
    put16(s, uint16_t(v));
    put16(s, uint16_t(v >> 16));
}

// One stored ZIP entry: local header, name, data.
struct ZipEntry {
    std::string name;
    std::string data;
    int year, month, day, hour, minute, second;
    uint32_t crc;
};

std::string zipOf(const std::vector<ZipEntry>& entries) {
    std::string zip;
    for (const ZipEntry& e : entries) {
        put32(zip, 0x04034B50);
        put16(zip, 20);  // version needed
        put16(zip, 0);   // flags
        put16(zip, 0);   // stored
        put16(zip, uint16_t((e.hour << 11) | (e.minute << 5) | (e.second / 2)));
        put16(zip, uint16_t(((e.year - 1980) << 9) | (e.month << 5) | e.day));
        put32(zip, e.crc);
        put32(zip, uint32_t(e.data.size()));
        put32(zip, uint32_t(e.data.size()));
        put16(zip, uint16_t(e.name.size()));
        put16(zip, 0);
        zip += e.name + e.data;
    }
    return zip;
}

std::string fixture(const std::string& path) {
    std::ifstream in(std::string(PCR_SOURCE_DIR) + "/tests/fixtures/" + path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

struct EntriesTest : ::testing::Test {
    pc::Machine m;
    pc::MachineScope scope{m};
    pc::MemoryFileSystem& fs =
        static_cast<pc::MemoryFileSystem&>(m.dos().mount(std::make_unique<pc::MemoryFileSystem>()));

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
    fs.addFile("ARCED.ARC", fixture("details/arced.arc"));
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
        {"sfx/arj-sfx.exe", pcr::kArjArchive, "1", 0xF2BA9E3F, true},
        {"sfx/zip-a.exe", pcr::kZipArchive, "", 0xF2BA9E3F, true},  // deflated: no text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string name = std::string(c.fixture).substr(4);
        fs.addFile(name, fixture(c.fixture));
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
        // A pattern that matches nothing ends the walk as a header that fails its test does.
        EXPECT_EQ(error, c.want.empty() ? std::error_code(RoutineError::notAnArchive) : std::error_code()) << c.pattern;
    }
}

TEST_F(EntriesTest, ErrorsComeBackAsCodesOfTheRoutinesCategory) {
    fs.addFile("JUNK.ZIP", "this is no archive");
    fs.addLockedFile("LOCKED.ZIP");
    struct Case {
        const char* archive;
        int value;
        std::errc portable;
    } cases[] = {
        {"MISSING.ZIP", 2, std::errc::no_such_file_or_directory},
        {"LOCKED.ZIP", 5, std::errc::permission_denied},
        {"JUNK.ZIP", 9999, std::errc(0)},
        {"README.TXT", 9999, std::errc(0)},  // no archive kind has that extension
    };
    for (const Case& c : cases) {
        std::error_code error;
        EXPECT_TRUE(walk(c.archive, "*.*", error).empty()) << c.archive;
        EXPECT_EQ(error.value(), c.value) << c.archive;
        EXPECT_EQ(&error.category(), &pcr::modern::routineCategory());
        if (c.portable != std::errc(0)) {
            EXPECT_EQ(error, c.portable) << c.archive;
        }
    }
    EXPECT_EQ(fs.openCount(), 0);  // the junk file was closed again
}

// A failed read mid-walk comes back as the routine reports it. The ZOO walk
// reports the critical error; the other kinds test the header they could not
// read and end the walk as at the archive's end.
// A ZOO archive of two entries whose directory entries lie `gap` bytes apart.
std::string spacedZoo(uint32_t gap) {
    constexpr uint32_t kFirst = 48, kEntry = 56;
    std::string zoo = std::string("ZOO 2.10 Archive.\x1A").append(2, '\0');
    put32(zoo, 0xFDC4A7DC);
    put32(zoo, kFirst);
    put32(zoo, uint32_t(-int32_t(kFirst)));
    zoo.resize(kFirst, '\0');
    for (const auto& [name, next] :
         {std::pair<std::string, uint32_t>{"A.TXT", kFirst + gap}, {"B.TXT", kFirst + gap + kEntry}}) {
        const size_t at = zoo.size();
        put32(zoo, 0xFDC4A7DC);
        zoo += "\x01";
        zoo += '\0';
        put32(zoo, next);
        zoo.resize(at + 30, '\0');
        zoo.resize(at + 38, '\0');
        zoo += name;
        zoo.resize(at + kEntry, '\0');
        if (name == "A.TXT") zoo.resize(kFirst + gap, 'z');
    }
    put32(zoo, 0xFDC4A7DC);
    zoo += "\x01";
    zoo += '\0';
    put32(zoo, 0);
    zoo.resize(zoo.size() + kEntry - 10, '\0');
    return zoo;
}

TEST_F(EntriesTest, AReadFailureMidWalkIsPassedOnAsTheRoutineReportsIt) {
    // The second entry's header lies on a damaged stretch of the disk.
    constexpr uint32_t kGap = 4000;
    fs.addFile("SPACED.ZOO", spacedZoo(kGap));
    fs.addFile("SPACED.ZIP", zipOf({{"A.TXT", std::string(kGap, 'a'), 1990, 1, 1, 0, 0, 0, 0},
                                    {"B.TXT", "b", 1990, 1, 1, 0, 0, 0, 0}}));
    fs.addBadRegion(48 + kGap, 56, pc::crit::kReadFault);      // ZOO: B's directory entry
    fs.addBadRegion(30 + 5 + kGap, 30, pc::crit::kReadFault);  // ZIP: B's local header
    struct Case {
        const char* archive;
        std::error_code want;
    } cases[] = {
        {"SPACED.ZOO", RoutineError::readFault},
        {"SPACED.ZIP", std::error_code()},
    };
    for (const Case& c : cases) {
        Entries entries(c.archive);
        auto it = entries.begin();
        ASSERT_NE(it, entries.end());
        EXPECT_EQ(it->name, "A.TXT");
        ++it;
        EXPECT_EQ(it, entries.end()) << c.archive;
        EXPECT_EQ(entries.error(), c.want) << c.archive;
    }
    const std::error_code readFault = RoutineError::readFault;
    EXPECT_EQ(readFault.message(), "critical error: read fault");
    EXPECT_EQ(readFault, std::errc::io_error);
}

TEST_F(EntriesTest, OneWalkAtATimeAndEachClosesItsArchive) {
    fs.addFile("A.ZIP", zipOf({{"a", "", 1990, 1, 1, 0, 0, 0, 0}}));
    {
        Entries first("A.ZIP");
        EXPECT_EQ(fs.openCount(), 1);
        EXPECT_THROW(Entries second("A.ZIP"), std::logic_error);
    }
    EXPECT_EQ(fs.openCount(), 0);
    EXPECT_EQ(names("A.ZIP", "*.*"), std::vector<std::string>{"a"});
}

TEST(RoutineCategory, MessagesNameTheDosErrors) {
    const std::error_category& c = pcr::modern::routineCategory();
    EXPECT_STREQ(c.name(), "pcroutines");
    struct Case {
        int value;
        const char* message;
    } cases[] = {
        {2, "file not found"},
        {3, "path not found"},
        {5, "access denied"},
        {19, "critical error: disk is write-protected"},
        {21, "critical error: drive not ready"},
        {31, "critical error: general failure"},
        {-1, "short read: fewer bytes than asked for (or no archive open)"},
        {9999, "not an archive, or no entry matches the pattern"},
        {34, "DOS error 34, or critical error 0Fh"},
        {300, "error 300"},
    };
    for (const Case& k : cases) EXPECT_EQ(c.message(k.value), k.message) << k.value;
    EXPECT_FALSE(pcr::modern::routineError(0));
    EXPECT_EQ(pcr::modern::routineError(3), std::errc::no_such_file_or_directory);
    EXPECT_NE(pcr::modern::routineError(9999), std::errc::no_such_file_or_directory);
}

}  // namespace
