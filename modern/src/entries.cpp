#include "modern/entries.h"

#include "data_file.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "archives/archives.h"
#include "archives/entry_facts.h"
#include "archives/walker.h"
#include "decoders/decoder.h"
#include "names.h"
#include "fileio/fileio.h"
#include "modern/errors.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace pcr::modern {
namespace {

// What a walk's pattern is matched against: a name's first 12 bytes.
constexpr std::size_t kShortName = 12;

constexpr int16_t kAccessRead = 0;
constexpr int16_t kShareDenyNone = 4;
constexpr int16_t kAccessDenied = int16_t(pc::DosError::accessDenied);
constexpr int16_t kShortRead = -1;
// The longest link target read from a ZIP entry's data.
constexpr std::size_t kLongestLinkTarget = 4096;
// The bytes of unmarked names read to tell their encoding, at most.
constexpr std::size_t kEncodingSample = 64 * 1024;

// The kind an extension of the name's last component stands for, letter case
// aside: .arc and .pak, .lzh, .zip, .zoo, .arj, and .exe and .com (a program);
// 0 for any other.
int16_t kindFromExtension(std::string_view name) {
    const std::size_t separator = name.find_last_of("\\/:");
    const std::string_view last = name.substr(separator == std::string_view::npos ? 0 : separator + 1);
    const std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos) return 0;
    std::string ext(last.substr(dot + 1));
    for (char& c : ext) c = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    struct Known {
        std::string_view ext;
        int16_t kind;
    };
    static constexpr Known kKnown[] = {{"arc", kArcArchive}, {"pak", kArcArchive}, {"lzh", kLzhArchive},
                                       {"zip", kZipArchive}, {"zoo", kZooArchive}, {"arj", kArjArchive},
                                       {"exe", kArchiveInProgram}, {"com", kArchiveInProgram}};
    for (const Known& k : kKnown)
        if (ext == k.ext) return k.kind;
    return 0;
}

}  // namespace

// The walk: held by this object alone, on a handle of its own.
struct Entries::State {
    std::string name;  // the file's name as opened
    ArchiveWalker walk;
    EntryFacts facts;  // the current entry's, filled in place; a plain name is handed on to the entry
    // The legacy encoding: the caller's, or told from the names once one
    // needs it.
    std::string encodingAsked;
    std::unique_ptr<names::Legacy> legacy;
    std::string scratch;
    // The handle the readers of entries' data share, opened at the first.
    std::shared_ptr<DataRef::File> file;
    int16_t fileError = 0;
};

namespace {

// The first bytes of a file, on a handle of its own; none where it cannot be
// opened (`error`: the DOS error) or read.
std::string fileHead(const std::string& name, std::size_t count, int16_t& error) {
    uint16_t handle = 0;
    error = 0;
    FileOpen(name, kAccessRead, kShareDenyNone, handle, error);
    if (error != 0) return {};
    std::string head(count, '\0');
    int16_t got = 0, readError = 0;
    FileRead(handle, head, got, readError);
    head.resize(readError == 0 ? std::min<std::size_t>(uint16_t(got), count) : 0);
    FileClose(handle);
    return head;
}

}  // namespace

bool Entry::hasCrc32() const { return kind == kZipArchive || kind == kArjArchive; }

std::string Entry::encryptionName() const {
    switch (encryption) {
        case Encryption::none: return {};
        case Encryption::zipTraditional: return "ZipCrypto";
        case Encryption::zipAes: return aesBits ? "AES-" + std::to_string(aesBits) : "AES";
        case Encryption::zipStrong: return "ZIP strong encryption";
        case Encryption::arjGarbled: return "garbled";
    }
    return {};
}

Entries::Entries(const std::string& archive, const std::string& pattern, Fields fields, const Options& options)
    : pattern_(trimmedPattern(pattern)), everyName_(pattern_ == "*.*"), fields_(fields), oneThread_(options.oneThread) {
    const std::lock_guard lock(machineLock());
    open(archive, options);
}

Entries::Entries(const std::string& archive, const Glob& glob, Fields fields, const Options& options)
    : glob_(glob), fields_(fields), oneThread_(options.oneThread) {
    const std::lock_guard lock(machineLock());
    open(archive, options);
}

