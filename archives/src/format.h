// One descriptor per archive format: everything the reader and the entry
// details need to know of a format, chosen once by the archive's kind. Each
// format's descriptor lives in formats/<format>.cpp, with its header layout.
//
// What differs between the formats, in short:
//
//   kind  format   first header test   later header test    next header
//   1     ARC/PAK  1A, method not 0    the same             P + 25 or 29 + size
//   2     LZH      "-" at 2            "-" at 2, length     P + header length + size
//   3     ZIP      50 4B 03 04         the same             P + 30 + name + extra + size
//                                                           (+ data descriptor)
//   4     ZOO      magic at 20 of the  none; an entry with  the next entry's offset + 1
//                  archive header      next 0 ends the walk
//   5     ARJ      60 EA               60 EA, size not 0    past the extended headers
//                                                           + size
//
// Data in front of the first header (a program's code, in a self-extracting
// archive): a ZIP archive is found from its end-of-central-directory record,
// LZH and ARJ archives by a bounded scan of the file's start for a header
// that passes the format's integrity check and is followed by a consistent
// header or the archive's end. An archive whose first header passes the
// first header test at position 1 is read from there, as ever. A program
// (a name ending in EXE or COM) is always searched so: its own first bytes
// are code, whatever they look like.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "archives/entry_facts.h"
#include "input.h"

namespace pcr::archive {

// Header bytes: the 128-byte copy kept in the saved record. Fields past its
// end read 0.
using Header = std::string_view;

// The longest name the routines give: its length is reported in 16 bits.
inline constexpr size_t kLongestName = 0xFFFF;

// Where one field of a header lies: offset from the header's first byte, and
// length.
struct Span {
    bool found = false;
    uint64_t at = 0, length = 0;
};

// Where a format's name() found the fields of a header, kept by a walk that
// stands on the header for the format's facts() on it, so that a chain of
// fields is walked once (LZH's extended headers). Each format gives the slots
// a meaning of its own; `filled` is false until its name() filled them in.
struct HeaderSpans {
    static constexpr size_t kSlots = 10;
    bool filled = false;
    std::array<Span, kSlots> slots{};
    uint64_t total = 0, end = 0;
    bool flag = false;
    // Where name() put the parts of the name it wrote, where it holds them
    // whole (`nameSplit`): the folder's bytes first, the file name's from
    // `nameFileAt` on.
    bool nameSplit = false;
    size_t nameFolderLength = 0, nameFileAt = 0;
};

// One header's bytes where a field may lie past the copy (a long name, ZIP's
// extra fields): the copy, and past it the file at the header's position, read
// through the input. Without an input (the archive closed), only the copy.
// A walk that stands on the header may lend it the header's spans, which its
// name() fills in and its facts() reads.
class HeaderBytes {
public:
    HeaderBytes(Header copy, ArchiveInput* input, int64_t at, HeaderSpans* spans = nullptr,
                const std::string* name = nullptr)
        : copy_(copy), input_(input), at_(at), spans_(spans), name_(name) {}

    Header copy() const { return copy_; }
    // The spans lent for this header; null where none were.
    HeaderSpans* spans() const { return spans_; }
    // The name the format's name() wrote for this header, where the walk
    // still holds it; null otherwise.
    const std::string* name() const { return name_; }
    bool hasFile() const { return input_ != nullptr; }
    // The file and the header's position in it; null and 0 without one.
    ArchiveInput* input() const { return input_; }
    int64_t at() const { return input_ ? at_ : 0; }
    // Up to `n` bytes from `offset` on: from the copy when they lie in it,
    // otherwise from the file; fewer where the file (or, with no input, the
    // copy) ends. Valid until the next call.
    std::string_view view(size_t offset, size_t n);
    uint32_t u8(size_t offset);
    uint32_t u16(size_t offset);
    uint32_t u32(size_t offset);
    // Notes that the copy alone cannot answer a question only the file
    // answers (where the header lies), when there is no file to ask.
    void needsFile() {
        if (!input_) cutShort_ = true;
        askedFile_ = true;
    }
    // True once a view past the copy, or the file itself, was needed with no
    // file to read from.
    bool cutShort() const { return cutShort_; }
    // True once a view past the copy, or the file itself, was needed, with or
    // without a file: what was found depends on the file, not the copy alone.
    bool askedFile() const { return askedFile_; }

private:
    Header copy_;
    ArchiveInput* input_;
    int64_t at_;
    HeaderSpans* spans_;
    const std::string* name_;
    bool cutShort_ = false;
    bool askedFile_ = false;
};

// What a step may reach beyond the header copy.
struct Step {
    ArchiveInput& input;  // the open archive
    FormatState* state;   // the format's state for this input, or null
};

// The position a walk cannot go to: it ends there.
inline constexpr int64_t kNoPosition = 0;

// The scans for a first header behind data in front of it (LZH, ARJ) look at
// headers that start within the file's first 64 KiB, in views of a little
// over 32 KiB from its start: the input's buffer then reads those 64 KiB with
// one read, and every scan of a program searches the bytes it holds. (A new
// process pays for each page of memory it first touches and each KiB it
// reads far more than for the search itself.)
inline constexpr int64_t kStartSpan = 0x10000;

// Where a program's own image ends in its file (an MZ program: its pages,
// the last one as full as its header says; a PE program: the end of its
// last section's data), as a position: where an archive put after it would
// start. 1 for a file that is no program, or whose header does not add up.
// The scans start there, and look from the file's start as well where they
// find nothing after the image.
int64_t programImageEnd(ArchiveInput& input);
inline constexpr size_t kStartView = 0x8000 + 16;

// Offsets of the detail fields every format keeps: 32-bit sizes, DOS date and
// time words.
struct DetailFields {
    size_t uncompressed, compressed, date, time;
};

struct Format {
    int16_t kind;

