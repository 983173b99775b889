// An archive's entries as a range of plain values, over the archive reader
// (a walk of its own, pcr::ArchiveWalker: the same steps, names and details as
// OpenArchiveAs, NextEntry, EntryName and the entry details of archives/).
//
//     pcr::modern::Entries entries("backup.zip");
//     for (const pcr::modern::Entry& e : entries) use(e.unicodeName, e.original, e.method);
//     if (entries.error()) report(entries.error().message());
//
//     pcr::modern::Entries sources("backup.zip", pcr::modern::Glob("src/**.cpp"));
//
// Finding the archive. The name is a path as the host spells it (a Unix
// path on Linux), opened exactly as given (pc::Dos::setExactNames): "\" is an
// ordinary byte of a name, and letter case counts, so "r.zip" opens r.zip
// and nothing else, also where R.ZIP lies beside it or r.zip is missing. The
// DOS routines (OpenArchive) keep the DOS lookup. Only where no file has that
// name and its last component (after the last "/") has no ".", the
// extensions .zip, .lzh, .arc, .pak, .zoo and .arj are tried in turn, as
// spelled here, as OpenArchive tries them.
//
// The kind. An extension of one of the six kinds decides (.arc and .pak ARC,
// .lzh, .zip, .zoo, .arj; letter case aside). Any other name (.jar, .epub,
// .lha, none at all) is recognised by the signature at the start of the file:
// a ZIP local header or end record, the ZOO magic at offset 20, an ARJ header
// id, an LZH method identifier ("-lh5-", "-lz5-", "-pm2-", ...) at offset 2, an
// ARC marker with a known method. A program (.exe, .com, or a file that starts
// with a DOS program's "MZ") is searched for an archive behind its code, as
// OpenArchive searches one: the kind is that of the archive found in it.
// kind() says what was taken.
//
// Errors (error()), each saying which failure applied:
//   RoutineError::fileNotFound, pathNotFound   no such file, or a folder on
//                                              the way missing
//   ArchiveError::folder                       the name is a folder
//   RoutineError::accessDenied                 the file may not be read
//   ArchiveError::notThatKind                  the file is not an archive of
//                                              the kind its name says
//   ArchiveError::unknownKind                  neither the name nor the first
//                                              bytes name an archive kind
//   ArchiveError::damaged                      the archive breaks off or its
//                                              headers stop making sense after
//                                              entriesRead() entries (those were
//                                              listed)
//   RoutineError::readFault etc.               a read failed (a critical error)
// An archive with no entries (a ZIP of only its end record, an ARC of only
// its end marker, an ARJ or ZOO archive without files, an LZH file of one 0
// byte) is an empty range with no error, as is an archive in which no entry
// matches the pattern.
//
// Beyond what the routines report, some values are read from the header copy
// and, where a header runs past it, from the file through the walk's own
// reads: the method number and name, the folder and encryption flags, the
// Unicode name. Each Entries holds its own walk on its own handle, so several
// may be open at once, and none touches the routines' saved record or their
// open archive. The machine (pc::machine()) and its file system must be set
// up first, and the machine must outlive the Entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "archives/entry_facts.h"
#include "modern/entry_data.h"
#include "modern/glob.h"

