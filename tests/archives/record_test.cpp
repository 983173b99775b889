// The saved record is the walk's whole state: any record a walk produced,
// stored back with the file position that went with it, steps on exactly as
// the walk did, whatever happened in between (other archives opened, records
// swapped, handles closed and opened again). Each scenario is checked against
// a fresh walk of the same archive. Also the costs of reading that grow with
// what a header claims rather than with the file.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "archive_bytes.h"
#include "archives/archives.h"
#include "archives/entry.h"
#include "fileio/fileio.h"
#include "pc/dos.h"
#include "pc/memfs.h"

namespace {

using namespace archive_bytes;
using Names = std::vector<std::string>;

// A stop of a walk: what the record held there, where the file stood, and
// what the routines said of the entry.
struct Stop {
    uint16_t handle = 0;
    int16_t kind = 0;
    std::string pattern = std::string(12, ' ');
    std::string header = std::string(128, ' ');
    int64_t position = 0;
    std::string name;
    int32_t original = 0, compressed = 0, crc = 0;
};

// The current entry's whole name (its length taken as 16 bits unsigned).
std::string wholeName() {
    std::string buffer(12, '\0');
    int16_t length = 0;
    pcr::EntryName(buffer, length);
    buffer.resize(uint16_t(length));
    if (buffer.size() > 12) pcr::EntryName(buffer, length);
    return buffer;
}

Stop here() {
    Stop s;
    pcr::LoadArchiveState(s.handle, s.kind, s.pattern, s.header);
    pcr::FileLoc64(s.handle, s.position);
    s.name = wholeName();
    pcr::EntrySizes(s.original, s.compressed);
    pcr::EntryCrcLong(s.crc);
    return s;
}

// Stores a stop back: the record, and the file position that went with it.
void restore(const Stop& s, uint16_t handle) {
    pcr::FileSeek64(handle, s.position);
    pcr::SaveArchiveState(handle, s.kind, s.pattern, s.header);
}

bool sameEntry(const Stop& a, const Stop& b) {
    return a.name == b.name && a.header == b.header && a.original == b.original && a.compressed == b.compressed &&
           a.crc == b.crc;
}

// What stepping on from the current record gives: every stop up to the end,
// and the error that ended it.
struct Rest {
    std::vector<Stop> stops;
    int16_t error = 0;
};
Rest stepToEnd(size_t limit = 1000000) {
    Rest r;
    while (r.stops.size() < limit) {
        pcr::NextEntry(r.error);
        if (r.error != 0) break;
        r.stops.push_back(here());
    }
    return r;
}

// A fresh walk of an archive, left open: its stops and how it ended.
struct Fresh {
    std::vector<Stop> stops;
    int16_t openError = 0, endError = 0;
    uint16_t handle = 0;
};
Fresh freshWalk(const std::string& name) {
    Fresh f;
    pcr::OpenArchive(name, "*.*", f.openError);
    if (f.openError != 0) return f;
    f.stops.push_back(here());
    f.handle = f.stops.back().handle;
    Rest rest = stepToEnd();
    f.stops.insert(f.stops.end(), rest.stops.begin(), rest.stops.end());
    f.endError = rest.error;
    return f;
}

Names namesOf(const std::vector<Stop>& stops, size_t from = 0) {
    Names n;
    for (size_t k = from; k < stops.size(); ++k) n.push_back(stops[k].name);
    return n;
}

// Stepping from stop k gives the stops after it, and the same end.
void expectReplays(const Fresh& f, size_t k) {
    SCOPED_TRACE(testing::Message() << "from stop " << k);
    restore(f.stops[k], f.handle);
    const Stop at = here();
    EXPECT_TRUE(sameEntry(at, f.stops[k]));
    const Rest rest = stepToEnd(f.stops.size());
    ASSERT_EQ(rest.stops.size(), f.stops.size() - k - 1);
    for (size_t j = 0; j < rest.stops.size(); ++j)
        EXPECT_TRUE(sameEntry(rest.stops[j], f.stops[k + 1 + j])) << rest.stops[j].name;
    EXPECT_EQ(rest.error, f.endError);
}

// A file system of sparse files: a size and the stretches that hold bytes,
// zeros everywhere else, so that archives of many GiB cost no memory.
class SparseFileSystem : public pc::FileSystem {
public:
    struct File {
        uint64_t size = 0;
        std::map<uint64_t, std::string> pieces;
    };
    void add(const std::string& name, File file) { files_[name] = std::make_shared<File>(std::move(file)); }

