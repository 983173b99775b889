// Walks one input as an archive of every kind and as a program (which may hold
// a ZIP, LZH or ARJ archive behind its code), calling every entry accessor
// at every entry, and checks that the walk ends, that nothing stays open and
// that the accessors keep to their documented ranges without changing the
// saved record. Then stores earlier records of the walk back (with the file
// position that went with them) and checks that stepping on from them gives
// what the walk gave, and that a walk held by its caller (ArchiveWalker) gives
// it too.
#include <memory>
#include <string>
#include <vector>

#include "archives/archives.h"
#include "archives/entry.h"
#include "archives/walker.h"
#include "fileio/fileio.h"
#include "fuzz_support.h"
#include "fuzz_targets.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/memfs.h"

namespace pcrfuzz {
namespace {

struct Rig {
    pc::Machine machine;
    pc::MemoryFileSystem* fs;
    uint64_t inputs = 0;
    Rig() { remount(); }
    // The file system notes every name opened, so a long run mounts a fresh
    // one now and then (between inputs, when no file is open).
    void remount() {
        fs = &static_cast<pc::MemoryFileSystem&>(machine.dos().mount(std::make_unique<pc::MemoryFileSystem>()));
    }
};

Rig& rig() {
    static Rig r;
    return r;
}

struct Record {
    uint16_t handle = 0;
    int16_t kind = 0;
    std::string pattern = std::string(12, ' ');
    std::string header = std::string(128, ' ');
    bool operator==(const Record&) const = default;
};

Record loadRecord() {
    Record r;
    pcr::LoadArchiveState(r.handle, r.kind, r.pattern, r.header);
    return r;
}

struct Details {
    int32_t uncompressed = 0x5A5A5A5A, compressed = 0x5A5A5A5A;
    int16_t month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0;
    std::string method;
    int16_t crc = 0x5A5A;
    int32_t crcLong = 0x5A5A5A5A;
    bool operator==(const Details&) const = default;
};

Details readDetails() {
    Details d;
    pcr::EntrySizes(d.uncompressed, d.compressed);
    pcr::EntryDate(d.month, d.day, d.year);
    pcr::EntryTime(d.hour, d.minute, d.second);
    pcr::EntryMethod(d.method);
    pcr::EntryCrc(d.crc);
    pcr::EntryCrcLong(d.crcLong);
    return d;
}

// Everything that can be asked about the current entry; `twice` asks for the
// details a second time and compares.
void visitEntry(bool twice) {
    const Record before = loadRecord();

    for (size_t width : {size_t(12), size_t(255)}) {
        std::string name(width, '#');
        int16_t length = -7;
        pcr::EntryName(name, length);
        PCRFUZZ_CHECK(name.size() == width, "EntryName changed the length of its argument");
        if (before.kind != pcr::kNoArchive) PCRFUZZ_CHECK(length >= 0, "negative name length");
    }

    const Details d = readDetails();
    // The widest ranges a DOS stamp's bit fields or a 32-bit Unix time give.
    PCRFUZZ_CHECK(d.month >= 0 && d.month <= 15 && d.day >= 0 && d.day <= 31, "date field out of range");
    PCRFUZZ_CHECK(d.year >= 1901 && d.year <= 2107, "year out of range");
    PCRFUZZ_CHECK(d.hour >= 0 && d.hour <= 31 && d.minute >= 0 && d.minute <= 63, "time field out of range");
    PCRFUZZ_CHECK(d.second >= 0 && d.second <= 62, "seconds out of range");
    PCRFUZZ_CHECK(d.method.size() == 8 || d.method.size() == 12, "method text of an unexpected length");
    switch (before.kind) {
        case pcr::kZipArchive:
        case pcr::kArjArchive: PCRFUZZ_CHECK(d.crc == 0, "a 32-bit CRC kind gave a 16-bit CRC"); break;
        case pcr::kArcArchive:
        case pcr::kLzhArchive:
        case pcr::kZooArchive:
            PCRFUZZ_CHECK(d.crcLong == int32_t(uint16_t(d.crc)), "the long CRC is not the 16-bit CRC widened");
            break;
        default: break;
    }

    if (twice) PCRFUZZ_CHECK(readDetails() == d, "asking again gave other details");
    PCRFUZZ_CHECK(loadRecord() == before, "an accessor changed the saved record");
}

// A stop of the walk: the record, the file position, and what the entry is.
struct Stop {
    Record record;
    int64_t position = 0;
    std::string name;
    Details details;
    bool operator==(const Stop& o) const {
        return record.header == o.record.header && name == o.name && details == o.details;
    }
};

Stop stop() {
    Stop s;
    s.record = loadRecord();
    pcr::FileLoc64(s.record.handle, s.position);
    std::string name(12, '\0');
    int16_t length = 0;
    pcr::EntryName(name, length);
    name.resize(uint16_t(length));
    if (name.size() > 12) pcr::EntryName(name, length);
    s.name = name;
    s.details = readDetails();
    return s;
}

// Stores stop `k` back and steps on a few entries: each must be the walk's.
void replay(const std::vector<Stop>& stops, int16_t endError, size_t k) {
    const Stop& s = stops[k];
    pcr::FileSeek64(s.record.handle, s.position);
    pcr::SaveArchiveState(s.record.handle, s.record.kind, s.record.pattern, s.record.header);
    PCRFUZZ_CHECK(stop() == s, "a stored-back record gave another entry");
    int16_t error = 0;
    for (size_t j = k + 1; j < std::min(stops.size(), k + 4); ++j) {
        pcr::NextEntry(error);
        PCRFUZZ_CHECK(error == 0, "stepping from a stored-back record ended early");
        PCRFUZZ_CHECK(stop() == stops[j], "stepping from a stored-back record gave another entry");
    }
    if (k + 4 >= stops.size()) {
        pcr::NextEntry(error);
        PCRFUZZ_CHECK(error == endError, "stepping from a stored-back record ended otherwise");
    }
}

void walk(const std::string& name, const std::string& pattern, size_t fileSize, uint32_t seed) {
    int16_t error = 0;
    pcr::OpenArchive(name, pattern, error);
    // Every step moves strictly forward through the file, so a walk has at
    // most one entry per byte.
    const size_t bound = 2 * fileSize + 16;
    size_t steps = 0;
    std::vector<Stop> stops;
    while (error == 0) {
        visitEntry(steps == 0);
        if (stops.size() < 64) stops.push_back(stop());
        PCRFUZZ_CHECK(++steps <= bound, "the walk did not end");
        pcr::NextEntry(error);
    }
    visitEntry(false);
    if (!stops.empty() && steps == stops.size()) {
        const int16_t endError = error;
        for (int round = 0; round < 3; ++round) {
            seed = seed * 1103515245u + 12345u;
            replay(stops, endError, (seed >> 8) % stops.size());
        }
        error = endError;
    }
    // A step after the end leaves the error alone.
    const int16_t ended = error;
    pcr::NextEntry(error);
    PCRFUZZ_CHECK(error == ended, "NextEntry changed a nonzero error");
    pcr::CloseArchive();
    PCRFUZZ_CHECK(rig().fs->openCount() == 0, "a file stayed open after CloseArchive");
    visitEntry(false);
}

// A walk held by its caller (ArchiveWalker) must give what the routines'
// walk gives: the same entries, header copies, names and details, and the
// same end.
void compareWalker(const std::string& name, int16_t kind, size_t fileSize) {
    std::vector<Stop> routines;
    int16_t routinesError = 0, routinesEnd = 0;
    pcr::OpenArchiveAs(name, kind, "*.*", routinesError);
    while (routinesError == 0 && routines.size() <= 2 * fileSize + 16) {
        routines.push_back(stop());
        pcr::NextEntry(routinesError);
    }
    pcr::WalkEnd(routinesEnd);
    pcr::CloseArchive();

    pcr::ArchiveWalker walker;
    int16_t error = walker.open(name, kind);
    size_t n = 0;
    for (; error == 0; error = walker.next(), ++n) {
        PCRFUZZ_CHECK(n < routines.size(), "the held walk gave more entries");
        const Stop& r = routines[n];
        PCRFUZZ_CHECK(walker.header() == r.record.header, "the held walk gave another header copy");
        PCRFUZZ_CHECK(walker.name() == r.name, "the held walk gave another name");
        int32_t original = 0, compressed = 0;
        walker.sizes(original, compressed);
        PCRFUZZ_CHECK(original == r.details.uncompressed && compressed == r.details.compressed &&
                          walker.crcLong() == r.details.crcLong,
                      "the held walk gave other details");
    }
    PCRFUZZ_CHECK(n == routines.size(), "the held walk gave fewer entries");
    PCRFUZZ_CHECK(error == routinesError && walker.walkEnd() == routinesEnd, "the held walk ended otherwise");
}

}  // namespace

void ArchiveWalk(const uint8_t* data, size_t size) {
    Rig& r = rig();
    if (++r.inputs % 4096 == 0 && r.fs->openCount() == 0) r.remount();
    pc::MachineScope scope(r.machine);
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    // The pattern: the last byte gives a length of up to 12, the bytes before it the text.
    std::string pattern;
    if (size > 0) {
        size_t length = std::min<size_t>(data[size - 1] % 13, size - 1);
        pattern.assign(reinterpret_cast<const char*>(data + size - 1 - length), length);
    }

    // Every kind, and a program: the archive is looked for behind its code.
    static const struct {
        const char* name;
        int16_t kind;
    } kNamed[] = {{"F.ARC", pcr::kArcArchive},      {"F.PAK", pcr::kArcArchive}, {"F.LZH", pcr::kLzhArchive},
                  {"F.ZIP", pcr::kZipArchive},      {"F.ZOO", pcr::kZooArchive}, {"F.ARJ", pcr::kArjArchive},
                  {"F.EXE", pcr::kArchiveInProgram}};
    for (const auto& [name, kind] : kNamed) {
        r.fs->addFile(name, bytes);
        uint32_t seed = 0;
        for (size_t k = 0; k < std::min<size_t>(size, 16); ++k) seed = seed * 31 + data[k];
        walk(name, "*.*", size, seed);
        walk(name, pattern, size, seed);
        compareWalker(name, kind, size);
        r.fs->remove(name);
    }
}

}  // namespace pcrfuzz
