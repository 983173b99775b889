// A small program for trying the terminal backend by hand and from scripts:
// it draws text and colours at several places of the simulated screen and
// echoes every key (ASCII and scan code in hex) and mouse press it gets, until
// Esc. With --hide the cursor is hidden while it runs.
//
// Three keys make it crash, to see the terminal given back: F5 aborts, F6
// writes to memory it may not touch, F7 throws an exception nothing catches.
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "getkey/getkey.h"
#include "host/terminal.h"
#include "pc/bios.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "screen/screen.h"

namespace {

std::string hex4(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", v & 0xFFFF);
    return buf;
}

void run(bool hideCursor) {
    pc::VideoBios& video = pc::machine().video();
    int16_t mode = 0, columns = 0, page = 0;
    pcr::VideoMode(mode, columns, page);
    int16_t rows = int16_t(video.rows());

    pcr::PrintAt(" Terminal demo: keys are echoed below, Esc ends ", 1, 1, 0x1F, 0, 0);
    pcr::PrintAt("Colours:", 3, 1, 0x07, 0, 1);
    for (int c = 0; c < 16; ++c)
        pcr::PrintAt(std::string(1, "0123456789ABCDEF"[c]), 3, int16_t(10 + c), int16_t(c == 0 ? 0x70 : c), 0, 1);
    pcr::PrintAt("Backs:", 4, 1, 0x07, 0, 1);
    for (int b = 0; b < 8; ++b)
        pcr::PrintAt(std::string(1, char('0' + b)), 4, int16_t(10 + b), int16_t(b << 4 | 0x0F), 0, 1);
    pcr::PrintAt("Blink", 5, 10, 0x8E, 0, 1);
    pcr::PrintAt("Glyphs:", 6, 1, 0x07, 0, 1);
    pcr::PrintAt(std::string("\x01\x02\x03\xB0\xB1\xB2\xDB\xC9\xCD\xBB\xE0\xE1\x7F\x00", 14), 6, 10, 0x07, 0, 1);
    pcr::PrintAt("Painted", 8, 10, 0x17, 0, 1);
    pcr::PaintBlock(8, 10, 8, 13, 0x4E, 0, 1);
    pcr::PrintAt("#", rows, columns, 0x4F, 0, 1);

    video.setCursor(0, 13, 0);
    if (hideCursor) video.setCursorShape(0x26, 0x07);

    std::string history;
    int16_t left = 0, right = 0;
    for (;;) {
        int16_t useMouse = 1, ascii = 0, scan = 0, l = 0, r = 0;
        pcr::GetKey(useMouse, ascii, scan, l, r);
        if (ascii != 0 || scan != 0) {
            std::string k = hex4(scan << 8 | ascii);
            pcr::PrintAt("Key: " + k, 10, 1, 0x07, 0, 1);
            history = k + " " + history;
            if (history.size() > 60) history.resize(60);
            pcr::PrintAt("Keys: " + history, 11, 1, 0x07, 0, 1);
        }
        if (l != 0 || r != 0) {
            left = int16_t(left + l);
            right = int16_t(right + r);
            pcr::PrintAt("Mouse: L=" + std::to_string(left) + " R=" + std::to_string(right), 12, 1, 0x07, 0, 1);
        }
        if (ascii == 0x1B && scan == 0x01) break;
        if (ascii == 0 && scan == 0x3F) std::abort();
        if (ascii == 0 && scan == 0x40) {
            void* unmapped = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            *static_cast<volatile int*>(unmapped) = 1;
        }
        if (ascii == 0 && scan == 0x41) throw std::runtime_error("F7 pressed");
    }
    video.setCursor(0, 14, 0);
    pc::machine().dos().exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    bool hide = argc > 1 && std::strcmp(argv[1], "--hide") == 0;
    pc::Machine machine;
    pc::install(&machine);
    std::string error;
    std::unique_ptr<host::Terminal> terminal = host::Terminal::open(machine, error);
    if (!terminal) {
        std::fprintf(stderr, "termdemo: %s\n", error.c_str());
        return 1;
    }
    try {
        run(hide);
    } catch (const pc::ProgramExit& e) {
        return e.code;
    }
    return 0;
}
