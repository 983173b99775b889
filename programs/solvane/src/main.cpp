// solvane: clears the screen, writes five lines of help, lets the user pick one
// of ten items from a bar menu on the top row, and reports the pick.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "barmenu/barmenu.h"
#include "host/files.h"
#include "host/terminal.h"
#include "pc/bios.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "screen/screen.h"

namespace {

constexpr uint16_t kStandardOutput = 1;
constexpr uint8_t kClearAttr = 0x07;   // light grey on black
constexpr uint8_t kCursorOff = 0x20;   // start-line bit that hides the cursor

void video(pc::Regs& r) { pc::machine().interrupt(0x10, r); }

// Blanks the whole screen in `attr` and puts the cursor on the top left cell of page 0.
void clearScreen(uint8_t attr) {
    pc::Regs mode;
    mode.ax = 0x0F00;
    video(mode);
    const uint8_t columns = mode.ah();
    // The BIOS keeps the row count (less one) on EGA and VGA adapters; 25 rows otherwise.
    uint8_t lastRow = pc::machine().memory().read8(pc::bda::kSegment, pc::bda::kRowsMinusOne);
    if (lastRow == 0) lastRow = 24;

    pc::Regs clear;
    clear.ax = 0x0600;
    clear.bx = uint16_t(attr << 8);
    clear.cx = 0x0000;
    clear.dx = uint16_t((lastRow << 8) | uint8_t(columns - 1));
    video(clear);

    pc::Regs home;
    home.ax = 0x0200;
    home.bx = 0x0000;
    home.dx = 0x0000;
    video(home);
}

// Moves the cursor to a 1-based row and column of the active page.
void placeCursor(int row, int col) {
    pc::Regs r;
    r.ax = 0x0200;
    r.bx = uint16_t(pc::machine().memory().read8(pc::bda::kSegment, pc::bda::kActivePage) << 8);
    r.dx = uint16_t(((row - 1) << 8) | uint8_t(col - 1));
    video(r);
}

// Sets the start line's invisible bit and keeps the rest of the cursor shape.
void hideCursor() {
    const uint16_t shape = pc::machine().memory().read16(pc::bda::kSegment, pc::bda::kCursorShape);
    pc::Regs r;
    r.ax = 0x0100;
    r.cx = uint16_t(shape | (kCursorOff << 8));
    video(r);
}

// One line to DOS standard output, ended with CR LF. A failed or short write is ignored.
void writeLine(std::string line) {
    line += "\r\n";
    // The demo's lines are a courtesy: without them the menu is shown all the same.
    (void)pc::machine().dos().write(
        kStandardOutput, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(line.data()), line.size()));
}

void demo() {
    clearScreen(kClearAttr);

    const std::vector<std::string> items = {"Alpha", "Beta", "Gamma", "Delta", "Epsilon",
                                            "Zeta",  "eTa",  "tHeta", "Iota",  "Kappa"};

    placeCursor(3, 1);
    hideCursor();

    writeLine("This is a brief demo of the BarMenu routine.  As you might guess, it provides");
    writeLine("support for bar-style menus.  You can use the left and right arrows, space");
    writeLine("and backspace, or tab and back-tab to move the highlight.  If you prefer,");
    writeLine("you can just press the first capitalized letter in the name of your choice.");
    writeLine("The <ESC> key aborts without picking anything.");

    int16_t normalAttr = 0, highlightAttr = 0;
    pcr::ColorAttr(7, 1, normalAttr);
    pcr::ColorAttr(15, 1, highlightAttr);

    int16_t choice = 1;
    const int16_t column = 0, lastColumn = 0;
    pcr::BarMenu(pcr::ItemList{1, items}, choice, column, lastColumn, normalAttr, highlightAttr, "Pick One: ");

    placeCursor(10, 1);
    if (choice != 0) {
        writeLine("You picked item " + std::to_string(choice) + ", which is \"" + items[size_t(choice - 1)] + "\"");
    } else {
        writeLine("You pressed <ESC>, so no item was selected.");
    }
    pc::machine().dos().exit(0);
}

}  // namespace

int main() {
    pc::Machine machine;
    pc::install(&machine);
    host::attachFiles(machine);

    // The bar, the help text and the result line take 80 columns and rows 1 to
    // 10; a terminal of 80 columns and 24 rows, the usual size of a new
    // window, leaves room below them for the shell. A smaller one is refused
    // before anything is drawn; one made smaller while the menu runs shows
    // what fits.
    host::TerminalOptions options;
    options.minColumns = 80;
    options.minRows = 24;
    std::string error;
    std::unique_ptr<host::Terminal> terminal = host::Terminal::open(machine, error, options);
    if (!terminal) {
        std::fprintf(stderr, "solvane: %s\n", error.c_str());
        return 1;
    }
    // Standard output on this terminal is the console: its text goes through
    // the BIOS onto the simulated screen. Redirected, it stays a file or pipe.
    if (terminal->sharesTerminal(STDOUT_FILENO))
        machine.dos().setStandardHandle(kStandardOutput, std::make_unique<pc::ConsoleDevice>(machine));

    try {
        demo();
    } catch (const pc::ProgramExit& e) {
        return e.code;
    }
    return 0;
}
