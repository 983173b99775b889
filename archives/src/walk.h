// The archive reader's state: the saved record and what a walk keeps beside
// it. One of it belongs to each simulated machine (pc::Machine::local), so a
// program's walk and a test's machines never share anything.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "file_access.h"
#include "format.h"
#include "name_template.h"

namespace pcr::archive {

inline constexpr size_t kPatternSize = 12;
inline constexpr size_t kHeaderSize = 128;

struct ArchiveWalk {
    // ---- the saved record (SaveArchiveState, LoadArchiveState) -------------
    uint16_t handle = 0;
    int16_t kind = 0;
    std::array<char, kPatternSize> pattern;
    std::array<char, kHeaderSize> header;

    // ---- beside it ----------------------------------------------------------
    // The open archive, read through the file layer.
    ArchiveFile file;
    // The open archive's format state, and the format it was made for.
    const Format* stateFormat = nullptr;
    std::unique_ptr<FormatState> state;

    // Counts the stores into the record.
    uint64_t recordVersion = 0;

    // The whole name of the header the walk stored last, found once (and read
    // from the file where it runs past the 128 bytes kept): it stands for the
    // record as it was at store nameVersion (a caller that stores the same
    // header again keeps it). The name lies in the header copy, or in
    // longName.
    bool nameKnown = false;
    uint64_t nameVersion = 0;
    bool nameFound = false;  // false: the header names no entry
    std::string_view name;
    std::string longName;

    // The record's pattern without its trailing blanks and NULs, and the
    // pattern of the walk in progress expanded, each worked out once.
    std::array<char, kPatternSize> trimmedFrom;
    std::string trimmedPattern;
    bool patternTrimmed = false;
    bool patternExpanded = false;
    std::string expandedFrom;
    NameTemplate patternTemplate;
    bool everyName = false;

    // Scratch: the block each header is read into, and a name put together
    // from its folder and file parts.
    std::string block;
    std::string composed;

    ArchiveWalk() {
        pattern.fill(' ');
        header.fill(' ');
    }

    Header headerView() const { return Header(header.data(), header.size()); }
};

// The current machine's reader state.
ArchiveWalk& archiveWalk();

}  // namespace pcr::archive
