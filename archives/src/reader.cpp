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

constexpr int16_t kAccessRead = 0;
constexpr int16_t kShareDenyWrite = 2;
constexpr int64_t kFirstPosition = 1;
// How much of a header is read, at most, to find a name that runs past the
// copy: a 16-bit header length and then some.
constexpr size_t kLongestNameLookup = 0x10000 + kHeaderSize;

// The format state for a walk of `format`, made anew when the archive is
// opened or when the record's kind names another format than the state's.
Step stepFor(ArchiveWalk& w, const Format& format, bool fresh) {
    if (fresh || w.stateFormat != &format) {
        w.state = format.newState ? format.newState() : nullptr;
        w.stateFormat = &format;
    }
    return Step{w.file, w.state.get()};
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
    if (w.nameKnown && w.nameVersion == w.recordVersion) {
        found = w.nameFound;
        return w.name;
    }
    // A header that no walk has stored (SaveArchiveState): its name as far as
    // the copy holds it.
    NameParts parts;
    found = format.name(w.headerView(), parts) != NameLookup::NoName;
    return found ? joinName(w, parts) : std::string_view();
}

// Finds the name of the header just stored, once, and keeps it for the walk's
// filter and for EntryName. A name that runs past the copy is read from the
// file: as much of the header as the name needs.
void findName(ArchiveWalk& w, const Format& format, int64_t at) {
    NameParts parts;
    NameLookup lookup = format.name(w.headerView(), parts);
    std::string bytes;
    size_t have = kHeaderSize;
    while (lookup == NameLookup::NeedMore && parts.needed > have && have < kLongestNameLookup) {
        const size_t want = std::min(std::max(parts.needed, 2 * have), kLongestNameLookup);
        std::string more(w.file.bytes(at, want));
        if (more.size() <= have) break;  // the file ends: no more to be had
        bytes.swap(more);
        have = bytes.size();
        parts = NameParts{};
        lookup = format.name(bytes, parts);
    }
    // A name still cut short (the file ends inside it) is kept as far as it goes.
    w.nameFound = lookup != NameLookup::NoName;
    const std::string_view name = w.nameFound ? joinName(w, parts) : std::string_view();
    const char* copy = w.header.data();
    if (bytes.empty() && name.data() >= copy && name.data() + name.size() <= copy + kHeaderSize) {
        w.name = name;  // in the copy itself
    } else {
        w.longName.assign(name);
        w.name = w.longName;
    }
    w.nameVersion = w.recordVersion;
    w.nameKnown = true;
}

void store(ArchiveWalk& w, uint16_t handle, int16_t kind, std::string_view pattern, std::string_view header) {
    w.handle = handle;
    w.kind = kind;
    w.pattern.fill(' ');
    std::copy_n(pattern.begin(), std::min(pattern.size(), kPatternSize), w.pattern.begin());
    if (header.size() < kHeaderSize) w.header.fill(' ');
    std::copy_n(header.begin(), std::min(header.size(), kHeaderSize), w.header.begin());
    ++w.recordVersion;
}

// The entry filter: a named entry whose name (as a 12-byte buffer shows it)
// matches the pattern.
bool entryAccepted(ArchiveWalk& w, std::string_view pattern) {
    if (!w.patternExpanded || w.expandedFrom != pattern) {
        w.patternExpanded = true;
        w.expandedFrom.assign(pattern);
        expandTemplate(pattern, w.patternTemplate);
        w.everyName = matchesEveryName(w.patternTemplate);
    }
    const std::string_view name = w.name;
    if (!w.nameFound || name.empty()) return false;
    if (w.everyName) return true;
    NameTemplate nameTemplate;
    expandTemplate(name.substr(0, kPatternSize), nameTemplate);
    return templateMatches(w.patternTemplate, nameTemplate);
}

