// bzip2 (ZIP method 12) through libbz2. Streams written one after another (as
// parallel bzip2 writers do) decode as one; each stream's block and stream
// CRCs are checked by the library. Its memory is bounded by the format: a
// block of at most 900 kB.
#include <bzlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "lib_stream.h"

namespace pcr::decode {
namespace {

constexpr size_t kStepMost = size_t(1) << 30;

// The library's memory, kept by each thread for its next stream: a stream
// takes up to 3.6 MB for its block at the first block header, and an archive
// of many entries would otherwise map, touch and give back that much for each.
// Each block carries its size in front of it.
class KeptBlocks {
public:
    ~KeptBlocks() {
        for (Block& b : blocks_) std::free(b.base);
    }
    void* take(size_t size) {
        for (Block& b : blocks_) {
            if (b.base && b.size == size) {
                void* base = b.base;
                b.base = nullptr;
                return static_cast<char*>(base) + kFront;
            }
        }
        void* base = std::malloc(size + kFront);
        if (!base) return nullptr;
        *static_cast<size_t*>(base) = size;
        return static_cast<char*>(base) + kFront;
    }
    void give(void* p) {
        if (!p) return;
        void* base = static_cast<char*>(p) - kFront;
        const size_t size = *static_cast<size_t*>(base);
        for (Block& b : blocks_) {
            if (!b.base) {
                b = {base, size};
                return;
            }
        }
        std::free(base);
    }

private:
    static constexpr size_t kFront = 16;  // keeps the block aligned as malloc's
    struct Block {
        void* base = nullptr;
        size_t size = 0;
    };
    std::array<Block, 4> blocks_{};
};
thread_local KeptBlocks kept;

void* keptAlloc(void*, int items, int size) { return kept.take(size_t(items) * size_t(size)); }
void keptFree(void*, void* p) { kept.give(p); }

class Bzip2 final : public LibraryStream {
public:
    Bzip2(const Params& params, Source& source) : LibraryStream(params, source) { start(); }
    ~Bzip2() override {
        if (ready_) BZ2_bzDecompressEnd(&bz_);
    }

private:
    void start() {
        bz_ = {};
        bz_.bzalloc = keptAlloc;
        bz_.bzfree = keptFree;
        ready_ = BZ2_bzDecompressInit(&bz_, 0, 0) == BZ_OK;
        if (!ready_) fail(Status::noMemory);
    }
    Step step(const uint8_t* in, size_t inSize, bool, uint8_t* out, size_t outSize) override {
        bz_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in));
        bz_.avail_in = unsigned(std::min(inSize, kStepMost));
        bz_.next_out = reinterpret_cast<char*>(out);
        bz_.avail_out = unsigned(std::min(outSize, kStepMost));
        const unsigned inBefore = bz_.avail_in, outBefore = bz_.avail_out;
        const int r = BZ2_bzDecompress(&bz_);
        Step s{.used = inBefore - bz_.avail_in, .made = outBefore - bz_.avail_out};
        if (r == BZ_STREAM_END) s.end = true;
        else if (r == BZ_MEM_ERROR) s.status = Status::noMemory;
        else if (r != BZ_OK) s.status = Status::damaged;  // bad magic, block, CRC
        return s;
    }
    bool nextStream() override {
        BZ2_bzDecompressEnd(&bz_);
        start();
        return ready_;
    }

    bz_stream bz_{};
    bool ready_ = false;
};

}  // namespace

std::unique_ptr<Decoder> makeBzip2(const Params& params, Source& source) {
    return std::make_unique<Bzip2>(params, source);
}

}  // namespace pcr::decode
