// An archive's entries as a range of plain values, over the archive routines
// (OpenArchive, NextEntry, EntryName and the entry details of archives/).
//
//     pcr::modern::Entries entries("BACKUP.ZIP");
//     for (const pcr::modern::Entry& e : entries) use(e.name, e.original);
//     if (entries.error()) report(entries.error().message());
//
// It adds nothing to what the routines do: the archive is found and its kind
// taken from its name as OpenArchive does (a name without an extension is
// tried with .ZIP, .LZH, .ARC, .PAK, .ZOO and .ARJ; a program's, .EXE or .COM,
// is that of the archive found in it), entries are matched
// against the pattern as NameMatches matches them (only the first 12 bytes of
// a name take part; see archives/archives.h for the wildcard rules), and each
// value is what the routine of that field reports.
//
// The routines keep one open archive per machine, so only one Entries may
// exist at a time for a machine: a second one throws std::logic_error. The
// machine (pc::machine()) and its file system must be set up first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <system_error>

namespace pc {
class Machine;
}

namespace pcr::modern {

struct Entry {
    // The name's true bytes, as many as EntryName reports (an ARC or ZOO name
    // at most 12, an ARJ name up to its NUL, a ZIP name up to 65,535; an LZH
    // name with its folder in front), also where it runs past the header copy.
    std::string name;
    // EntrySizes: 32-bit fields, so a size of 2 GiB or more is negative, and
    // one of 4 GiB or more (or a ZIP size found nowhere) is -1.
    int32_t original = 0;
    int32_t compressed = 0;
    // EntryDate and EntryTime: the DOS stamp as stored, unchecked (a zero
    // stamp gives 0-0-1980 00:00:00); a Unix time stamp gives local time.
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0;
    // EntryMethod's text without its trailing blanks: the old ARC and ZIP
    // method names ("Stored", "Squeezed", "Shrunk", "Imploded", ...), the LZH
    // identifier ("-lh5-"), the ARJ method digit, and empty where the method
    // has no name (ZOO, ZIP deflate and every later ZIP method).
    std::string method;
    // EntryCrcLong's bits: ZIP and ARJ store a 32-bit CRC, the other kinds a
    // 16-bit one (0..FFFFh). An LZH level-1 header gives 0.
    uint32_t crc = 0;
    // The archive kind (pcr::kArcArchive ... pcr::kArjArchive; in a program,
    // that of the archive found in it).
    int16_t kind = 0;

    bool hasCrc32() const;  // ZIP and ARJ
};

class Entries {
public:
    // Opens `archive` and moves to the first entry matching `pattern`. When
    // that fails, the range is empty and error() says why: a DOS error (file
    // not found, access denied, ...), a critical error, or notAnArchive (the
    // kind is not known from the name, the first header fails its test, or
    // no entry matches the pattern: the routines cannot tell these apart).
    explicit Entries(const std::string& archive, const std::string& pattern = "*.*");
    // Closes the archive (CloseArchive).
    ~Entries();
    Entries(const Entries&) = delete;
    Entries& operator=(const Entries&) = delete;

    // Clear while the walk goes on and after it reached the end of the
    // archive; otherwise why it could not start or stopped early (a read
    // failure, a critical error).
    std::error_code error() const { return error_; }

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
    void readCurrent();
    void advance();

    pc::Machine* machine_;
    Entry current_;
    bool ended_ = false;
    std::error_code error_;
};

static_assert(std::input_iterator<Entries::iterator>);
static_assert(std::sentinel_for<std::default_sentinel_t, Entries::iterator>);

}  // namespace pcr::modern