    // ---- walking -------------------------------------------------------
    // The test of the block at position 1, and of each block after it.
    bool (*passesFirstTest)(Header first);
    bool (*passesLaterTest)(Header h);
    // Finds the archive's first header behind data in front of it: its
    // position, where a header passes the format's integrity check and a
    // consistent header or the end of the archive follows it; kNoPosition
    // where none does. Null for formats looked for at position 1 only.
    int64_t (*findStart)(ArchiveInput& input);
    // Where the first entry lies when it is not the first header (ZOO: from
    // the archive header); null when it is.
    int64_t (*firstEntry)(Header archiveHeader);
    // True for a header that passes the test but closes the walk (ZOO's last
    // directory entry); null when no header does.
    bool (*closesWalk)(Header h);
    // Whether the block that ended a walk (it failed the later test, or closed
    // the walk) is the archive's end as the format marks it, rather than
    // bytes that are no header of the kind.
    bool (*endMark)(Header h);
    // True when a file that ends right where a header would start ends the
    // archive properly (formats whose end mark is optional in practice).
    bool fileEndEnds;
    // True when archivers write an archive of no entries as the end mark
    // alone (a ZIP of only its end record, an ARC of only 1A 00, an LZH file
    // of one 0 byte), which the routines take for no archive at all.
    bool emptyIsEndMark;
    // Fills the header copy in where the header leaves fields to other parts
    // of the file (ZIP); null when nothing needs it. The bytes it may rewrite
    // are `completedFrom` to `completedFrom + completedLength`.
    void (*complete)(const Step& step, int64_t at, std::string& header);
    size_t completedFrom, completedLength;
    // Where the header after the one at `at` starts, worked out without
    // wrapping; kNoPosition when nothing says.
    int64_t (*nextPosition)(const Step& step, int64_t at, Header h);
    // True when the walk may go from `from` to `next`: by default only forward.
    // ZOO follows its chain wherever it leads and ends it at a loop instead.
    bool (*mayVisit)(const Step& step, int64_t from, int64_t next);
    // Told where the walk stands, at the first entry and at each step, to read
    // ahead of it (ZIP: hints for the local headers the central directory
    // lists); null when the format looks no further than the next header.
    void (*lookAhead)(const Step& step, int64_t at);
    // The format's state for a newly opened archive; null when it keeps none.
    std::unique_ptr<FormatState> (*newState)();

    // ---- names ---------------------------------------------------------
    // Writes the entry's name (its folder first where the header keeps it
    // apart, then "/", then the file name; at most kLongestName bytes) over
    // `name`; false when the header names no entry.
    bool (*name)(HeaderBytes& h, std::string& name);

    // ---- details -------------------------------------------------------
    DetailFields fields;
    // True when the entry is stored whole, so that its uncompressed size is its
    // compressed size (ARC's short header, which has no uncompressed-size
    // field); null when never.
    bool (*storedWhole)(Header h);
    // A Unix time stamp kept in place of the DOS date and time; null when the
    // format keeps none.
    bool (*unixTime)(Header h, uint32_t& seconds);
    // The method text for EntryMethod, written over a 12-blank string.
    void (*method)(Header h, std::string& text);
    // The 16-bit CRC, unsigned; false when the header holds none. Null for
    // formats that keep a 32-bit CRC instead.
    bool (*crc16)(Header h, int32_t& crc);
    // Offset of the 32-bit CRC; 0 for formats that keep a 16-bit one.
    size_t crc32At;

