// archive-menu ARCHIVE: the names in an archive as a bar menu on the top row
// of the terminal; the name picked is printed below it once the terminal is
// given back. Exit status: 0 after a pick, 1 after Esc or when the archive
// cannot be read or there is no terminal, 2 on a wrong command line.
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
#include "pc/cp437.h"
#include "pc/dos.h"
#include "pc/machine.h"

namespace {

constexpr uint16_t kStandardOutput = 1, kStandardError = 2;

void say(uint16_t handle, const std::string& text) {
    std::error_code ignored;
    pcr::modern::write(handle, text + "\n", ignored);
}

// A name as the bar showed it: control and high bytes as their glyphs, so no
// name can send control sequences to the terminal.
std::string shown(const std::string& name) {
    std::string out;
    for (unsigned char b : name)
        out += (b < 0x20 || b >= 0x7F) ? std::string(pc::cp437Glyph(b)) : std::string(1, char(b));
    return out;
}

int run(pc::Machine& machine, const std::string& archive) {
    // 1. The archive's names, read before the terminal is taken over.
    std::vector<std::string> names;
    std::error_code error;
    {
        pcr::modern::Entries entries(archive);  // closes the archive at the block's end
        for (const pcr::modern::Entry& e : entries) names.push_back(e.name);
        error = entries.error();
    }
    if (error) {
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
    say(kStandardOutput, shown(names[*pick]));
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