    pc::IoOutcome open(std::string_view name, uint8_t, std::unique_ptr<pc::OpenFile>& file) override {
        auto it = files_.find(std::string(name));
        if (it == files_.end()) return pc::IoOutcome::fail(pc::DosError::fileNotFound);
        file = std::make_unique<Open>(it->second, *this);
        return pc::IoOutcome::ok();
    }

    // The read-ahead hints given, in order, and whether the files answer that
    // what they were hinted was in memory already.
    std::vector<pc::ByteRange> hinted;
    bool resident = false;

private:
    class Open : public pc::OpenFile {
    public:
        Open(std::shared_ptr<File> f, SparseFileSystem& fs) : f_(std::move(f)), fs_(fs) {}
        uint64_t willRead(std::span<const pc::ByteRange> ranges) override {
            fs_.hinted.insert(fs_.hinted.end(), ranges.begin(), ranges.end());
            uint64_t bytes = 0;
            for (const pc::ByteRange& r : ranges) bytes += r.length;
            return fs_.resident ? 0 : bytes;
        }
        pc::IoOutcome read(std::span<uint8_t> into) override {
            const uint64_t n = pos_ < f_->size ? std::min<uint64_t>(into.size(), f_->size - pos_) : 0;
            std::fill_n(into.begin(), n, 0);
            for (const auto& [at, bytes] : f_->pieces) {
                const uint64_t from = std::max(at, pos_), to = std::min(at + bytes.size(), pos_ + n);
                for (uint64_t p = from; p < to; ++p) into[p - pos_] = uint8_t(bytes[p - at]);
            }
            pos_ += n;
            return pc::IoOutcome::ok(uint32_t(n));
        }
        pc::IoOutcome write(std::span<const uint8_t>) override { return pc::IoOutcome::fail(pc::DosError::accessDenied); }
        pc::IoOutcome seek(uint8_t method, uint32_t offset) override {
            uint64_t p = 0;
            pc::IoOutcome o = seekWide(method, method == 0 ? int64_t(offset) : int64_t(int32_t(offset)), p);
            o.value = uint32_t(p);
            return o;
        }
        pc::IoOutcome seekWide(uint8_t method, int64_t offset, uint64_t& position) override {
            const int64_t base = method == 0 ? 0 : method == 1 ? int64_t(pos_) : int64_t(f_->size);
            if (base + offset < 0) return pc::IoOutcome::fail(pc::DosError::seekError);
            position = pos_ = uint64_t(base + offset);
            return pc::IoOutcome::ok();
        }
        pc::IoOutcome information(pc::FileInformation& info) override {
            info.fileIndex = uint64_t(uintptr_t(f_.get()));
            info.size = f_->size;
            return pc::IoOutcome::ok();
        }

    private:
        std::shared_ptr<File> f_;
        SparseFileSystem& fs_;
        uint64_t pos_ = 0;
    };
    std::map<std::string, std::shared_ptr<File>> files_;
};

struct RecordTest : ::testing::Test {
    pc::Machine m;
    pc::MachineScope scope{m};
    pc::MemoryFileSystem& fs =
        static_cast<pc::MemoryFileSystem&>(m.dos().mount(std::make_unique<pc::MemoryFileSystem>()));
    void TearDown() override { pcr::CloseArchive(); }

