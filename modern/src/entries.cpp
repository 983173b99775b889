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
constexpr std::size_t kFirstRead = 256;
// What a walk's pattern is matched against: a name's first 12 bytes.
constexpr std::size_t kShortName = 12;
constexpr std::size_t kPatternSize = 12;
constexpr std::size_t kHeaderCopy = 128;

constexpr int16_t kAccessRead = 0;
constexpr int16_t kShareDenyNone = 4;
constexpr int16_t kAccessDenied = int16_t(pc::DosError::accessDenied);
constexpr int16_t kShortRead = -1;
constexpr uint16_t kZipUtf8Flag = 0x0800;
// ZIP's local header: its fixed part, then the name and the extra fields.
constexpr std::size_t kZipLocalSize = 30;
// An LZH header is read from the file up to this far when its extended
// headers run past the copy (a level-2 header's length is 16 bits).
constexpr std::size_t kLongestLzhHeader = 0x10000 + 0x100;

// Whether an Entries is open on a machine: the walk's state is the machine's.
struct WalkInUse {
    bool open = false;
};

void currentName(std::string& name) {
    name.resize(kFirstRead);
    int16_t length = 0;
    EntryName(name, length);
    // The length is 16 bits: past 32,767 it reads negative.
    const std::size_t whole = uint16_t(length);
    name.resize(whole, '\0');
    if (whole > kFirstRead) EntryName(name, length);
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

// An archive of nothing but its end mark, which the routines take for no
// archive at all: a ZIP of only its end record, an ARC of only 1A 00, an LZH
// file of one 0 byte. `head` is the file's first block.
bool onlyEndMark(int16_t kind, std::string_view head) {
    switch (kind) {
        case kZipArchive: return head.substr(0, 4) == std::string_view("PK\x05\x06", 4);
        case kArcArchive: return head.substr(0, 2) == std::string_view("\x1A\0", 2);
        case kLzhArchive: return !head.empty() && head[0] == '\0';
        default: return false;
    }
}

}  // namespace

// What a walk keeps beside the routines' record: the header copy as
// LoadArchiveState gives it, and room for header bytes read past it.
struct Entries::State {
    std::string name;
    std::string header = std::string(kHeaderCopy, ' ');
    std::string past;

    // `count` bytes of the current header from `offset` on, as far as the
    // file holds them, through the walk's own reads.
    std::string_view headerBytes(std::size_t offset, std::size_t count) {
        past.resize(count);
        int32_t got = 0;
        EntryHeaderBytes(int32_t(offset), past, got);
        past.resize(std::size_t(std::max(got, 0)));
        return past;
    }
};

namespace {

// The first bytes of a file, on a handle of its own; none where it cannot be
// opened (`error`: the DOS error) or read.
std::string fileHead(const std::string& name, std::size_t count, int16_t& error) {
    uint16_t handle = 0;
    error = 0;
    FileOpen(name, kAccessRead, kShareDenyNone, handle, error);
    if (error != 0) return {};
    std::string head(count, '\0');
    int16_t got = 0, readError = 0;
    FileRead(handle, head, got, readError);
    head.resize(readError == 0 ? std::min<std::size_t>(uint16_t(got), count) : 0);
    FileClose(handle);
    return head;
}

}  // namespace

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

    int16_t kind = facts::kindFromExtension(s.name);
    if (kind == 0) {
        int16_t error = 0;
        const std::string head = fileHead(s.name, 64, error);
        if (error != 0) {
            failedOpen(error);
            return;
        }
        kind = facts::kindFromContent(head);
        if (kind == 0) {
            error_ = ArchiveError::unknownKind;
            return;
        }
    }

    int16_t error = 0;
    OpenArchiveAs(s.name, kind, "*.*", error);
    int16_t how = 0;
    WalkEnd(how);
    if (error != 0 && error != kArchiveEnd && how == kWalkNoArchive) {
        failedOpen(error);  // the file could not be opened
        return;
    }
    kind_ = kind;
    {
        // The record holds the kind found (in a program, that of the archive
        // in it) and, where no archive was found, the file's first block.
        uint16_t handle = 0;
        std::string none;
        LoadArchiveState(handle, kind, none, s.header);
        if (kind != kNoArchive) kind_ = kind;
    }
    if (error == kArchiveEnd) {
        // No first entry: an archive with none, or no archive of the kind.
        switch (how) {
            case kWalkAtEnd: break;
            case kWalkAtDamage: error_ = ArchiveError::damaged; break;
            default:
                if (kind_ == kArchiveInProgram) {
                    error_ = ArchiveError::unknownKind;
                } else if (!onlyEndMark(kind_, s.header)) {
                    error_ = ArchiveError::notThatKind;
                }
                break;
        }
        return;
    }
    if (error != 0) {
        finish(error);
        return;
    }
    ended_ = false;
    read_ = 1;
    readCurrent();
    if (!accepted()) advance();
}

