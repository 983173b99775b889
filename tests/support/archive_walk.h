// Walks of archives through the routines, as the archive tests take them: a
// fixture with a machine and a file system in memory, the names a 12-byte
// buffer shows along a walk, and the stops of a walk (what the record held,
// where the file stood) for storing back and stepping on from.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "archives/archives.h"
#include "archives/entry.h"
#include "fileio/fileio.h"
#include "pc/memfs.h"
#include "support/machine.h"

namespace support {

using Names = std::vector<std::string>;

// A machine of the test's own with an empty file system in memory; whatever
// archive a test leaves open is closed after it.
struct ArchiveTest : MachineTest {
    pc::MemoryFileSystem& fs = mountMemoryFiles(m);
    void TearDown() override { pcr::CloseArchive(); }
};

// ---- a walk as a 12-byte buffer shows it -----------------------------------

struct Walk {
    Names names;
    std::vector<int> lengths;
    std::vector<std::pair<int32_t, int32_t>> sizes;  // original, compressed
    std::vector<int32_t> crcs;
    int16_t openError = 0;
    int16_t endError = 0;
};

// Opens, lists at most `limit` entries (each name as a 12-byte buffer shows
// it) and closes.
inline Walk walk(const std::string& name, const std::string& pattern = "*.*", size_t limit = 100000) {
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

// The saved record as LoadArchiveState gives it.
struct Record {
    uint16_t handle;
    int16_t kind;
    std::string pattern = std::string(12, ' ');
    std::string header = std::string(128, ' ');
};
inline Record record() {
    Record r;
    pcr::LoadArchiveState(r.handle, r.kind, r.pattern, r.header);
    return r;
}

// The file position of `handle`, counted from 1.
inline int32_t position(uint16_t handle) {
    int32_t p = 0;
    pcr::FileLoc(handle, p);
    return p;
}

// ---- the stops of a walk -----------------------------------------------------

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
inline std::string wholeName() {
    std::string buffer(12, '\0');
    int16_t length = 0;
    pcr::EntryName(buffer, length);
    buffer.resize(uint16_t(length));
    if (buffer.size() > 12) pcr::EntryName(buffer, length);
    return buffer;
}

inline Stop here() {
    Stop s;
    pcr::LoadArchiveState(s.handle, s.kind, s.pattern, s.header);
    pcr::FileLoc64(s.handle, s.position);
    s.name = wholeName();
    pcr::EntrySizes(s.original, s.compressed);
    pcr::EntryCrcLong(s.crc);
    return s;
}

// Stores a stop back: the record, and the file position that went with it.
inline void restore(const Stop& s, uint16_t handle) {
    pcr::FileSeek64(handle, s.position);
    pcr::SaveArchiveState(handle, s.kind, s.pattern, s.header);
}

inline bool sameEntry(const Stop& a, const Stop& b) {
    return a.name == b.name && a.header == b.header && a.original == b.original && a.compressed == b.compressed &&
           a.crc == b.crc;
}

// What stepping on from the current record gives: every stop up to the end,
// and the error that ended it.
struct Rest {
    std::vector<Stop> stops;
    int16_t error = 0;
};
inline Rest stepToEnd(size_t limit = 1000000) {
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
inline Fresh freshWalk(const std::string& name) {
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

inline Names namesOf(const std::vector<Stop>& stops, size_t from = 0) {
    Names n;
    for (size_t k = from; k < stops.size(); ++k) n.push_back(stops[k].name);
    return n;
}

// Stepping from stop k gives the stops after it, and the same end.
inline void expectReplays(const Fresh& f, size_t k) {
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

}  // namespace support
