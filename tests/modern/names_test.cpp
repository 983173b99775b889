// Names as their writers meant them: encodings, folders and links, on the
// archives the tools made, the real ones, and headers built byte by byte.
#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include "modern/entries.h"
#include "modern/glob.h"
#include "support/archive_bytes.h"
#include "support/fixtures.h"
#include "support/host_machine.h"
#include "support/machine.h"

namespace {

using archive_bytes::Bytes;
using pcr::modern::Entries;
using pcr::modern::Entry;
using Names = std::vector<std::string>;

struct Listed {
    Names names;
    Names links;  // "name -> target" for each link
    std::error_code error;
};

Listed list(Entries& walk) {
    Listed l;
    for (const Entry& e : walk) {
        l.names.push_back(e.unicodeName);
        if (e.link) l.links.push_back(e.unicodeName + " -> " + e.linkTarget);
        EXPECT_FALSE(e.link && e.folder) << e.unicodeName;
    }
    l.error = walk.error();
    return l;
}

struct Case {
    const char* archive;   // below the fixtures
    const char* encoding;  // Options::encoding
    Names names;
    Names links;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.archive << " " << c.encoding; }

class NamesOfFixtures : public testing::TestWithParam<Case> {};

TEST_P(NamesOfFixtures, AsTheirWritersMeantThem) {
    const Case& c = GetParam();
    support::HostMachine machine;
    Entries walk((support::fixtures() / c.archive).string(), "*.*", pcr::modern::Fields::all, {.encoding = c.encoding});
    const Listed l = list(walk);
    EXPECT_FALSE(l.error) << l.error.message();
    EXPECT_EQ(l.names, c.names);
    EXPECT_EQ(l.links, c.links);
}

INSTANTIATE_TEST_SUITE_P(
    Archives, NamesOfFixtures,
    testing::Values(
        // Legacy encodings told from the names: Shift-JIS (from Windows, where
        // "\" is also the trail byte of 表; in LZH levels 1 and 2), code page
        // 866, Latin-1 from Unix.
        Case{"real/zip-names-cp932.zip", "", {"表だよ/一覧表.txt", "表だよ/漢字.txt"}, {}},
        Case{"made/sjis1.lzh", "", {"表だよ/一覧表.txt", "表だよ/漢字.txt"}, {}},
        Case{"made/sjis2.lzh", "", {"表だよ/一覧表.txt", "表だよ/漢字.txt"}, {}},
        Case{"real/zip-names-cp866.zip", "", {"ПРИВЕТ", "привет"}, {}},
        Case{"made/control.zip", "", {"e\x1B[31mx", "café"}, {}},
        // Or as the caller says.
        Case{"real/zip-names-cp866.zip", "CP437", {"ÅÉêéàÆ", "»α¿óÑΓ"}, {}},
        Case{"real/zip-names-cp866.zip", "IBM866", {"ПРИВЕТ", "привет"}, {}},
        // Unicode fields win over the bytes beside them.
        Case{"real/zip-unicode-path-extra.zip",
             "",
             {"File 1.txt", "File 2 - ö.txt", "File 3 - ä.txt", "File 4 - xx.txt"},
             {}},
        // Links: ZIP's by their Unix mode, the target their data; LZH's name|target.
        Case{"made/links.zip",
             "",
             {"target.txt", "here.txt", "docs/", "docs/readme.txt", "docs/up.txt"},
             {"here.txt -> target.txt", "docs/up.txt -> ../target.txt"}},
        Case{"real/unix-h1-symlink.lzh", "", {"symlink"}, {"symlink -> target"}}));

struct NamesTest : support::MachineTest {
    pc::MemoryFileSystem& fs = support::mountMemoryFiles(m);

    Listed walk(const std::string& name, const std::string& glob = "**") {
        Entries entries(name, pcr::modern::Glob(glob));
        return list(entries);
    }
};

// "\" separates folders in LZH names of every level, and a glob of folders
// matches them.
TEST_F(NamesTest, LzhBackslashesSeparateFolders) {
    Bytes b;
    archive_bytes::lzhHeader(b, 0, "-lh0-", "SUBDIR\\SUBDIR2\\HELLO.TXT", 1);
    archive_bytes::lzhHeader(b, 1, "-lh0-", "SUBDIR\\B.TXT", 1);
    archive_bytes::lzhHeader(b, 0, "-lh0-", "TOP.TXT", 1);
    b.u8(0);
    fs.addFile("S.LZH", b.s);
    EXPECT_EQ(walk("S.LZH").names, (Names{"SUBDIR/SUBDIR2/HELLO.TXT", "SUBDIR/B.TXT", "TOP.TXT"}));
    EXPECT_EQ(walk("S.LZH", "SUBDIR/**").names, (Names{"SUBDIR/SUBDIR2/HELLO.TXT", "SUBDIR/B.TXT"}));
}

// An LZH UTF-16 folder header (45h) without a UTF-16 name header: the folder
// from it, the name from its own bytes, here Shift-JIS.
TEST_F(NamesTest, LzhUnicodeFolderAlone) {
    Bytes b;
    const std::string folder16("\xDC\0\xD6\0\xC4\0\xFC\0\xF6\0\xE4\0\xFF\xFF", 14);  // ÜÖÄüöä and a separator
    archive_bytes::lzhExtended(b, 2, {{0x45, folder16}, {0x01, "\x83\x65\x83\x58\x83\x67.txt"}}, 0, 0x8123, "-lh0-",
                               'w');
    b.u8(0);
    fs.addFile("U.LZH", b.s);
    EXPECT_EQ(walk("U.LZH").names, (Names{"ÜÖÄüöä/テスト.txt"}));
}

// ZOO's long name and folder, from a directory entry's variable part.
TEST_F(NamesTest, ZooLongNamesAndFolders) {
    Bytes b;
    archive_bytes::zooHeader(b);
    const std::string longName = "a long file name.text", folder = "../docs";
    Bytes entry;
    entry.u32(0xFDC4A7DC).u8(2).u8(0).u32(0).u32(0).u16(0x5A21).u16(0x6000).u16(0);
    entry.u32(0).u32(0).u8(2).u8(1).u8(0).u8(0).u32(0).u16(0).field("ALONGFIL.TEX", 13);
    const uint32_t variable = uint32_t(2 + longName.size() + 1 + folder.size() + 1 + 2);
    entry.u16(variable).u8(0).u16(0);
    entry.u8(uint32_t(longName.size() + 1)).u8(uint32_t(folder.size() + 1)).raw(longName).u8(0).raw(folder).u8(0).u16(0);
    const uint32_t end = uint32_t(archive_bytes::kZooFirst + entry.size());
    entry.put32(6, end);
    b.raw(entry.s);
    archive_bytes::zooEnd(b);
    fs.addFile("L.ZOO", b.s);
    EXPECT_EQ(walk("L.ZOO").names, (Names{"../docs/a long file name.text"}));
}

TEST_F(NamesTest, AnEncodingIconvDoesNotKnowFailsTheOpen) {
    fs.addFile("A.ZIP", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    Entries entries("A.ZIP", "*.*", pcr::modern::Fields::all, {.encoding = "NO-SUCH-ENCODING"});
    EXPECT_EQ(entries.error(), std::errc::invalid_argument);
}

}  // namespace
