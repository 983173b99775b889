// pcls [OPTIONS] ARCHIVE...: lists the entries of ARC, PAK, LZH, ZIP, ZOO and
// ARJ archives for a Unix shell: one whole name per line in UTF-8, details
// with -l, JSON Lines with --json. See docs/man/pcls.1.
//
// Exit status: 0 when every archive was listed to its end, 1 when any could
// not be (a message on standard error for each), 2 on a wrong command line.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "archives/archives.h"
#include "host/files.h"
#include "modern/entries.h"
#include "modern/errors.h"
#include "modern/glob.h"
#include "modern/output.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace {

constexpr uint16_t kStandardOutput = 1;
constexpr uint16_t kStandardError = 2;
// Output goes to standard output in batches of about this size, through the
// standard output's own buffer: a small batch keeps the memory a run touches
// small.
constexpr std::size_t kBatch = 4 * 1024;
constexpr std::size_t kLineRoom = 1024;
constexpr int kListed = 0, kFailed = 1, kUsage = 2;

constexpr std::string_view kUsageLine = "usage: pcls [-l | --json] [-i GLOB]... ARCHIVE...\n";
constexpr std::string_view kHelp =
    "usage: pcls [OPTIONS] ARCHIVE...\n"
    "List the entries of ARC, PAK, LZH, ZIP, ZOO and ARJ archives, one name a line.\n"
    "\n"
    "  -l, --long          sizes, ratio, date, time, method and CRC in columns,\n"
    "                      with a total line\n"
    "      --json          one JSON object per entry (JSON Lines)\n"
    "  -i, --include GLOB  only entries whose whole name matches GLOB: * within a\n"
    "                      folder, ** across folders, ?, [...]; may be repeated\n"
    "  -h, --help          this text\n"
    "  -V, --version       the version\n"
    "  --                  the arguments after it are archives\n"
    "\n"
    "The kind comes from the extension (.arc .pak .lzh .zip .zoo .arj), else from\n"
    "the file's first bytes. Names are shown in UTF-8, control characters escaped.\n"
    "Exit status: 0 all listed, 1 an archive could not be listed, 2 usage.\n";

// Standard output through DOS, a batch at a time; a failed write is ignored.
class Output {
public:
    ~Output() { flush(); }
    void add(std::string_view s) {
        text() += s;
        if (text_.size() >= kBatch) flush();
    }
    // For appending in place; done() after each piece.
    std::string& text() {
        // Room for a batch and the line that completes it, taken once, when
        // there is something to write: a buffer that grew by doubling would
        // touch several times the memory.
        if (text_.capacity() < kBatch) text_.reserve(kBatch + kLineRoom);
        return text_;
    }
    void done() {
        if (text_.size() >= kBatch) flush();
    }
    void flush() {
        std::error_code ignored;
        pcr::modern::write(kStandardOutput, text_, ignored);
        text_.clear();
    }

private:
    std::string text_;
};

void say(uint16_t handle, std::string_view text) {
    std::error_code ignored;
    pcr::modern::write(handle, text, ignored);
}

// Length of the UTF-8 character at s[i], or 0 when none starts there.
std::size_t utf8Length(std::string_view s, std::size_t i) {
    const uint8_t b = uint8_t(s[i]);
    const std::size_t n = b < 0x80                 ? 1
                          : b >= 0xC2 && b <= 0xDF ? 2
                          : b >= 0xE0 && b <= 0xEF ? 3
                          : b >= 0xF0 && b <= 0xF4 ? 4
                                                   : 0;
    if (n == 0 || n > s.size() - i) return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return 0;
    return n;
}

void appendHex(std::string& out, const char* prefix, uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%s%0*X", prefix, digits, unsigned(value));
    out += text;
}

// True for a byte that may start something shown escaped: a control
// character, the backslash, a byte past ASCII (C1 codes, the separators,
// bytes that are no UTF-8).
bool mayNeedEscape(char c) {
    static constexpr auto kTable = [] {
        std::array<bool, 256> t{};
        for (int b = 0; b < 256; ++b) t[size_t(b)] = b < 0x20 || b >= 0x7F || b == '\\';
        return t;
    }();
    return kTable[uint8_t(c)];
}

