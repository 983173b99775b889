// entry-test [-m] ARCHIVE: decodes the data of every entry of an ARC, PAK,
// LZH, ZIP, ZOO or ARJ archive and checks it against its header (its size and
// its CRC), one line an entry:
//
//     NAME: ok, N bytes
//     NAME: REASON (error E)       the routines: the text of their error value
//     NAME: REASON (RESULT)        with -m: the modern layer's reason and result
//
// By default it walks with the archive routines (OpenArchive, NextEntry,
// EntryName) and reads each entry's data in blocks with OpenEntryData,
// ReadEntryData and CloseEntryData. With -m it does the same through the
// modern layer: Entries and, for each entry, an EntryData over
// Entries::data().
//
// Encrypted entries (ZIP's traditional encryption, WinZip AES, ARJ garbling)
// are read with the password in the environment variable ENTRY_TEST_PASSWORD,
// where set: the environment of a process is readable by its own user only,
// while its arguments show in ps to everyone. ARC marks no garbled entry, so
// with that variable set the entries of an ARC archive are taken as garbled
// with it.
//
// Exit status: 0 when every entry was read whole and checked, 1 when one was
// not or the archive could not be walked to its end, 2 on a wrong command
// line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "archives/archives.h"
#include "archives/entry_data.h"
#include "host/files.h"
#include "modern/entries.h"
#include "modern/entry_data.h"
#include "modern/output.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace {

constexpr uint16_t kStandardOutput = 1;
constexpr uint16_t kStandardError = 2;

void put(uint16_t handle, std::string_view text) {
    std::error_code ignored;
    pcr::modern::write(handle, text, ignored);
}

// A name's bytes with its control characters as "?", so that no name can
// send control sequences to a terminal.
std::string printable(std::string name) {
    for (char& c : name)
        if (uint8_t(c) < 0x20 || c == 0x7F) c = '?';
    return name;
}

// The current entry's whole name: EntryName reports the true length, so it
// is asked once to learn it and again with a buffer that long.
std::string currentName() {
    std::string name(1, ' ');
    int16_t length = 0;
    pcr::EntryName(name, length);
    name.assign(uint16_t(length), ' ');
    pcr::EntryName(name, length);
    return name;
}

// ---- the routines -----------------------------------------------------------

int withRoutines(const std::string& archive, const std::string& password) {
    bool allOk = true;
    std::string block(16384, ' ');
    int16_t error = 0;
    pcr::OpenArchive(archive, "*.*", error);
    while (error == 0) {
        // The data of the walk's current entry, block by block. The loop ends
        // at the first error value that is not 0: -1 when the data came whole
        // and its size and CRC check, kDataDamaged ... kDataBadCrc, or a
        // file layer error.
        int16_t dataError = 0;
        uint64_t bytes = 0;
        pcr::OpenEntryData(password, dataError);
        while (dataError == 0) {
            int32_t count = 0;
            pcr::ReadEntryData(block, count, dataError);
            bytes += uint32_t(count);  // the block's first `count` bytes are the data
        }
        pcr::CloseEntryData();

        std::string line = printable(currentName()) + ": ";
        if (dataError == -1) {
            line += "ok, " + std::to_string(bytes) + " bytes\n";
        } else {
            line += std::string(pcr::DataErrorText(dataError)) + " (error " + std::to_string(dataError) + ")\n";
            allOk = false;
        }
        put(kStandardOutput, line);
        pcr::NextEntry(error);  // reading the data left the walk where it stood
    }
    int16_t how = 0;
    pcr::WalkEnd(how);
    pcr::CloseArchive();
    if (error == pcr::kArchiveEnd && how == pcr::kWalkAtEnd) return allOk ? 0 : 1;
    // 9999 short of the archive's end: damage, or no archive of its kind at
    // all; any other value is the file layer's (2 file not found, ...).
    const std::string why = error != pcr::kArchiveEnd     ? "cannot be read"
                            : how == pcr::kWalkAtDamage ? "damaged"
                                                        : "not an archive of its kind";
    put(kStandardError, "entry-test: " + archive + ": " + why + " (error " + std::to_string(error) + ")\n");
    return 1;
}

// ---- the modern layer ---------------------------------------------------------

int withModern(const std::string& archive, const std::string& password) {
    bool allOk = true;
    std::vector<char> block(65536);
    pcr::modern::Entries entries(archive);
    for (const pcr::modern::Entry& e : entries) {
        // entries.data() says where the current entry's data lies; the reader
        // decodes it and checks it once all of it was given.
        pcr::modern::EntryData data(entries.data(), {.password = password});
        while (data.read(block.data(), block.size()) == block.size()) {
        }
        std::string line = printable(e.name) + ": ";
        if (data.result() == pcr::modern::DataResult::ok) {
            line += "ok, " + std::to_string(data.produced()) + " bytes\n";
        } else {
            line += data.reason() + " (" + pcr::modern::resultName(data.result()) + ")\n";
            allOk = false;
        }
        put(kStandardOutput, line);
    }
    if (!entries.error()) return allOk ? 0 : 1;
    put(kStandardError, "entry-test: " + archive + ": " + entries.error().message() + "\n");
    return 1;
}

int run(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    const bool modern = !args.empty() && args.front() == "-m";
    if (modern) args.erase(args.begin());
    if (args.size() != 1) {
        put(kStandardError, "usage: entry-test [-m] ARCHIVE\n");
        return 2;
    }
    const char* variable = std::getenv("ENTRY_TEST_PASSWORD");
    const std::string password = variable ? variable : "";
    const std::string archive(args.front());
    return modern ? withModern(archive, password) : withRoutines(archive, password);
}

}  // namespace

int main(int argc, char** argv) {
    pc::Machine machine;
    pc::install(&machine);
    host::attachFiles(machine);
    const int status = run(argc, argv);
    machine.dos().exit(uint8_t(status));
}
