// Interrupt 10h for the text modes, and the adapters' status ports.
#include <algorithm>
#include <cstring>

#include "pc/bios.h"

namespace pc {
namespace {

constexpr uint8_t kColourTextMode = 3;
constexpr uint8_t kMonoTextMode = 7;
constexpr uint16_t kBlankCell = 0x0720;
constexpr int kMaxColumns = 255;
constexpr int kMaxPages = 8;
constexpr int kFallbackColumns = 80;     // for a data area that says 0 columns
constexpr uint8_t kCursorHidden = 0x20;  // bit 5 of the cursor's start line

uint8_t lo(uint16_t v) { return uint8_t(v); }
uint8_t hi(uint16_t v) { return uint8_t(v >> 8); }

}  // namespace

VideoBios::VideoBios(Machine& machine) : machine_(machine) {}

int VideoBios::clampColumns(int columns) { return std::clamp(columns, 1, kMaxColumns); }

int VideoBios::clampRows(int columns, int rows, bool monochrome) {
    uint32_t memory = monochrome ? kMonoVideoMemory : kColourVideoMemory;
    int fit = int(memory / (uint32_t(clampColumns(columns)) * 2));
    return std::clamp(rows, 1, fit);
}

void VideoBios::setTextMode(int columns, int rows, bool monochrome) {
    columns = clampColumns(columns);
    rows = clampRows(columns, rows, monochrome);
    Memory& mem = machine_.memory();
    // Whole pages of 256 bytes: 80 x 25 (4000 bytes) gives the usual 4096.
    uint32_t pageBytes = (uint32_t(rows * columns * 2) + 0xFF) & ~uint32_t(0xFF);

    mem.write8(bda::kSegment, bda::kVideoMode, monochrome ? kMonoTextMode : kColourTextMode);
    mem.write16(bda::kSegment, bda::kColumns, uint16_t(columns));
    mem.write16(bda::kSegment, bda::kPageLength, uint16_t(pageBytes));
    mem.write16(bda::kSegment, bda::kPageStart, 0);
    for (int page = 0; page < kMaxPages; ++page) mem.write16(bda::kSegment, uint16_t(bda::kCursorPos + 2 * page), 0);
    mem.write16(bda::kSegment, bda::kCursorShape, 0x0607);
    mem.write8(bda::kSegment, bda::kActivePage, 0);
    mem.write16(bda::kSegment, bda::kCrtPort, monochrome ? kMonoCrtPort : kColourCrtPort);
    mem.write8(bda::kSegment, bda::kRowsMinusOne, uint8_t(rows - 1));

    uint16_t seg = monochrome ? kMonoVideoSegment : kColourVideoSegment;
    uint32_t size = monochrome ? kMonoVideoMemory : kColourVideoMemory;
    mem.fillCells(linear(seg, 0), size, kBlankCell);
}

bool VideoBios::monochrome() const { return monochromeCrtPort(machine_.memory().read16(bda::kSegment, bda::kCrtPort)); }

uint16_t VideoBios::segment() const { return monochrome() ? kMonoVideoSegment : kColourVideoSegment; }

int VideoBios::columns() const { return machine_.memory().read8(bda::kSegment, bda::kColumns); }

int VideoBios::rows() const { return machine_.memory().read8(bda::kSegment, bda::kRowsMinusOne) + 1; }

uint32_t VideoBios::pageLength() const { return machine_.memory().read16(bda::kSegment, bda::kPageLength); }

uint32_t VideoBios::activePageOffset() const { return machine_.memory().read16(bda::kSegment, bda::kPageStart); }

uint32_t VideoBios::videoMemorySize() const { return monochrome() ? kMonoVideoMemory : kColourVideoMemory; }

uint16_t VideoBios::statusPort() const {
    return uint16_t(machine_.memory().read16(bda::kSegment, bda::kCrtPort) + kStatusPortOffset);
}

VideoBios::ModeInfo VideoBios::getMode() {
    const Memory& mem = machine_.memory();
    return ModeInfo{mem.read8(bda::kSegment, bda::kVideoMode), mem.read8(bda::kSegment, bda::kColumns),
                    mem.read8(bda::kSegment, bda::kActivePage)};
}

void VideoBios::setCursorShape(uint8_t startLine, uint8_t endLine) {
    machine_.memory().write16(bda::kSegment, bda::kCursorShape, uint16_t((startLine << 8) | endLine));
}

void VideoBios::setCursor(uint8_t page, uint8_t row, uint8_t col) {
    if (page >= kMaxPages) return;
    machine_.memory().write16(bda::kSegment, uint16_t(bda::kCursorPos + 2 * page), uint16_t((row << 8) | col));
}

VideoBios::CursorInfo VideoBios::getCursor(uint8_t page) const {
    const Memory& mem = machine_.memory();
    uint16_t pos = page < kMaxPages ? mem.read16(bda::kSegment, uint16_t(bda::kCursorPos + 2 * page)) : 0;
    uint16_t shape = mem.read16(bda::kSegment, bda::kCursorShape);
    return CursorInfo{hi(pos), lo(pos), hi(shape), lo(shape)};
}

VideoBios::PageView VideoBios::activePage() const {
    const Memory& mem = machine_.memory();
    PageView view;
    view.monochrome = monochrome();
    view.columns = columns();
    if (view.columns == 0) view.columns = kFallbackColumns;
    // Never past the adapter's memory, whatever the data area says.
    const uint32_t start = activePageOffset();
    const uint32_t memory = videoMemorySize();
    const uint32_t fit = start >= memory ? 0 : (memory - start) / (uint32_t(view.columns) * 2);
    view.rows = int(std::min<uint32_t>(uint32_t(rows()), fit));
    view.cells = mem.data() + linear(segment(), 0) + start;
    const CursorInfo cursor = getCursor(mem.read8(bda::kSegment, bda::kActivePage) & (kMaxPages - 1));
    view.cursorRow = cursor.row;
    view.cursorColumn = cursor.col;
    view.cursorVisible = !(cursor.startLine & kCursorHidden);
    return view;
}

void VideoBios::present() {
    if (host_) host_->present();
}

void VideoBios::scrollUp(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right) {
    const int cols = columns();
    if (cols == 0) return;
    const int lastRow = std::min<int>(bottom, rows() - 1);
    const int lastCol = std::min<int>(right, cols - 1);
    if (top > lastRow || left > lastCol) return;
    const int height = lastRow - top + 1;
    const int shift = (lines == 0 || lines >= height) ? height : lines;

    Memory& mem = machine_.memory();
    const uint16_t seg = segment();
    const uint32_t base = activePageOffset();
    const uint32_t limit = videoMemorySize();
    auto cell = [&](int row, int col) { return base + 2 * (uint32_t(row) * uint32_t(cols) + uint32_t(col)); };
    for (int row = top; row <= lastRow; ++row) {
        const int from = row + shift;
        for (int col = left; col <= lastCol; ++col) {
            uint32_t dst = cell(row, col);
            if (dst + 1 >= limit) continue;
            uint16_t value = uint16_t((attr << 8) | ' ');
            if (from <= lastRow) {
                uint32_t src = cell(from, col);
                if (src + 1 < limit) value = mem.read16(seg, uint16_t(src));
            }
            mem.write16(seg, uint16_t(dst), value);
        }
    }
}

void VideoBios::teletype(uint8_t ch) {
    Memory& mem = machine_.memory();
    const uint8_t page = mem.read8(bda::kSegment, bda::kActivePage);
    const int cols = columns();
    const int lastRow = rows() - 1;
    if (cols == 0) return;
    CursorInfo cur = getCursor(page);
    int row = cur.row, col = cur.col;
    const uint16_t seg = segment();
    const uint32_t base = activePageOffset();
    const uint32_t limit = videoMemorySize();
    auto cellOffset = [&](int r, int c) { return base + 2 * (uint32_t(r) * uint32_t(cols) + uint32_t(c)); };

    bool lineFeed = false;
    switch (ch) {
        case 0x07:  // bell: nothing to show
            return;
        case 0x08:
            if (col > 0) --col;
            break;
        case 0x0D: col = 0; break;
        case 0x0A: lineFeed = true; break;
        default: {
            uint32_t off = cellOffset(row, col);
            if (off < limit) mem.write8(seg, uint16_t(off), ch);
            if (++col >= cols) {
                col = 0;
                lineFeed = true;
            }
        }
    }
    if (lineFeed) {
        if (row < lastRow) {
            ++row;
        } else {
            // The new bottom line takes the attribute of the cell at the cursor.
            uint32_t off = cellOffset(lastRow, std::min(col, cols - 1));
            uint8_t attr = off + 1 < limit ? mem.read8(seg, uint16_t(off + 1)) : 0x07;
            scrollUp(1, attr, 0, 0, uint8_t(lastRow), uint8_t(cols - 1));
            row = lastRow;
        }
    }
    setCursor(page, uint8_t(row), uint8_t(col));
}

void installBiosServices(Machine& m) {
    m.setVector(0x10, m.installNative([&m](Regs& r) {
        VideoBios& v = m.video();
        switch (r.ah()) {
            case 0x01: v.setCursorShape(hi(r.cx), lo(r.cx)); break;
            case 0x02: v.setCursor(hi(r.bx), hi(r.dx), lo(r.dx)); break;
            case 0x03: {
                VideoBios::CursorInfo c = v.getCursor(hi(r.bx));
                r.dx = uint16_t((c.row << 8) | c.col);
                r.cx = uint16_t((c.startLine << 8) | c.endLine);
                break;
            }
            case 0x06: v.scrollUp(r.al(), hi(r.bx), hi(r.cx), lo(r.cx), hi(r.dx), lo(r.dx)); break;
            case 0x0E: v.teletype(r.al()); break;
            case 0x0F: {
                VideoBios::ModeInfo info = v.getMode();
                r.ax = uint16_t((info.columns << 8) | info.mode);
                r.bx = uint16_t((info.page << 8) | lo(r.bx));
                break;
            }
            default: break;
        }
    }));

    m.setVector(0x16, m.installNative([&m](Regs& r) {
        KeyboardBios& k = m.keyboard();
        switch (r.ah()) {
            case 0x00: r.ax = k.read(); break;
            case 0x01:
            case 0x11: {
                std::optional<uint16_t> key = r.ah() == 0x01 ? k.check() : k.checkEnhanced();
                r.zero = !key;
                if (key) r.ax = *key;
                break;
            }
            case 0x02: r.setAl(m.memory().read8(bda::kSegment, bda::kShiftFlags)); break;
            case 0x10: r.ax = k.readEnhanced(); break;
            default: break;
        }
    }));

    m.setVector(0x33, m.installNative([&m](Regs& r) {
        switch (r.ax) {
            case 0x0000:  // reset: installed, two buttons
                r.ax = 0xFFFF;
                r.bx = 2;
                break;
            case 0x0005: {
                MouseDriver::PressInfo p = m.mouse().pressInfo(r.bx);
                r.ax = p.status;
                r.bx = p.count;
                r.cx = p.x;
                r.dx = p.y;
                break;
            }
            default: break;
        }
    }));

    // Bit 0 of the status port flips on every read: a wait for either level
    // ends after at most two reads. Each adapter has its own phase.
    for (uint16_t port : {uint16_t(kColourCrtPort + kStatusPortOffset), uint16_t(kMonoCrtPort + kStatusPortOffset)}) {
        m.attachPort(port, [phase = uint8_t(0)](uint16_t) mutable {
            phase ^= 1;
            // Bit 3 (vertical retrace) follows bit 0, so a wait on it ends as quickly.
            return uint8_t(0xF0 | (phase << 3) | phase);
        });
    }
}

}  // namespace pc
