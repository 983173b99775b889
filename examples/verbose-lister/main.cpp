// verbose-lister ARCHIVE [PATTERN]: lists the entries of an ARC, PAK, LZH, ZIP,
// ZOO or ARJ archive, one a line, with their whole name, original and
// compressed size, date and time, compression method and CRC. PATTERN is a DOS
// wildcard ("*.*" when left out); as for every walk of the archive routines,
// only the first 12 bytes of a name take part in the match.
//
// Exit status: 0 when the archive was listed, 1 when it could not be opened,
// 2 on a wrong command line.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archives/archives.h"
#include "archives/entry.h"
#include "host/files.h"
#include "pc/cp437.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace {

constexpr uint16_t kStandardOutput = 1;
constexpr uint16_t kStandardError = 2;
// A name can never be longer than the header copy that holds it.
constexpr size_t kLongestName = 128;

void put(uint16_t handle, std::string_view bytes) {
    if (bytes.empty()) return;
    auto data = reinterpret_cast<const uint8_t*>(bytes.data());
    pc::machine().dos().write(handle, std::span<const uint8_t>(data, bytes.size()));
}

bool isConsole(uint16_t handle) {
    pc::Regs info = pc::machine().dos().deviceInfo(handle);
    return !info.carry && (info.dx & pc::devinfo::kConsoleOut) != 0;
}

// The current entry's whole name, as far as the header copy holds it.
// EntryName reports the full length but writes only the bytes the copy has;
// filling the buffer once with blanks and once with NULs shows which bytes it
// wrote: those that came out the same both times.
std::string currentName() {
    std::string blanks(kLongestName, ' ');
    std::string nuls(kLongestName, '\0');
    int16_t length = 0;
    pcr::EntryName(blanks, length);
    pcr::EntryName(nuls, length);
    const size_t wanted = std::min(size_t(std::max<int16_t>(length, 0)), kLongestName);
    size_t written = 0;
    while (written < wanted && blanks[written] == nuls[written]) ++written;
    return blanks.substr(0, written);
}

// On a terminal, control and high bytes of a name are shown as their display
// glyphs, so that no archive can send control sequences to it.
std::string shown(const std::string& name, bool console) {
    if (!console) return name;
    std::string out;
    for (char c : name) {
        auto b = uint8_t(c);
        if (b < 0x20 || b >= 0x7F) {
            out += pc::cp437Glyph(b);
        } else {
            out += c;
        }
    }
    return out;
}

// Display width of a cell: glyphs are UTF-8, one column per character.
size_t columns(std::string_view s) {
    return size_t(std::count_if(s.begin(), s.end(), [](char c) { return (uint8_t(c) & 0xC0) != 0x80; }));
}

std::string trimmedRight(std::string s) {
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

using Row = std::array<std::string, 7>;

Row currentRow(bool console) {
    int32_t original = 0, compressed = 0;
    pcr::EntrySizes(original, compressed);
    int16_t month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0;
    pcr::EntryDate(month, day, year);
    pcr::EntryTime(hour, minute, second);
    std::string method;
    pcr::EntryMethod(method);
    int32_t crc = 0;
    pcr::EntryCrcLong(crc);

    // ZIP and ARJ keep a 32-bit CRC, the others a 16-bit one.
    uint16_t handle = 0;
    int16_t kind = 0;
    std::string pattern(12, ' '), header(128, ' ');
    pcr::LoadArchiveState(handle, kind, pattern, header);
    const bool longCrc = kind == pcr::kZipArchive || kind == pcr::kArjArchive;

    char date[32], time[32], crcText[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", year, month, day);
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", hour, minute, second);
    std::snprintf(crcText, sizeof crcText, longCrc ? "%08x" : "%04x", unsigned(uint32_t(crc)));
    return {shown(currentName(), console), std::to_string(original), std::to_string(compressed), date, time,
            trimmedRight(method), crcText};
}

// A plain table: the name, date, time and method columns left-aligned, the
// sizes right-aligned, two blanks between columns, no blanks at line ends.
std::string table(const std::vector<Row>& rows) {
    const Row heading = {"Name", "Original", "Compressed", "Date", "Time", "Method", "CRC"};
    std::array<size_t, 7> width{};
    for (size_t i = 0; i < width.size(); ++i) width[i] = columns(heading[i]);
    for (const Row& r : rows)
        for (size_t i = 0; i < width.size(); ++i) width[i] = std::max(width[i], columns(r[i]));

    std::string out;
    auto line = [&](const Row& r) {
        for (size_t i = 0; i < r.size(); ++i) {
            const std::string pad(width[i] - columns(r[i]), ' ');
            if (i > 0) out += "  ";
            if (i == 1 || i == 2) {
                out += pad + r[i];
            } else if (i + 1 < r.size()) {
                out += r[i] + pad;
            } else {
                out += r[i];
            }
        }
        out += '\n';
    };
    line(heading);
    for (const Row& r : rows) line(r);
    return out;
}

int run(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        put(kStandardError, "usage: verbose-lister ARCHIVE [PATTERN]\n");
        return 2;
    }
    const std::string name = argv[1];
    const std::string pattern = argc == 3 ? argv[2] : "*.*";
    int16_t error = 0;
    pcr::OpenArchive(name, pattern, error);
    if (error != 0) {
        // Also the answer when no entry matches the pattern: the walk then ends
        // as it does at a header that is not one.
        put(kStandardError, "verbose-lister: cannot list " + name + " (error " + std::to_string(error) + ")\n");
        pcr::CloseArchive();
        return 1;
    }
    const bool console = isConsole(kStandardOutput);
    std::vector<Row> rows;
    do {
        rows.push_back(currentRow(console));
        pcr::NextEntry(error);
    } while (error == 0);
    pcr::CloseArchive();
    put(kStandardOutput, table(rows));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    pc::Machine machine;
    pc::install(&machine);
    host::attachFiles(machine);
    const int status = run(argc, argv);
    machine.dos().exit(uint8_t(status));
}
