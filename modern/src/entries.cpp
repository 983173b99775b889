#include "modern/entries.h"

#include <algorithm>

#include "archive_facts.h"
#include "archives/archives.h"
#include "archives/walker.h"
#include "fileio/fileio.h"
#include "modern/errors.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace pcr::modern {
namespace {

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

// The name is a Unix path: "/" alone separates its components.
bool lastComponentHasDot(const std::string& name) {
    const std::size_t separator = name.rfind('/');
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

// The walk: held by this object alone, on a handle of its own.
struct Entries::State {
    std::string name;  // the file's name as opened
    ArchiveWalker walk;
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
    : pattern_(walkPattern(pattern)), everyName_(pattern_ == "*.*"), fields_(fields) {
    open(archive);
}

Entries::Entries(const std::string& archive, const Glob& glob, Fields fields) : glob_(glob), fields_(fields) {
    open(archive);
}

Entries::~Entries() = default;

void Entries::open(const std::string& archive) {
    state_ = std::make_unique<State>();
    State& s = *state_;
    ended_ = true;
    // Every name looked up here is taken as the path it is: no "\" read as "/",
    // no other letter case (what the DOS routines' lookup would allow).
    const pc::ExactNames exact(pc::machine().dos());

    s.name = archive;
    if (!lastComponentHasDot(archive) && FileExists(archive) == 0) {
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

    const int16_t error = s.walk.open(s.name, kind);
    const int16_t how = s.walk.walkEnd();
    if (error != 0 && error != kArchiveEnd && how == kWalkNoArchive) {
        failedOpen(error);  // the file could not be opened
        return;
    }
    // The kind found (in a program, that of the archive in it).
    kind_ = s.walk.kind() != kNoArchive ? s.walk.kind() : kind;
    if (error == kArchiveEnd) {
        // No first entry: an archive with none, or no archive of the kind.
        switch (how) {
            case kWalkAtEnd: break;
            case kWalkAtDamage: error_ = ArchiveError::damaged; break;
            default:
                if (kind_ == kArchiveInProgram) {
                    error_ = ArchiveError::unknownKind;
                } else if (!onlyEndMark(kind_, s.walk.header())) {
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

[[gnu::hot]] bool Entries::accepted() const {
    if (glob_) return glob_->matches(current_.unicodeName);
    if (everyName_) return true;
    int16_t result = 0;
    NameMatches(pattern_, current_.name.substr(0, kShortName), result);
    return result != 0;
}

namespace {

// Whether two short texts are equal: compared in place rather than by a call
// to the library, which lies on a page of code of its own.
bool sameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// The entry's sizes, date, time and CRC, for a walk that wants them.
[[gnu::noinline]] void readDetails(const ArchiveWalker& walk, Entry& e) {
    walk.sizes(e.original, e.compressed);
    int16_t month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0;
    walk.date(month, day, year);
    walk.time(hour, minute, second);
    e.year = year;
    e.month = month;
    e.day = day;
    e.hour = hour;
    e.minute = minute;
    e.second = second;
    e.crc = uint32_t(walk.crcLong());
}

// A ZIP entry's name in UTF-8, where the header says what it is: flagged
// UTF-8, or given in a Unicode Path extra field.
[[gnu::hot, gnu::noinline]] std::optional<std::string> zipUnicodeName(ArchiveWalker& walk, std::string_view header,
                                                                      const std::string& name) {
    if (facts::u16(header, 6) & kZipUtf8Flag) return facts::utf8OrCp437(name);
    const std::size_t nameLength = facts::u16(header, 26), extraLength = facts::u16(header, 28);
    if (extraLength == 0) return std::nullopt;
    // The local header's extra fields, from the copy, and past it where a
    // field beyond the copy may be the one looked for.
    const std::size_t extraAt = kZipLocalSize + nameLength;
    const std::string_view visible = header.substr(std::min(extraAt, kHeaderCopy)).substr(0, extraLength);
    switch (facts::zipExtraScan(visible, extraLength)) {
        case facts::ZipExtraScan::none: break;
        case facts::ZipExtraScan::visible: return facts::zipUnicodePath(visible, name);
        case facts::ZipExtraScan::pastVisible:
            return facts::zipUnicodePath(walk.headerBytes(extraAt, extraLength), name);
    }
    return std::nullopt;
}

// An LZH entry's name in UTF-8 where its extended headers give it (a header
// of level 1 to 3); a level-1 header's compressed size, when `e` has it, is
// taken down to its data's.
[[gnu::hot, gnu::noinline]] std::optional<std::string> lzhUnicodeName(ArchiveWalker& walk, std::string_view header,
                                                                      Entry& e, bool details) {
    // From the copy where the header fits in it; else from the file, through
    // the walk's buffer: a level-2 header as long as it says it is (2 bytes
    // more, for OS-9/68k's), others in growing views.
    const std::size_t stated = facts::u8(header, 20) == 2 ? facts::u16(header, 0) + std::size_t(2) : 0;
    facts::LzhExtended extended;
    if (stated <= kHeaderCopy) {
        extended = facts::lzhExtended(header);
    } else if (const std::string_view whole = walk.headerBytes(0, stated); !whole.empty()) {
        extended = facts::lzhExtended(whole);
    }
    if (!extended.whole) {
        // The extended headers run past what was read: more of the file.
        for (std::size_t want = 4096;; want = std::min(want * 2, kLongestLzhHeader)) {
            const std::string_view whole = walk.headerBytes(0, want);
            if (whole.empty()) break;
            extended = facts::lzhExtended(whole);
            if (extended.whole || whole.size() < want || want == kLongestLzhHeader) break;
        }
    }
    // Level 1 counts the extended headers in its compressed size: the data's size without them.
    if (details && extended.whole && e.compressed >= 0 && uint32_t(e.compressed) >= extended.level1Length)
        e.compressed = int32_t(uint32_t(e.compressed) - extended.level1Length);
    if (extended.unicodeName) return std::move(extended.unicodeName);
    if (extended.namesAreUtf8) return facts::utf8OrCp437(e.name);
    return std::nullopt;
}

}  // namespace

[[gnu::hot]] void Entries::readCurrent() {
    ArchiveWalker& walk = state_->walk;
    // The entry is filled in place, so that its strings keep their storage
    // from one entry to the next.
    Entry& e = current_;
    walk.swapName(e.name);
    const bool details = fields_ == Fields::all;
    if (details) {
        readDetails(walk, e);
    } else {
        e.original = e.compressed = 0;
        e.year = e.month = e.day = e.hour = e.minute = e.second = 0;
        e.crc = 0;
    }
    e.kind = walk.kind();
    const std::string_view header = walk.header();

    const facts::Method method = facts::methodOf(e.kind, header);
    if (!sameText(e.method, method.name)) e.method.assign(method.name);  // mostly the last entry's
    e.methodNumber = method.number;
    e.folder = facts::isFolder(e.kind, header, e.name);
    e.encrypted = facts::isEncrypted(e.kind, header);

    std::optional<std::string> unicode;
    if (e.kind == kZipArchive) {
        unicode = zipUnicodeName(walk, header, e.name);
    } else if (e.kind == kLzhArchive && facts::u8(header, 20) >= 1 && facts::u8(header, 20) <= 3) {
        unicode = lzhUnicodeName(walk, header, e, details);
    }
    if (unicode) {
        e.unicodeName.swap(*unicode);
    } else {
        facts::assignUtf8OrCp437(e.unicodeName, e.name);
    }
}

[[gnu::hot]] void Entries::advance() {
    while (!ended_) {
        step();
        if (!ended_ && accepted()) return;
    }
}

[[gnu::hot]] void Entries::step() {
    const int16_t error = state_->walk.next();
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
    if (state_->walk.walkEnd() != kWalkAtEnd) error_ = ArchiveError::damaged;
}

}  // namespace pcr::modern