namespace pcr::modern {

struct Entry {
    // The name's bytes as stored: where the header keeps a folder apart (an
    // LZH folder header, ZOO's folder field), the folder, "/", then the name.
    // An LZH link's is the part before its "|".
    std::string name;
    // The name as its writer meant it, in UTF-8, with "/" between folders:
    //   - in Unicode where the header gives it so: ZIP's Unicode Path extra
    //     field (7075h) whose CRC-32 matches the name as stored; LZH's UTF-16
    //     name and folder headers (44h, 45h), each where present;
    //   - as UTF-8 where the header marks it so (ZIP flag bit 11, an LZH
    //     code-page header of 65001), code page 437 where it is not
    //     well-formed;
    //   - otherwise in the archive's legacy encoding: the one the caller
    //     chose (Options::encoding), or else the one the archive's unmarked
    //     names show (UTF-8 where every one is well-formed UTF-8, as
    //     archivers on today's systems write them; Shift-JIS, other CJK and
    //     Cyrillic encodings where a detector finds them; Latin-1 for names
    //     written on Unix; code page 437 for the rest).
    // "\" separates folders in LZH names and in ZIP names written on DOS,
    // OS/2 or Windows file systems (the ZIP central directory's host), and is
    // given as "/" there; elsewhere it stays a character of the name. Control
    // codes stay as they are (escape them before showing the name).
    std::string unicodeName;
    // A symbolic link's target, in UTF-8 as the name is: an LZH link's part
    // after its "|", a ZIP link's data (up to 4 KiB, stored or Deflate).
    std::string linkTarget;
    // The sizes, 64 bits wide: ZIP's from Zip64 fields, the central directory
    // or a data descriptor where the local header leaves them; an LZH
    // level-1 entry's compressed size without its extended headers.
    // sizesKnown is false where a size is found nowhere.
    uint64_t original = 0;
    uint64_t compressed = 0;
    bool sizesKnown = true;
    // EntryDate and EntryTime: the DOS stamp as stored, unchecked (a zero
    // stamp gives 0-0-1980 00:00:00); a Unix time stamp gives local time.
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0;
    // The exact modification time where the header keeps one (ZIP's extended
    // time stamp or NTFS time, LZH's Unix or Windows time, ARJ's Unix time):
    // seconds since 1970 (UTC) and nanoseconds.
    bool hasExactTime = false;
    int64_t modified = 0;
    uint32_t modifiedNanos = 0;
    // The Unix mode (type and permission bits) where stored: ZIP entries
    // written on Unix, LZH's Unix permission header.
    bool hasUnixMode = false;
    uint32_t unixMode = 0;
    // The method's number as the header keeps it: ZIP's 16-bit method field
    // (8 Deflate, 12 BZIP2, 93 Zstandard, 99 AES, ...), the ARC, ZOO and ARJ
    // method byte; -1 for LZH, whose method is a text.
    int methodNumber = -1;
    // The method's name: ZIP's ("Stored", "Shrunk", "Reduce-1" to
    // "Reduce-4", "Imploded", "Tokenized", "Deflate", "Deflate64",
    // "DCL-Implode", "BZIP2", "LZMA", "CMPSC", "TERSE", "IBM-LZ77",
    // "Zstandard" for 93 and the withdrawn 20, "MP3", "XZ", "JPEG",
    // "WavPack", "PPMd", "AES"); ARC's ("Stored", "Packed", "Squeezed",
    // "crunched", "Crunched", "Squashed", "Crushed", "Distilled"); the LZH
    // identifier ("-lh5-", "-lhd-"); ZOO's ("Stored", "LZW", "LZH"); ARJ's
    // ("Stored", "Compressed-1" to "Compressed-3", "Fastest"). Empty for a
    // number without a name.
    std::string method;
    // The method of the data under WinZip AES (from its 9901h field), as
    // methodNumber and method are for the others.
    int dataMethodNumber = -1;
    std::string dataMethod;
    // EntryCrcLong's bits: ZIP and ARJ store a 32-bit CRC, the other kinds a
    // 16-bit one (0..FFFFh); an AE-2 entry stores none (0).
    uint32_t crc = 0;
    // The archive kind (pcr::kArcArchive ... pcr::kArjArchive; in a program,
    // that of the archive found in it).
    int16_t kind = 0;
    // A folder's entry: a ZIP name ending in "/" (or a folder's Unix mode),
    // an LZH "-lhd-" entry that is no link, an ARJ folder.
    bool folder = false;
    // A symbolic link: a ZIP entry whose Unix mode says so, an LZH
    // "name|target" entry. Never a folder.
    bool link = false;
    // Encrypted data: ZIP general-purpose flag bit 0, the ARJ garbled flag;
    // encryption says how.
    bool encrypted = false;
    pcr::Encryption encryption = pcr::Encryption::none;
    uint16_t aesBits = 0;  // WinZip AES: 128, 192 or 256

