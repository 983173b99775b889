// The archive reader's state: the saved record, the inputs of the archives it
// has open, and what a walk keeps beside the record. One of it belongs to each
// simulated machine (pc::Machine::local), so a program's walk and a test's
// machines never share anything.
//
// The record is the walk's whole state. An input is found at every call by the
// handle in the record and checked against the file that handle names now;
// whatever an input keeps (the look-ahead buffer, ZIP's central directory, a
// ZOO chain) is keyed by header positions. So a caller may store back any
// record a walk produced (with the file position that went with it) and step
// on as the walk did, walk several archives by swapping records, or store a
// record for a file it opened itself.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "format.h"
#include "input.h"
#include "name_template.h"

namespace pcr::archive {

inline constexpr size_t kPatternSize = 12;
inline constexpr size_t kHeaderSize = 128;

struct ReaderState {
    // ---- the saved record (SaveArchiveState, LoadArchiveState) -------------
    uint16_t handle = 0;
    int16_t kind = 0;
    std::array<char, kPatternSize> pattern;
    std::array<char, kHeaderSize> header;
    // Counts the stores into the record.
    uint64_t recordVersion = 0;

    // ---- the inputs, by handle, and the buffers they leave ------------------
    BufferPool buffers;  // outlives the inputs
    std::vector<std::unique_ptr<ArchiveInput>> inputs;

    // ---- the name of the record's header -----------------------------------
    // Found when the walk stored the header (or when EntryName was first asked
    // after a caller stored one), read from the file where it runs past the
    // 128 bytes kept. It stands for the record as it was at store nameVersion,
    // and where it was read from the file, only while the record's handle
    // names that file (nameFile) and stands where it was read (nameAt): a
    // caller may seek, or close and open, between storing a record and asking
    // for its name, and another header further on, or in another file, may
    // begin with the same 128 bytes and go on with another name.
    bool nameKnown = false;
    uint64_t nameVersion = 0;
    int64_t nameAt = 0;  // where the header was read from the file; 0: the copy alone holds the name
    FileIdentity nameFile;
    // FileMoves() when the handle was last seen to name nameFile and stand at
    // nameAt: while the count is the same, both still hold.
    uint64_t nameMoves = 0;
    bool nameFound = false;  // false: the header names no entry
    std::string name;

    // ---- the walk's filter --------------------------------------------------
    // The record's pattern without its trailing blanks and NULs, and the
    // pattern of the walk in progress expanded, each worked out once.
    std::array<char, kPatternSize> trimmedFrom;
    std::string trimmedPattern;
    bool patternTrimmed = false;
    bool patternExpanded = false;
    std::string expandedFrom;
    NameTemplate patternTemplate;
    bool everyName = false;

    // How the last open or step ended (WalkEnd): a detail of that call, like
    // its error value, not part of the record.
    int16_t walkEnd = 0;

    // Scratch: the block each header is read into.
    std::string block;

    ReaderState() {
        pattern.fill(' ');
        header.fill(' ');
    }

    Header headerView() const { return Header(header.data(), header.size()); }
};

// The current machine's reader state.
ReaderState& readerState();

class ArchiveInput;
// For the procedures that read the current entry's data (reader.cpp).
ArchiveInput* currentEntry(EntryFacts& facts, int64_t& at, int16_t& error);
ArchiveInput* entryStillCurrent(int64_t at, std::string_view copy, int16_t& error);
void restoreEntryPosition(ArchiveInput& input, int64_t at);

}  // namespace pcr::archive