// The record's pattern without its trailing blanks and NULs.
std::string_view trimmedPattern(ArchiveWalk& w) {
    if (!w.patternTrimmed || w.trimmedFrom != w.pattern) {
        const std::string_view stored(w.pattern.data(), w.pattern.size());
        const size_t keep = stored.find_last_not_of(std::string_view(" \0", 2));
        w.trimmedPattern.assign(stored.substr(0, keep == std::string_view::npos ? 0 : keep + 1));
        w.trimmedFrom = w.pattern;
        w.patternTrimmed = true;
    }
    return w.trimmedPattern;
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
    ArchiveWalk& w = archive::archiveWalk();
    // The same header stored again (a walk saved and restored) keeps its name.
    const bool keepsName = w.nameKnown && w.nameVersion == w.recordVersion && kind == w.kind &&
                           header.size() >= kHeaderSize &&
                           std::equal(w.header.begin(), w.header.end(), header.begin());
    archive::store(w, handle, kind, pattern, header);
    if (keepsName) w.nameVersion = w.recordVersion;
}

void LoadArchiveState(uint16_t& handle, int16_t& kind, std::string& pattern, std::string& header) {
    const ArchiveWalk& w = archive::archiveWalk();
    handle = w.handle;
    kind = w.kind;
    std::copy_n(w.pattern.begin(), std::min(pattern.size(), kPatternSize), pattern.begin());
    std::copy_n(w.header.begin(), std::min(header.size(), kHeaderSize), header.begin());
}

namespace archive {

// OpenArchive from its FileOpen on, once the file's name and format are known.
void openAs(const std::string& path, const Format& fmt, const std::string& callPattern, int16_t& error) {
    const Format* format = &fmt;
    uint16_t handle = 0;
    FileOpen(path, archive::kAccessRead, archive::kShareDenyWrite, handle, error);
    if (error != 0) return;
    int64_t headerPosition = archive::kFirstPosition;

    ArchiveWalk& w = archive::archiveWalk();
    w.file.attach(handle);
    const archive::Step step = archive::stepFor(w, *format, true);
    std::string& block = w.block;
    w.file.readHeader(headerPosition, block, error);
    archive::store(w, handle, format->kind, callPattern, block);

    if (!format->passesFirstTest(block)) {
        error = kArchiveEnd;
    } else if (format->firstEntry) {
        const int64_t first = format->firstEntry(block);
        if (!archive::movesForward(step, headerPosition, first)) {
            error = kArchiveEnd;
        } else {
            headerPosition = first;
            w.file.readHeader(headerPosition, block, error);
        }
    }
    if (error == 0 && format->closesWalk && format->closesWalk(block)) error = kArchiveEnd;
    if (error != 0) return;

    if (format->complete) format->complete(step, headerPosition, block);
    archive::store(w, handle, format->kind, callPattern, block);
    archive::findName(w, *format, headerPosition);
    FileSeek64(handle, headerPosition);
    if (!archive::entryAccepted(w, callPattern)) NextEntry(error);
}

}  // namespace archive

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
    archive::openAs(path, *format, callPattern, error);
}

void OpenArchiveAs(const std::string& name, int16_t kind, const std::string& pattern, int16_t& error) {
    error = 0;
    const Format* format = archive::formatOf(kind);
    if (!format) {
        error = kArchiveEnd;
        return;
    }
    archive::openAs(name, *format, pattern.substr(0, kPatternSize), error);
}

void NextEntry(int16_t& error) {
    ArchiveWalk& w = archive::archiveWalk();
    if (w.handle == 0) {
        error = -1;
        return;
    }
    const uint16_t handle = w.handle;
    const std::string_view pattern = archive::trimmedPattern(w);
    const Format* format = archive::formatOf(w.kind);
    if (error == 0 && !format) error = kArchiveEnd;  // a record of no kind: nothing to step by

    std::string& block = w.block;
    while (error == 0) {
        int64_t here = 0;
        FileLoc64(handle, here);
        const archive::Step step = archive::stepFor(w, *format, false);
        const int64_t next = format->nextPosition(step, here, w.headerView());
        if (next == archive::kNoPosition || !format->mayVisit(step, here, next)) {
            FileSeek64(handle, here);
            error = kArchiveEnd;
            break;
        }
        w.file.noteStep(here, next);
        w.file.readHeader(next, block, error);
        if (!format->passesLaterTest(block)) error = kArchiveEnd;
        if (error == 0 && format->closesWalk && format->closesWalk(block)) error = kArchiveEnd;
        if (error != 0) break;
        if (format->complete) format->complete(step, next, block);
        archive::store(w, handle, w.kind, pattern, block);
        archive::findName(w, *format, next);
        FileSeek64(handle, next);
        if (archive::entryAccepted(w, pattern)) break;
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
