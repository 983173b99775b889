#include "modern/entries.h"

#include <algorithm>
#include <stdexcept>

#include "archive_facts.h"
#include "archives/archives.h"
#include "archives/entry.h"
#include "fileio/fileio.h"
#include "modern/errors.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace pcr::modern {
namespace {

// Names up to this long are read with one call. EntryName reports the name's
// true length, so a longer one is read again into a buffer of that length.
constexpr std::size_t kShortName = 12;
constexpr std::size_t kPatternSize = 12;
constexpr std::size_t kHeaderCopy = 128;

constexpr int16_t kAccessRead = 0;
constexpr int16_t kShareDenyNone = 4;
constexpr int16_t kAccessDenied = 5;
constexpr int16_t kShortRead = -1;
constexpr uint16_t kZipUtf8Flag = 0x0800;
// ZIP records: the end record and the longest comment; the central header.
constexpr std::size_t kZipTail = 22 + 0xFFFF;
constexpr std::size_t kCentralSize = 46;
// An LZH header is read from the file up to this far when its extended
// headers run past the copy (a level-2 header's length is 16 bits).
constexpr std::size_t kLongestLzhHeader = 0x10000 + 0x100;
// A central directory out of the local headers' order is searched over at
// most this many times its size in all; past that the names are taken from
// the local headers alone.
constexpr uint64_t kCentralRereads = 16;

// Whether an Entries is open on a machine: the walk's state is the machine's.
struct WalkInUse {
    bool open = false;
};

void currentName(std::string& name) {
    name.assign(kShortName, '\0');
    int16_t length = 0;
    EntryName(name, length);
    // The length is 16 bits: past 32,767 it reads negative.
    const std::size_t whole = uint16_t(length);
    name.resize(whole, '\0');
    if (whole > kShortName) EntryName(name, length);
}

bool lastComponentHasDot(const std::string& name) {
    const std::size_t separator = name.find_last_of("\\/:");
    return name.find('.', separator == std::string::npos ? 0 : separator + 1) != std::string::npos;
}

// The pattern as the walk uses it: its first 12 bytes, trailing blanks and NULs left out.
std::string walkPattern(const std::string& pattern) {
    std::string p = pattern.substr(0, kPatternSize);
    const std::size_t keep = p.find_last_not_of(std::string(" \0", 2));
    p.resize(keep == std::string::npos ? 0 : keep + 1);
    return p;
}

}  // namespace

// What a walk keeps beside the routines' record: a handle of its own on the
// archive, where the next header is expected (ARC, LZH, ARJ), and the ZIP
// central directory as far as it has been searched.
struct Entries::State {
    uint16_t handle = 0;
    std::string name;
    int64_t expected = 0;  // 0: not known
    uint32_t zooNext = 0;  // the last ZOO entry's next pointer
    // The record's header copy, as LoadArchiveState gives it.
    std::string header = std::string(kHeaderCopy, ' ');

    bool zipLocated = false;
    std::string zipTail;
    int64_t zipTailStart = 0;
    int64_t centralStart = 0, centralEnd = 0, centralCursor = 0;
    uint64_t centralScanned = 0;

    ~State() {
        if (handle != 0) FileClose(handle);
    }

    // A window on the file for reading records one after the other (the
    // central directory): bytes at `position`, as many of `count` as the file
    // holds, valid until the next call.
    std::string window;
    int64_t windowStart = 0;
    std::string_view view(int64_t position, std::size_t count) {
        constexpr std::size_t kWindow = 64 * 1024;
        if (position < windowStart || position - windowStart + int64_t(count) > int64_t(window.size())) {
            window = read(position, std::max(count, kWindow));
            windowStart = position;
        }
        const std::size_t at = std::size_t(position - windowStart);
        return std::string_view(window).substr(std::min(at, window.size()), count);
    }

    std::string read(int64_t position, std::size_t count) {
        std::string out;
        if (handle == 0 || position < 1) return out;
        FileSeek64(handle, position);
        while (out.size() < count) {
            std::string block(std::min<std::size_t>(count - out.size(), pc::Dos::kMaxTransfer), '\0');
            int16_t got = 0, error = 0;
            FileRead(handle, block, got, error);
            block.resize(std::min<std::size_t>(uint16_t(got), block.size()));
            out += block;
            if (error != 0) break;
        }
        return out;
    }
    facts::ReadAt reader() {
        return [this](int64_t position, std::size_t count) { return read(position, count); };
    }

