// The archive reader: OpenArchive, NextEntry, CloseArchive, EntryName and the
// saved record. What differs between the formats is in their descriptors
// (format.h, formats/); this file only walks.
#include <algorithm>
#include <limits>
#include <string_view>

#include "archives/archives.h"
#include "byte_order.h"
#include "file_access.h"
#include "fileio/fileio.h"
#include "format.h"
#include "pc/machine.h"
#include "walk.h"

namespace pcr {
namespace archive {

ArchiveWalk& archiveWalk() { return pc::machine().local<ArchiveWalk>(); }

namespace {

constexpr int16_t kShortRead = -1;
constexpr int16_t kAccessRead = 0;
constexpr int16_t kShareDenyWrite = 2;
constexpr int64_t kFirstPosition = 1;
// How much of a header is read, at most, to find a name that runs past the
// copy: a 16-bit header length and then some.
constexpr size_t kLongestNameLookup = 0x10000 + kHeaderSize;

// Reads one 128-byte header block at the current position into a buffer of
// blanks. A read that delivers at least one byte counts as successful.
void readBlock(uint16_t handle, std::string& block, int16_t& error) {
    block.assign(kHeaderSize, ' ');
    int16_t count = 0;
    FileRead(handle, block, count, error);
    if (error == kShortRead && count > 0) error = 0;
}

// The format state for a walk of `format`, made anew when the archive is
// opened or when the record's kind names another format than the state's.
Step stepFor(ArchiveWalk& w, const Format& format, uint16_t handle, bool fresh) {
    if (fresh || w.stateFormat != &format) {
        w.state = format.newState ? format.newState() : nullptr;
        w.stateFormat = &format;
    }
    return Step{handle, w.state.get()};
}

// A name's bytes from its parts: a folder (LZH: names separated by FFh) comes
// first, with "/" between and after its names.
std::string_view joinName(ArchiveWalk& w, const NameParts& parts) {
    if (parts.folder.empty()) return parts.file;
    std::string& s = w.composed;
    s.clear();
    for (char c : parts.folder) s += uint8_t(c) == 0xFF ? '/' : c;
    if (s.back() != '/') s += '/';
    s += parts.file;
    return s;
}

// The current entry's name as the stored record has it; `found` is false when
// the header names no entry.
std::string_view storedName(ArchiveWalk& w, const Format& format, bool& found) {
    found = true;
    if (w.hasLongName && w.longNameKind == w.kind && w.longNameHeader == w.header) return w.longName;
    NameParts parts;
    NameLookup lookup = format.name(w.headerView(), parts);
    if (lookup == NameLookup::NoName) {
        found = false;
        return {};
    }
    // A name that runs past the copy of a header that no walk has read shows
    // as far as the copy holds it.
    return joinName(w, parts);
}

// When the name of the header just stored runs past the copy, reads as much
// of the header from the file as the name needs and keeps the whole name.
void keepLongName(ArchiveWalk& w, const Format& format, uint16_t handle, int64_t at) {
    w.hasLongName = false;
    NameParts parts;
    if (format.name(w.headerView(), parts) != NameLookup::NeedMore) return;
    std::string bytes;
    NameLookup lookup = NameLookup::NeedMore;
    size_t have = kHeaderSize;
    while (lookup == NameLookup::NeedMore && parts.needed > have && have < kLongestNameLookup) {
        const size_t want = std::min(std::max(parts.needed, 2 * have), kLongestNameLookup);
        std::string more = readAt(handle, at, want);
        if (more.size() <= have) break;  // the file ends: no more to be had
        bytes.swap(more);
        have = bytes.size();
        parts = NameParts{};
        lookup = format.name(bytes, parts);
    }
    if (bytes.empty()) return;  // nothing more could be read: the copy's answer stands
    // A name still cut short (the file ends inside it) is kept as far as it goes.
    const std::string_view name = lookup == NameLookup::NoName ? std::string_view() : joinName(w, parts);
    w.longName.assign(name);
    w.longNameKind = w.kind;
    w.longNameHeader = w.header;
    w.hasLongName = true;
}

void store(ArchiveWalk& w, uint16_t handle, int16_t kind, std::string_view pattern, std::string_view header) {
    w.handle = handle;
    w.kind = kind;
    w.pattern.fill(' ');
    std::copy_n(pattern.begin(), std::min(pattern.size(), kPatternSize), w.pattern.begin());
    w.header.fill(' ');
    std::copy_n(header.begin(), std::min(header.size(), kHeaderSize), w.header.begin());
}

// The entry filter: a named entry whose name (as a 12-byte buffer shows it)
// matches the pattern.
bool entryAccepted(ArchiveWalk& w, const Format& format, std::string_view pattern) {
    if (!w.patternExpanded || w.expandedFrom != pattern) {
        w.patternExpanded = true;
        w.expandedFrom.assign(pattern);
        expandTemplate(pattern, w.patternTemplate);
        w.everyName = matchesEveryName(w.patternTemplate);
    }
    bool found = false;
    const std::string_view name = storedName(w, format, found);
    if (!found || name.empty()) return false;
    if (w.everyName) return true;
    NameTemplate nameTemplate;
    expandTemplate(name.substr(0, kPatternSize), nameTemplate);
    return templateMatches(w.patternTemplate, nameTemplate);
}

// Where the extension search looks for a dot: in the last component only.
bool lastComponentHasDot(std::string_view path) {
    const size_t separator = path.find_last_of("\\/:");
    const std::string_view last = separator == std::string_view::npos ? path : path.substr(separator + 1);
    return last.find('.') != std::string_view::npos;
}

}  // namespace
}  // namespace archive

using archive::ArchiveWalk;
using archive::Format;
using archive::kHeaderSize;
using archive::kPatternSize;

void SaveArchiveState(uint16_t handle, int16_t kind, const std::string& pattern, const std::string& header) {
    archive::store(archive::archiveWalk(), handle, kind, pattern, header);
}

void LoadArchiveState(uint16_t& handle, int16_t& kind, std::string& pattern, std::string& header) {
    const ArchiveWalk& w = archive::archiveWalk();
    handle = w.handle;
    kind = w.kind;
    std::copy_n(w.pattern.begin(), std::min(pattern.size(), kPatternSize), pattern.begin());
    std::copy_n(w.header.begin(), std::min(header.size(), kHeaderSize), header.begin());
}

void OpenArchive(const std::string& name, const std::string& pattern, int16_t& error) {
    error = 0;
    const std::string callPattern = pattern.substr(0, kPatternSize);

    std::string path = name;
    std::transform(path.begin(), path.end(), path.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
    if (!archive::lastComponentHasDot(path)) {
        for (const char* ext : {".ZIP", ".LZH", ".ARC", ".PAK", ".ZOO", ".ARJ"}) {
            if (FileExists(path + ext) != 0) {
                path += ext;
                break;
            }
        }
    }

    const Format* format = archive::formatFromName(path);
    if (!format) {
        error = kArchiveEnd;
        return;
    }

    uint16_t handle = 0;
    FileOpen(path, archive::kAccessRead, archive::kShareDenyWrite, handle, error);
    if (error != 0) return;

    ArchiveWalk& w = archive::archiveWalk();
    const archive::Step step = archive::stepFor(w, *format, handle, true);
    std::string& block = w.block;
    archive::readBlock(handle, block, error);
    archive::store(w, handle, format->kind, callPattern, block);
    w.hasLongName = false;

    int64_t headerPosition = archive::kFirstPosition;
    if (!format->passesFirstTest(block)) {
        error = kArchiveEnd;
    } else if (format->firstEntry) {
        const int64_t first = format->firstEntry(block);
        if (!archive::movesForward(step, headerPosition, first)) {
            error = kArchiveEnd;
        } else {
            headerPosition = first;
            FileSeek(handle, int32_t(headerPosition));
            archive::readBlock(handle, block, error);
        }
    }
    if (error == 0 && format->closesWalk && format->closesWalk(block)) error = kArchiveEnd;
    if (error != 0) return;

    if (format->complete) format->complete(step, headerPosition, block);
    archive::store(w, handle, format->kind, callPattern, block);
    archive::keepLongName(w, *format, handle, headerPosition);
    FileSeek(handle, int32_t(headerPosition));
    if (!archive::entryAccepted(w, *format, callPattern)) NextEntry(error);
}

void NextEntry(int16_t& error) {
    ArchiveWalk& w = archive::archiveWalk();
    if (w.handle == 0) {
        error = -1;
        return;
    }
    const uint16_t handle = w.handle;
    const std::string_view stored(w.pattern.data(), w.pattern.size());
    const size_t keep = stored.find_last_not_of(std::string_view(" \0", 2));
    const std::string pattern(stored.substr(0, keep == std::string_view::npos ? 0 : keep + 1));
    const Format* format = archive::formatOf(w.kind);

    std::string& block = w.block;
    while (error == 0) {
        int32_t here = 0;
        FileLoc(handle, here);
        if (!format) {
            FileSeek(handle, here);
            error = kArchiveEnd;
            break;
        }
        const archive::Step step = archive::stepFor(w, *format, handle, false);
        const int64_t next = format->nextPosition(step, here, w.headerView());
        if (next == archive::kNoPosition || !format->mayVisit(step, here, next)) {
            FileSeek(handle, here);
            error = kArchiveEnd;
            break;
        }
        FileSeek(handle, int32_t(next));
        archive::readBlock(handle, block, error);
        if (!format->passesLaterTest(block)) error = kArchiveEnd;
        if (error == 0 && format->closesWalk && format->closesWalk(block)) error = kArchiveEnd;
        if (error != 0) break;
        if (format->complete) format->complete(step, next, block);
        archive::store(w, handle, w.kind, pattern, block);
        archive::keepLongName(w, *format, handle, next);
        FileSeek(handle, int32_t(next));
        if (archive::entryAccepted(w, *format, pattern)) break;
    }
}

void CloseArchive() {
    ArchiveWalk& w = archive::archiveWalk();
    if (w.handle == 0) return;
    FileClose(w.handle);
    w.handle = 0;
}

void EntryName(std::string& name, int16_t& length) {
    ArchiveWalk& w = archive::archiveWalk();
    const Format* format = archive::formatOf(w.kind);
    if (!format) return;
    bool found = false;
    const std::string_view full = archive::storedName(w, *format, found);
    length = int16_t(std::min<size_t>(full.size(), size_t(std::numeric_limits<int16_t>::max())));
    std::copy_n(full.begin(), std::min(full.size(), name.size()), name.begin());
}

}  // namespace pcr