const std::string& Entries::encoding() const {
    static const std::string kNone;
    return state_->legacy ? state_->legacy->encoding() : kNone;
}

Entries::~Entries() {
    const std::lock_guard lock(machineLock());
    state_.reset();
}

DataRef Entries::data() {
    DataRef ref;
    if (ended_ || !state_) return ref;
    const std::lock_guard lock(machineLock());
    State& s = *state_;
    ref.kind_ = kind_;
    if (fields_ == Fields::all) ref.facts_ = s.facts;
    else s.walk.facts(ref.facts_, FactsWanted::all);
    // A small entry's stored bytes come with it: they mostly lie in the
    // walk's buffer already, beside the header just read.
    constexpr uint64_t kCarried = 64 * 1024;
    const EntryFacts& f = ref.facts_;
    if (f.dataAt > 0 && f.compressed <= kCarried) {
        const std::string_view stored = s.walk.fileBytes(f.dataAt, std::size_t(f.compressed));
        ref.stored_ = std::make_shared<const std::string>(stored);
        return ref;
    }
    if (!s.file && s.fileError == 0) {
        auto file = std::make_shared<DataRef::File>(s.name, s.fileError);
        if (s.fileError == 0) s.file = std::move(file);
    }
    ref.file_ = s.file;
    ref.openError_ = s.fileError;
    return ref;
}

void Entries::open(const std::string& archive, const Options& options) {
    state_ = std::make_unique<State>();
    State& s = *state_;
    ended_ = true;
    if (!options.encoding.empty()) {
        s.encodingAsked = options.encoding;
        s.legacy = std::make_unique<names::Legacy>(options.encoding);
        if (!s.legacy->valid()) {
            error_ = std::make_error_code(std::errc::invalid_argument);
            return;
        }
    }
    // Every name looked up here is taken as the path it is: no "\" read as "/",
    // no other letter case (what the DOS routines' lookup would allow).
    const pc::ExactNames exact(pc::machine().dos());

    s.name = archive;
    // The name is a Unix path: "/" alone separates its components.
    if (!lastComponentHasDot(archive, "/") && FileExists(archive) == 0) {
        for (const std::string_view ext : kTriedExtensions) {
            std::string tried = archive + ".";
            for (char c : ext) tried += char(c - 'A' + 'a');
            if (FileExists(tried) != 0) {
                s.name = tried;
                break;
            }
        }
    }

    int16_t kind = kindFromExtension(s.name);
    if (kind == 0) {
        int16_t error = 0;
        const std::string head = fileHead(s.name, 64, error);
        if (error != 0) {
            failedOpen(error);
            return;
        }
        kind = kindFromContent(head);
        if (kind == 0) {
            error_ = ArchiveError::unknownKind;
            return;
        }
    }

    // Past broken local headers of a ZIP archive, the walk goes on by its
    // central directory, as ZIP readers do.
    s.walk.resyncAtDamage(true);
    const int16_t error = s.walk.open(s.name, kind);
    const int16_t how = s.walk.walkEnd();
    if (error != 0 && error != kArchiveEnd && how == kWalkNoArchive) {
        failedOpen(error);  // the file could not be opened
        return;
    }
    // The kind found (in a program, that of the archive in it).
    kind_ = s.walk.kind() != kNoArchive ? s.walk.kind() : kind;
    if (error == kArchiveEnd) {
        // No first entry: an archive with none, or no archive of the kind.
        switch (how) {
            case kWalkAtEnd: break;
            case kWalkAtDamage: error_ = ArchiveError::damaged; break;
            default:
                if (kind_ == kArchiveInProgram) {
                    error_ = ArchiveError::unknownKind;
                } else if (!s.walk.onlyEndMark()) {
                    error_ = ArchiveError::notThatKind;
                }
                break;
        }
        return;
    }
    if (error != 0) {
        finish(error);
        return;
    }
    ended_ = false;
    read_ = 1;
    readCurrent();
    if (!accepted()) advance();
}