// A file that cannot be opened: the DOS error, where "access denied" may
// also mean a folder.
void Entries::failedOpen(int16_t error) {
    if (error == kAccessDenied) {
        // DOS answers "access denied" for a folder and for a file it may not
        // read alike. A folder's name followed by "/." is the folder itself,
        // while a file's is no name at all (path not found).
        uint16_t probe = 0;
        int16_t probeError = 0;
        FileOpen(state_->name + "/.", kAccessRead, kShareDenyNone, probe, probeError);
        if (probe != 0) FileClose(probe);
        error_ = probeError == kAccessDenied ? std::error_code(ArchiveError::folder) : routineError(error);
        return;
    }
    error_ = routineError(error);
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

    std::optional<std::string> unicode;
    if (e.kind == kZipArchive) {
        if (facts::u16(header, 6) & kZipUtf8Flag) {
            unicode = facts::utf8OrCp437(e.name);
        } else if (const std::size_t nameLength = facts::u16(header, 26), extraLength = facts::u16(header, 28);
                   extraLength > 0) {
            // The local header's extra fields, from the copy, and past it
            // where a field beyond the copy may be the one looked for.
            const std::size_t extraAt = kZipLocalSize + nameLength;
            const std::string_view visible =
                std::string_view(header).substr(std::min(extraAt, kHeaderCopy)).substr(0, extraLength);
            switch (facts::zipExtraScan(visible, extraLength)) {
                case facts::ZipExtraScan::none: break;
                case facts::ZipExtraScan::visible: unicode = facts::zipUnicodePath(visible, e.name); break;
                case facts::ZipExtraScan::pastVisible:
                    unicode = facts::zipUnicodePath(s.headerBytes(extraAt, extraLength), e.name);
                    break;
            }
        }
    } else if (e.kind == kLzhArchive && facts::u8(header, 20) >= 1 && facts::u8(header, 20) <= 3) {
        facts::LzhExtended extended = facts::lzhExtended(header);
        if (!extended.whole) {
            // The extended headers run past the copy: the header from the file.
            for (std::size_t want = 4096;; want = std::min(want * 2, kLongestLzhHeader)) {
                const std::string_view whole = s.headerBytes(0, want);
                if (whole.empty()) break;
                extended = facts::lzhExtended(whole);
                if (extended.whole || whole.size() < want || want == kLongestLzhHeader) break;
            }
        }
        // Level 1 counts the extended headers in its compressed size: the data's size without them.
        if (fields_ == Fields::all && extended.whole && e.compressed >= 0 &&
            uint32_t(e.compressed) >= extended.level1Length)
            e.compressed = int32_t(uint32_t(e.compressed) - extended.level1Length);
        if (extended.unicodeName) {
            unicode = std::move(extended.unicodeName);
        } else if (extended.namesAreUtf8) {
            unicode = facts::utf8OrCp437(e.name);
        }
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
    int16_t how = 0;
    WalkEnd(how);
    if (how != kWalkAtEnd) error_ = ArchiveError::damaged;
}

}  // namespace pcr::modern
