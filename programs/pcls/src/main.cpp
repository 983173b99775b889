// pcls [OPTIONS] ARCHIVE...: lists the entries of ARC, PAK, LZH, ZIP, ZOO and
// ARJ archives for a Unix shell: one whole name per line in UTF-8, details
// with -l, JSON Lines with --json; tests their data with -t (decoded and
// checked, on every processor), writes it out with -p and extracts it with
// -x (modern/extract.h: never outside the folder, never through a link).
// See docs/man/pcls.1.
//
// Exit status: 0 when every archive was listed to its end (and with -t or -p
// every entry was sound, with -x every entry extracted or skipped by -k), 1
// when any could not be (a message on standard error for each) or standard
// output could not be written, 2 on a wrong command line. A closed pipe ends
// it by SIGPIPE.
#include <malloc.h>
#include <sched.h>
#include <signal.h>

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "archives/archives.h"
#include "fileio/fileio.h"
#include "host/extract.h"
#include "host/files.h"
#include "modern/batch_pool.h"
#include "modern/entries.h"
#include "modern/entry_data.h"
#include "modern/errors.h"
#include "modern/extract.h"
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

constexpr std::string_view kUsageLine =
    "usage: pcls [-l | --json | -0 | -t [-q] | -p | -x [-C DIR] [-f | -k]] [-e ENCODING] [-i GLOB]...\n"
    "            [-P PASSWORD] ARCHIVE...\n";
constexpr std::string_view kHelp =
    "usage: pcls [OPTIONS] ARCHIVE...\n"
    "List the entries of ARC, PAK, LZH, ZIP, ZOO and ARJ archives, one name a line.\n"
    "\n"
    "  -l, --long          sizes, ratio, date, time, method and CRC in columns,\n"
    "                      with a total line\n"
    "      --json          one JSON object per entry (JSON Lines)\n"
    "  -0, --null          names alone, each ended by a NUL instead of a line end,\n"
    "                      unescaped (for xargs -0); no headings\n"
    "  -i, --include GLOB  only entries whose whole name matches GLOB: * within a\n"
    "                      folder, ** across folders, ?, [...]; may be repeated\n"
    "  -e, --encoding NAME the encoding of names marked neither as UTF-8 nor in\n"
    "                      Unicode (any iconv name: CP932, CP866, ISO-8859-1, ...);\n"
    "                      without it, told from each archive's names\n"
    "  -t, --test          decode every entry's data and check its size and CRC:\n"
    "                      NAME: ok, or NAME: failed (REASON); with --json a\n"
    "                      \"test\" and a \"reason\" in each object\n"
    "  -q, --quiet         with -t, only the entries that are not ok, and a\n"
    "                      summary line per archive\n"
    "  -j, --jobs N        with -t or -x, decode on N threads (default: one for\n"
    "                      each processor); the lines come in archive order\n"
    "  -p, --print         write the entries' data to standard output\n"
    "  -x, --extract       write the entries as files, folders and links under the\n"
    "                      current folder (or DIR); never outside it, never through\n"
    "                      a link; an existing file is an error\n"
    "  -C, --directory DIR with -x, extract under DIR (an existing folder)\n"
    "  -f, --force         with -x, replace existing files and links\n"
    "  -k, --keep          with -x, skip entries whose file exists\n"
    "  -P, --password PASSWORD\n"
    "                      the password of encrypted entries (ZIP, ARJ garbled; for\n"
    "                      ARC, the password its data was garbled with)\n"
    "      --password-file FILE\n"
    "                      the password: the first line of FILE\n"
    "  -h, --help          this text\n"
    "  -V, --version       the version\n"
    "  --                  the arguments after it are archives\n"
    "\n"
    "Short options may be bundled (-li GLOB, -iGLOB); options and archives may\n"
    "come in any order. An archive's name is a path, opened exactly as given.\n"
    "The kind comes from the extension (.arc .pak .lzh .zip .zoo .arj), else from\n"
    "the file's first bytes. Names are shown in UTF-8, control characters and\n"
    "invisible or bidirectional ones escaped; a link as NAME -> TARGET with -l.\n"
    "Exit status: 0 all listed (with -t and -p: every entry sound; with -x: every\n"
    "entry extracted), 1 an archive could not be listed, an entry was not ok or\n"
    "not extracted or the output could not be written, 2 usage. A closed pipe\n"
    "ends pcls by SIGPIPE.\n";

// Whether SIGPIPE was ignored when pcls started (the host layer ignores it
// from then on, so that a closed pipe is a failed write).
bool pipeSignalIgnored = false;