// A file that cannot be opened: the DOS error, where "access denied" may
// also mean a folder.
void Entries::failedOpen(int16_t error) {
    if (error == kAccessDenied) {
        // DOS answers "access denied" for a folder and for a file it may not
        // read alike. A folder's name followed by "/." is the folder itself,
        // while a file's is no name at all (path not found).
        uint16_t probe = 0;
        int16_t probeError = 0;
        FileOpen(state_->name + "/.", kAccessRead, kShareDenyNone, probe, probeError);
        if (probe != 0) FileClose(probe);
        error_ = probeError == kAccessDenied ? std::error_code(ArchiveError::folder) : routineError(error);
        return;
    }
    error_ = routineError(error);
}

[[gnu::hot]] bool Entries::accepted() const {
    if (glob_) return glob_->matches(current_.unicodeName);
    if (everyName_) return true;
    int16_t result = 0;
    NameMatches(pattern_, current_.name.substr(0, kShortName), result);
    return result != 0;
}

namespace {


// `text` made `value`, written only where it differs.
void setText(std::string& text, std::string_view value) {
    if (text != value) text.assign(value);
}

// The entry's sizes, date, time, CRC, mode and exact time, for a walk that
// wants them.
[[gnu::noinline]] void readDetails(const ArchiveWalker& walk, const EntryFacts& f, Entry& e) {
    e.original = f.original;
    e.compressed = f.compressed;
    e.sizesKnown = f.sizesKnown;
    int16_t month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0;
    walk.date(month, day, year);
    walk.time(hour, minute, second);
    e.year = year;
    e.month = month;
    e.day = day;
    e.hour = hour;
    e.minute = minute;
    e.second = second;
    e.crc = f.crc;
    e.hasExactTime = f.hasExactTime;
    e.modified = f.modified;
    e.modifiedNanos = f.modifiedNanos;
    e.hasUnixMode = f.hasUnixMode;
    e.unixMode = f.unixMode;
}

void clearDetails(Entry& e) {
    e.original = e.compressed = 0;
    e.sizesKnown = true;
    e.year = e.month = e.day = e.hour = e.minute = e.second = 0;
    e.crc = 0;
    e.hasExactTime = e.hasUnixMode = false;
    e.modified = 0;
    e.modifiedNanos = 0;
    e.unixMode = 0;
}

bool hasHighByte(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return uint8_t(c) >= 0x80; });
}

// True for names written on a system whose names are in an OEM code page:
// MS-DOS, OS/2 and Windows (ZIP hosts 0, 6, 10, 11 and 14; LZH's OS bytes
// "M", "2", "w" and "W", or none at all as DOS archivers wrote level 0; ARJ
// hosts 0, 5, 10 and 11), and the DOS-era formats ARC, PAK and ZOO.
bool dosOrigin(int16_t kind, const EntryFacts& f) {
    const auto among = [&f](std::initializer_list<int> hosts) {
        return std::find(hosts.begin(), hosts.end(), f.hostSystem) != hosts.end();
    };
    switch (kind) {
        case kZipArchive: return among({-1, 0, 6, 10, 11, 14});
        case kLzhArchive: return among({-1, 'M', '2', 'w', 'W'});
        case kArjArchive: return among({-1, 0, 5, 10, 11});
        default: return true;
    }
}

// The unmarked names of the archive `name`, of kind `kind`, that hold a byte
// of 80h or above, a line each, up to kEncodingSample bytes: a walk of its own.
names::Sample sampleNames(const std::string& name, int16_t kind) {
    names::Sample sample;
    ArchiveWalker walk;
    EntryFacts f;
    bool anyDos = false;
    int16_t opened = 0;
    {
        const pc::ExactNames exact(pc::machine().dos());  // the name as the walk opened it
        opened = walk.open(name, kind);
    }
    for (int16_t error = opened; error == 0 && sample.bytes.size() < kEncodingSample;
         error = walk.next()) {
        walk.facts(f, FactsWanted::all);  // with the system each name was written on
        if (f.markedUtf8) continue;
        for (const std::string* part : {&f.folderBytes, &f.nameBytes, &f.linkTarget}) {
            if ((part == &f.nameBytes && f.hasUnicodeName) || (part == &f.folderBytes && f.hasUnicodeFolder)) continue;
            if (!hasHighByte(*part)) continue;
            sample.bytes += *part;
            sample.bytes += '\n';
            anyDos = anyDos || dosOrigin(walk.kind(), f);
        }
    }
    sample.dosOrigin = anyDos;
    sample.lzh = walk.kind() == kLzhArchive;
    return sample;
}

