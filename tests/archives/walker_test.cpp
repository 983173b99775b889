// ArchiveWalker, a walk its caller holds: the same entries, names, header
// copies, details and ends as the routines' walk, for every archive of the
// fixtures, while leaving the routines' walk and other walks alone.
#include "archives/walker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "archives/archives.h"
#include "archives/entry.h"
#include "fileio/fileio.h"
#include "support/archive_bytes.h"
#include "support/archive_walk.h"
#include "support/fixtures.h"

namespace {

using support::ArchiveTest;

// What a walk gives of each entry, and how it ended.
struct Seen {
    std::string header, name;
    int32_t original = 0, compressed = 0, crc = 0;
    int16_t month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0;
    bool operator==(const Seen&) const = default;
};
struct Listing {
    std::vector<Seen> entries;
    int16_t error = 0;
    int16_t how = 0;
    int16_t kind = 0;
    bool operator==(const Listing&) const = default;
};

void PrintTo(const Listing& l, std::ostream* out) {
    *out << l.entries.size() << " entries (";
    for (const Seen& s : l.entries) *out << " \"" << s.name << "\"";
    *out << " ), error " << l.error << ", walk end " << l.how << ", kind " << l.kind;
}

Listing byRoutines(const std::string& name, int16_t kind) {
    Listing l;
    pcr::OpenArchiveAs(name, kind, "*.*", l.error);
    while (l.error == 0) {
        Seen s;
        const support::Stop stop = support::here();
        s.header = stop.header;
        s.name = stop.name;
        s.original = stop.original;
        s.compressed = stop.compressed;
        s.crc = stop.crc;
        pcr::EntryDate(s.month, s.day, s.year);
        pcr::EntryTime(s.hour, s.minute, s.second);
        l.entries.push_back(s);
        pcr::NextEntry(l.error);
    }
    pcr::WalkEnd(l.how);
    l.kind = support::record().kind;
    pcr::CloseArchive();
    return l;
}

Listing byWalker(const std::string& name, int16_t kind) {
    Listing l;
    pcr::ArchiveWalker walk;
    for (l.error = walk.open(name, kind); l.error == 0; l.error = walk.next()) {
        Seen s;
        s.header = std::string(walk.header());
        // Every other name taken by swapping: the walk goes on in the string it gets back.
        if (l.entries.size() % 2) {
            walk.swapName(s.name);
        } else {
            s.name = std::string(walk.name());
        }
        walk.sizes(s.original, s.compressed);
        s.crc = walk.crcLong();
        walk.date(s.month, s.day, s.year);
        walk.time(s.hour, s.minute, s.second);
        l.entries.push_back(s);
    }
    l.how = walk.walkEnd();
    l.kind = walk.kind();
    return l;
}

int16_t kindOf(const std::string& file) {
    const std::string ext = file.substr(file.rfind('.') + 1);
    if (ext == "arc" || ext == "pak") return pcr::kArcArchive;
    if (ext == "lzh") return pcr::kLzhArchive;
    if (ext == "zip") return pcr::kZipArchive;
    if (ext == "zoo") return pcr::kZooArchive;
    if (ext == "arj") return pcr::kArjArchive;
    if (ext == "exe" || ext == "com") return pcr::kArchiveInProgram;
    return 0;
}

struct WalkerTest : ArchiveTest {};

TEST_F(WalkerTest, GivesWhatTheRoutinesGiveForEveryFixture) {
    size_t archives = 0, entries = 0;
    for (const char* origin : {"made", "handbuilt", "sfx", "real"}) {
        for (const auto& item : std::filesystem::directory_iterator(support::fixtures() / origin)) {
            const std::string file = item.path().filename().string();
            const int16_t kind = kindOf(file);
            if (kind == 0) continue;
            SCOPED_TRACE(std::string(origin) + "/" + file);
            fs.addFile(file, support::readFile(item.path()));
            const Listing routines = byRoutines(file, kind);
            const Listing walker = byWalker(file, kind);
            EXPECT_EQ(walker, routines);
            EXPECT_EQ(fs.openCount(), 0);
            ++archives;
            entries += routines.entries.size();
        }
    }
    // The fixtures are there, and most of them list something.
    EXPECT_GT(archives, 50u);
    EXPECT_GT(entries, 150u);
}

// Every field of an entry's facts, to compare two.
auto fieldsOf(const pcr::EntryFacts& f) {
    return std::tie(f.methodNumber, f.methodName, f.dataMethodNumber, f.dataMethodName, f.isFolder, f.isLink,
                    f.isEncrypted, f.encryption, f.aesBits, f.aesVersion, f.zipFlags, f.original, f.compressed,
                    f.sizesKnown, f.crc, f.crcBits, f.dataAt, f.folderBytes, f.nameBytes, f.linkTarget, f.markedUtf8,
                    f.codePage, f.unicodeFolder, f.unicodeName, f.hasUnicodeFolder, f.hasUnicodeName,
                    f.backslashSeparates, f.hostSystem, f.hasUnixMode, f.unixMode, f.hasExactTime, f.modified,
                    f.modifiedNanos);
}

// The name's parts joined as a reader joins them: the folder, a "/" where it
// does not end with one, the name.
std::string joined(const pcr::EntryFacts& f) {
    std::string out = f.folderBytes;
    if (!out.empty() && out.back() != '/') out += '/';
    return out + f.nameBytes;
}

// The same for a listing of names, where a plain name may come whole in
// nameBytes: the parts as they join.
auto nameFieldsOf(const pcr::EntryFacts& f) {
    return std::tuple_cat(std::make_tuple(joined(f)),
                          std::tie(f.methodNumber, f.methodName, f.isFolder, f.isLink, f.isEncrypted, f.encryption,
                                   f.linkTarget, f.markedUtf8, f.codePage, f.unicodeFolder, f.unicodeName,
                                   f.hasUnicodeFolder, f.hasUnicodeName, f.backslashSeparates, f.hostSystem));
}

// The facts of each entry, asked while the walk still holds the name it read
// (the formats then take the name's parts from it) and again once the name
// was handed away (read from the header anew): the same either way, but for
// a listing of names, whose parts may come joined.
void expectFactsEitherWay(const std::string& file, int16_t kind) {
    pcr::ArchiveWalker walk;
    pcr::EntryFacts held, readAgain;
    for (int16_t error = walk.open(file, kind); error == 0; error = walk.next()) {
        for (const pcr::FactsWanted wanted : {pcr::FactsWanted::names, pcr::FactsWanted::all}) {
            walk.facts(held, wanted);
            std::string name;
            walk.swapName(name);
            walk.facts(readAgain, wanted);
            EXPECT_TRUE(wanted == pcr::FactsWanted::names ? nameFieldsOf(held) == nameFieldsOf(readAgain)
                                                          : fieldsOf(held) == fieldsOf(readAgain))
                << name << ": \"" << held.folderBytes << "\" \""
                                                               << held.nameBytes << "\" vs \"" << readAgain.folderBytes
                                                               << "\" \"" << readAgain.nameBytes << "\"";
            walk.swapName(name);  // the walk's name back, for the next question
        }
    }
}

TEST_F(WalkerTest, FactsAreTheSameWhetherTheWalkStillHoldsTheName) {
    for (const char* origin : {"made", "handbuilt", "sfx", "real"}) {
        for (const auto& item : std::filesystem::directory_iterator(support::fixtures() / origin)) {
            const std::string file = item.path().filename().string();
            const int16_t kind = kindOf(file);
            if (kind == 0) continue;
            SCOPED_TRACE(std::string(origin) + "/" + file);
            fs.addFile(file, support::readFile(item.path()));
            expectFactsEitherWay(file, kind);
        }
    }
    // LZH names whose parts the walk's name does not show as they are: a
    // folder ended by two FFh, links cut at their "|" in the folder or the
    // name, a name field with a note after its NUL, FFh in a level 0 name.
    const std::string ff = "\xFF";
    archive_bytes::Bytes b;
    archive_bytes::lzhExtended(b, 2, {{0x02, "d" + ff + ff}, {0x01, "f.txt"}}, 1);
    archive_bytes::lzhExtended(b, 2, {{0x02, "d|x" + ff}, {0x01, "t"}}, 0, 0, "-lhd-");
    archive_bytes::lzhExtended(b, 2, {{0x02, "d" + ff}, {0x01, "ln|t|u"}}, 0, 0, "-lhd-");
    archive_bytes::lzhExtended(b, 2, {{0x02, "d|" + ff}, {0x01, ""}}, 0, 0, "-lhd-");
    archive_bytes::lzhHeader(b, 1, "-lh5-", std::string("one.txt\0\0x", 10), 2);
    archive_bytes::lzhHeader(b, 0, "-lh0-", "dir" + ff + "sub" + ff + "f.txt", 1);
    archive_bytes::lzhHeader(b, 0, "-lhd-", "dir" + ff + "sub" + ff, 0);
    b.u8(0);
    fs.addFile("EDGES.LZH", b.s);
    SCOPED_TRACE("EDGES.LZH");
    expectFactsEitherWay("EDGES.LZH", pcr::kLzhArchive);
}

TEST_F(WalkerTest, EndsAndFailuresAreTheRoutines) {
    // Damaged, empty and foreign inputs of each kind, as the routines see them.
    const std::string zip = support::readFile("made/sample.zip");
    const std::string arj = support::readFile("made/sample.arj");
    const struct {
        const char* name;
        std::string bytes;
        int16_t kind;
    } cases[] = {
        {"CUT.ZIP", zip.substr(0, zip.size() / 2), pcr::kZipArchive},
        {"CUT.ARJ", arj.substr(0, arj.size() - 20), pcr::kArjArchive},
        {"TEXT.ARC", "no archive at all", pcr::kArcArchive},
        {"EMPTY.LZH", "", pcr::kLzhArchive},
        {"ZIP.ZOO", zip, pcr::kZooArchive},
        {"PLAIN.EXE", "MZ" + std::string(300, '\0'), pcr::kArchiveInProgram},
        {"KIND.ZIP", zip, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs.addFile(c.name, c.bytes);
        EXPECT_EQ(byWalker(c.name, c.kind), byRoutines(c.name, c.kind));
    }
    pcr::ArchiveWalker walk;
    EXPECT_EQ(walk.open("MISSING.ZIP", pcr::kZipArchive), 2);
    EXPECT_EQ(walk.walkEnd(), pcr::kWalkNoArchive);
    EXPECT_EQ(walk.next(), pcr::kArchiveEnd);
    EXPECT_EQ(fs.openCount(), 0);
}

TEST_F(WalkerTest, LeavesTheRoutinesWalkAndOtherWalksAlone) {
    fs.addFile("A.ZIP", support::readFile("made/sample.zip"));
    fs.addFile("B.ARJ", support::readFile("made/sample.arj"));
    int16_t error = 0;
    pcr::OpenArchive("A.ZIP", "*.*", error);
    ASSERT_EQ(error, 0);
    const support::Stop before = support::here();

    pcr::ArchiveWalker one, two;
    ASSERT_EQ(one.open("A.ZIP", pcr::kZipArchive), 0);
    ASSERT_EQ(two.open("B.ARJ", pcr::kArjArchive), 0);
    std::vector<std::string> names;
    bool more = true;
    while (more) {
        more = false;
        for (pcr::ArchiveWalker* w : {&one, &two}) {
            if (w->walkEnd() != pcr::kWalkOnEntry) continue;
            names.emplace_back(w->name());
            more |= w->next() == 0;
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"A.TXT", "A.TXT", "B.TXT", "B.TXT", "LONGNAME.DOC", "LONGNAME.DOC"}));
    EXPECT_EQ(one.walkEnd(), pcr::kWalkAtEnd);
    EXPECT_EQ(two.walkEnd(), pcr::kWalkAtEnd);

    // The routines' record and their file position are as they were.
    const support::Stop after = support::here();
    EXPECT_TRUE(support::sameEntry(after, before));
    EXPECT_EQ(after.position, before.position);
    pcr::NextEntry(error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(support::wholeName(), "B.TXT");

    // A walk opened again starts over, on a handle of its own.
    EXPECT_EQ(one.open("B.ARJ", pcr::kArjArchive), 0);
    EXPECT_EQ(one.name(), "A.TXT");
    EXPECT_EQ(fs.openCount(), 3);
}

TEST_F(WalkerTest, HeaderBytesPastTheCopyComeFromTheFile) {
    // A ZIP entry whose name runs past the 128-byte copy, with an extra field after it.
    const std::string name(150, 'n');
    const std::string extra = std::string("\x34\x12\x03\x00xyz", 7);
    archive_bytes::Bytes zip;
    zip.u32(0x04034B50).u16(20).u16(0).u16(0).u16(0).u16(0x21).u32(0).u32(0).u32(0);
    zip.u16(uint32_t(name.size())).u16(uint32_t(extra.size())).raw(name + extra);
    zip.u32(0x06054B50).u16(0).u16(0).u16(0).u16(0).u32(0).u32(uint32_t(zip.size())).u16(0);
    fs.addFile("LONG.ZIP", zip.s);

    pcr::ArchiveWalker walk;
    ASSERT_EQ(walk.open("LONG.ZIP", pcr::kZipArchive), 0);
    EXPECT_EQ(walk.name(), name);
    EXPECT_EQ(walk.header().size(), 128u);
    EXPECT_EQ(walk.headerBytes(30 + name.size(), extra.size()), extra);
    EXPECT_EQ(walk.headerBytes(30 + name.size() + 4, 100), "xyz" + zip.s.substr(30 + name.size() + 7, 93));
    EXPECT_EQ(walk.headerBytes(zip.s.size() - 2, 10).size(), 2u);  // as far as the file goes
}

}  // namespace