    // The file's length, through DOS's extended seek from the end.
    int64_t size() {
        uint64_t position = 0;
        const pc::DosOutcome r = pc::machine().dos().extendedSeek(handle, 2, position);
        return r.failed() ? -1 : int64_t(position);
    }

    void locateZipDirectory() {
        if (zipLocated) return;
        zipLocated = true;
        const int64_t length = size();
        if (length <= 0) return;
        zipTailStart = std::max<int64_t>(1, length - int64_t(kZipTail) + 1);
        zipTail = read(zipTailStart, std::size_t(length - zipTailStart + 1));
        const auto start = facts::zipDirectoryStart(zipTail, zipTailStart, reader());
        if (!start) return;
        centralStart = centralCursor = *start;
        centralEnd = length;
    }

    // The extra fields of the central record that names `stored`, searched
    // from where the last search stopped (records come in the order of the
    // local headers, as archivers write them), round to there.
    std::optional<std::string> centralExtra(const std::string& stored) {
        locateZipDirectory();
        if (centralStart == 0) return std::nullopt;
        const uint64_t span = uint64_t(centralEnd - centralStart);
        const int64_t from = centralCursor;
        bool wrapped = false;
        for (int64_t at = from;;) {
            if (centralScanned > kCentralRereads * std::max<uint64_t>(span, 1)) return std::nullopt;
            if (wrapped && at >= from) return std::nullopt;
            const std::string_view fixed = view(at, kCentralSize);
            if (fixed.size() < kCentralSize || fixed.substr(0, 4) != std::string_view("PK\x01\x02", 4)) {
                if (wrapped) return std::nullopt;
                wrapped = true;
                at = centralStart;
                continue;
            }
            const std::size_t nameLength = facts::u16(fixed, 28), extraLength = facts::u16(fixed, 30),
                              commentLength = facts::u16(fixed, 32);
            const int64_t next = at + int64_t(kCentralSize + nameLength + extraLength + commentLength);
            centralScanned += next - at;
            if (nameLength == stored.size()) {
                const std::string_view record = view(at, kCentralSize + nameLength + extraLength);
                if (record.substr(kCentralSize, nameLength) == stored) {
                    centralCursor = next;
                    return std::string(record.substr(kCentralSize + nameLength));
                }
            }
            at = next;
        }
    }
};

bool Entry::hasCrc32() const { return kind == kZipArchive || kind == kArjArchive; }

Entries::Entries(const std::string& archive, const std::string& pattern, Fields fields)
    : machine_(&pc::machine()), pattern_(walkPattern(pattern)), everyName_(pattern_ == "*.*"), fields_(fields) {
    start(archive);
}

Entries::Entries(const std::string& archive, const Glob& glob, Fields fields)
    : machine_(&pc::machine()), glob_(glob), fields_(fields) {
    start(archive);
}

// open(), leaving the machine free for another walk when it throws (a machine
// with no file system mounted).
void Entries::start(const std::string& archive) {
    if (machine_->local<WalkInUse>().open)
        throw std::logic_error(
            "pcr::modern::Entries: another archive walk is still open; the archive routines keep one "
            "open archive at a time");
    machine_->local<WalkInUse>().open = true;
    try {
        open(archive);
    } catch (...) {
        CloseArchive();
        state_.reset();
        machine_->local<WalkInUse>().open = false;
        throw;
    }
}

Entries::~Entries() {
    CloseArchive();
    state_.reset();
    machine_->local<WalkInUse>().open = false;
}