// Standard output could not take what was written. A closed pipe ends the
// run as it ends other Unix tools: by SIGPIPE, silently, unless pcls was
// started with SIGPIPE ignored; then, as for any other failure (a full disk,
// a device error), a message and exit status 1.
[[noreturn, gnu::cold]] void outputFailed() {
    const int error = host::standardOutputError();
    if (error == EPIPE && !pipeSignalIgnored) {
        std::signal(SIGPIPE, SIG_DFL);
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        sigprocmask(SIG_UNBLOCK, &pipe, nullptr);
        std::raise(SIGPIPE);
    }
    const std::string why = error != 0 ? std::generic_category().message(error) : "output cut short";
    std::error_code ignored;
    pcr::modern::write(kStandardError, "pcls: write error: " + why + "\n", ignored);
    pc::machine().dos().exit(uint8_t(kFailed));
}

// Writes to standard output; a write that fails ends the run (outputFailed).
void writeOut(std::string_view text) {
    std::error_code error;
    const std::size_t done = pcr::modern::write(kStandardOutput, text, error);
    if (error || done < text.size() || host::standardOutputError() != 0) outputFailed();
}

// Standard output through DOS, a batch at a time. flush() at the end: what
// is left when it goes is not written.
class Output {
public:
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
        if (text_.empty()) return;
        writeOut(text_);
        text_.clear();
    }

private:
    std::string text_;
};

// Everything written so far out of the process, or the run ends (DOS's own
// exit would drop what cannot be written without a word).
void finishOutput(Output& out) {
    out.flush();
    if (!host::flushStandardOutput() || host::standardOutputError() != 0) outputFailed();
}

void say(uint16_t handle, std::string_view text) {
    std::error_code ignored;
    pcr::modern::write(handle, text, ignored);
}

// The well-formed UTF-8 character at s[i]: its length, and its code point in
// `cp`; 0 when none starts there (a stray or missing continuation byte, an
// overlong form, a surrogate, a code point past U+10FFFF).
std::size_t utf8Char(std::string_view s, std::size_t i, uint32_t& cp) {
    const uint8_t b = uint8_t(s[i]);
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    const std::size_t n = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (n == 0 || n > s.size() - i) return 0;
    cp = b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        const uint8_t c = uint8_t(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (c & 0x3F);
    }
    const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

void appendHex(std::string& out, const char* prefix, uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%s%0*X", prefix, digits, unsigned(value));
    out += text;
}

// Characters past ASCII that are never shown as they are, but as \uHHHH: the
// C1 controls (U+0085 among them); the line and paragraph separators (U+2028,
// U+2029), which end a line for some readers; and the characters that show
// nothing or turn the text around them, so that a name could pass for
// another ("evil\u202Etxt.exe" would show as "evilexe.txt"): the zero-width
// ones (U+200B to U+200F, U+2060, U+FEFF), the bidirectional embeddings,
// overrides and isolates (U+202A to U+202E, U+2066 to U+2069) and the Arabic
// letter mark (U+061C).
bool hiddenCharacter(uint32_t cp) {
    return (cp >= 0x80 && cp <= 0x9F) || cp == 0x061C || (cp >= 0x200B && cp <= 0x200F) ||
           (cp >= 0x2028 && cp <= 0x202E) || cp == 0x2060 || (cp >= 0x2066 && cp <= 0x2069) ||
           cp == 0xFEFF;
}

// True for a byte that may start something shown escaped: a control
// character, the backslash, a byte past ASCII (C1 codes, the hidden
// characters, bytes that are no UTF-8).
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
    if (s.size() < kLanes) {
        if (s.size() < 8) return std::none_of(s.begin(), s.end(), mayNeedEscape);
        // Two words of eight that may overlap, each byte tested at once: from
        // 80h up (its high bit), below 20h, 7Fh or a backslash (a zero byte
        // after the subtraction or the exclusive or).
        constexpr uint64_t kOnes = 0x0101010101010101u, kHigh = kOnes * 0x80;
        const auto plain8 = [&s](std::size_t at) {
            uint64_t w;
            std::memcpy(&w, s.data() + at, sizeof w);
            const auto zeroIn = [](uint64_t x) { return (x - kOnes) & ~x; };
            const uint64_t below = (w - kOnes * 0x20) & ~w;
            return ((w | below | zeroIn(w ^ (kOnes * 0x7F)) | zeroIn(w ^ (kOnes * '\\'))) & kHigh) == 0;
        };
        return plain8(0) && plain8(s.size() - 8);
    }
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
        uint32_t cp = 0;
        const std::size_t n = utf8Char(s, i, cp);
        if (n == 0) {
            appendHex(out, "\\x", uint8_t(s[i]), 2);
            ++i;
            continue;
        }
        switch (cp) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default:
                if (cp < 0x20 || cp == 0x7F) {
                    appendHex(out, "\\x", cp, 2);
                } else if (hiddenCharacter(cp)) {
                    appendHex(out, "\\u", cp, 4);
                } else {
                    out.append(s.substr(i, n));
                }
        }
        i += n;
    }
}

