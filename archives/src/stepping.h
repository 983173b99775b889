// How a walk finds an archive's first entry and steps from one header to the
// next: the one rule that both walks follow, the routines' walk through the
// saved record (reader.cpp) and a walk a caller holds (walker.cpp). Neither
// function stores anything or moves the DOS file position: the caller keeps
// the header where it keeps its state.
#pragma once

#include <cstdint>
#include <string>

#include "format.h"
#include "input.h"

namespace pcr::archive {

// Where an archive's first entry lies.
struct FirstEntry {
    const Format* format = nullptr;  // the format of the archive found; null when none is
    int64_t at = kNoPosition;
    int16_t error = 0;     // 0: the entry's completed header is in `block`
    int16_t walkEnd = 0;   // kWalkOnEntry, or why there is no first entry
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
// header in.
int64_t stepToNext(const Step& step, const Format& format, int64_t here, Header current, std::string& block,
                   int16_t& error, int16_t& walkEnd);

}  // namespace pcr::archive