    bool hasCrc32() const;  // ZIP and ARJ
    // The encryption's name: "ZipCrypto", "AES-128", "AES-192", "AES-256",
    // "ZIP strong encryption", "garbled" (ARJ); empty without encryption.
    std::string encryptionName() const;
};

// How an archive is opened.
struct Options {
    // The encoding of names that are neither marked as UTF-8 nor given in
    // Unicode (any name iconv knows: "CP932", "SHIFT_JIS", "CP866",
    // "KOI8-R", "ISO-8859-1", ...); empty: told from the archive's names.
    // An encoding iconv does not know fails the open (std::errc::invalid_argument).
    std::string encoding;
    // A promise that no other thread uses the modern layer while this walk
    // lives (no other Entries, no EntryData reader, no modern::write on
    // another thread): its steps then take no turn at the machine, which
    // costs an atomic exchange each, as an unlocked stdio call skips its
    // stream's lock. Readers of its entries may still run on this thread.
    bool oneThread = false;
};

// What each Entry of a walk is filled with: everything, or only what a name
// and its filter need (name, unicodeName, kind, method and methodNumber,
// folder, encrypted), the sizes, date, time, CRC, mode and exact time then
// left 0, dataMethod empty and dataMethodNumber -1, and a ZIP entry's link
// flag false (it lies in the central directory, which only `all` reads).
// Names alone take about half the time per entry.
enum class Fields { all, names };

class Entries {
public:
    // Opens `archive` and moves to the first entry whose name matches the
    // DOS wildcard `pattern`, as NameMatches matches it (its first 12 bytes,
    // trailing blanks left out, against the first 12 bytes of each name;
    // letter case counting; see archives/archives.h).
    explicit Entries(const std::string& archive, const std::string& pattern = "*.*", Fields fields = Fields::all,
                     const Options& options = {});
    // Opens `archive` and moves to the first entry whose whole name (in UTF-8)
    // the glob matches.
    Entries(const std::string& archive, const Glob& glob, Fields fields = Fields::all, const Options& options = {});
    // Closes the walk's handle.
    ~Entries();
    Entries(const Entries&) = delete;
    Entries& operator=(const Entries&) = delete;

    // Clear while the walk goes on and after it reached the end of the
    // archive; otherwise why it could not start or stopped early (see above).
    std::error_code error() const { return error_; }
    // The kind taken (pcr::kArcArchive ... pcr::kArjArchive), or 0 when none
    // could be (a name that is not found, a folder, an unknown kind).
    int16_t kind() const { return kind_; }
    // Entries read so far, matching or not: with ArchiveError::damaged, the
    // number of entries before the damage.
    std::size_t entriesRead() const { return read_; }
    // The encoding taken for names in no marked encoding: the caller's, or
    // the one told from the names (empty until a name needed it).
    const std::string& encoding() const;
    // True once the walk went on past broken local headers of a ZIP archive
    // by its central directory (the entries it lists there), as other ZIP
    // readers do: a warning worth giving.
    bool resynced() const { return resynced_; }

    // Where the current entry's data lies and how it is coded, for an
    // EntryData to read it (entry_data.h). With Fields::names, the header is
    // read again for what that needs.
    DataRef data();

    // A single-pass input iterator: each step reads the next header.
    class iterator {
    public:
        using value_type = Entry;
        using difference_type = std::ptrdiff_t;
        using iterator_concept = std::input_iterator_tag;

        iterator() = default;
        const Entry& operator*() const { return walk_->current_; }
        const Entry* operator->() const { return &walk_->current_; }
        iterator& operator++() {
            walk_->advance();
            return *this;
        }
        void operator++(int) { ++*this; }
        friend bool operator==(const iterator& it, std::default_sentinel_t) { return it.atEnd(); }

    private:
        friend class Entries;
        explicit iterator(Entries* walk) : walk_(walk) {}
        bool atEnd() const { return !walk_ || walk_->ended_; }
        Entries* walk_ = nullptr;
    };

    // Where the walk stands now (the entry after the last one stepped past).
    iterator begin() { return iterator(this); }
    std::default_sentinel_t end() const { return {}; }

private:
    struct State;

    void open(const std::string& archive, const Options& options);
    void decodeNames();
    void appendDecoded(std::string& out, std::string_view bytes);
    void chooseEncoding();
    void readLinkTarget();
    void failedOpen(int16_t error);
    void readCurrent();
    void advance();
    void step();
    void finish(int16_t routineError);
    bool accepted() const;

    std::unique_ptr<State> state_;
    std::string pattern_;
    bool everyName_ = false;  // the pattern is "*.*"
    std::optional<Glob> glob_;
    Fields fields_ = Fields::all;
    bool oneThread_ = false;  // Options::oneThread
    Entry current_;
    bool ended_ = false;
    std::error_code error_;
    int16_t kind_ = 0;
    std::size_t read_ = 0;
    bool resynced_ = false;
};

static_assert(std::input_iterator<Entries::iterator>);
static_assert(std::sentinel_for<std::default_sentinel_t, Entries::iterator>);

}  // namespace pcr::modern
