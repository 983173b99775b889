// LZH archives (formats/lzh.cpp): header levels 0 to 3, names and folders in
// the base header or in extended headers, and the headers of other systems.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archives/archives.h"
#include "support/archive_bytes.h"
#include "support/archive_walk.h"

namespace {

using namespace archive_bytes;
using namespace support;
using LzhTest = ArchiveTest;

TEST_F(LzhTest, StepsByHeaderSizeAndReportsLongNames) {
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

TEST_F(LzhTest, LevelsTwoAndThreeTakeTheirNamesFromExtendedHeaders) {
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

TEST_F(LzhTest, LevelTwoFolderBeforeTheNameAndLevelOneFolders) {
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

TEST_F(LzhTest, NamesAsArchiversWroteThem) {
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
        {"level 2: a link whose | lies in the folder header",
         [&](Bytes& b) { lzhExtended(b, 2, {{0x01, ""}, {0x02, "d|x" + ff}}, 0, 0, "-lhd-"); }, "d"},
        {"level 2: a folder keeps a | of its file header's",
         [&](Bytes& b) { lzhExtended(b, 2, {{0x01, "a|b"}, {0x02, "d" + ff}}, 0, 0, "-lh0-"); }, "d/a|b"},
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

TEST_F(LzhTest, LevelTwoHeadersOfOs9AreTwoBytesLongerThanTheySay) {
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

}  // namespace
