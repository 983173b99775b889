// A menu bar on the top row whose highlight moves with Left and Right, drawn
// the way the bar menu draws it (the whole bar with PrintAt, then the
// highlight with PaintBlock, both waiting for the retrace); Esc ends. For
// measuring the terminal backend with terminal_bench.py.
#include <cstdio>
#include <string>

#include "getkey/getkey.h"
#include "host/terminal.h"
#include "pc/bios.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "screen/screen.h"

namespace {

const std::string kBar = "Pick One: Alpha  Beta  Gamma  Delta  Epsilon  Zeta  eTa  tHeta  Iota  Kappa";
// First column of each item and the column after its highlight.
const int kStarts[] = {11, 18, 24, 31, 38, 47, 53, 58, 65, 71, 77};

void run() {
    pc::machine().video().setCursorShape(0x26, 0x07);   // hidden, as in the menu demo
    std::string bar = kBar + std::string(80 - kBar.size(), ' ');
    int item = 0;
    for (;;) {
        pcr::PrintAt(bar, 1, 1, 0x17, 0, 0);
        pcr::PaintBlock(1, int16_t(kStarts[item]), 1, int16_t(kStarts[item + 1] - 1), 0x1F, 0, 0);
        int16_t useMouse = 0, ascii = 0, scan = 0, l = 0, r = 0;
        pcr::GetKey(useMouse, ascii, scan, l, r);
        if (ascii == 0x1B) break;
        if (scan == 0x4D) item = (item + 1) % 10;
        if (scan == 0x4B) item = (item + 9) % 10;
    }
    pc::machine().video().setCursor(0, 2, 0);
    pc::machine().dos().exit(0);
}

}  // namespace

int main() {
    pc::Machine machine;
    pc::install(&machine);
    std::string error;
    auto terminal = host::Terminal::open(machine, error);
    if (!terminal) {
        std::fprintf(stderr, "highlight_bar: %s\n", error.c_str());
        return 1;
    }
    try {
        run();
    } catch (const pc::ProgramExit& e) {
        return e.code;
    }
    return 0;
}