void Entries::open(const std::string& archive) {
    state_ = std::make_unique<State>();
    State& s = *state_;
    ended_ = true;

    s.name = archive;
    if (FileExists(archive) == 0 && !lastComponentHasDot(archive)) {
        for (const char* ext : {".zip", ".lzh", ".arc", ".pak", ".zoo", ".arj"}) {
            if (FileExists(archive + ext) != 0) {
                s.name = archive + ext;
                break;
            }
        }
    }

    int16_t error = 0;
    FileOpen(s.name, kAccessRead, kShareDenyNone, s.handle, error);
    if (error == kAccessDenied) {
        // DOS answers "access denied" for a folder and for a file it may not
        // read alike. A folder's name followed by "/." is the folder itself,
        // while a file's is no name at all (path not found).
        uint16_t probe = 0;
        int16_t probeError = 0;
        FileOpen(s.name + "/.", kAccessRead, kShareDenyNone, probe, probeError);
        if (probe != 0) FileClose(probe);
        error_ = probeError == kAccessDenied ? std::error_code(ArchiveError::folder) : routineError(error);
        return;
    }
    if (error != 0) {
        error_ = routineError(error);
        return;
    }

    int16_t kind = facts::kindFromExtension(s.name);
    if (kind == 0) kind = facts::kindFromContent(s.read(1, 64));
    if (kind == 0) {
        error_ = ArchiveError::unknownKind;
        return;
    }
    kind_ = kind;

    OpenArchiveAs(s.name, kind, "*.*", error);
    if (kind == kArchiveInProgram) {
        // The kind is that of the archive found in the program.
        if (error == kArchiveEnd) {
            error_ = ArchiveError::unknownKind;
            return;
        }
        uint16_t handle = 0;
        std::string none;
        LoadArchiveState(handle, kind, none, none);
        kind_ = kind;
    }
    if (error == kArchiveEnd) {
        // No first entry: an archive with none, or no archive of this kind.
        const std::string head = s.read(1, kHeaderCopy);
        const facts::ReadAt read = s.reader();
        switch (kind) {
            case kZipArchive:
                if (head.compare(0, 4, "PK\x05\x06", 4) != 0) error_ = ArchiveError::notThatKind;
                break;
            case kArcArchive:
                if (facts::u8(head, 0) != 0x1A || facts::u8(head, 1) != 0) error_ = ArchiveError::notThatKind;
                break;
            case kLzhArchive:
                if (head.empty() || facts::u8(head, 0) != 0) error_ = ArchiveError::notThatKind;
                break;
            case kArjArchive:
                if (facts::u16(head, 0) != 0xEA60) {
                    error_ = ArchiveError::notThatKind;
                } else if (!facts::endsCleanly(kind, facts::arjFirstEntry(read), read)) {
                    error_ = ArchiveError::damaged;
                }
                break;
            case kZooArchive:
                if (facts::u32(head, 20) != 0xFDC4A7DC) {
                    error_ = ArchiveError::notThatKind;
                } else if (!facts::endsCleanly(kind, int64_t(facts::u32(head, 24)) + 1, read)) {
                    error_ = ArchiveError::damaged;
                }
                break;
            default: break;
        }
        return;
    }
    if (error != 0) {
        error_ = routineError(error);
        return;
    }
    ended_ = false;
    read_ = 1;
    readCurrent();
    if (!accepted()) advance();
}

bool Entries::accepted() const {
    if (glob_) return glob_->matches(current_.unicodeName);
    if (everyName_) return true;
    int16_t result = 0;
    NameMatches(pattern_, current_.name.substr(0, kShortName), result);
    return result != 0;
}