// `to` made `from`'s bytes, which are asked no more: a long name handed over
// whole (the two strings' buffers exchanged), a short one copied, which costs
// less than exchanging two strings that hold their bytes in place.
void takeName(std::string& to, std::string& from) {
    constexpr std::size_t kLong = 32;
    if (from.size() >= kLong) {
        to.swap(from);
    } else {
        to.assign(from);
    }
}

// The walk's name into `to`, by the rule of takeName.
void takeWalkName(ArchiveWalker& walk, std::string& to) {
    constexpr std::size_t kLong = 32;
    if (walk.name().size() >= kLong) {
        walk.swapName(to);
    } else {
        to.assign(walk.name());
    }
}

// "\" as "/", where it separates folders.
void slashes(std::string& s, std::size_t from) { std::replace(s.begin() + std::ptrdiff_t(from), s.end(), '\\', '/'); }

}  // namespace

// The encoding of the archive's unmarked names, told from them.
[[gnu::noinline]] void Entries::chooseEncoding() {
    State& s = *state_;
    const names::Detected detected = names::detectEncoding(sampleNames(s.name, s.walk.kind()));
    s.legacy = std::make_unique<names::Legacy>(detected.encoding, detected.utf8First);
    if (!s.legacy->valid()) s.legacy = std::make_unique<names::Legacy>();  // code page 437
}

// The name in UTF-8: in Unicode where the header gives it, marked UTF-8, or
// the archive's legacy encoding, told from its names when the first name
// needs it.
// Appends bytes of the current entry's name (or link target) as UTF-8:
// marked UTF-8, or the archive's legacy encoding; "\\" as "/" where it
// separates folders.
[[gnu::hot]] void Entries::appendDecoded(std::string& out, std::string_view bytes) {
    if (plainName(bytes)) {
        out += bytes;
        return;
    }
    State& s = *state_;
    const EntryFacts& f = s.facts;
    const std::size_t from = out.size();
    if (f.markedUtf8) {
        if (names::isUtf8(bytes)) {
            out += bytes;
        } else {
            names::appendCp437(out, bytes);
        }
    } else if (!hasHighByte(bytes)) {
        out += bytes;
    } else {
        if (!s.legacy) chooseEncoding();
        s.legacy->append(out, bytes);
    }
    if (f.backslashSeparates) slashes(out, from);
}

[[gnu::hot]] void Entries::decodeNames() {
    State& s = *state_;
    const EntryFacts& f = s.facts;
    Entry& e = current_;
    e.linkTarget.clear();
    if (!f.hasUnicodeName && !f.hasUnicodeFolder && f.linkTarget.empty() && plainName(f.nameBytes) &&
        plainName(f.folderBytes)) {
        // Mostly: plain names, each taken as it is; the parts joined as below.
        if (f.folderBytes.empty()) {
            takeName(e.unicodeName, s.facts.nameBytes);
        } else if (e.kind == kZooArchive) {
            e.unicodeName.assign(e.name);  // the same join
        } else {
            e.unicodeName.assign(f.folderBytes);
            if (e.unicodeName.back() != '/') e.unicodeName += '/';
            e.unicodeName += f.nameBytes;
        }
        return;
    }
    e.unicodeName.clear();
    if (f.hasUnicodeName && e.kind == kZipArchive) {
        e.unicodeName = f.unicodeName;  // the whole path
        if (f.backslashSeparates) slashes(e.unicodeName, 0);
    } else {
        if (f.hasUnicodeFolder) {
            e.unicodeName = f.unicodeFolder;
        } else {
            appendDecoded(e.unicodeName, f.folderBytes);
        }
        if (!e.unicodeName.empty() && e.unicodeName.back() != '/') e.unicodeName += '/';
        if (f.hasUnicodeName) {
            e.unicodeName += f.unicodeName;
        } else {
            appendDecoded(e.unicodeName, f.nameBytes);
        }
    }
    if (!f.linkTarget.empty()) appendDecoded(e.linkTarget, f.linkTarget);
}

