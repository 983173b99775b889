// A walk of one archive that a C++ caller holds from its opening to its end.
//
//     pcr::ArchiveWalker walk;
//     for (int16_t error = walk.open("BACKUP.ZIP", pcr::kZipArchive); error == 0; error = walk.next())
//         use(walk.name(), walk.header());
//     if (walk.walkEnd() != pcr::kWalkAtEnd) report_damage();
//
// It finds the archive, tests its headers and steps from one to the next by
// the same rules as OpenArchiveAs and NextEntry (archives.h), reads through
// the same kind of input, and gives the same entries with the same names and
// header copies. What it does not do is keep its state in the saved record:
// the walk is the object's own, on a handle of its own, and the record, the
// routines' walk and the file position of any other handle are left alone.
// So several walks may be open at once, beside a walk of the routines, and a
// step costs no more than reading the next header: no check of the handle
// and no putting back of the file position, which a walk through the record
// needs at every step because its caller may have changed either.
//
// Every entry is offered: there is no pattern (filter the names as needed).
// Entries whose name has length 0 are stepped over, as the routines step
// over them. The object must not outlive the machine (pc::machine()) it was
// made on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "archives/entry_facts.h"

namespace pcr {
namespace archive {
struct Step;
}

// The archive kind (kArcArchive ... kArjArchive) whose signature a file's
// first bytes carry: a ZIP local header or end record, the ZOO magic at 20,
// an ARJ header id with a plausible size, an LZH method identifier ("-lh5-",
// "-lz5-", "-pm2-", ...) at 2 with a header level of 0 to 3, an ARC marker
// with a method of 1 to 11 or 20 to 39; kArchiveInProgram for a DOS or
// Windows program ("MZ"); kNoArchive for none.
int16_t kindFromContent(std::string_view head);

class ArchiveWalker {
public:
    ArchiveWalker();
    // Closes the walk's handle.
    ~ArchiveWalker();
    ArchiveWalker(const ArchiveWalker&) = delete;
    ArchiveWalker& operator=(const ArchiveWalker&) = delete;

    // Opens `name` exactly as given as an archive of `kind` (kArcArchive to
    // kArjArchive, or kArchiveInProgram to search a program) and stands on its
    // first entry; a walk open before is closed first. Gives what
    // OpenArchiveAs would give with the pattern "*.*": 0 on the first entry,
    // the file layer's error when the file cannot be opened, 9999 for another
    // kind, no archive of the kind or no entry, -1 or 19-31 where a ZOO
    // archive's first entry cannot be read.
    int16_t open(const std::string& name, int16_t kind);
    // Steps to the next entry; gives what NextEntry gives (0, 9999, -1,
    // 19-31). Once a step failed, every later one gives 9999.
    int16_t next();
    // With `on`, a ZIP walk that meets bytes that are no local header goes on
    // at the next local header its central directory lists, as ZIP readers
    // that read the directory do; resynced() then says so. Off by default:
    // the routines' walk ends there.
    void resyncAtDamage(bool on);
    bool resynced() const;
    // How the last open or step ended: kWalkOnEntry, kWalkAtEnd,
    // kWalkAtDamage or kWalkNoArchive, as WalkEnd tells it.
    int16_t walkEnd() const;

    // The kind of the archive found (in a program, that of the archive in
    // it); before one is found, the kind asked for, or kNoArchive for a
    // program.
    int16_t kind() const;
    // The current entry's 128-byte header copy, completed as the saved record
    // holds it. Where the open found no entry, the file's first 128 bytes
    // (blanks where the file has none).
    std::string_view header() const;
    // The current entry's whole name, as EntryName gives it.
    std::string_view name() const;
    // Exchanges the current name with `other`, for a caller that keeps the
    // names it is given: it takes each without a copy, and the walk writes
    // the next name into whatever string it was handed back. name() then
    // gives what `other` held.
    void swapName(std::string& other);
    // Up to `count` bytes (at most 69,632 in one call) of the current entry's
    // header from `offset` on (0 is its first byte), past the copy too, read
    // from the file through the walk's buffer: fewer where the file ends, none
    // when no entry is current. Valid until the next call on the walk.
    std::string_view headerBytes(std::size_t offset, std::size_t count);
    // Up to `count` bytes (at most 69,632 in one call) of the archive's file
    // from `position` on (counted from 1), through the walk's buffer: fewer
    // where the file ends, none with no archive open. Valid until the next
    // call on the walk.
    std::string_view fileBytes(int64_t position, std::size_t count);

    // The current entry's details, as EntrySizes, EntryDate, EntryTime and
    // EntryCrcLong give them for the same header copy.
    void sizes(int32_t& uncompressed, int32_t& compressed) const;
    void date(int16_t& month, int16_t& day, int16_t& year) const;
    void time(int16_t& hour, int16_t& minute, int16_t& second) const;
    int32_t crcLong() const;
    // Everything the current entry's header says (entry_facts.h), read by its
    // format from the header and, where fields lie past the copy (long names,
    // extra fields, extended headers, ZIP's central directory), from the file
    // through the walk's buffer. With no entry current, `facts` is cleared.
    void facts(EntryFacts& facts, FactsWanted wanted = FactsWanted::all);

private:
    struct State;
    void close();
    // Reads the current header's name; true when it names an entry.
    bool nameCurrent();
    int64_t resync(const archive::Step& step);
    std::unique_ptr<State> s_;
};

}  // namespace pcr