    // ---- everything else ------------------------------------------------
    // True when a file's first bytes carry the format's signature (the kind
    // of a file whose name does not tell it).
    bool (*signature)(std::string_view head);
    // Fills in what the header at h.at() says of its entry (all of `facts`
    // is written; strings keep their storage).
    void (*facts)(HeaderBytes& h, EntryFacts& facts, FactsWanted wanted);
    // Where the walk may go on after damage found past the header at `at`,
    // by an index the archive keeps elsewhere (ZIP's central directory);
    // kNoPosition where nothing says. Null for formats without one.
    int64_t (*resync)(const Step& step, int64_t at);
};

// Clears `facts`, keeping the strings' storage.
void clearFacts(EntryFacts& facts);
// Clears `facts` but for the method's names, for a format's facts() to fill
// in: each sets them (setMethod, setText), mostly to what the entry before
// had, which then costs no copy.
void resetFacts(EntryFacts& facts);
// Whether two texts are equal: short ones (a method's name) compared in
// place, in two words that may overlap.
inline bool sameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    if (a.size() > 16) return std::memcmp(a.data(), b.data(), a.size()) == 0;
    if (a.size() >= 8) {
        uint64_t x[2], y[2];
        std::memcpy(&x[0], a.data(), 8);
        std::memcpy(&x[1], a.data() + a.size() - 8, 8);
        std::memcpy(&y[0], b.data(), 8);
        std::memcpy(&y[1], b.data() + b.size() - 8, 8);
        return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
    }
    if (a.size() >= 4) {
        uint32_t x[2], y[2];
        std::memcpy(&x[0], a.data(), 4);
        std::memcpy(&x[1], a.data() + a.size() - 4, 4);
        std::memcpy(&y[0], b.data(), 4);
        std::memcpy(&y[1], b.data() + b.size() - 4, 4);
        return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
    }
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// `text` made `value`, written only where it differs.
inline void setText(std::string& text, std::string_view value) {
    if (!sameText(text, value)) text.assign(value);
}

// The data's method made the entry's, where all facts are wanted; left
// unnamed (-1, empty) for a listing of names.
inline void setDataMethod(EntryFacts& f, FactsWanted wanted) {
    if (wanted == FactsWanted::all) {
        f.dataMethodNumber = f.methodNumber;
        setText(f.dataMethodName, f.methodName);
    } else {
        f.dataMethodNumber = -1;
        f.dataMethodName.clear();
    }
}

// Sets the method's number and its name from `names` (empty for a number past
// its end), and the data's method as setDataMethod does.
inline void setMethod(EntryFacts& f, int number, std::span<const std::string_view> names, FactsWanted wanted) {
    f.methodNumber = number;
    setText(f.methodName, number >= 0 && size_t(number) < names.size() ? names[size_t(number)] : std::string_view());
    setDataMethod(f, wanted);
}

// The kind (kArcArchive ... kArjArchive) whose signature `head`, a file's
// first bytes, carries; kArchiveInProgram for a DOS or Windows program;
// kNoArchive for none.
int16_t kindFromContent(std::string_view head);

// A 13-byte name field as ARC and ZOO keep it: the bytes before its NUL, or
// 12 of them when it has none.
inline std::string_view shortNameField(Header h, size_t at) {
    constexpr size_t kSpan = 13, kUnended = 12;
    const std::string_view field = h.substr(std::min(at, h.size()), kSpan);
    const size_t nul = field.find('\0');
    return field.substr(0, nul == std::string_view::npos ? kUnended : nul);
}

// The descriptor of a kind (1 to 5); null for any other value.
const Format* formatOf(int16_t kind);

// What a name's last three bytes say of the file: an archive of one format
// ("ARC", "PAK", "LZH", "ZIP", "ZOO", "ARJ"), or a program ("EXE", "COM"),
// which may hold a ZIP, LZH or ARJ archive after its code.
struct NamedKind {
    const Format* format = nullptr;  // null for a program
    bool program = false;
    bool known() const { return format != nullptr || program; }
};
NamedKind kindFromName(std::string_view name);

// Where a walk of a file named as `named` starts: the format of the archive in
// it and the position of its first header (kNoPosition where there is none).
// `first` is the file's first block. An archive of a format named is read
// from position 1 when that block passes the format's first header test, and
// otherwise from the header its scan finds; in a program, the archive whose
// first header lies nearest the file's start is taken, of those the scans
// find.
struct ArchiveStart {
    const Format* format = nullptr;
    int64_t at = kNoPosition;
};
ArchiveStart findArchiveStart(ArchiveInput& input, const NamedKind& named, Header first);

// The formats' descriptors, one in each file of formats/.
extern const Format kArcFormat;
extern const Format kLzhFormat;
extern const Format kZipFormat;
extern const Format kZooFormat;
extern const Format kArjFormat;

// The shared step rule: a walk moves strictly forward, inside the positions
// the file layer can reach.
bool movesForward(const Step& step, int64_t from, int64_t next);

}  // namespace pcr::archive