// A name as shown, appended to `out`: UTF-8 as it is, with control characters
// (C0, DEL, C1), the hidden characters (see hiddenCharacter) and the
// backslash escaped, and bytes that are no UTF-8 as \xHH, so that no name can
// move the cursor, break a line or pass for another.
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

// A name for -0: its UTF-8 bytes exactly, for a program that takes it as a
// file name; only a NUL within it (which no Unix name holds) is written as
// \x00, so that it cannot end the name early.
void appendForNul(std::string& out, std::string_view s) {
    for (std::size_t at = 0;;) {
        const std::size_t nul = s.find('\0', at);
        out.append(s.substr(at, nul - at));
        if (nul == std::string_view::npos) break;
        out += "\\x00";
        at = nul + 1;
    }
}

// A JSON string holding the UTF-8 text `s` exactly, as valid UTF-8 whatever
// `s` holds: quotes, backslashes, control characters (C0, DEL, C1) and the
// hidden characters (see hiddenCharacter: line and paragraph separators,
// zero-width and bidirectional characters) written as \uHHHH escapes, so that
// the line stays one line and shows as it reads. A byte that is no UTF-8
// (none is, in the names and shown texts given here) stands as U+FFFD.
std::string jsonString(std::string_view s) {
    std::string out = "\"";
    if (plainAscii(s) && s.find('"') == std::string_view::npos) return out.append(s) += '"';
    for (std::size_t i = 0; i < s.size();) {
        uint32_t cp = 0;
        std::size_t n = utf8Char(s, i, cp);
        if (n == 0) {
            cp = 0xFFFD;
            n = 1;
        }
        if (cp == '"') {
            out += "\\\"";
        } else if (cp == '\\') {
            out += "\\\\";
        } else if (cp < 0x20 || cp == 0x7F || hiddenCharacter(cp) || cp == 0xFFFD) {
            appendHex(out, "\\u", cp, 4);
        } else {
            out.append(s.substr(i, n));
        }
        i += n;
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

// The method as the header names it, "#N" for a number without a name.
std::string methodName(const std::string& name, int number) {
    if (!name.empty()) return shown(name);
    if (number < 0) return "?";
    std::string text = std::to_string(number);
    text.insert(text.begin(), '#');  // (as "#" + text, gcc's -Wrestrict misreads the copy)
    return text;
}

// The method, and for encrypted data its encryption first: "ZipCrypto
// Deflate", "AES-256 Deflate" (the method under the encryption).
std::string methodText(const pcr::modern::Entry& e) {
    if (!e.encrypted) return methodName(e.method, e.methodNumber);
    const std::string encryption = e.encryptionName();
    if (e.encryption == pcr::Encryption::zipAes) return encryption + " " + methodName(e.dataMethod, e.dataMethodNumber);
    return encryption + " " + methodName(e.method, e.methodNumber);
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
// is the longest method name. A longer text (a size of 10 GB or more, an
// encryption in front of the method) pushes the rest of its line right.
constexpr std::size_t kSizeWidth = 10, kRatioWidth = 5, kMethodWidth = 12;

std::string longLine(const std::string& original, const std::string& compressed, const std::string& ratioText,
                     const std::string& date, const std::string& time, const std::string& method,
                     const std::string& crc, const std::string& name) {
    return padLeft(original, kSizeWidth) + "  " + padLeft(compressed, kSizeWidth) + "  " +
           padLeft(ratioText, kRatioWidth) + "  " + padRight(date, 10) + "  " + padRight(time, 8) + "  " +
           padRight(method, kMethodWidth) + "  " + padRight(crc, 8) + "  " + name + "\n";
}

enum class Format { Names, NulNames, Long, Json };
enum class Mode { list, test, print, extract };

struct Options {
    Format format = Format::Names;
    Mode mode = Mode::list;
    bool quiet = false;
    unsigned jobs = 0;  // 0: one per processor
    std::vector<pcr::modern::Glob> globs;
    std::vector<std::string> archives;
    pcr::modern::Options open;  // the encoding of unmarked names
    pcr::modern::DataOptions data;  // the password
    std::string folder = ".";       // -C: where -x extracts to
    pcr::modern::Overwrite overwrite = pcr::modern::Overwrite::never;
};

[[gnu::hot]] bool included(const Options& o, const pcr::modern::Entry& e) {
    if (o.globs.empty()) return true;
    return std::any_of(o.globs.begin(), o.globs.end(), [&](const auto& g) { return g.matches(e.unicodeName); });
}

// One entry's line in the long format, and as JSON. Kept out of the loop of
// list(), so that the loop stays small.
[[gnu::noinline]] std::string longEntry(const pcr::modern::Entry& e, std::optional<uint64_t> original,
                                        std::optional<uint64_t> compressed) {
    std::string name = shown(e.unicodeName);
    if (e.link) name += " -> " + shown(e.linkTarget);
    return longLine(number(original), number(compressed), original && compressed ? ratio(*original, *compressed) : "?",
                    dateText(e), timeText(e), methodText(e), crcText(e), name);
}

[[gnu::noinline]] std::string jsonEntry(const std::string& archive, const pcr::modern::Entry& e,
                                        std::optional<uint64_t> original, std::optional<uint64_t> compressed,
                                        std::string_view test = {}) {
    return "{\"archive\":" + jsonString(shown(archive)) + ",\"name\":" + jsonString(e.unicodeName) +
           ",\"name_hex\":\"" + hexOf(e.name) + "\",\"size\":" + (original ? std::to_string(*original) : "null") +
           ",\"compressed\":" + (compressed ? std::to_string(*compressed) : "null") + ",\"date\":\"" + dateText(e) +
           "\",\"time\":\"" + timeText(e) + "\",\"method\":" + jsonString(shown(e.method)) +
           ",\"method_number\":" + (e.methodNumber >= 0 ? std::to_string(e.methodNumber) : "null") + ",\"crc\":\"" +
           crcText(e) + "\",\"folder\":" + (e.folder ? "true" : "false") +
           ",\"link\":" + (e.link ? jsonString(e.linkTarget) : "null") +
           ",\"encrypted\":" + (e.encrypted ? "true" : "false") +
           ",\"encryption\":" + (e.encrypted ? jsonString(e.encryptionName()) : "null") +
           (e.encryption == pcr::Encryption::zipAes ? ",\"data_method\":" + jsonString(shown(e.dataMethod)) : "") +
           ",\"kind\":\"" + kindName(e.kind) + "\"" + std::string(test) + "}\n";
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

// The same for -0: each name ended by a NUL.
[[gnu::noinline]] uint64_t listNulNames(const Options& o, pcr::modern::Entries& walk, Output& out) {
    uint64_t files = 0;
    for (const pcr::modern::Entry& e : walk) {
        if (!included(o, e)) continue;
        ++files;
        std::string& text = out.text();
        appendForNul(text, e.unicodeName);
        text += '\0';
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
    bool opened = false, resynced = false;
    {
        // A list of names needs no sizes, dates or CRCs: the walk leaves them out.
        const bool namesOnly = o.format == Format::Names || o.format == Format::NulNames;
        const auto fields = namesOnly ? pcr::modern::Fields::names : pcr::modern::Fields::all;
        // A listing runs on this thread alone: its steps need no turns.
        pcr::modern::Options open = o.open;
        open.oneThread = true;
        pcr::modern::Entries walk(archive, "*.*", fields, open);
        opened = !walk.error() || walk.entriesRead() > 0;
        if (opened) {
            if (headings) out.add(std::string(listed ? "\n" : "") + shown(archive) + ":\n");
            listed = true;
            if (o.format == Format::Long)
                out.add(longLine("Original", "Compressed", "Ratio", "Date", "Time", "Method", "CRC", "Name"));
        }
        if (o.format == Format::Names) {
            files = listNames(o, walk, out);
        } else if (o.format == Format::NulNames) {
            files = listNulNames(o, walk, out);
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
        resynced = walk.resynced();
    }
    if (opened && o.format == Format::Long) {
        const std::string original = totalsKnown ? std::to_string(totalOriginal) : "?";
        const std::string compressed = totalsKnown ? std::to_string(totalCompressed) : "?";
        const std::string saved = totalsKnown ? ratio(totalOriginal, totalCompressed) : "?";
        out.add(padLeft(original, kSizeWidth) + "  " + padLeft(compressed, kSizeWidth) + "  " +
                padLeft(saved, kRatioWidth) + "  " + std::to_string(files) + (files == 1 ? " entry\n" : " entries\n"));
    }
    if (resynced) {
        out.flush();
        say(kStandardError, "pcls: " + shown(archive) +
                                ": warning: bytes that are no ZIP entry stepped over by the central directory\n");
    }
    if (!error) return true;
    out.flush();
    say(kStandardError, "pcls: " + shown(archive) + ": " + reason(error, kind, entries) + "\n");
    return false;
}

// ---- -t and -p: the entries' data ------------------------------------------

unsigned processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return unsigned(CPU_COUNT(&set));
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 1;
}

// One entry's test: the entry, where its data lies, and how it came out.
struct Tested {
    pcr::modern::Entry entry;
    pcr::modern::DataRef data;
    pcr::modern::DataResult result = pcr::modern::DataResult::reading;
    std::string reason;
    bool done = false;

    void run(const pcr::modern::DataOptions& options) {
        pcr::modern::EntryData reader(data, options);
        result = reader.test();
        reason = reader.reason();
        data = {};  // the facts' strings and the file's share go now
    }
};

// Entries handed to a thread together: one hand-over per batch, not per
// entry, so that archives of many small entries do not spend their time
// passing them between threads.
struct Batch {
    std::vector<std::unique_ptr<Tested>> jobs;
    uint64_t bytes = 0;  // stored and decoded bytes of its entries
    bool done = false;

    // Full enough to be worth a hand-over.
    bool full() const { return jobs.size() >= 256 || bytes >= (uint64_t(1) << 20); }
};

// The line (or JSON object) for one tested entry.
std::string testLine(const Options& o, const std::string& archive, const Tested& t) {
    using pcr::modern::DataResult;
    const bool ok = t.result == DataResult::ok;
    if (o.format == Format::Json) {
        const pcr::modern::Entry& e = t.entry;
        const std::string test = ",\"test\":\"" + std::string(pcr::modern::resultName(t.result)) +
                                 "\",\"reason\":" + (ok ? std::string("null") : jsonString(t.reason));
        return jsonEntry(archive, e, sizeOf(e, e.original), sizeOf(e, e.compressed), test);
    }
    std::string line = shown(t.entry.unicodeName);
    line += ok ? ": ok\n" : ": failed (" + t.reason + ")\n";
    return line;
}

// Tests one archive's entries; false when the archive could not be walked
// to its end or an entry was not ok.
bool test(const Options& o, const std::string& archive, bool headings, bool& listed, Output& out) {
    const unsigned jobs = o.jobs > 0 ? o.jobs : processors();
    std::error_code error;
    int16_t kind = 0;
    std::size_t entries = 0;
    uint64_t tested = 0, notOk = 0;
    bool opened = false;
    {
        pcr::modern::Entries walk(archive, "*.*", pcr::modern::Fields::all, o.open);
        opened = !walk.error() || walk.entriesRead() > 0;
        if (opened && headings) out.add(std::string(listed ? "\n" : "") + shown(archive) + ":\n");
        listed = listed || opened;
        // One thread: each entry tested as it comes. More: two batches a
        // thread in flight (each up to 1 MiB of stored and decoded bytes, so
        // the small entries' bytes they carry stay within that), reported in
        // order as the oldest is done.
        std::optional<pcr::modern::BatchPool<Batch>> pool;
        if (jobs > 1) pool.emplace(jobs, [&o](Batch& batch) {
            for (auto& job : batch.jobs) job->run(o.data);
        });
        const std::size_t window = std::size_t(jobs) * 2;
        std::deque<std::unique_ptr<Batch>> inFlight;
        auto batch = std::make_unique<Batch>();
        auto report = [&](Tested& t) {
            ++tested;
            const bool ok = t.result == pcr::modern::DataResult::ok;
            if (!ok) ++notOk;
            if (!ok || !o.quiet) out.add(testLine(o, archive, t));
        };
        auto drain = [&](std::size_t keep) {
            while (inFlight.size() > keep || (!inFlight.empty() && pool->isDone(*inFlight.front()))) {
                pool->waitFor(*inFlight.front());
                for (auto& job : inFlight.front()->jobs) report(*job);
                inFlight.pop_front();
            }
        };
        for (const pcr::modern::Entry& e : walk) {
            if (!included(o, e)) continue;
            auto job = std::make_unique<Tested>();
            job->entry = e;
            job->data = walk.data();
            if (!pool) {
                job->run(o.data);
                report(*job);
                continue;
            }
            batch->bytes += job->entry.compressed + job->entry.original;
            batch->jobs.push_back(std::move(job));
            if (!batch->full()) continue;
            pool->submit(*batch);
            inFlight.push_back(std::move(batch));
            batch = std::make_unique<Batch>();
            drain(window);
        }
        if (pool) {
            if (!batch->jobs.empty()) {
                pool->submit(*batch);
                inFlight.push_back(std::move(batch));
            }
            drain(0);
        }
        error = walk.error();
        kind = walk.kind();
        entries = walk.entriesRead();
    }
    if (opened && o.quiet && o.format != Format::Json)
        out.add(shown(archive) + ": " + std::to_string(tested) + (tested == 1 ? " entry, " : " entries, ") +
                (notOk == 0 ? std::string("all ok") : std::to_string(notOk) + " not ok") + "\n");
    if (!error) return notOk == 0;
    out.flush();
    say(kStandardError, "pcls: " + shown(archive) + ": " + reason(error, kind, entries) + "\n");
    return false;
}

// Writes the data of one archive's entries to standard output; false when
// the archive could not be walked to its end or an entry's data failed.
bool print(const Options& o, const std::string& archive, Output& out) {
    bool sound = true;
    std::error_code error;
    int16_t kind = 0;
    std::size_t entries = 0;
    {
        pcr::modern::Entries walk(archive, "*.*", pcr::modern::Fields::all, o.open);
        std::vector<char> block(1 << 16);
        for (const pcr::modern::Entry& e : walk) {
            if (!included(o, e) || e.folder) continue;
            pcr::modern::EntryData reader(walk.data(), o.data);
            while (const std::size_t n = reader.read(block.data(), block.size())) {
                out.add(std::string_view(block.data(), n));
                if (n < block.size()) break;
            }
            if (reader.result() == pcr::modern::DataResult::ok) continue;
            out.flush();
            say(kStandardError, "pcls: " + shown(archive) + ": " + shown(e.unicodeName) + ": " + reader.reason() + "\n");
            sound = false;
        }
        error = walk.error();
        kind = walk.kind();
        entries = walk.entriesRead();
    }
    out.flush();
    if (!error) return sound;
    say(kStandardError, "pcls: " + shown(archive) + ": " + reason(error, kind, entries) + "\n");
    return false;
}

// The folder -x writes into, or null after a message. An interrupt from here
// on removes the file being written before pcls ends.
std::unique_ptr<host::FolderTarget> extractTarget(const Options& o) {
    std::error_code error;
    auto target = host::FolderTarget::open(o.folder, error, ".pcls-");
    if (!target) {
        const std::string why = error == std::errc::no_such_file_or_directory ? "not found"
                                : error == std::errc::not_a_directory         ? "not a folder"
                                : error == std::errc::permission_denied       ? "permission denied"
                                                                              : error.message();
        say(kStandardError, "pcls: " + shown(o.folder) + ": " + why + "\n");
        return nullptr;
    }
    host::removeTemporaryOnSignals();
    return target;
}

// Extracts one archive's entries into the target; false when the archive
// could not be walked to its end or an entry was not extracted (skipped
// ones with -k aside). Quiet where all goes well; a line on standard error
// for each entry that fails.
bool extract(const Options& o, const std::string& archive, host::FolderTarget* target) {
    pcr::modern::ExtractOptions options;
    options.overwrite = o.overwrite;
    options.data = o.data;
    options.open = o.open;
    options.globs = o.globs;
    options.threads = o.jobs > 0 ? o.jobs : processors();
    const auto report = [&](const pcr::modern::ExtractReport& r) {
        if (r.action != pcr::modern::ExtractAction::failed) return;
        say(kStandardError, "pcls: " + shown(archive) + ": " + shown(r.entry->unicodeName) + ": " + r.reason + "\n");
    };
    const pcr::modern::ExtractSummary summary = pcr::modern::extract(archive, *target, options, report);
    if (!summary.error) return summary.failed == 0;
    say(kStandardError,
        "pcls: " + shown(archive) + ": " + reason(summary.error, summary.kind, summary.entriesRead) + "\n");
    return false;
}

// The password in a file: its first line, without the line end.
bool passwordFromFile(const std::string& name, std::string& password) {
    const pc::ExactNames exact(pc::machine().dos());
    uint16_t handle = 0;
    int16_t error = 0;
    pcr::FileOpen(name, 0, 4, handle, error);
    if (error != 0) return false;
    std::string text(4096, '\0');
    int16_t count = 0;
    pcr::FileRead(handle, text, count, error);
    pcr::FileClose(handle);
    if (error != 0 && error != -1) return false;
    text.resize(uint16_t(count));
    password = text.substr(0, text.find_first_of("\r\n"));
    std::fill(text.begin(), text.end(), '\0');
    return true;
}

int usage(const std::string& problem) {
    say(kStandardError, "pcls: " + problem + "\n");
    say(kStandardError, kUsageLine);
    return kUsage;
}

// What the command line asks for besides the listing.
enum class Request { list, help, version, usage };

// The options: each by its key (its short name where it has one) and its
// long name; an option that takes a value names it for messages.
struct OptionSpec {
    char key;
    bool hasShort;
    std::string_view name;
    std::string_view value;  // empty: takes none
};
constexpr OptionSpec kOptionSpecs[] = {
    {'l', true, "long", {}},          {'J', false, "json", {}},          {'0', true, "null", {}},
    {'i', true, "include", "GLOB"},  {'e', true, "encoding", "NAME"},   {'t', true, "test", {}},
    {'q', true, "quiet", {}},         {'j', true, "jobs", "N"},          {'p', true, "print", {}},
    {'P', true, "password", "PASSWORD"}, {'F', false, "password-file", "FILE"},
    {'h', true, "help", {}},          {'V', true, "version", {}},
    {'x', true, "extract", {}},       {'C', true, "directory", "DIR"},  {'f', true, "force", {}},
    {'k', true, "keep", {}},
};

const OptionSpec* shortOption(char c) {
    for (const OptionSpec& o : kOptionSpecs)
        if (o.hasShort && o.key == c) return &o;
    return nullptr;
}

// The long option `name` stands for: the one of that name, else the only one
// it is a prefix of.
const OptionSpec* longOption(std::string_view name) {
    const OptionSpec* found = nullptr;
    int prefixOf = 0;
    for (const OptionSpec& o : kOptionSpecs) {
        if (o.name == name) return &o;
        if (o.name.substr(0, name.size()) == name) {
            found = &o;
            ++prefixOf;
        }
    }
    return prefixOf == 1 ? found : nullptr;
}

// What the command line holds, before the options are checked together.
struct Given {
    bool json = false, longFormat = false, nul = false, test = false, print = false;
    bool extract = false, force = false, keep = false, folder = false;
    std::string jobs, passwordFile;
    bool password = false;
};

// Overwrites a password given on the command line where the process's
// arguments are kept, so that it does not show in ps or /proc.
void hideArgument(std::string_view value) {
    std::memset(const_cast<char*>(value.data()), 'x', value.size());
}

// Takes one option (and its value); anything but Request::list ends the reading.
Request take(const OptionSpec& option, std::string_view value, Options& o, Given& g) {
    switch (option.key) {
        case 'l': g.longFormat = true; break;
        case 'J': g.json = true; break;
        case 't': g.test = true; break;
        case 'q': o.quiet = true; break;
        case 'p': g.print = true; break;
        case 'j': g.jobs = std::string(value); break;
        case 'P':
            o.data.password = std::string(value);
            g.password = true;
            hideArgument(value);
            break;
        case 'F': g.passwordFile = std::string(value); break;
        case 'x': g.extract = true; break;
        case 'C':
            o.folder = std::string(value);
            g.folder = true;
            break;
        case 'f': g.force = true; break;
        case 'k': g.keep = true; break;
        case '0': g.nul = true; break;
        case 'i': o.globs.emplace_back(std::string(value)); break;
        case 'e': o.open.encoding = std::string(value); break;
        case 'h': return Request::help;
        case 'V': return Request::version;
        default: break;
    }
    return Request::list;
}

Request usageError(const std::string& problem) {
    usage(problem);
    return Request::usage;
}

// The options of -x, checked against the others.
Request checkExtract(const Given& g, Options& o) {
    if (!g.extract) {
        if (g.folder || g.force || g.keep)
            return usageError(std::string(g.folder ? "-C" : g.force ? "-f" : "-k") + " goes with -x");
        return Request::list;
    }
    if (g.test || g.print) return usageError(std::string("-x cannot be used with ") + (g.test ? "-t" : "-p"));
    if (g.json || g.longFormat || g.nul)
        return usageError(std::string("-x cannot be used with ") + (g.json ? "--json" : g.longFormat ? "-l" : "-0"));
    if (g.force && g.keep) return usageError("-f and -k cannot be used together");
    if (g.folder && o.folder.empty()) return usageError("-C needs a folder");
    o.overwrite = g.force  ? pcr::modern::Overwrite::always
                  : g.keep ? pcr::modern::Overwrite::skipExisting
                           : pcr::modern::Overwrite::never;
    return Request::list;
}

// Reads the command line the usual getopt way (GNU's, with messages of its
// own): options anywhere among the archives until "--"; short options
// bundled ("-l0", "-li GLOB", "-iGLOB"), a value the rest of the argument or
// the next one; long options whole or cut to a prefix that names one, a value
// after "=" or in the next argument. Gives what to do; on a wrong command
// line the message has been written.
Request parseArguments(int argc, char** argv, Options& o) {
    Given g;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
            o.archives.emplace_back(arg);  // "-" too: refused below
            continue;
        }
        if (arg == "--") {
            optionsEnd = true;
            continue;
        }
        if (arg.substr(0, 2) == "--") {
            const std::string_view body = arg.substr(2);
            const std::size_t equals = body.find('=');
            const OptionSpec* option = longOption(body.substr(0, equals));
            if (!option) return usageError("unknown option --" + shown(body.substr(0, equals)));
            const std::string spelled = "--" + std::string(option->name);
            std::string_view value;
            if (option->value.empty()) {
                if (equals != std::string_view::npos) return usageError(spelled + " takes no value");
            } else if (equals != std::string_view::npos) {
                value = body.substr(equals + 1);
            } else if (i + 1 < argc) {
                value = argv[++i];
            } else {
                return usageError(spelled + " needs a " + std::string(option->value));
            }
            if (const Request r = take(*option, value, o, g); r != Request::list) return r;
            continue;
        }
        for (std::size_t k = 1; k < arg.size(); ++k) {
            const OptionSpec* option = shortOption(arg[k]);
            if (!option) return usageError("unknown option -" + shown(arg.substr(k, 1)));
            std::string_view value;
            if (!option->value.empty()) {
                if (k + 1 < arg.size()) {
                    value = arg.substr(k + 1);
                } else if (i + 1 < argc) {
                    value = argv[++i];
                } else {
                    return usageError("-" + std::string(1, option->key) + " needs a " + std::string(option->value));
                }
                k = arg.size();  // the rest was the value
            }
            if (const Request r = take(*option, value, o, g); r != Request::list) return r;
        }
    }
    if (g.json && g.longFormat) return usageError("-l and --json cannot be used together");
    if (g.test && g.print) return usageError("-t and -p cannot be used together");
    if (const Request r = checkExtract(g, o); r != Request::list) return r;
    if ((g.test || g.print) && (g.nul || g.longFormat))
        return usageError(std::string(g.test ? "-t" : "-p") + " cannot be used with " + (g.nul ? "-0" : "-l"));
    if (g.print && g.json) return usageError("-p cannot be used with --json");
    if (o.quiet && !g.test) return usageError("-q goes with -t");
    if (!g.jobs.empty()) {
        if (!g.test && !g.extract) return usageError("-j goes with -t or -x");
        unsigned n = 0;
        for (const char c : g.jobs) n = c >= '0' && c <= '9' && n < 10000 ? n * 10 + unsigned(c - '0') : 100000;
        if (n < 1 || n > 1024) return usageError("-j needs a number of threads from 1 to 1024");
        o.jobs = n;
    }
    if (g.password && !g.passwordFile.empty()) return usageError("-P and --password-file cannot be used together");
    if (!g.passwordFile.empty() && !passwordFromFile(g.passwordFile, o.data.password))
        return usageError("cannot read the password file " + shown(g.passwordFile));
    o.mode = g.test ? Mode::test : g.print ? Mode::print : g.extract ? Mode::extract : Mode::list;
    if (g.nul && (g.json || g.longFormat))
        return usageError(std::string("-0 cannot be used with ") + (g.json ? "--json" : "-l"));
    if (!o.open.encoding.empty()) {
        const iconv_t known = iconv_open("UTF-8", o.open.encoding.c_str());
        if (known == iconv_t(-1)) return usageError("unknown encoding " + shown(o.open.encoding));
        iconv_close(known);
    }
    if (o.archives.empty()) return usageError("no archive named");
    for (const std::string& a : o.archives)
        if (a == "-") return usageError("-: archives are read from files, not from standard input");
    o.format = g.json ? Format::Json : g.longFormat ? Format::Long : g.nul ? Format::NulNames : Format::Names;
    return Request::list;
}

int run(int argc, char** argv) {
    Options o;
    Output out;
    switch (parseArguments(argc, argv, o)) {
        case Request::usage: return kUsage;
        case Request::help: out.add(kHelp); break;
        case Request::version: out.add("pcls (pcroutines) " PCLS_VERSION "\n"); break;
        case Request::list: {
            int status = kListed;
            // JSON and NUL-ended names are for programs: no headings.
            // -q names each archive in its summary line instead.
            const bool headings = o.archives.size() > 1 && (o.format == Format::Names || o.format == Format::Long) &&
                                  !o.quiet;
            bool listed = false;
            std::unique_ptr<host::FolderTarget> target;
            if (o.mode == Mode::extract && !(target = extractTarget(o))) return kFailed;
            for (const std::string& archive : o.archives) {
                const bool sound = o.mode == Mode::test      ? test(o, archive, headings, listed, out)
                                   : o.mode == Mode::print   ? print(o, archive, out)
                                   : o.mode == Mode::extract ? extract(o, archive, target.get())
                                                             : list(o, archive, headings, listed, out);
                if (!sound) status = kFailed;
            }
            finishOutput(out);
            return status;
        }
    }
    finishOutput(out);
    return kListed;
}

}  // namespace

int main(int argc, char** argv) {
    // The decoders take their windows and tables afresh for each entry: the
    // allocator keeps what they give back for the next entry rather than
    // returning it to the system and faulting it in again (an archive of
    // many small entries would pay that at every one).
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    struct sigaction pipeAction{};
    pipeSignalIgnored = sigaction(SIGPIPE, nullptr, &pipeAction) == 0 && pipeAction.sa_handler == SIG_IGN;
    pc::Machine machine;
    pc::install(&machine);
    host::attachFiles(machine);
    const int status = run(argc, argv);
    // DOS's exit writes out standard output (all of it went out already) and
    // ends the process.
    machine.dos().exit(uint8_t(status));
}
