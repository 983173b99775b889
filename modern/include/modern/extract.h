// Extraction of an archive's entries into a folder, safe with archives made
// to harm: nothing is written outside the folder, nothing through a symbolic
// link, nothing under an entry's name unless its data checked out.
//
//     host::FolderTarget target = ...;            // host/extract.h: a real folder
//     pcr::modern::ExtractOptions options{.overwrite = pcr::modern::Overwrite::never};
//     auto summary = pcr::modern::extract("backup.zip", target, options,
//                                         [](const pcr::modern::ExtractReport& r) { ... });
//
// The routine decides what is written where; an ExtractTarget does the
// writing (the host's over a real folder, a test's in memory). Its rules:
//
// Names. The entry's UTF-8 name (Entry::unicodeName) is split on "/". A
// leading "/" and a drive ("C:") are dropped, as are "." and empty parts;
// the name as written is then reported (ExtractReport::writtenAs). A name
// with a ".." part is refused ("name leaves the target folder"), as are
// names left empty and names holding a NUL byte. A name the file system
// will not take (too long, bytes it refuses) fails for that entry alone.
//
// Folders. Each folder on an entry's way is opened from its parent without
// following a link; one that is missing is made. A link (or a file) where a
// folder is needed fails the entry, unless Overwrite::always, which removes a
// link or file there and makes the folder.
//
// Files. The data is written to a new temporary file beside its place, made
// there exclusively, and moved into place only after EntryData found it
// sound (size and CRC); otherwise (damaged data, a wrong password, a full
// disk, a failed write) the temporary file is removed and nothing is left
// under the entry's name. The move replaces what is there only with
// Overwrite::always (a link there is replaced, never followed); with never
// it fails the entry ("exists"), with skipExisting the entry is skipped.
// ZIP entries whose data overlaps an earlier entry's are refused ("data
// overlaps another entry's").
//
// Links. Made after every file and folder, and only where the target stays
// in the folder: resolved by its text from the link's folder, an absolute
// target, one whose ".." climbs above the folder and one with ".." after a
// named part (that part may be a link itself) are refused ("link target
// leaves the target folder"). Since links come last and folders are never
// opened through a link, no entry is ever written through one.
//
// Times and modes. A file's and a link's modification time is the exact
// time where the header keeps one, else the DOS stamp as local time (a month
// or day of 0 taken as 1, so that a stamp of 0 is 1 January 1980). A
// file's mode is the stored Unix mode's permission bits (mode & 0777: never
// set-user-ID, set-group-ID or sticky), else the target's default. Folders
// the archive names get their time and mode at the end, the deepest first,
// and only where this run made them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "modern/entries.h"
#include "modern/entry_data.h"
#include "modern/glob.h"

namespace pcr::modern {

enum class Overwrite : uint8_t {
    never,         // an existing file fails the entry ("exists")
    always,        // replaced (by a rename over it)
    skipExisting,  // the entry is skipped, silently
};

struct ExtractOptions {
    Overwrite overwrite = Overwrite::never;
    DataOptions data;  // the password
    Options open;      // the encoding of unmarked names
    // Only entries whose whole UTF-8 name one of the globs matches (all where
    // there are none) and that the filter accepts (where one is given).
    std::vector<Glob> globs;
    std::function<bool(const Entry&)> filter;
    // Files are decoded and written on this many threads (1: the calling
    // thread alone). Folders are made, links placed and every entry reported
    // in the calling thread, in archive order; entries of one name are still
    // placed one after the other. With more than one, the target's calls
    // that write a file (exists, createTemporary, write, setStamp, closeFile,
    // rename, remove) come from several threads at once.
    unsigned threads = 1;
};

enum class ExtractAction : uint8_t { extracted, skipped, failed };

// What became of one entry.
struct ExtractReport {
    const Entry* entry = nullptr;  // valid during the callback
    ExtractAction action = ExtractAction::extracted;
    std::string reason;     // why it failed or was skipped: "exists", "CRC mismatch", ...
    std::string writtenAs;  // the path written under where it differs from the name ("etc/passwd" for "/etc/passwd")
};

// A file's or a link's time and mode as the routine wants them set.
struct FileStamp {
    int64_t seconds = 0;  // since 1970, UTC
    uint32_t nanos = 0;
    std::optional<uint32_t> mode;  // permission bits only (& 0777); none: the target's default
};

// Where the routine writes. Handles are the target's own numbers; root()
// names the folder extracted into. Every name is one part of a path (no
// "/"), never "." or "..". Failures come back as std::errc values.
class ExtractTarget {
public:
    using Handle = int;
    virtual ~ExtractTarget() = default;

