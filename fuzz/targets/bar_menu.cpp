// BarMenu on a simulated PC whose screen, items (a few, or a long list of
// them repeated), bounds, attributes and keys come from the input. When the keys run out an Esc follows, so every
// menu ends. Checked: the menu ends, the answer is a position or 0, and no byte
// of memory changes outside the keyboard buffer and the video memory of the
// active page.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "barmenu/barmenu.h"
#include "fuzz_support.h"
#include "fuzz_targets.h"
#include "pc/bios.h"
#include "pc/machine.h"
#include "screen/screen.h"

namespace pcrfuzz {
namespace {

// Hands the input's keys over one at a time, each when the menu waits for one.
class InputKeyboard : public pc::KeyboardHost {
public:
    InputKeyboard(pc::Machine& m, Reader& keys) : machine_(m), keys_(keys) {}

    void idle(uint64_t) override {
        if (machine_.keyboard().buffered() > 0) return;
        if (keys_.left() >= 2) {
            const uint8_t ascii = keys_.u8();
            machine_.keyboard().push(ascii, keys_.u8());
            return;
        }
        PCRFUZZ_CHECK(++escapes_ <= 2, "the menu kept waiting after Esc");
        machine_.keyboard().push(0x1B, 0x01);
    }

    // Whether the menu took an Esc of ours (it ends at the first).
    bool escaped() const { return escapes_ > 0; }

private:
    pc::Machine& machine_;
    Reader& keys_;
    int escapes_ = 0;
};

struct Range {
    uint32_t begin, end;  // linear addresses, end exclusive
};

// The bytes a bar may change: the keyboard buffer and its pointers, and the
// page's video memory as the text and the highlight routines each see a page.
std::vector<Range> writableRanges(pc::Machine& m, int16_t page) {
    pc::Memory& mem = m.memory();
    const uint32_t pageLength = mem.read16(pc::bda::kSegment, pc::bda::kPageLength);
    const bool mono = m.video().monochrome();
    const uint32_t base = mono ? pc::linear(pc::kMonoVideoSegment, 0) : pc::linear(pc::kColourVideoSegment, 0);
    const uint32_t adapter = mono ? pc::kMonoVideoMemory : pc::kColourVideoMemory;
    const uint32_t p = mono ? 0 : uint32_t(uint16_t(page));
    auto window = [&](uint32_t start, uint32_t length) {
        uint32_t b = std::min(start, adapter), e = std::min(start + length, adapter);
        return Range{base + b, base + e};
    };
    return {Range{pc::linear(pc::bda::kSegment, pc::bda::kKeyBufferHead),
                  pc::linear(pc::bda::kSegment, pc::bda::kKeyBufferEnd)},
            window(p * pageLength, pageLength), window(p * 4096, 4096)};
}

}  // namespace

void BarMenuInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    const int columns = in.u8();
    const int rows = in.u8();
    const uint8_t flags = in.u8();
    const int16_t lower = in.i16();
    int16_t row = in.i16(), column = in.i16(), lastColumn = in.i16();
    const int16_t normal = in.i16(), highlight = in.i16();
    std::vector<std::string> elements(in.u8() % 16);
    for (std::string& e : elements) e = in.counted();
    if ((flags & 0x60) == 0x60) {
        // A long list: the items so far, repeated up to 65,536 elements in all
        // (as many as 16-bit bounds can span).
        const size_t total = size_t(in.u16()) + 1;
        for (size_t k = 0; elements.size() < total && !elements.empty(); ++k) elements.push_back(elements[k]);
    }
    const std::string prompt = in.counted();

    // One machine for every run: setting the text mode blanks the whole adapter
    // memory and resets the BIOS data the menu reads, and the check below
    // proves that no run changed anything else.
    static pc::Machine m;
    pc::MachineScope scope(m);
    m.video().setTextMode(columns, rows, (flags & 1) != 0);
    // Another display page, set as a mode switch would leave it.
    const uint8_t page = (flags >> 1) & 7;
    pc::Memory& mem = m.memory();
    mem.write8(pc::bda::kSegment, pc::bda::kActivePage, page);
    mem.write16(pc::bda::kSegment, pc::bda::kPageStart,
                uint16_t(page * mem.read16(pc::bda::kSegment, pc::bda::kPageLength)));
    if (flags & 0x10) {
        // Keep the bar on the screen, as callers are asked to.
        row = int16_t(1 + uint16_t(row) % m.video().rows());
        column = int16_t(1 + uint16_t(column) % m.video().columns());
        lastColumn = int16_t(lastColumn % (m.video().columns() + 1));
    }

    InputKeyboard keyboard(m, in);
    m.keyboard().setHost(&keyboard);

    int16_t mode = 0, width = 0, activePage = 0;
    pcr::VideoMode(mode, width, activePage);
    const std::vector<Range> writable = writableRanges(m, activePage);
    static std::vector<uint8_t> before(pc::Memory::kSize);
    std::memcpy(before.data(), mem.data(), pc::Memory::kSize);

    int16_t choice = row;
    pcr::BarMenu(pcr::ItemList{lower, elements}, choice, column, lastColumn, normal, highlight, prompt);
    // The items: from the first element up to the first empty one, no further
    // than index 32767, and no more than 32767 of them (positions are 16-bit).
    const size_t limit = std::min({elements.size(), size_t(32767 - int32_t(lower) + 1), size_t(32767)});
    size_t items = 0;
    while (items < limit && !elements[items].empty()) ++items;
    PCRFUZZ_CHECK(choice >= 0 && size_t(choice) <= items, "the answer is no menu position");
    if (items == 0 || keyboard.escaped()) PCRFUZZ_CHECK(choice == 0, "no items or Esc, yet a position");

    for (uint32_t a = 0; a < pc::Memory::kSize;) {
        auto inside =
            std::find_if(writable.begin(), writable.end(), [a](const Range& r) { return a >= r.begin && a < r.end; });
        if (inside != writable.end()) {
            a = inside->end;
            continue;
        }
        uint32_t next = pc::Memory::kSize;
        for (const Range& r : writable)
            if (r.begin > a) next = std::min(next, r.begin);
        PCRFUZZ_CHECK(std::memcmp(before.data() + a, mem.data() + a, next - a) == 0,
                      "memory changed outside the keyboard buffer and the page");
        a = next;
    }
    m.keyboard().setHost(nullptr);
    PCRFUZZ_CHECK(m.keyboard().buffered() == 0, "keys left in the buffer after the menu ended");
}

}  // namespace pcrfuzz
