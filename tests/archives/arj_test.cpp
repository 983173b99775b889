// ARJ archives (formats/arj.cpp): the archive's own header, first headers of
// any size, names past the header copy, and chains of extended headers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archives/archives.h"
#include "support/archive_bytes.h"
#include "support/archive_walk.h"

namespace {

using namespace archive_bytes;
using namespace support;
using ArjTest = ArchiveTest;

TEST_F(ArjTest, SkipsItsOwnHeaderAndFindsNamesAfterEitherFirstHeaderSize) {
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

TEST_F(ArjTest, NamesPastTheCopyAreReadFromTheFile) {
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

TEST_F(ArjTest, FollowsExtendedHeadersWhereverTheyLie) {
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