    virtual Handle root() = 0;
    // Opens folder `name` in `parent` without following a link there: a link
    // or a file there fails (std::errc::not_a_directory), a missing one gives
    // std::errc::no_such_file_or_directory.
    virtual Handle openFolder(Handle parent, std::string_view name, std::error_code& error) = 0;
    virtual void closeFolder(Handle folder) = 0;
    // Makes folder `name` in `parent` (std::errc::file_exists where anything is there).
    virtual void makeFolder(Handle parent, std::string_view name, std::error_code& error) = 0;
    // Whether anything (a link too, not followed) is at `name` in `parent`;
    // `folder` says whether it is a real folder.
    virtual bool exists(Handle parent, std::string_view name, bool& folder) = 0;
    // Removes a file or link `name` in `parent` (never a folder).
    virtual void remove(Handle parent, std::string_view name, std::error_code& error) = 0;

    // A new, empty file under a fresh name in `parent`, made exclusively and
    // not through a link; `name` gets its name. Only its owner may read it
    // until setStamp.
    virtual Handle createTemporary(Handle parent, std::string& name, std::error_code& error) = 0;
    virtual void write(Handle file, const char* bytes, std::size_t n, std::error_code& error) = 0;
    // Sets the time and mode of a file from createTemporary or a folder from
    // openFolder (mode none: the target's default).
    virtual void setStamp(Handle file, const FileStamp& stamp, std::error_code& error) = 0;
    // Closes a file from createTemporary (a failure is a failed write).
    virtual void closeFile(Handle file, std::error_code& error) = 0;
    // Moves `from` to `to` in `parent`; with `replace` false, fails with
    // std::errc::file_exists where anything is at `to`.
    virtual void rename(Handle parent, std::string_view from, std::string_view to, bool replace,
                        std::error_code& error) = 0;
    // Makes a symbolic link `name` in `parent` to `target`.
    virtual void makeLink(Handle parent, std::string_view name, std::string_view target, std::error_code& error) = 0;
    // Sets the time of the link `name` in `parent`, not of what it points to.
    virtual void setLinkTime(Handle parent, std::string_view name, const FileStamp& stamp, std::error_code& error) = 0;
};

// How a run went.
struct ExtractSummary {
    std::error_code error;  // why the archive could not be walked (to its end), as Entries::error()
    int16_t kind = 0;
    std::size_t entriesRead = 0;
    std::size_t extracted = 0, skipped = 0, failed = 0;
};

using ExtractCallback = std::function<void(const ExtractReport&)>;

// Extracts the entries of `archive` into `target`; `report` hears of each
// entry the options take, once its file, folder or link is in place (a link
// at the end), skipped or failed.
ExtractSummary extract(const std::string& archive, ExtractTarget& target, const ExtractOptions& options,
                       const ExtractCallback& report = {});
// The same for the entries a walk has left.
ExtractSummary extract(Entries& entries, ExtractTarget& target, const ExtractOptions& options,
                       const ExtractCallback& report = {});

// The parts an entry's name is written under, by the rules above, or why it
// may not be: "empty name", "name holds a NUL byte", "name leaves the target
// folder". `changed` says whether the parts differ from the name's.
struct PlacedName {
    std::vector<std::string> parts;
    std::string refused;
    bool changed = false;
};
PlacedName placeName(std::string_view name);
// Whether a link with `target` in the folder `folder` (parts below the
// target folder) stays inside it, by the rules above.
bool linkStaysInside(const std::vector<std::string>& folder, std::string_view target);

}  // namespace pcr::modern