void Entries::readCurrent() {
    State& s = *state_;
    // The entry is filled in place, so that its strings keep their storage
    // from one entry to the next.
    Entry& e = current_;
    currentName(e.name);
    if (fields_ == Fields::all) {
        EntrySizes(e.original, e.compressed);
        int16_t month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0;
        EntryDate(month, day, year);
        EntryTime(hour, minute, second);
        e.year = year;
        e.month = month;
        e.day = day;
        e.hour = hour;
        e.minute = minute;
        e.second = second;
        int32_t crc = 0;
        EntryCrcLong(crc);
        e.crc = uint32_t(crc);
    } else {
        e.original = e.compressed = 0;
        e.year = e.month = e.day = e.hour = e.minute = e.second = 0;
        e.crc = 0;
    }
    uint16_t handle = 0;
    std::string& header = s.header;
    std::string noPattern;  // the record's pattern is not needed: none of it is copied
    LoadArchiveState(handle, e.kind, noPattern, header);

    const facts::Method method = facts::methodOf(e.kind, header);
    e.method.assign(method.name);
    e.methodNumber = method.number;
    e.folder = facts::isFolder(e.kind, header, e.name);
    e.encrypted = facts::isEncrypted(e.kind, header);

    // Where this header lies (the file position stands at it), and where the
    // next is expected.
    int64_t here = 0;
    if (e.kind == kArcArchive || e.kind == kLzhArchive || e.kind == kArjArchive) FileLoc64(handle, here);
    s.expected = here > 0 ? facts::nextHeader(e.kind, here, header, s.reader()) : 0;
    if (e.kind == kZooArchive) s.zooNext = facts::u32(header, 6);

    std::optional<std::string> unicode;
    if (e.kind == kZipArchive) {
        if (facts::u16(header, 6) & kZipUtf8Flag) {
            unicode = facts::utf8OrCp437(e.name);
        } else {
            const std::size_t nameLength = facts::u16(header, 26), extraLength = facts::u16(header, 28);
            if (extraLength > 0 && 30 + nameLength + extraLength <= kHeaderCopy) {
                unicode = facts::zipUnicodePath(std::string_view(header).substr(30 + nameLength, extraLength), e.name);
            } else if (extraLength > 0) {
                if (const auto extra = s.centralExtra(e.name)) unicode = facts::zipUnicodePath(*extra, e.name);
            }
        }
    } else if (e.kind == kLzhArchive && facts::u8(header, 20) >= 1 && facts::u8(header, 20) <= 3) {
        std::string whole = header;
        if (!facts::lzhExtendedHeadersWithin(header) && here > 0) {
            // The extended headers run past the copy: the header from the file,
            // where it is the one the copy shows.
            for (std::size_t want = 4096;; want = std::min(want * 2, kLongestLzhHeader)) {
                std::string bytes = s.read(here, want);
                if (bytes.compare(0, kHeaderCopy, header, 0, std::min(bytes.size(), kHeaderCopy)) != 0) break;
                whole.swap(bytes);
                if (facts::lzhExtendedHeadersWithin(whole) || whole.size() < want || want == kLongestLzhHeader) break;
            }
        }
        // Level 1 counts the extended headers in its compressed size: the data's size without them.
        if (const auto extended = facts::lzhLevel1ExtendedLength(whole);
            fields_ == Fields::all && extended && e.compressed >= 0 && uint32_t(e.compressed) >= *extended)
            e.compressed = int32_t(uint32_t(e.compressed) - *extended);
        unicode = facts::lzhUnicodeName(whole);
        if (!unicode && facts::lzhNamesAreUtf8(whole)) unicode = facts::utf8OrCp437(e.name);
    }
    if (unicode) {
        e.unicodeName.swap(*unicode);
    } else {
        facts::assignUtf8OrCp437(e.unicodeName, e.name);
    }
}

void Entries::advance() {
    while (!ended_) {
        step();
        if (!ended_ && accepted()) return;
    }
}

void Entries::step() {
    int16_t error = 0;
    NextEntry(error);
    if (error == 0) {
        ++read_;
        readCurrent();
        return;
    }
    finish(error);
}

// The walk has ended: at the archive's end, or short of it.
void Entries::finish(int16_t routineValue) {
    ended_ = true;
    if (routineValue == kShortRead) {
        error_ = ArchiveError::damaged;  // a ZOO chain that leads past the file's end
        return;
    }
    if (routineValue != kArchiveEnd) {
        error_ = routineError(routineValue);
        return;
    }
    State& s = *state_;
    const facts::ReadAt read = s.reader();
    bool clean = true;
    switch (kind_) {
        case kZipArchive: {
            s.locateZipDirectory();
            const auto count = facts::zipDirectoryCount(s.zipTail, s.zipTailStart, read);
            clean = count && read_ >= *count;
            break;
        }
        case kZooArchive: clean = facts::endsCleanly(kind_, int64_t(s.zooNext) + 1, read); break;
        default:
            if (s.expected > 0) clean = facts::endsCleanly(kind_, s.expected, read);
            break;
    }
    if (!clean) error_ = ArchiveError::damaged;
}

}  // namespace pcr::modern
