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

// A ZIP of `entries` stored entries whose headers lie `apart` bytes apart (the
// data between them left sparse), named after `stem`, and its central
// directory after the last.
SparseFileSystem::File spacedZip(uint32_t entries, uint32_t apart, const std::string& stem) {
    SparseFileSystem::File file;
    Bytes directory;
    for (uint32_t k = 0; k < entries; ++k) {
        const std::string name = stem + std::to_string(k);
        Bytes local;
        zipEntry(local, name, 0);
        const uint32_t size = apart - uint32_t(local.size());  // the compressed size reaches the next header
        local.put32(18, size);
        local.put32(22, size);
        file.pieces[uint64_t(k) * apart] = local.s;
        directory.u32(0x02014B50).u16(20).u16(10).u16(0).u16(0).u16(0x6000).u16(0x5A21).u32(0);
        directory.u32(size).u32(size);
        directory.u16(uint32_t(name.size())).u16(0).u16(0).u16(0).u16(0).u32(0).u32(k * apart).raw(name);
    }
    const uint64_t start = uint64_t(entries) * apart;
    const uint32_t directorySize = uint32_t(directory.size());
    directory.u32(0x06054B50).u16(0).u16(0).u16(entries).u16(entries);
    directory.u32(directorySize).u32(uint32_t(start)).u16(0);
    file.pieces[start] = directory.s;
    file.size = start + directory.size();
    return file;
}

TEST_F(ZipTest, CentralDirectoryHintsTheLocalHeadersWhereTheFileIsNotInMemory) {
    // Where the file is not in memory, every local header after the first is
    // hinted once, before the walk reads it, unless the headers lie so close
    // together that the walk's own blocks serve them. Where it is in memory, a
    // walk of headers that are not far apart never reads the directory, and
    // one of far headers stops hinting after the first batch says so.
    SparseFileSystem& sparse = mountSparseFiles(m);
    const std::string longStem = "site-content/folder-" + std::string(24, 'x') + "/f";
    enum Expected { kEveryHeader, kFirstBatch, kNone, kNoneNorDirectory };
    struct Case {
        const char* what;
        uint32_t entries, apart;
        std::string stem;
        bool resident;
        Expected hints;
    };
    const Case cases[] = {
        {"far apart, on the disk", 400, 300000, "F", false, kEveryHeader},
        {"a few KiB apart, on the disk", 400, 6000, longStem, false, kEveryHeader},
        {"close together, on the disk", 3000, 600, longStem, false, kNone},
        {"far apart, in memory", 400, 300000, "F", true, kFirstBatch},
        {"a few KiB apart, in memory", 400, 6000, longStem, true, kNoneNorDirectory},
        {"close together, in memory", 3000, 600, longStem, true, kNoneNorDirectory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SparseFileSystem::File file = spacedZip(c.entries, c.apart, c.stem);
        sparse.add("T.ZIP", file);
        sparse.resident = c.resident;
        sparse.hinted.clear();
        sparse.events.clear();
        const Fresh f = freshWalk("T.ZIP");
        ASSERT_EQ(f.stops.size(), c.entries);
        EXPECT_EQ(f.endError, pcr::kArchiveEnd);
        for (size_t k = 0; k < c.entries; ++k) ASSERT_EQ(f.stops[k].position, int64_t(k) * c.apart + 1) << k;
        pcr::CloseArchive();

        // Where the header at `offset` was first hinted and first read.
        auto firstEvent = [&](uint64_t offset, bool hint) {
            for (size_t e = 0; e < sparse.events.size(); ++e) {
                const SparseFileSystem::Event& ev = sparse.events[e];
                if (ev.hint != hint) continue;
                if (hint ? ev.range.offset == offset && ev.range.length >= 30
                         : ev.range.offset <= offset && offset - ev.range.offset < ev.range.length)
                    return e;
            }
            return sparse.events.size();
        };
        auto hintsOf = [&](uint64_t offset) {
            return std::count_if(sparse.hinted.begin(), sparse.hinted.end(),
                                 [&](const pc::ByteRange& r) { return r.offset == offset && r.length >= 30; });
        };
        size_t headersHinted = 0;
        for (uint32_t k = 1; k < c.entries; ++k) {
            const uint64_t offset = uint64_t(k) * c.apart;
            headersHinted += hintsOf(offset) > 0;
            if (c.hints != kEveryHeader) continue;
            ASSERT_EQ(hintsOf(offset), 1) << "entry " << k;
            ASSERT_LT(firstEvent(offset, true), firstEvent(offset, false)) << "entry " << k;
        }
        if (c.hints == kFirstBatch) {
            EXPECT_GT(headersHinted, 0u);
            EXPECT_LT(headersHinted, c.entries / 2);
        }
        if (c.hints == kNone || c.hints == kNoneNorDirectory) {
            EXPECT_EQ(headersHinted, 0u);
        }
        if (c.hints == kNoneNorDirectory) {
            // The end record, the directory's last bytes, is never read.
            EXPECT_EQ(firstEvent(file.size - 1, false), sparse.events.size());
        }
    }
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
