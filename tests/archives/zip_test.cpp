// ZIP archives (formats/zip.cpp): local headers with 16-bit name lengths and
// extra fields, data descriptors whose sizes the central directory gives,
// Zip64 sizes, and the central directory read once, in step with the walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "archives/archives.h"
#include "support/archive_bytes.h"
#include "support/archive_walk.h"
#include "support/sparse_files.h"

namespace {

using namespace archive_bytes;
using namespace support;
using ZipTest = ArchiveTest;

TEST_F(ZipTest, StepsOverNamesExtrasAndDataAndStopsAtTheCentralDirectory) {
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

TEST_F(ZipTest, NamesAreWholeUpToTheirSixteenBitLength) {
    for (size_t length : {size_t(65506), size_t(65520), size_t(65535)}) {
        SCOPED_TRACE(length);
        std::string name(length, 'n');
        name.back() = 'Z';
        Bytes b;
        zipEntry(b, name, 3);
        zipEntry(b, "next", 1);
        zipCentralDirectory(b);
        fs.addFile("LONG.ZIP", b.s);
        const Fresh f = freshWalk("LONG.ZIP");
        ASSERT_EQ(namesOf(f.stops), (Names{name, "next"}));
        pcr::CloseArchive();
    }
}

TEST_F(ZipTest, DataDescriptorEntriesTakeTheirSizesFromTheCentralDirectory) {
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

TEST_F(ZipTest, DataDescriptorsAreFoundAfterTheDataWhenThereIsNoCentralDirectory) {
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

TEST_F(ZipTest, CentralDirectoryIsReadOncePerArchive) {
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

TEST_F(ZipTest, LargeCentralDirectoriesAreReadInStepWithTheWalk) {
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
        zipDirectory(d, order, comment);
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

// Streamed entries without descriptor signatures: only the central directory
// says where each ends.
std::string streamedZip(size_t count, size_t commentLength, bool shuffled) {
    std::vector<StreamedEntry> entries;
    for (size_t k = 0; k < count; ++k)
        entries.push_back({"F" + std::to_string(k), std::string(k % 5 + 1, 'x'), uint32_t(0xC0DE0000 + k), false});
    Bytes b;
    for (auto& e : entries) zipStreamed(b, e);
    if (shuffled) std::shuffle(entries.begin(), entries.end(), std::mt19937(11));
    zipDirectory(b, entries, std::string(commentLength, 'c'));
    return b.s;
}

TEST_F(ZipTest, LargeCentralDirectoriesNeverLoseAnEntry) {
    // Shuffled, over 4 MiB: every entry has its sizes.
    fs.addFile("SHUF.ZIP", streamedZip(20000, 200, true));
    const Fresh shuffled = freshWalk("SHUF.ZIP");
    ASSERT_EQ(shuffled.stops.size(), 20000u);
    for (size_t k = 0; k < shuffled.stops.size(); ++k) {
        ASSERT_EQ(shuffled.stops[k].name, "F" + std::to_string(k));
        ASSERT_EQ(shuffled.stops[k].compressed, int32_t(k % 5 + 1)) << k;
        ASSERT_EQ(shuffled.stops[k].crc, int32_t(0xC0DE0000 + k)) << k;
    }
    EXPECT_EQ(shuffled.endError, pcr::kArchiveEnd);
    pcr::CloseArchive();

    // In order, with more records than are held at once: a bookmark near the
    // start stored back twelve times gives the same entries every round.
    fs.addFile("ORDER.ZIP", streamedZip(150000, 0, false));
    const Fresh ordered = freshWalk("ORDER.ZIP");
    ASSERT_EQ(ordered.stops.size(), 150000u);
    EXPECT_EQ(ordered.endError, pcr::kArchiveEnd);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        restore(ordered.stops[10], ordered.handle);
        const Rest rest = stepToEnd(200);
        ASSERT_EQ(rest.stops.size(), 200u);
        for (size_t j = 0; j < rest.stops.size(); ++j) ASSERT_TRUE(sameEntry(rest.stops[j], ordered.stops[11 + j]));
    }
}

TEST_F(ZipTest, CentralDirectoryHintsTheLocalHeadersAheadOfTheWalk) {
    // 400 entries 300,000 bytes apart (their data left sparse), with nothing
    // in memory: once the first steps show the headers lie far apart, every
    // later local header is hinted, each once and before the walk reads it.
    SparseFileSystem& sparse = mountSparseFiles(m);
    constexpr size_t kEntries = 400;
    constexpr uint32_t kApart = 300000;
    SparseFileSystem::File file;
    Bytes directory;
    for (uint32_t k = 0; k < kEntries; ++k) {
        const std::string name = "F" + std::to_string(k);
        Bytes local;
        zipEntry(local, name, 0);
        local.put32(18, kApart - uint32_t(local.size()));  // the compressed size reaches the next header
        local.put32(22, kApart - uint32_t(local.size()));
        file.pieces[uint64_t(k) * kApart] = local.s;
        directory.u32(0x02014B50).u16(20).u16(10).u16(0).u16(0).u16(0x6000).u16(0x5A21).u32(0);
        directory.u32(kApart - uint32_t(local.size())).u32(kApart - uint32_t(local.size()));
        directory.u16(uint32_t(name.size())).u16(0).u16(0).u16(0).u16(0).u32(0).u32(k * kApart).raw(name);
    }
    const uint64_t start = uint64_t(kEntries) * kApart;
    const uint32_t directorySize = uint32_t(directory.size());
    directory.u32(0x06054B50).u16(0).u16(0).u16(kEntries).u16(kEntries);
    directory.u32(directorySize).u32(uint32_t(start)).u16(0);
    file.pieces[start] = directory.s;
    file.size = start + directory.size();
    sparse.add("FAR.ZIP", file);

    int16_t error = 0;
    pcr::OpenArchive("FAR.ZIP", "*.*", error);
    ASSERT_EQ(error, 0);
    size_t k = 0;
    for (; error == 0; ++k) {
        int64_t at = 0;
        pcr::FileLoc64(here().handle, at);
        ASSERT_EQ(at, int64_t(k) * kApart + 1);
        const auto hints = std::count_if(sparse.hinted.begin(), sparse.hinted.end(), [&](const pc::ByteRange& r) {
            return r.offset == uint64_t(at - 1) && r.length >= 30;
        });
        if (k >= 4) {
            ASSERT_EQ(hints, 1) << "entry " << k;
        }
        pcr::NextEntry(error);
    }
    EXPECT_EQ(k, kEntries);
    EXPECT_EQ(error, pcr::kArchiveEnd);
    EXPECT_LE(sparse.hinted.size(), kEntries);
    pcr::CloseArchive();

    // In memory: the first batch says so, and no more are given.
    sparse.resident = true;
    const size_t before = sparse.hinted.size();
    const Fresh warm = freshWalk("FAR.ZIP");
    EXPECT_EQ(warm.stops.size(), kEntries);
    EXPECT_GT(sparse.hinted.size(), before);
    EXPECT_LT(sparse.hinted.size() - before, kEntries / 2);
    pcr::CloseArchive();

    // Headers close together get no hints at all: the walk's own reads serve.
    std::vector<StreamedEntry> entries;
    for (size_t n = 0; n < 3000; ++n) entries.push_back({"F" + std::to_string(n), std::string(500, 'd'), 0, true});
    Bytes close;
    for (auto& e : entries) zipStreamed(close, e);
    zipDirectory(close, entries);
    sparse.add("CLOSE.ZIP", {close.size(), {{0, close.s}}});
    sparse.resident = false;
    const size_t hintedBefore = sparse.hinted.size();
    EXPECT_EQ(freshWalk("CLOSE.ZIP").stops.size(), entries.size());
    EXPECT_EQ(sparse.hinted.size(), hintedBefore);
}

TEST_F(ZipTest, Zip64SizesComeFromTheExtraField) {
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

}  // namespace
