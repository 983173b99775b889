// How a walk finds an archive's first entry and steps from one header to the
// next: the one rule that both walks follow, the routines' walk through the
// saved record (reader.cpp) and a walk a caller holds (walker.cpp). Neither
// function stores anything or moves the DOS file position: the caller keeps
// the header where it keeps its state.
#pragma once

#include <cstdint>
#include <string>

#include "archives/archives.h"
#include "format.h"
#include "input.h"

namespace pcr::archive {

// readHeader's error where the file holds no byte at the position.
inline constexpr int16_t kNothingReadAt = -1;

// How both walks open an archive (FileOpen: read only, others may read but
// not write), and where its first block lies.
inline constexpr int16_t kArchiveAccess = 0;
inline constexpr int16_t kArchiveSharing = 2;
inline constexpr int64_t kFirstPosition = 1;

// Where an archive's first entry lies.
struct FirstEntry {
    const Format* format = nullptr;  // the format of the archive found; null when none is
    int64_t at = kNoPosition;
    int16_t error = 0;    // 0: the entry's completed header is in `block`
    int16_t walkEnd = 0;  // kWalkOnEntry, or why there is no first entry
};

// Finds the archive in `input`, a file named as `named`, and its first header
// that is an entry. `block` holds the file's first block (the 128 bytes at
// position 1, read with ArchiveInput::readHeader) on entry; on success it holds
// the first entry's header, completed, and the format's look-ahead has been
// told where the walk stands. `error`: 0, 9999 when the file holds no
// archive of the kind or the archive has no entry, or the read's error.
FirstEntry findFirstEntry(ArchiveInput& input, const NamedKind& named, std::string& block);

// One step from the header at `here`, whose completed copy is `current`, to
// the next header. On success (`error` 0) `block` holds that header,
// completed, and its position is returned; otherwise `error` is 9999 or the
// read's error and `walkEnd` says whether the archive ended there as its
// format marks it or at damage. `block` must not hold `current`'s bytes. The
// format's look-ahead is left for the caller to tell, once it has taken the
// header in. Inline: it is each walk's inner loop.
inline int64_t stepToNext(const Step& step, const Format& format, int64_t here, Header current, std::string& block,
                          int16_t& error, int16_t& walkEnd) {
    const int64_t next = format.nextPosition(step, here, current);
    if (next == kNoPosition || !format.mayVisit(step, here, next)) {
        error = kArchiveEnd;
        walkEnd = kWalkAtDamage;
        return kNoPosition;
    }
    step.input.noteStep(here, next);
    step.input.readHeader(next, block, error);
    const int16_t readError = error;
    if (!format.passesLaterTest(block)) error = kArchiveEnd;
    if (error == 0 && format.closesWalk && format.closesWalk(block)) error = kArchiveEnd;
    if (error != 0) {
        // The file's end counts as the archive's only right where a header
        // would start: past it, the last entry's data was cut short.
        const bool atEnd = readError == kNothingReadAt ? format.fileEndEnds && next == step.input.end()
                                                       : readError == 0 && format.endMark(block);
        walkEnd = atEnd ? kWalkAtEnd : kWalkAtDamage;
        return kNoPosition;
    }
    if (format.complete) format.complete(step, next, block);
    return next;
}

}  // namespace pcr::archive
