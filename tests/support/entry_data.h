// An archive's entries with their stored data, as the project's own reader
// finds them: for tests of the decoders against real archives.
//
//     for (const support::StoredEntry& e : support::storedEntries(support::fixtures() / "real/x.lzh"))
//         check(e.facts.methodName, e.data, e.facts.original, e.facts.crc);
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "archives/archives.h"
#include "archives/entry_facts.h"
#include "archives/walker.h"
#include "support/host_machine.h"

namespace support {

struct StoredEntry {
    std::string name;      // the whole name, as the walk gives it
    int16_t kind = 0;      // pcr::kArcArchive ... pcr::kArjArchive
    pcr::EntryFacts facts;  // method, flags, sizes, stored CRC, where the data lies
    std::string data;       // the compressed bytes (as many as the file holds)
};

// Every entry of `archive` (a host path), walked as the kind its extension or
// first bytes say (a program: searched for the archive inside). An archive
// that cannot be walked gives what was read before it stopped.
inline std::vector<StoredEntry> storedEntries(const std::filesystem::path& archive) {
    HostMachine machine;
    std::ifstream file(archive, std::ios::binary);
    std::string head(64, '\0');
    file.read(head.data(), std::streamsize(head.size()));
    head.resize(size_t(file.gcount()));
    std::error_code noSize;
    const uint64_t fileSize = std::filesystem::file_size(archive, noSize);
    std::string extension = archive.extension().string();
    for (char& c : extension) c = char(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    int16_t kind = pcr::kindFromContent(head);
    if (extension == ".ARC" || extension == ".PAK") kind = pcr::kArcArchive;
    if (extension == ".LZH" || extension == ".LHA") kind = pcr::kLzhArchive;
    if (extension == ".ZIP") kind = pcr::kZipArchive;
    if (extension == ".ZOO") kind = pcr::kZooArchive;
    if (extension == ".ARJ") kind = pcr::kArjArchive;
    if (extension == ".EXE" || extension == ".COM") kind = pcr::kArchiveInProgram;

    std::vector<StoredEntry> entries;
    pcr::ArchiveWalker walk;
    for (int16_t error = walk.open(archive.string(), kind); error == 0; error = walk.next()) {
        StoredEntry e;
        e.name = walk.name();
        e.kind = walk.kind();
        walk.facts(e.facts);
        if (e.facts.dataAt > 0 && uint64_t(e.facts.dataAt) <= fileSize) {
            e.data.resize(size_t(std::min<uint64_t>(e.facts.compressed, fileSize)));
            file.clear();
            file.seekg(std::streamoff(e.facts.dataAt - 1));
            file.read(e.data.data(), std::streamsize(e.data.size()));
            e.data.resize(size_t(file.gcount()));
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

}  // namespace support
