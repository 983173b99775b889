#include "screen/screen.h"

#include <algorithm>

#include "pc/bios.h"
#include "pc/machine.h"

namespace pcr {
namespace {

constexpr uint16_t kBlockPageLength = 4096;  // PaintBlock's fixed page: 80 x 25 text
constexpr uint16_t kBlockColumns = 80;
constexpr uint16_t kBlockRowBytes = 160;

// A wait for one level of the retrace bit. On an adapter whose status bit never
// changes (an unattached port reads FFh) the wait gives up after this many reads
// instead of hanging the program.
constexpr int kMaxWaitReads = 65536;

void waitForRetraceBit(pc::Machine& m, uint16_t port, int level) {
    for (int i = 0; i < kMaxWaitReads; ++i) {
        if ((m.in8(port) & 1) == level) return;
    }
}

// The bytes of video memory a routine may store into: the chosen page, and no
// further than the adapter's memory. Offsets are those of the video segment.
struct Window {
    int64_t begin;
    int64_t end;
    bool holds(uint16_t offset, int width) const { return offset >= begin && offset + width <= end; }
};

Window pageWindow(int64_t pageStart, int64_t pageLength, uint32_t adapterMemory) {
    int64_t begin = std::max<int64_t>(pageStart, 0);
    int64_t end = std::min<int64_t>(pageStart + pageLength, adapterMemory);
    return Window{begin, std::max(begin, end)};
}

}  // namespace

void ColorAttr(int16_t foreColor, int16_t backColor, int16_t& attr) {
    const uint8_t f = uint8_t(foreColor);
    const uint8_t b = uint8_t(backColor);
    attr = int16_t(((f & 0x10) * 8) | ((b & 0x0F) * 16) | (f & 0x0F));
}

void VideoMode(int16_t& screenMode, int16_t& screenColumns, int16_t& activePage) {
    pc::Regs r;
    r.ax = 0x0F00;
    pc::machine().interrupt(0x10, r);
    screenMode = int16_t(r.al());
    screenColumns = int16_t(r.ah());
    activePage = int16_t(r.bx >> 8);
}

void PrintAt(const std::string& text, int16_t row, int16_t col, int16_t attr, int16_t page, int16_t fast) {
    if (text.empty()) return;
    pc::Machine& m = pc::machine();
    pc::Memory& mem = m.memory();

    const uint8_t width = mem.read8(pc::bda::kSegment, pc::bda::kColumns);
    const uint16_t pageLength = mem.read16(pc::bda::kSegment, pc::bda::kPageLength);
    const uint16_t crt = mem.read16(pc::bda::kSegment, pc::bda::kCrtPort);

    const uint16_t index = uint16_t(uint8_t(row - 1) * width + uint16_t(col - 1));
    uint16_t offset = uint16_t(index * 2);

    uint16_t segment;
    Window window;
    if (pc::VideoBios::monochromeCrtPort(crt)) {
        segment = pc::kMonoVideoSegment;
        window = pageWindow(0, pageLength, pc::kMonoVideoMemory);
    } else {
        segment = pc::kColourVideoSegment;
        offset = uint16_t(offset + page * pageLength);
        window = pageWindow(int64_t(page) * pageLength, pageLength, pc::kColourVideoMemory);
    }
    const uint16_t status = uint16_t(crt + pc::kStatusPortOffset);
    const uint16_t attrHigh = uint16_t(uint8_t(attr) << 8);

    for (const char ch : text) {
        const uint16_t cell = uint16_t(attrHigh | uint8_t(ch));
        if (fast != 0) {
            if (window.holds(offset, 2)) mem.write16(segment, offset, cell);
        } else {
            m.cli();
            waitForRetraceBit(m, status, 0);
            waitForRetraceBit(m, status, 1);
            if (window.holds(offset, 2)) mem.write16(segment, offset, cell);
            m.sti();
        }
        offset = uint16_t(offset + 2);
    }
}

void PaintBlock(int16_t top, int16_t left, int16_t bottom, int16_t right, int16_t attr, int16_t page, int16_t fast) {
    pc::Machine& m = pc::machine();
    pc::Memory& mem = m.memory();

    const int16_t rows = int16_t(bottom - top + 1);
    const uint8_t cells = uint8_t(right - left + 1);
    bool waiting = fast == 0;
    const uint16_t crt = mem.read16(pc::bda::kSegment, pc::bda::kCrtPort);
    const uint16_t status = uint16_t(crt + pc::kStatusPortOffset);

    uint16_t segment;
    uint16_t pageOffset;
    Window window;
    if (pc::VideoBios::monochromeCrtPort(crt)) {
        segment = pc::kMonoVideoSegment;
        pageOffset = 0;
        waiting = false;
        window = pageWindow(0, kBlockPageLength, pc::kMonoVideoMemory);
    } else {
        segment = pc::kColourVideoSegment;
        pageOffset = uint16_t(page * kBlockPageLength);
        window = pageWindow(int64_t(page) * kBlockPageLength, kBlockPageLength, pc::kColourVideoMemory);
    }

    const uint16_t firstCell = uint16_t(kBlockColumns * uint8_t(top - 1) + uint16_t(left - 1));
    uint16_t rowStart = uint16_t(pageOffset + firstCell * 2 + 1);
    const uint8_t value = uint8_t(attr);

    // A rectangle with bottom above top has no rows.
    for (int16_t r = 0; r < rows; ++r) {
        uint16_t offset = rowStart;
        for (unsigned c = 0; c < cells; ++c) {
            if (waiting) {
                waitForRetraceBit(m, status, 0);
                m.cli();
                waitForRetraceBit(m, status, 1);
                if (window.holds(offset, 1)) mem.write8(segment, offset, value);
                m.sti();
            } else if (window.holds(offset, 1)) {
                mem.write8(segment, offset, value);
            }
            offset = uint16_t(offset + 2);
        }
        rowStart = uint16_t(rowStart + kBlockRowBytes);
    }
}

}  // namespace pcr
