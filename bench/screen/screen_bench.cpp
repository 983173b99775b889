// Time per call of PrintAt and PaintBlock drawing and highlighting a menu bar
// on the simulated PC, and the terminal side of the same highlight move: the
// renderer's frame and the bytes it writes.
#include <benchmark/benchmark.h>

#include <string>

#include "host/terminal_input.h"
#include "host/terminal_screen.h"
#include "pc/bios.h"
#include "pc/machine.h"
#include "screen/screen.h"

namespace {

const std::string kBar =
    "Pick One: Alpha  Beta  Gamma  Delta  Epsilon  Zeta  eTa  tHeta  Iota  Kappa     ";

struct Pc {
    pc::Machine machine;
    pc::MachineScope scope{machine};
    Pc() { machine.video().setTextMode(80, 25); }
};

void BM_PrintAtFullBar(benchmark::State& state) {
    Pc p;
    const int16_t fast = int16_t(state.range(0));
    for (auto _ : state) pcr::PrintAt(kBar, 1, 1, 0x17, 0, fast);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kBar.size()));
    state.counters["cells"] = double(kBar.size());
}
BENCHMARK(BM_PrintAtFullBar)->Arg(0)->Arg(1)->ArgName("fast");

void BM_PaintBlockHighlight(benchmark::State& state) {
    Pc p;
    const int16_t fast = int16_t(state.range(0));
    for (auto _ : state) pcr::PaintBlock(1, 11, 1, 17, 0x1F, 0, fast);
    state.SetItemsProcessed(int64_t(state.iterations()) * 7);
}
BENCHMARK(BM_PaintBlockHighlight)->Arg(0)->Arg(1)->ArgName("fast");

// One move of the highlight as the bar menu makes it (the bar drawn again,
// then the new item highlighted), and the frame the terminal then gets.
void BM_HighlightMoveFrame(benchmark::State& state) {
    Pc p;
    host::ScreenRenderer renderer;
    renderer.setTerminalSize(80, 25);
    const uint8_t* cells = p.machine.memory().data() + pc::linear(pc::kColourVideoSegment, 0);
    host::ScreenImage image{80, 25, cells, 2, 0, false};
    std::string out;
    pcr::PrintAt(kBar, 1, 1, 0x17, 0, 1);
    pcr::PaintBlock(1, 11, 1, 17, 0x1F, 0, 1);
    renderer.frame(image, out);
    int16_t left = 11, right = 17;
    uint64_t bytes = 0, frames = 0;
    for (auto _ : state) {
        // Alpha (11-17) and Beta (18-23) in turn.
        bool toBeta = left == 11;
        left = toBeta ? 18 : 11;
        right = toBeta ? 23 : 17;
        pcr::PrintAt(kBar, 1, 1, 0x17, 0, 1);
        pcr::PaintBlock(1, left, 1, right, 0x1F, 0, 1);
        out.clear();
        renderer.frame(image, out);
        bytes += out.size();
        ++frames;
    }
    state.counters["bytes_per_move"] = frames ? double(bytes) / double(frames) : 0;
}
BENCHMARK(BM_HighlightMoveFrame);

void BM_DecodeKeys(benchmark::State& state) {
    const std::string input = "abc\x1b[A\x1b[1;5C\x1bt\x1b[<0;5;3M\xc3\xa9\r\x1b[15~xyz";
    host::InputDecoder decoder;
    std::vector<host::InputEvent> events;
    auto now = host::InputDecoder::Clock::time_point{};
    for (auto _ : state) {
        events.clear();
        decoder.feed(input, now, events);
        benchmark::DoNotOptimize(events.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
}
BENCHMARK(BM_DecodeKeys);

}  // namespace

BENCHMARK_MAIN();
