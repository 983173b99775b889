// verbose-lister ARCHIVE [PATTERN]: lists the entries of an ARC, PAK, LZH, ZIP,
// ZOO or ARJ archive, one a line, with their whole name, original and
// compressed size, date and time, compression method and CRC. PATTERN is a DOS
// wildcard ("*.*" when left out); as for every walk of the archive routines,
// only the first 12 bytes of a name take part in the match.
//
// Exit status: 0 when the archive was listed (no entry matching the pattern
// gives the heading alone), 1 when it could not be opened or the walk stopped
// short of the archive's end, 2 on a wrong command line.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "host/files.h"
#include "modern/entries.h"
#include "modern/output.h"
#include "pc/cp437.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace {

constexpr uint16_t kStandardOutput = 1;
constexpr uint16_t kStandardError = 2;

// Writes all of `bytes`, however long, through DOS; a failed write is ignored.
void put(uint16_t handle, std::string_view bytes) {
    std::error_code ignored;
    pcr::modern::write(handle, bytes, ignored);
}

bool isConsole(uint16_t handle) {
    const pc::DosOutcome info = pc::machine().dos().deviceInfo(handle);
    return !info.failed() && (info.value & pc::devinfo::kConsoleOut) != 0;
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

using Row = std::array<std::string, 7>;

Row rowOf(const pcr::modern::Entry& e, bool console) {
    char date[32], time[32], crc[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", e.year, e.month, e.day);
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", e.hour, e.minute, e.second);
    // ZIP and ARJ keep a 32-bit CRC, the others a 16-bit one.
    std::snprintf(crc, sizeof crc, e.hasCrc32() ? "%08x" : "%04x", unsigned(e.crc));
    return {
        shown(e.name, console), std::to_string(e.original), std::to_string(e.compressed), date, time, e.method, crc};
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
    const bool console = isConsole(kStandardOutput);
    std::vector<Row> rows;
    std::error_code error;
    {
        pcr::modern::Entries entries(name, pattern);
        for (const pcr::modern::Entry& e : entries) rows.push_back(rowOf(e, console));
        error = entries.error();
    }
    if (error && rows.empty()) {
        put(kStandardError, "verbose-lister: cannot list " + name + ": " + error.message() + " (error " +
                                std::to_string(error.value()) + ")\n");
        return 1;
    }
    put(kStandardOutput, table(rows));
    if (error) {
        put(kStandardError, "verbose-lister: " + name + ": the walk stopped: " + error.message() + " (error " +
                                std::to_string(error.value()) + ")\n");
        return 1;
    }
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
