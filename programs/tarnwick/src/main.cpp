// tarnwick NAME: lists the names of the entries in an ARC, PAK, LZH, ZIP, ZOO
// or ARJ archive, in fields of 16 columns, on standard output.
#include <algorithm>
#include <span>
#include <string>
#include <string_view>

#include "archives/archives.h"
#include "host/files.h"
#include "pc/cp437.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace {

constexpr uint16_t kStandardOutput = 1;
constexpr size_t kFieldWidth = 16;
constexpr size_t kNameBufferSize = 12;
constexpr size_t kBatch = 4096;
constexpr std::string_view kBlanks = "                ";

// Writes bytes to standard output through DOS; a failed write is ignored.
[[gnu::hot]] void put(std::string_view bytes) {
    if (bytes.empty()) return;
    auto data = reinterpret_cast<const uint8_t*>(bytes.data());
    // A listing whose reader went away (a closed pipe) has nobody left to
    // tell; the program goes on to its end and exit status.
    (void)pc::machine().dos().write(kStandardOutput, std::span<const uint8_t>(data, bytes.size()));
}

// True when standard output is the console. Archive names are then shown with
// the display's glyphs for control and high bytes, so that no name can send
// control sequences to the terminal; each byte still fills one column.
bool outputIsConsole() {
    const pc::DosOutcome info = pc::machine().dos().deviceInfo(kStandardOutput);
    return !info.failed() && (info.value & pc::devinfo::kConsoleOut) != 0;
}

// Appends a name's bytes to a field, as glyphs on the console.
[[gnu::hot]] void appendName(std::string& field, std::string_view name, bool console) {
    if (!console) {
        field += name;
        return;
    }
    for (char c : name) {
        auto b = uint8_t(c);
        if (b < 0x20 || b >= 0x7F) {
            field += pc::cp437Glyph(b);
        } else {
            field += c;
        }
    }
}

// The archive name: the command tail without leading blanks and tabs, then
// without trailing and leading blanks and NULs. Tabs at the end stay.
std::string archiveName(std::string tail) {
    const std::string_view blankOrNul(" \0", 2);
    tail.erase(0, std::min(tail.size(), tail.find_first_not_of(" \t")));
    size_t last = tail.find_last_not_of(blankOrNul);
    tail.resize(last == std::string::npos ? 0 : last + 1);
    tail.erase(0, std::min(tail.size(), tail.find_first_not_of(blankOrNul)));
    return tail;
}

[[gnu::hot]] void listArchive(const std::string& commandTail) {
    const std::string name = archiveName(commandTail);
    if (name.empty()) {
        put("Please specify the name of an archive.\r\n");
        return;
    }
    int16_t error = 0;
    pcr::OpenArchive(name, "*.*", error);
    if (error != 0) {
        put("Unable to open specified archive.\r\n");
        return;
    }
    const bool console = outputIsConsole();
    std::string buffer(kNameBufferSize, ' ');
    // Fields go out through DOS a few kilobytes at a time.
    std::string fields;
    do {
        int16_t length = 0;
        pcr::EntryName(buffer, length);
        // At most 12 bytes of the name show, and blanks fill the field out to
        // 16 columns whatever the name's full length.
        const size_t shown = std::min(size_t(uint16_t(length)), buffer.size());
        appendName(fields, std::string_view(buffer).substr(0, shown), console);
        fields += kBlanks.substr(0, kFieldWidth - shown);
        if (fields.size() >= kBatch) {
            put(fields);
            fields.clear();
        }
        pcr::NextEntry(error);
    } while (error == 0);
    put(fields);
    pcr::CloseArchive();
}

}  // namespace

int main(int argc, char** argv) {
    pc::Machine machine;
    pc::install(&machine);
    host::LinuxFileSystem& files = host::attachFiles(machine);

    // DOS hands a program its arguments as one command tail.
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) tail += ' ';
        tail += argv[i];
    }
    // The archive reader upper-cases the name; the host is to look for the
    // file as the user spelled it first.
    files.preferSpelling(archiveName(tail));
    listArchive(tail);
    machine.dos().exit(0);
}
