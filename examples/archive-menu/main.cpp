// archive-menu ARCHIVE: the files in an archive (its folders left out) as a bar
// menu on the top row of the terminal; once the terminal is given back, the
// file picked is printed below it: its name in UTF-8, its method and size.
// Exit status: 0 after a pick, 1 after Esc or when the archive cannot be read
// to its end or there is no terminal, 2 on a wrong command line.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "host/files.h"
#include "host/terminal.h"
#include "modern/entries.h"
#include "modern/menu.h"
#include "modern/output.h"
#include "pc/bios.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace {

constexpr uint16_t kStandardOutput = 1, kStandardError = 2;

void say(uint16_t handle, const std::string& text) {
    std::error_code ignored;
    pcr::modern::write(handle, text + "\n", ignored);
}

// A name in UTF-8 with its control characters as "?", so that no name can
// send control sequences to the terminal.
std::string printable(std::string name) {
    for (char& c : name)
        if (uint8_t(c) < 0x20 || c == 0x7F) c = '?';
    return name;
}

int run(pc::Machine& machine, const std::string& archive) {
    // 1. The archive's files, read before the terminal is taken over. The bar
    //    shows each name's bytes as the PC's display draws them.
    std::vector<pcr::modern::Entry> files;
    std::vector<std::string> names;
    std::error_code error;
    {
        pcr::modern::Entries entries(archive);  // closes the archive at the block's end
        for (const pcr::modern::Entry& e : entries) {
            if (e.folder) continue;
            files.push_back(e);
            names.push_back(e.name);
        }
        error = entries.error();
    }
    if (error) {
        // Not found, a folder, not an archive of its kind, damaged, ...
        say(kStandardError, "archive-menu: " + archive + ": " + error.message());
        return 1;
    }

    // 2. The terminal becomes the machine's screen and keyboard.
    std::string why;
    std::unique_ptr<host::Terminal> terminal = host::Terminal::open(machine, why);
    if (!terminal) {
        say(kStandardError, "archive-menu: " + why);
        return 1;
    }

    // 3. The menu on row 1; the highlight starts on the first name.
    std::optional<std::size_t> pick = pcr::modern::barMenu(names, {.row = 1, .prompt = "Entry: "});

    // 4. The terminal is given back with its cursor at the start of the BIOS
    //    cursor's row: put that on row 2, under the bar, then print the pick.
    machine.video().setCursor(0, 1, 0);
    terminal->finish();
    if (!pick) return 1;
    const pcr::modern::Entry& e = files[*pick];
    say(kStandardOutput, printable(e.unicodeName) + "  " + e.method + (e.encrypted ? ", encrypted, " : ", ") +
                             std::to_string(e.original) + " bytes");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The simulated PC, installed for the routines, with DOS over the real files.
    pc::Machine machine;
    pc::install(&machine);
    host::attachFiles(machine);
    int status = 2;
    if (argc == 2) {
        status = run(machine, argv[1]);
    } else {
        say(kStandardError, "usage: archive-menu ARCHIVE");
    }
    // DOS's exit flushes standard output and ends the process with the status.
    machine.dos().exit(uint8_t(status));
}