// A ZIP link's target: its data, stored or Deflate, up to kLongestLinkTarget
// bytes.
[[gnu::noinline]] void Entries::readLinkTarget() {
    State& s = *state_;
    Entry& e = current_;
    const EntryFacts& details = s.facts;  // read whole: links are told in walks of all fields alone
    if (!details.sizesKnown || details.original > kLongestLinkTarget || details.isEncrypted) return;
    const std::string_view data = s.walk.fileBytes(details.dataAt, std::size_t(std::min<uint64_t>(details.compressed, 0x10000)));
    decode::Method method = decode::Method::stored;
    if (details.methodNumber == 8) {
        method = decode::Method::zipDeflate;
    } else if (details.methodNumber != 0) {
        return;
    }
    decode::MemorySource source(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    auto decoder = decode::makeDecoder({.method = method, .size = details.original}, source);
    std::string target(std::size_t(details.original), '\0');
    target.resize(decoder->read(reinterpret_cast<uint8_t*>(target.data()), target.size()));
    if (decoder->finished()) appendDecoded(e.linkTarget, target);
}

[[gnu::hot]] void Entries::readCurrent() {
    State& s = *state_;
    ArchiveWalker& walk = s.walk;
    // The entry is filled in place, so that its strings keep their storage
    // from one entry to the next.
    Entry& e = current_;
    const bool details = fields_ == Fields::all;
    walk.facts(s.facts, details ? FactsWanted::all : FactsWanted::names);
    const EntryFacts& f = s.facts;
    e.kind = walk.kind();
    if (e.kind == kZooArchive) {
        // ZOO's long name and folder, which the walk's name (the short one) leaves out.
        e.name.assign(f.folderBytes);
        if (!e.name.empty() && e.name.back() != '/') e.name += '/';
        e.name += f.nameBytes;
    } else {
        // The same bytes, folder, "/" and name: a long name taken without a
        // copy, a short one copied (takeName).
        takeWalkName(walk, e.name);
    }
    // Mostly the last entry's method. Where the format numbers its methods,
    // the name follows from the number (the walk's kind stays the same).
    if (f.methodNumber < 0 || f.methodNumber != e.methodNumber) setText(e.method, f.methodName);
    e.methodNumber = f.methodNumber;
    if (!details) {
        e.dataMethodNumber = -1;
        e.dataMethod.clear();
    } else {
        if (f.dataMethodNumber < 0 || f.dataMethodNumber != e.dataMethodNumber) setText(e.dataMethod, f.dataMethodName);
        e.dataMethodNumber = f.dataMethodNumber;
    }
    e.folder = f.isFolder;
    e.link = f.isLink;
    e.encrypted = f.isEncrypted;
    e.encryption = f.encryption;
    e.aesBits = f.aesBits;
    if (details) {
        readDetails(walk, f, e);
    } else {
        clearDetails(e);
    }
    decodeNames();
    if (e.link && e.kind == kZipArchive) readLinkTarget();
}

[[gnu::hot]] void Entries::advance() {
    std::unique_lock lock(machineLock(), std::defer_lock);
    if (!oneThread_) lock.lock();
    while (!ended_) {
        step();
        if (!ended_ && accepted()) return;
    }
}

[[gnu::hot]] void Entries::step() {
    const int16_t error = state_->walk.next();
    resynced_ = state_->walk.resynced();
    if (error == 0) {
        ++read_;
        readCurrent();
        return;
    }
    finish(error);
}

// The walk has ended: at the archive's end, or short of it.
void Entries::finish(int16_t routineValue) {
    ended_ = true;
    if (routineValue == kShortRead) {
        error_ = ArchiveError::damaged;  // a ZOO chain that leads past the file's end
        return;
    }
    if (routineValue != kArchiveEnd) {
        error_ = routineError(routineValue);
        return;
    }
    if (state_->walk.walkEnd() != kWalkAtEnd) error_ = ArchiveError::damaged;
}

}  // namespace pcr::modern