// True when no byte of `s` may need an escape: sixteen bytes at a time, as
// names are mostly plain ASCII. (The lanes are signed, so that every byte
// from 80h up compares below 20h.)
[[gnu::hot]] bool plainAscii(std::string_view s) {
    using Lanes = signed char __attribute__((vector_size(16)));
    constexpr std::size_t kLanes = sizeof(Lanes);
    if (s.size() < kLanes) return std::none_of(s.begin(), s.end(), mayNeedEscape);
    const auto plain = [&s](std::size_t at) {
        Lanes v;
        std::memcpy(&v, s.data() + at, sizeof v);
        const Lanes hit = (v < 0x20) | (v == 0x7F) | (v == '\\');
        uint64_t halves[2];
        std::memcpy(halves, &hit, sizeof halves);
        return (halves[0] | halves[1]) == 0;
    };
    // The last sixteen bytes are taken together, overlapping the ones before.
    for (std::size_t i = 0; i + kLanes < s.size(); i += kLanes)
        if (!plain(i)) return false;
    return plain(s.size() - kLanes);
}

// The escaping walk of appendShown, for the few names that need it.
void appendEscaped(std::string& out, std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8Length(s, i);
        if (n == 0) {
            appendHex(out, "\\x", uint8_t(s[i]), 2);
            ++i;
            continue;
        }
        const uint8_t b = uint8_t(s[i]);
        if (n == 1) {
            switch (b) {
                case '\\': out += "\\\\"; break;
                case '\t': out += "\\t"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                default:
                    if (b < 0x20 || b == 0x7F) {
                        appendHex(out, "\\x", b, 2);
                    } else {
                        out += char(b);
                    }
            }
        } else {
            const uint32_t cp = n == 2 ? (b & 0x1F) << 6 | (uint8_t(s[i + 1]) & 0x3F)
                                : n == 3
                                    ? (b & 0x0F) << 12 | (uint8_t(s[i + 1]) & 0x3F) << 6 | (uint8_t(s[i + 2]) & 0x3F)
                                    : 0x10000;
            if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) {
                appendHex(out, "\\u", cp, 4);
            } else {
                out.append(s.substr(i, n));
            }
        }
        i += n;
    }
}

// A name as shown, appended to `out`: UTF-8 as it is, with control characters
// (C0, DEL, C1, the line and paragraph separators) and the backslash escaped,
// and bytes that are no UTF-8 as \xHH, so that no name can move the cursor,
// break a line or pass for another.
[[gnu::hot]] void appendShown(std::string& out, std::string_view s) {
    if (plainAscii(s)) {
        out += s;
    } else {
        appendEscaped(out, s);
    }
}

std::string shown(std::string_view s) {
    std::string out;
    appendShown(out, s);
    return out;
}