    uint16_t fileOpen(const std::string& name) {
        uint16_t handle = 0;
        int16_t error = 0;
        pcr::FileOpen(name, 0, 2, handle, error);
        EXPECT_EQ(error, 0);
        return handle;
    }
};

// One archive of each kind with what makes its walk keep state beside the
// record: long names past the copy, data descriptors, a ZOO chain that runs
// backward, ARJ extended headers, LZH folders in extended headers.
std::map<std::string, std::string> archivesOfEveryKind() {
    std::map<std::string, std::string> out;
    {
        Bytes b;
        arcEntry(b, "ONE.TXT", 10);
        arcEntry(b, "TWO.TXT", 0, 1);
        arcEntry(b, "THREE.TXT", 300);
        b.u8(0x1A).u8(0);
        out["A.ARC"] = b.s;
    }
    {
        Bytes b;
        lzhEntry(b, "first.txt", 5);
        lzhExtended(b, 2, {{0x02, "deep\xFFpath\xFF"}, {0x01, std::string(200, 'n')}}, 40);
        lzhExtended(b, 3, {{0x01, "level3.bin"}}, 7);
        lzhEntry(b, std::string(150, 'z'), 3);
        b.u8(0);
        out["A.LZH"] = b.s;
    }
    {
        std::vector<StreamedEntry> entries = {{"streamed.txt", "abcdef", 0x11111111, true},
                                              {std::string(312, 'p'), "xyz", 0x22222222, false},
                                              {"third", "", 0x33333333, true}};
        Bytes b;
        zipEntry(b, "plain.txt", 20);
        for (auto& e : entries) zipStreamed(b, e);
        zipEntry(b, std::string(130, 'q'), 4);
        zipDirectory(b, entries);
        out["A.ZIP"] = b.s;
    }
    {
        Bytes b = zooArchive({{"Z1"}, {"Z2", true}, {"Z3"}, {"Z4"}, {"Z5"}});
        // Run the chain backward after the first entry: 0 -> 4 -> 3 -> 2 -> 1 -> end.
        const uint32_t end = kZooFirst + 5 * kZooEntrySize;
        b.put32(zooNextField(0), kZooFirst + 4 * kZooEntrySize);
        for (size_t k = 4; k >= 2; --k) b.put32(zooNextField(k), kZooFirst + uint32_t(k - 1) * kZooEntrySize);
        b.put32(zooNextField(1), end);
        out["A.ZOO"] = b.s;
    }
    {
        Bytes b;
        arjHeader(b, "A.ARJ", 2, 0, 34, 0x6B203894);
        arjHeader(b, "one.txt", 0, 12, 30, 0, {"ext1", std::string(300, 'e')});
        arjHeader(b, std::string(140, 'r'), 0, 3);
        arjHeader(b, "last.txt", 1, 0);
        arjEnd(b);
        out["A.ARJ"] = b.s;
    }
    // Archives behind programs: ARJ whose own header says file type 0, ZIP
    // whose offsets count from the archive's start, LZH.
    {
        Bytes b;
        b.raw(programStub(3000));
        arjHeader(b, "P.ARJ", 0, 0, 34, 0x6B203894);
        arjHeader(b, "one.txt", 0, 12, 30, 0, {"ext1"});
        arjHeader(b, std::string(140, 'r'), 0, 3);
        arjHeader(b, "last.txt", 1, 0);
        arjEnd(b);
        out["P.EXE"] = b.s;
    }
    {
        std::vector<StreamedEntry> entries = {{"streamed.txt", "abcdef", 0x11111111, false},
                                              {std::string(312, 'p'), "xyz", 0x22222222, false},
                                              {"third", "", 0x33333333, false}};
        Bytes zip;
        for (auto& e : entries) zipStreamed(zip, e);
        zipDirectory(zip, entries);
        out["Q.EXE"] = programStub(777) + zip.s;
    }
    {
        Bytes b;
        b.raw(programStub(200));
        lzhHeader(b, 0, "-lh0-", "first.txt", 5);
        lzhHeader(b, 1, "-lhd-", "link|target", 0);
        lzhHeader(b, 0, "-lh5-", "dir\xFFlast.txt", 9);
        b.u8(0);
        out["R.COM"] = b.s;
    }
    return out;
}

TEST_F(RecordTest, AnyRecordOfAWalkStepsOnAsTheWalkDid) {
    for (const auto& [name, bytes] : archivesOfEveryKind()) {
        SCOPED_TRACE(name);
        fs.addFile(name, bytes);
        const Fresh f = freshWalk(name);
        ASSERT_EQ(f.openError, 0);
        ASSERT_GE(f.stops.size(), 3u);
        if (name == "P.EXE") {
            EXPECT_EQ(namesOf(f.stops), (Names{"one.txt", std::string(140, 'r'), "last.txt"}));
        }
        // Back to every stop, last to first, then in a shuffled order.
        for (size_t k = f.stops.size(); k-- > 0;) expectReplays(f, k);
        std::vector<size_t> order(f.stops.size());
        for (size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::shuffle(order.begin(), order.end(), std::mt19937(7));
        for (size_t k : order) expectReplays(f, k);
        pcr::CloseArchive();
        // Each stop stored into a handle the caller opened itself, which the
        // walk never read through.
        for (size_t k = 0; k < f.stops.size(); ++k) {
            Fresh mine = f;
            mine.handle = fileOpen(name);
            expectReplays(mine, k);
            pcr::FileClose(mine.handle);
        }
    }
}

TEST_F(RecordTest, Scenarios) {
    for (const auto& [name, bytes] : archivesOfEveryKind()) fs.addFile(name, bytes);
    // B: another ZIP whose entries leave their sizes to the directory.
    std::vector<StreamedEntry> other = {{"b-one", "1234567", 0xB1, false}, {"b-two", "12", 0xB2, false}};
    Bytes b;
    for (auto& e : other) zipStreamed(b, e);
    zipDirectory(b, other);
    fs.addFile("B.ZIP", b.s);
    // C: a ZIP whose first 128 header bytes are those of A.ZIP's long-named entry.
    {
        std::vector<StreamedEntry> entries = {{std::string(98, 'p') + std::string(214, 'C'), "xyz", 0x22222222, false}};
        Bytes c;
        zipStreamed(c, entries[0]);
        zipDirectory(c, entries);
        fs.addFile("C.ZIP", c.s);
    }
    const Fresh a = freshWalk("A.ZIP");
    pcr::CloseArchive();
    const Fresh bWalk = freshWalk("B.ZIP");
    pcr::CloseArchive();

    struct Scenario {
        const char* what;
        std::function<void()> run;
    };
    const std::vector<Scenario> scenarios = {
        {"open A, keep its record, open B, store A's record back: A's next entries",
         [&] {
             int16_t error = 0;
             pcr::OpenArchive("A.ZIP", "*.*", error);
             const Stop first = here();
             pcr::OpenArchive("B.ZIP", "*.*", error);
             ASSERT_EQ(error, 0);
             restore(first, first.handle);
             EXPECT_EQ(namesOf(stepToEnd().stops), namesOf(a.stops, 1));
         }},
        {"walk A and B in turn by swapping records: both walks whole",
         [&] {
             int16_t error = 0;
             pcr::OpenArchive("A.ZIP", "*.*", error);
             Stop atA = here();
             pcr::OpenArchive("B.ZIP", "*.*", error);
             Stop atB = here();
             Names seenA = {atA.name}, seenB = {atB.name};
             int16_t endA = 0, endB = 0;
             while (endA == 0 || endB == 0) {
                 if (endA == 0) {
                     restore(atA, atA.handle);
                     pcr::NextEntry(endA);
                     if (endA == 0) atA = here(), seenA.push_back(atA.name);
                 }
                 if (endB == 0) {
                     restore(atB, atB.handle);
                     pcr::NextEntry(endB);
                     if (endB == 0) atB = here(), seenB.push_back(atB.name);
                 }
             }
             EXPECT_EQ(seenA, namesOf(a.stops));
             EXPECT_EQ(seenB, namesOf(bWalk.stops));
             EXPECT_EQ(endA, a.endError);
             EXPECT_EQ(endB, bWalk.endError);
             pcr::FileClose(atA.handle);
         }},
        {"a record for a file the caller opened itself walks that file",
         [&] {
             const uint16_t handle = fileOpen("A.ZIP");
             pcr::SaveArchiveState(handle, pcr::kZipArchive, "*.*", a.stops[0].header);
             EXPECT_EQ(wholeName(), a.stops[0].name);
             EXPECT_EQ(namesOf(stepToEnd().stops), namesOf(a.stops, 1));
             pcr::FileClose(handle);
         }},
        {"A closed by the caller, B opened under the same handle: B's record walks B",
         [&] {
             int16_t error = 0;
             pcr::OpenArchive("A.ZIP", "*.*", error);
             pcr::NextEntry(error);  // A's input holds A's bytes and directory
             const uint16_t handle = here().handle;
             pcr::FileClose(handle);
             ASSERT_EQ(fileOpen("B.ZIP"), handle);
             Stop first = bWalk.stops[0];
             restore(first, handle);
             const Rest rest = stepToEnd();
             ASSERT_EQ(namesOf(rest.stops), namesOf(bWalk.stops, 1));
             EXPECT_TRUE(sameEntry(rest.stops[0], bWalk.stops[1]));  // B's sizes and CRC
             EXPECT_EQ(rest.error, bWalk.endError);
         }},
        {"a record whose handle is closed gives the file layer's error, never an entry",
         [&] {
             int16_t error = 0;
             pcr::OpenArchive("A.ZIP", "*.*", error);
             const Stop first = here();
             pcr::CloseArchive();
             pcr::SaveArchiveState(first.handle, first.kind, first.pattern, first.header);
             pcr::NextEntry(error);
             EXPECT_EQ(error, 6);
             EXPECT_EQ(here().header, first.header);
         }},
        {"two headers whose first 128 bytes are the same: each record names its own header",
         [&] {
             Bytes b;
             for (const char* name : {"first.txt", "other.txt", "third.txt"})
                 lzhExtended(b, 2, {{0x3F, std::string(120, 'x')}, {0x01, name}}, 0);
             b.u8(0);
             fs.addFile("SAME.LZH", b.s);
             const Fresh same = freshWalk("SAME.LZH");
             ASSERT_EQ(namesOf(same.stops), (Names{"first.txt", "other.txt", "third.txt"}));
             ASSERT_EQ(same.stops[0].header, same.stops[2].header);
             for (size_t k : {0, 1, 0, 2}) {
                 restore(same.stops[k], same.handle);
                 EXPECT_EQ(wholeName(), same.stops[k].name);
             }
             pcr::CloseArchive();
         }},
        {"ZOO: bookmark on entry 1, step twice, store it back, step: entry 2",
         [&] {
             const Fresh zoo = freshWalk("A.ZOO");
             restore(zoo.stops[0], zoo.handle);
             pcr::NextEntry(*std::make_unique<int16_t>(0));
             int16_t error = 0;
             pcr::NextEntry(error);
             restore(zoo.stops[0], zoo.handle);
             pcr::NextEntry(error);
             EXPECT_EQ(error, 0);
             EXPECT_EQ(here().name, zoo.stops[1].name);
             pcr::CloseArchive();
         }},
        {"a 312-byte name is whole after its record is stored back",
         [&] {
             for (size_t k = 0; k < a.stops.size(); ++k) {
                 if (a.stops[k].name.size() != 312) continue;
                 const Fresh again = freshWalk("A.ZIP");
                 restore(again.stops[k], again.handle);
                 EXPECT_EQ(wholeName(), a.stops[k].name);
                 pcr::CloseArchive();
                 return;
             }
             FAIL() << "no 312-byte name in the archive";
         }},
        {"A and B share their first 128 header bytes: A's name for A's record",
         [&] {
             const Fresh again = freshWalk("A.ZIP");
             size_t k = 0;
             while (k < again.stops.size() && again.stops[k].name.size() != 312) ++k;
             ASSERT_LT(k, again.stops.size());
             int16_t error = 0;
             pcr::OpenArchive("C.ZIP", "*.*", error);
             const Stop c = here();
             ASSERT_EQ(c.header, again.stops[k].header);
             restore(again.stops[k], again.handle);
             EXPECT_EQ(wholeName(), again.stops[k].name);
             restore(c, c.handle);
             EXPECT_EQ(wholeName(), c.name);
             pcr::CloseArchive();
             pcr::FileClose(again.handle);
         }},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.what);
        s.run();
        pcr::CloseArchive();
        m.dos().closeAll();
    }
}

TEST_F(RecordTest, Zip64BookmarkOnAnEntryOfFiveGiB) {
    SparseFileSystem& sparse = static_cast<SparseFileSystem&>(m.dos().mount(std::make_unique<SparseFileSystem>()));
    const uint64_t huge = 5ull << 30;
    Bytes first;
    zip64Entry(first, "HUGE.BIN", huge, huge, 0);
    const uint64_t second = first.size() + huge;
    Bytes rest;
    zipEntry(rest, "AFTER.TXT", 3);
    zipEntry(rest, "LAST.TXT", 2);
    zipCentralDirectory(rest);
    sparse.add("BIG.ZIP", {second + rest.size(), {{0, first.s}, {second, rest.s}}});
    const Fresh f = freshWalk("BIG.ZIP");
    ASSERT_EQ(namesOf(f.stops), (Names{"HUGE.BIN", "AFTER.TXT", "LAST.TXT"}));
    for (int round = 0; round < 3; ++round) expectReplays(f, 0);
    // A record of the huge entry stored into a walk that never completed it.
    pcr::CloseArchive();
    uint16_t handle = 0;
    int16_t error = 0;
    pcr::FileOpen("BIG.ZIP", 0, 2, handle, error);
    ASSERT_EQ(error, 0);
    restore(f.stops[0], handle);
    EXPECT_EQ(namesOf(stepToEnd().stops), (Names{"AFTER.TXT", "LAST.TXT"}));
    pcr::FileClose(handle);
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
    const std::string comment(commentLength, 'c');
    const size_t start = b.size();
    for (const auto& e : entries) {
        b.u32(0x02014B50).u16(20).u16(20).u16(8).u16(0).u16(0x6000).u16(0x5A21).u32(e.crc);
        b.u32(uint32_t(e.data.size())).u32(uint32_t(e.data.size())).u16(uint32_t(e.name.size())).u16(0);
        b.u16(uint32_t(comment.size())).u16(0).u16(0).u32(0).u32(e.offset).raw(e.name).raw(comment);
    }
    const size_t size = b.size() - start;
    b.u32(0x06054B50).u16(0).u16(0).u16(uint32_t(count & 0xFFFF)).u16(uint32_t(count & 0xFFFF));
    b.u32(uint32_t(size)).u32(uint32_t(start)).u16(0);
    return b.s;
}

TEST_F(RecordTest, LargeCentralDirectoriesNeverLoseAnEntry) {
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

TEST_F(RecordTest, ZipNamesAreWholeUpToTheirSixteenBitLength) {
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

TEST_F(RecordTest, ReadingStaysLinearInTheFile) {
    // LZH headers whose extended-header chains claim 65,535 bytes each while
    // the headers say they are short: the chains end where the headers do.
    Bytes b;
    for (int k = 0; k < 12000; ++k) {
        const size_t start = b.size();
        lzhExtended(b, 2, {{0x01, "n" + std::to_string(k)}, {0x41, "x"}}, 0);
        b.put16(start + 24 + 2 + 3 + std::to_string(k).size() + 1, 0xFFFF);  // the second one's size
    }
    b.u8(0);
    fs.addFile("CLAIM.LZH", b.s);
    uint64_t before = fs.bytesRead();
    const Fresh lzh = freshWalk("CLAIM.LZH");
    EXPECT_EQ(lzh.stops.size(), 12000u);
    EXPECT_EQ(lzh.stops[11999].name, "n11999");
    EXPECT_LT(fs.bytesRead() - before, 4 * b.size());
    pcr::CloseArchive();

    // A ZOO chain that runs backward through 3,000 entries side by side: the
    // steps share blocks as a forward chain's do.
    std::vector<ZooEntry> entries(3000);
    for (size_t k = 0; k < entries.size(); ++k) entries[k].name = "E" + std::to_string(k);
    Bytes zoo = zooArchive(entries);
    const uint32_t end = kZooFirst + uint32_t(entries.size()) * kZooEntrySize;
    zoo.put32(zooNextField(0), kZooFirst + uint32_t(entries.size() - 1) * kZooEntrySize);
    for (size_t k = entries.size() - 1; k >= 2; --k)
        zoo.put32(zooNextField(k), kZooFirst + uint32_t(k - 1) * kZooEntrySize);
    zoo.put32(zooNextField(1), end);
    fs.addFile("BACK.ZOO", zoo.s);
    const uint64_t reads = fs.reads();
    const Fresh backward = freshWalk("BACK.ZOO");
    EXPECT_EQ(backward.stops.size(), entries.size());
    EXPECT_EQ(backward.stops[1].name, "E2999");
    EXPECT_LT(fs.reads() - reads, 40u);
}

TEST_F(RecordTest, CentralDirectoryHintsTheLocalHeadersAheadOfTheWalk) {
    // 400 entries 300,000 bytes apart (their data left sparse), with nothing
    // in memory: once the first steps show the headers lie far apart, every
    // later local header is hinted, each once and before the walk reads it.
    SparseFileSystem& sparse = static_cast<SparseFileSystem&>(m.dos().mount(std::make_unique<SparseFileSystem>()));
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

}  // namespace
