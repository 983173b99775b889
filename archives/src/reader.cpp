// The archive reader: OpenArchive, NextEntry, CloseArchive, EntryName and the
// saved record. What differs between the formats is in their descriptors
// (format.h, formats/); this file only walks.
#include <algorithm>
#include <limits>
#include <string_view>

#include "archives/archives.h"
#include "archives/walker.h"
#include "byte_order.h"
#include "fileio/fileio.h"
#include "format.h"
#include "input.h"
#include "pc/machine.h"
#include "stepping.h"
#include "reader_state.h"

namespace pcr {
namespace archive {

ReaderState& readerState() { return pc::machine().local<ReaderState>(); }

namespace {

constexpr int16_t kNoArchiveOpen = -1;

// The input for `handle`, checked against the file the handle names now: made
// anew where there is none or the handle names another file than it was made
// for. Null, with the file layer's error, where the handle names no open file;
// whatever was kept for it is dropped then.
[[gnu::hot]] ArchiveInput* inputFor(ReaderState& w, uint16_t handle, int16_t& error) {
    FileIdentity identity;
    int16_t failed = 0;
    FileIdentify(handle, identity, failed);
    if (w.inputs.size() <= handle) w.inputs.resize(size_t(handle) + 1);
    std::unique_ptr<ArchiveInput>& slot = w.inputs[handle];
    if (failed == 0 && slot && slot->identity() == identity) return slot.get();
    slot.reset();
    if (failed == 0) slot = ArchiveInput::make(handle, identity, w.buffers, failed);
    if (!slot) error = failed;
    return slot.get();
}

void dropInput(ReaderState& w, uint16_t handle) {
    if (handle < w.inputs.size()) w.inputs[handle].reset();
}

// Drops the inputs whose handles no longer name the files they were made for
// (closed by their callers, or opened again on other files).
void sweepInputs(ReaderState& w) {
    for (size_t h = 0; h < w.inputs.size(); ++h) {
        if (!w.inputs[h]) continue;
        FileIdentity identity;
        int16_t failed = 0;
        FileIdentify(uint16_t(h), identity, failed);
        if (failed != 0 || !(identity == w.inputs[h]->identity())) w.inputs[h].reset();
    }
}

// Puts the file position back on the header at `at` where a call moved it.
[[gnu::hot]] void standOn(ArchiveInput& input, int64_t at, int64_t stood) {
    if (at == stood && !input.movedPosition()) return;
    FileSeek64(input.handle(), at);
    input.positionRestored();
}

// True when the file holds, at `at`, the header the record holds (apart from
// the fields the format completes in the copy).
[[gnu::hot]] bool holdsHeader(ArchiveInput& input, const Format& format, int64_t at, Header copy) {
    const std::string_view file = input.bytes(at, copy.size());
    if (file.empty()) return false;
    for (size_t k = 0; k < file.size(); ++k) {
        const bool completed = k >= format.completedFrom && k < format.completedFrom + format.completedLength;
        if (!completed && file[k] != copy[k]) return false;
    }
    return true;
}

// Finds the name of the header the record holds, which lies at `at` in the
// input's file (no input: only the copy is known), and keeps it for the walk's
// filter and for EntryName: from the copy where the copy holds it whole,
// otherwise from the file, noting which file and where. True when the name
// runs past the copy and only the copy was there to read.
[[gnu::hot]] bool findName(ReaderState& w, const Format& format, ArchiveInput* input, int64_t at) {
    HeaderBytes bytes(w.headerView(), input, at);
    w.nameFound = format.name(bytes, w.name);
    if (!w.nameFound) w.name.clear();
    w.nameAt = input && bytes.askedFile() ? at : 0;
    if (w.nameAt != 0) w.nameFile = input->identity();
    w.nameVersion = w.recordVersion;
    w.nameKnown = true;
    return bytes.cutShort();
}

// True when the name kept stands for the record as it is now, where the
// record's handle has `input` and stands at `at`. A name read from the file
// holds while the handle names that file and stands where it was read, or
// once the archive was closed on that record (there is no file left to ask:
// the name is the one the walk read for it).
[[gnu::hot]] bool nameHolds(const ReaderState& w, const ArchiveInput* input, int64_t at) {
    if (!w.nameKnown || w.nameVersion != w.recordVersion) return false;
    if (w.nameAt == 0 || w.handle == 0) return true;
    return input && at == w.nameAt && input->identity() == w.nameFile;
}

// Notes that the record's handle stands where its name was read, in the file
// it was read from.
[[gnu::hot]] void nameSeenToHold(ReaderState& w) { w.nameMoves = FileMoves(); }

// nameHolds for the record's handle as it stands now: asked of the file
// layer only where a call of it may have moved the handle since the name was
// last seen to hold.
[[gnu::hot]] bool nameCurrent(ReaderState& w) {
    if (!w.nameKnown || w.nameVersion != w.recordVersion) return false;
    if (w.nameAt == 0 || w.handle == 0 || FileMoves() == w.nameMoves) return true;
    int16_t failed = 0;
    const ArchiveInput* input = inputFor(w, w.handle, failed);
    int64_t at = 0;
    FileLoc64(w.handle, at);
    if (!nameHolds(w, input, at)) return false;
    nameSeenToHold(w);
    return true;
}

[[gnu::hot]] void store(ReaderState& w, uint16_t handle, int16_t kind, std::string_view pattern,
                        std::string_view header) {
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
[[gnu::hot]] bool entryAccepted(ReaderState& w, std::string_view pattern) {
    if (!w.patternExpanded || w.expandedFrom != pattern) {
        w.patternExpanded = true;
        w.expandedFrom.assign(pattern);
        expandTemplate(pattern, w.patternTemplate);
        w.everyName = matchesEveryName(w.patternTemplate);
    }
    if (!w.nameFound || w.name.empty()) return false;
    if (w.everyName) return true;
    NameTemplate nameTemplate;
    expandTemplate(std::string_view(w.name).substr(0, kPatternSize), nameTemplate);
    return templateMatches(w.patternTemplate, nameTemplate);
}

// The record's pattern without its trailing blanks and NULs.
[[gnu::hot]] std::string_view trimmedPattern(ReaderState& w) {
    if (!w.patternTrimmed || w.trimmedFrom != w.pattern) {
        w.trimmedPattern.assign(pcr::trimmedPattern(std::string_view(w.pattern.data(), w.pattern.size())));
        w.trimmedFrom = w.pattern;
        w.patternTrimmed = true;
    }
    return w.trimmedPattern;
}

// The name of a header a caller stored: from the copy, and where it runs past
// the copy, from the file, if the file holds that header at its position.
void findStoredName(ReaderState& w, const Format& format) {
    if (!findName(w, format, nullptr, 0) || w.handle == 0) return;
    int16_t failed = 0;
    ArchiveInput* input = inputFor(w, w.handle, failed);
    if (!input) return;
    int64_t at = 0;
    FileLoc64(w.handle, at);
    const bool fromFile = holdsHeader(*input, format, at, w.headerView());
    if (fromFile) findName(w, format, input, at);
    standOn(*input, at, at);
    if (fromFile) nameSeenToHold(w);
}

}  // namespace

// The current entry of the routines' walk, for the procedures that read its
// data: the record's input, the position of its header, and its facts. Null,
// with `error` (9999 where no entry is current), where there is none.
ArchiveInput* currentEntry(EntryFacts& facts, int64_t& at, int16_t& error) {
    ReaderState& w = readerState();
    const Format* format = formatOf(w.kind);
    error = kArchiveEnd;
    if (!format || w.handle == 0 || w.walkEnd != kWalkOnEntry) return nullptr;
    error = 0;
    ArchiveInput* input = inputFor(w, w.handle, error);
    if (!input) return nullptr;
    FileLoc64(w.handle, at);
    if (!inReach(at) || !holdsHeader(*input, *format, at, w.headerView())) {
        standOn(*input, at, at);
        error = kArchiveEnd;
        return nullptr;
    }
    HeaderBytes bytes(w.headerView(), input, at);
    format->facts(bytes, facts, FactsWanted::all);
    standOn(*input, at, at);
    return input;
}

// The record's input where its handle still stands on the header at `at`
// with the same copy as when `copy` was taken; null otherwise.
ArchiveInput* entryStillCurrent(int64_t at, std::string_view copy, int16_t& error) {
    ReaderState& w = readerState();
    error = kArchiveEnd;
    if (w.handle == 0 || w.walkEnd != kWalkOnEntry || w.headerView() != copy) return nullptr;
    error = 0;
    ArchiveInput* input = inputFor(w, w.handle, error);
    if (!input) return nullptr;
    int64_t here = 0;
    FileLoc64(w.handle, here);
    if (here != at) {
        error = kArchiveEnd;
        return nullptr;
    }
    return input;
}

// Puts the record's handle back on the header at `at` after a data read.
void restoreEntryPosition(ArchiveInput& input, int64_t at) { standOn(input, at, -1); }

}  // namespace archive

using archive::ArchiveInput;
using archive::ReaderState;
using archive::Format;
using archive::kHeaderSize;
using archive::kPatternSize;

[[gnu::hot]] void SaveArchiveState(uint16_t handle, int16_t kind, const std::string& pattern,
                                   const std::string& header) {
    ReaderState& w = archive::readerState();
    // The same header stored again (a walk saved and restored) keeps its name
    // for as long as it holds: where the name was read from the file, it is
    // checked against the file and its position when it is used.
    const bool keepsName = w.nameKnown && w.nameVersion == w.recordVersion && kind == w.kind &&
                           handle == w.handle && header.size() >= kHeaderSize &&
                           std::equal(w.header.begin(), w.header.end(), header.begin());
    archive::store(w, handle, kind, pattern, header);
    if (keepsName) w.nameVersion = w.recordVersion;
}

[[gnu::hot]] void LoadArchiveState(uint16_t& handle, int16_t& kind, std::string& pattern, std::string& header) {
    const ReaderState& w = archive::readerState();
    handle = w.handle;
    kind = w.kind;
    std::copy_n(w.pattern.begin(), std::min(pattern.size(), kPatternSize), pattern.begin());
    std::copy_n(w.header.begin(), std::min(header.size(), kHeaderSize), header.begin());
}

namespace archive {

// OpenArchive from its FileOpen on, once the file's name and kind are known.
void openAs(const std::string& path, const NamedKind& named, const std::string& callPattern, int16_t& error) {
    ReaderState& w = archive::readerState();
    w.walkEnd = kWalkNoArchive;
    uint16_t handle = 0;
    FileOpen(path, archive::kArchiveAccess, archive::kArchiveSharing, handle, error);
    if (error != 0) return;

    archive::sweepInputs(w);
    archive::dropInput(w, handle);  // a walk starts from nothing
    int16_t failed = 0;
    ArchiveInput* input = archive::inputFor(w, handle, failed);
    std::string& block = w.block;
    block.assign(kHeaderSize, ' ');
    if (input) input->readHeader(archive::kFirstPosition, block, error);
    // A program carries no kind until an archive is found in it, then that
    // archive's.
    archive::store(w, handle, named.format ? named.format->kind : kNoArchive, callPattern, block);
    if (!input || error != 0) {
        error = kArchiveEnd;  // no block to look at: no archive
        return;
    }

    const archive::FirstEntry first = archive::findFirstEntry(*input, named, block);
    w.walkEnd = first.walkEnd;
    error = first.error;
    if (error != 0) return;
    archive::store(w, handle, first.format->kind, callPattern, block);
    archive::findName(w, *first.format, input, first.at);
    FileSeek64(handle, first.at);
    input->positionRestored();
    archive::nameSeenToHold(w);
    if (!archive::entryAccepted(w, callPattern)) NextEntry(error);
}

}  // namespace archive

void OpenArchive(const std::string& name, const std::string& pattern, int16_t& error) {
    error = 0;
    const std::string callPattern = pattern.substr(0, kPatternSize);

    std::string path = name;
    std::transform(path.begin(), path.end(), path.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
    if (!lastComponentHasDot(path, "\\/:")) {
        for (const std::string_view ext : kTriedExtensions) {
            const std::string tried = path + "." + std::string(ext);
            if (FileExists(tried) != 0) {
                path = tried;
                break;
            }
        }
    }

    const archive::NamedKind named = archive::kindFromName(path);
    if (!named.known()) {
        error = kArchiveEnd;
        return;
    }
    archive::openAs(path, named, callPattern, error);
}

void OpenArchiveAs(const std::string& name, int16_t kind, const std::string& pattern, int16_t& error) {
    error = 0;
    const archive::NamedKind named{archive::formatOf(kind), kind == kArchiveInProgram};
    if (!named.known()) {
        error = kArchiveEnd;
        return;
    }
    archive::openAs(name, named, pattern.substr(0, kPatternSize), error);
}

[[gnu::hot]] void NextEntry(int16_t& error) {
    ReaderState& w = archive::readerState();
    if (w.handle == 0) {
        error = archive::kNoArchiveOpen;
        return;
    }
    if (error != 0) return;
    const uint16_t handle = w.handle;
    const Format* format = archive::formatOf(w.kind);
    if (!format) {
        error = kArchiveEnd;  // a record of no kind: nothing to step by
        return;
    }
    ArchiveInput* input = archive::inputFor(w, handle, error);
    if (!input) return;
    const std::string_view pattern = archive::trimmedPattern(w);
    int64_t here = 0;
    FileLoc64(handle, here);
    const int64_t stood = here;
    const archive::Step step{*input, input->state(*format)};

    std::string& block = w.block;
    w.walkEnd = kWalkOnEntry;
    bool stored = false;
    while (error == 0) {
        const int64_t next = archive::stepToNext(step, *format, here, w.headerView(), block, error, w.walkEnd);
        if (error != 0) break;
        archive::store(w, handle, w.kind, pattern, block);
        archive::findName(w, *format, input, next);
        stored = true;
        here = next;
        if (format->lookAhead) format->lookAhead(step, here);
        if (archive::entryAccepted(w, pattern)) break;
    }
    archive::standOn(*input, here, stood);
    if (stored) archive::nameSeenToHold(w);
}

void WalkEnd(int16_t& how) { how = archive::readerState().walkEnd; }

void EntryHeaderBytes(int32_t offset, std::string& bytes, int32_t& count) {
    count = 0;
    ReaderState& w = archive::readerState();
    const Format* format = archive::formatOf(w.kind);
    if (!format || w.handle == 0 || offset < 0) return;
    int16_t failed = 0;
    ArchiveInput* input = archive::inputFor(w, w.handle, failed);
    if (!input) return;
    int64_t at = 0;
    FileLoc64(w.handle, at);
    // Where the record's name was read from this file at this position, the
    // file holds its header there; otherwise only if its bytes there are the
    // copy's.
    const bool nameReadHere = w.nameAt != 0 && archive::nameHolds(w, input, at);
    if (archive::inReach(at) && (nameReadHere || archive::holdsHeader(*input, *format, at, w.headerView()))) {
        for (size_t done = 0; done < bytes.size();) {
            const size_t want = std::min(bytes.size() - done, ArchiveInput::kLargestView);
            const int64_t from = archive::positionAfter(at, uint64_t(offset) + done);
            if (from == archive::kNoPosition) break;
            const std::string_view got = input->bytes(from, want);
            std::copy(got.begin(), got.end(), bytes.begin() + ptrdiff_t(done));
            done += got.size();
            count = int32_t(done);
            if (got.size() < want) break;
        }
    }
    archive::standOn(*input, at, at);
}

void CloseArchive() {
    ReaderState& w = archive::readerState();
    if (w.handle == 0) return;
    archive::dropInput(w, w.handle);
    FileClose(w.handle);
    w.handle = 0;
}

[[gnu::hot]] void EntryName(std::string& name, int16_t& length) {
    ReaderState& w = archive::readerState();
    const Format* format = archive::formatOf(w.kind);
    if (!format) return;
    if (!archive::nameCurrent(w)) archive::findStoredName(w, *format);
    const std::string& full = w.name;
    // The length is 16 bits: past 32,767 it reads negative (take it as uint16_t).
    length = int16_t(uint16_t(std::min(full.size(), archive::kLongestName)));
    std::copy_n(full.begin(), std::min(full.size(), name.size()), name.begin());
}

}  // namespace pcr