// A JSON string: quotes, backslashes and control characters escaped; the
// text is UTF-8 already (names are shown escaped where they are not).
std::string jsonString(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        const uint8_t b = uint8_t(c);
        if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (b < 0x20 || b == 0x7F) {
            appendHex(out, "\\u", b, 4);
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string hexOf(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        out += kDigits[uint8_t(c) >> 4];
        out += kDigits[uint8_t(c) & 15];
    }
    return out;
}

const char* kindName(int16_t kind) {
    switch (kind) {
        case pcr::kArcArchive: return "ARC";
        case pcr::kLzhArchive: return "LZH";
        case pcr::kZipArchive: return "ZIP";
        case pcr::kZooArchive: return "ZOO";
        case pcr::kArjArchive: return "ARJ";
        default: return "";
    }
}

// The reason an archive could not be listed, or not to its end.
std::string reason(const std::error_code& error, int16_t kind, std::size_t entries) {
    using pcr::modern::ArchiveError;
    using pcr::modern::RoutineError;
    const std::string after = " after " + std::to_string(entries) + (entries == 1 ? " entry" : " entries");
    if (error == RoutineError::fileNotFound || error == RoutineError::pathNotFound) return "not found";
    if (error == ArchiveError::folder) return "is a folder";
    if (error == RoutineError::accessDenied) return "permission denied";
    if (error == ArchiveError::notThatKind) {
        const std::string name = kindName(kind);
        const bool vowel = name == "ARC" || name == "LZH" || name == "ARJ";
        return std::string("not ") + (vowel ? "an " : "a ") + name + " archive";
    }
    if (error == ArchiveError::unknownKind) return "not an archive of a known kind";
    if (error == ArchiveError::damaged) return "damaged" + after;
    return error.message() + (entries > 0 ? after : "");
}

// A size, where one was found.
std::optional<uint64_t> sizeOf(const pcr::modern::Entry& e, uint64_t v) {
    if (!e.sizesKnown) return std::nullopt;
    return v;
}

std::string number(std::optional<uint64_t> v) { return v ? std::to_string(*v) : "?"; }

// Space saved, as a whole percentage (negative where packing grew it).
std::string ratio(uint64_t original, uint64_t compressed) {
    if (original == 0) return "0%";
    const double saved = 100.0 * (1.0 - double(compressed) / double(original));
    char text[32];
    std::snprintf(text, sizeof text, "%.0f%%", saved);
    return text;
}

std::string padLeft(const std::string& s, std::size_t width) {
    return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}
std::string padRight(const std::string& s, std::size_t width) {
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

std::string methodText(const pcr::modern::Entry& e) {
    if (!e.method.empty()) return shown(e.method);
    if (e.methodNumber < 0) return "?";
    std::string text = std::to_string(e.methodNumber);
    text.insert(text.begin(), '#');
    return text;
}

std::string crcText(const pcr::modern::Entry& e) {
    char text[16];
    std::snprintf(text, sizeof text, e.hasCrc32() ? "%08x" : "%04x", unsigned(e.crc));
    return text;
}

std::string dateText(const pcr::modern::Entry& e) {
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", e.year, e.month, e.day);
    return text;
}

std::string timeText(const pcr::modern::Entry& e) {
    char text[48];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", e.hour, e.minute, e.second);
    return text;
}

// Column widths of -l: sizes of up to 4 GiB take 10 digits; "Compressed-3"
// is the longest method name.
constexpr std::size_t kSizeWidth = 10, kRatioWidth = 5, kMethodWidth = 12;

std::string longLine(const std::string& original, const std::string& compressed, const std::string& ratioText,
                     const std::string& date, const std::string& time, const std::string& method,
                     const std::string& crc, const std::string& name) {
    return padLeft(original, kSizeWidth) + "  " + padLeft(compressed, kSizeWidth) + "  " +
           padLeft(ratioText, kRatioWidth) + "  " + padRight(date, 10) + "  " + padRight(time, 8) + "  " +
           padRight(method, kMethodWidth) + "  " + padRight(crc, 8) + "  " + name + "\n";
}

enum class Format { Names, Long, Json };

struct Options {
    Format format = Format::Names;
    std::vector<pcr::modern::Glob> globs;
    std::vector<std::string> archives;
};

[[gnu::hot]] bool included(const Options& o, const pcr::modern::Entry& e) {
    if (o.globs.empty()) return true;
    return std::any_of(o.globs.begin(), o.globs.end(), [&](const auto& g) { return g.matches(e.unicodeName); });
}

// One entry's line in the long format, and as JSON. Kept out of the loop of
// list(), so that the loop stays small.
[[gnu::noinline]] std::string longEntry(const pcr::modern::Entry& e, std::optional<uint64_t> original,
                                        std::optional<uint64_t> compressed) {
    return longLine(number(original), number(compressed), original && compressed ? ratio(*original, *compressed) : "?",
                    dateText(e), timeText(e), methodText(e), crcText(e), shown(e.unicodeName));
}

[[gnu::noinline]] std::string jsonEntry(const std::string& archive, const pcr::modern::Entry& e,
                                        std::optional<uint64_t> original, std::optional<uint64_t> compressed) {
    return "{\"archive\":" + jsonString(shown(archive)) + ",\"name\":" + jsonString(e.unicodeName) +
           ",\"name_hex\":\"" + hexOf(e.name) + "\",\"size\":" + (original ? std::to_string(*original) : "null") +
           ",\"compressed\":" + (compressed ? std::to_string(*compressed) : "null") + ",\"date\":\"" + dateText(e) +
           "\",\"time\":\"" + timeText(e) + "\",\"method\":" + jsonString(e.method) +
           ",\"method_number\":" + (e.methodNumber >= 0 ? std::to_string(e.methodNumber) : "null") + ",\"crc\":\"" +
           crcText(e) + "\",\"folder\":" + (e.folder ? "true" : "false") +
           ",\"encrypted\":" + (e.encrypted ? "true" : "false") + ",\"kind\":\"" + kindName(e.kind) + "\"}\n";
}

// The names of the entries the walk has left, a line each; gives how many.
[[gnu::hot, gnu::noinline]] uint64_t listNames(const Options& o, pcr::modern::Entries& walk, Output& out) {
    uint64_t files = 0;
    for (const pcr::modern::Entry& e : walk) {
        if (!included(o, e)) continue;
        ++files;
        std::string& text = out.text();
        appendShown(text, e.unicodeName);
        text += '\n';
        out.done();
    }
    return files;
}

// Lists one archive; false when it could not be listed to its end. An
// archive that cannot be opened gets its message alone: no heading, no total.
// `listed` says whether a listing came out (for the blank line between two).
bool list(const Options& o, const std::string& archive, bool headings, bool& listed, Output& out) {
    uint64_t files = 0, totalOriginal = 0, totalCompressed = 0;
    bool totalsKnown = true;
    std::error_code error;
    int16_t kind = 0;
    std::size_t entries = 0;
    bool opened = false;
    {
        // A list of names needs no sizes, dates or CRCs: the walk leaves them out.
        const auto fields = o.format == Format::Names ? pcr::modern::Fields::names : pcr::modern::Fields::all;
        pcr::modern::Entries walk(archive, "*.*", fields);
        opened = !walk.error() || walk.entriesRead() > 0;
        if (opened) {
            if (headings) out.add(std::string(listed ? "\n" : "") + shown(archive) + ":\n");
            listed = true;
            if (o.format == Format::Long)
                out.add(longLine("Original", "Compressed", "Ratio", "Date", "Time", "Method", "CRC", "Name"));
        }
        if (o.format == Format::Names) {
            files = listNames(o, walk, out);
        } else {
            for (const pcr::modern::Entry& e : walk) {
                if (!included(o, e)) continue;
                ++files;
                const auto original = sizeOf(e, e.original), compressed = sizeOf(e, e.compressed);
                out.add(o.format == Format::Long ? longEntry(e, original, compressed)
                                                 : jsonEntry(archive, e, original, compressed));
                if (original && compressed) {
                    totalOriginal += *original;
                    totalCompressed += *compressed;
                } else {
                    totalsKnown = false;
                }
            }
        }
        error = walk.error();
        kind = walk.kind();
        entries = walk.entriesRead();
    }
    if (opened && o.format == Format::Long) {
        const std::string original = totalsKnown ? std::to_string(totalOriginal) : "?";
        const std::string compressed = totalsKnown ? std::to_string(totalCompressed) : "?";
        const std::string saved = totalsKnown ? ratio(totalOriginal, totalCompressed) : "?";
        out.add(padLeft(original, kSizeWidth) + "  " + padLeft(compressed, kSizeWidth) + "  " +
                padLeft(saved, kRatioWidth) + "  " + std::to_string(files) + (files == 1 ? " entry\n" : " entries\n"));
    }
    if (!error) return true;
    out.flush();
    say(kStandardError, "pcls: " + shown(archive) + ": " + reason(error, kind, entries) + "\n");
    return false;
}

int usage(const std::string& problem) {
    say(kStandardError, "pcls: " + problem + "\n");
    say(kStandardError, kUsageLine);
    return kUsage;
}

int run(int argc, char** argv) {
    Options o;
    bool json = false, longFormat = false, optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnd || arg.empty() || arg[0] != '-') {
            o.archives.push_back(arg);
            continue;
        }
        if (arg == "-") return usage("-: archives are read from files, not from standard input");
        if (arg == "--") {
            optionsEnd = true;
        } else if (arg == "-h" || arg == "--help") {
            say(kStandardOutput, kHelp);
            return kListed;
        } else if (arg == "-V" || arg == "--version") {
            say(kStandardOutput, "pcls (pcroutines) " PCLS_VERSION "\n");
            return kListed;
        } else if (arg == "-l" || arg == "--long") {
            longFormat = true;
        } else if (arg == "--json") {
            json = true;
        } else if (arg == "-i" || arg == "--include") {
            if (i + 1 >= argc) return usage(arg + " needs a GLOB");
            o.globs.emplace_back(argv[++i]);
        } else if (arg.rfind("--include=", 0) == 0) {
            o.globs.emplace_back(arg.substr(10));
        } else if (arg.rfind("-i", 0) == 0) {
            o.globs.emplace_back(arg.substr(2));
        } else {
            return usage("unknown option " + shown(arg));
        }
    }
    if (json && longFormat) return usage("-l and --json cannot be used together");
    if (o.archives.empty()) return usage("no archive named");
    for (const std::string& a : o.archives)
        if (a == "-") return usage("-: archives are read from files, not from standard input");
    o.format = json ? Format::Json : longFormat ? Format::Long : Format::Names;

    Output out;
    int status = kListed;
    const bool headings = o.archives.size() > 1 && o.format != Format::Json;
    bool listed = false;
    for (const std::string& archive : o.archives)
        if (!list(o, archive, headings, listed, out)) status = kFailed;
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    pc::Machine machine;
    pc::install(&machine);
    host::attachFiles(machine);
    const int status = run(argc, argv);
    // DOS's exit writes out standard output and ends the process.
    machine.dos().exit(uint8_t(status));
}
