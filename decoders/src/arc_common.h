// Pieces the ARC, PAK and ZOO decoders share: the run-length stage of the
// 90h marker, a decoder of the binary code trees that squeezed and distilled
// data store, and the frame that joins a method's core to the run-length
// stage and checks where its data ends.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bit_input.h"
#include "decoders/decoder.h"

namespace pcr::decode::arc {

// Run-length coding with the marker 90h: "90h n" repeats the last byte n-1
// more times, "90h 0" is the byte 90h itself, which does not become the byte
// a later run repeats. A run before any byte repeats the byte 0.
class RunLength {
public:
    // Expands bytes from in[at, length) into `out`, up to `n`; stops when
    // `out` is full or the input is used up. Gives how many it wrote.
    size_t expand(const uint8_t* in, size_t& at, size_t length, uint8_t* out, size_t n) {
        size_t o = 0;
        while (o < n) {
            if (repeat_ > 0) {
                const size_t k = repeat_ < n - o ? repeat_ : n - o;
                std::memset(out + o, last_, k);
                o += k;
                repeat_ -= k;
                continue;
            }
            if (at == length) break;
            const uint8_t c = in[at++];
            if (marked_) {
                marked_ = false;
                if (c == 0) {
                    out[o++] = kMarker;
                } else {
                    repeat_ = size_t(c) - 1;
                }
            } else if (c == kMarker) {
                marked_ = true;
            } else {
                out[o++] = last_ = c;
            }
        }
        return o;
    }

    static constexpr uint8_t kMarker = 0x90;

private:
    size_t repeat_ = 0;
    uint8_t last_ = 0;
    bool marked_ = false;
};

// A binary code tree as squeezed and distilled data store it: each node has
// two children, each either another node or a leaf with its symbol; bits
// come low bit first, 0 the first child. Decoded through a table of the
// first kBits bits, then a bit at a time from the node reached there. Node
// links may form loops in damaged data: a walk longer than the tree's node
// count fails.
class CodeTree {
public:
    static constexpr unsigned kBits = 10;

    // Child `bit` of node `node`: a node (>= 0) or ~symbol (< 0).
    void resize(size_t nodes) { child_.assign(nodes * 2, 0); }
    int32_t& child(size_t node, unsigned bit) { return child_[node * 2 + bit]; }

    // Fills the table from `root`. Every link must name a node that exists
    // (the callers check that while reading the tree).
    void build(uint32_t root) {
        for (uint32_t pattern = 0; pattern < (1u << kBits); ++pattern) {
            int32_t at = int32_t(root);
            Entry entry{root, kBits, false};
            for (unsigned step = 0; step < kBits; ++step) {
                at = child_[size_t(at) * 2 + ((pattern >> step) & 1)];
                if (at < 0) {
                    entry = {uint32_t(~at), uint8_t(step + 1), true};
                    break;
                }
            }
            if (!entry.leaf) entry.value = uint32_t(at);
            table_[pattern] = entry;
        }
    }

    // The next symbol, or -1 where the walk loops.
    int32_t decode(BitsLowFirst& bits) const {
        const Entry& e = table_[bits.peek(kBits)];
        if (e.leaf) {
            bits.drop(e.len);
            return int32_t(e.value);
        }
        bits.drop(kBits);
        int32_t at = int32_t(e.value);
        for (size_t steps = child_.size() / 2 + 1; steps > 0; --steps) {
            at = child_[size_t(at) * 2 + bits.take(1)];
            if (at < 0) return ~at;
        }
        return -1;
    }

private:
    struct Entry {
        uint32_t value;  // the symbol, or the node where the walk goes on
        uint8_t len;
        bool leaf;
    };
    std::vector<int32_t> child_;
    std::array<Entry, 1u << kBits> table_{};
};

// A method's core gives the bytes its coding stands for, before any
// run-length stage:
//
//   size_t fill(uint8_t* out, size_t n);  // up to n bytes; 0 at the end
//   Status status() const;                // ok, or why it stopped
//
// fill() gives 0 with status ok where the data ends as the method ends it
// (its end code, or the last whole code where it has none).
template <class Core, bool WithRunLength>
class Framed final : public Decoder {
public:
    template <class... Args>
    Framed(const Params& params, Source& source, Args&&... args)
        : Decoder(params, source), input_(source), core_(input_, std::forward<Args>(args)...) {}

private:
    size_t produce(uint8_t* out, size_t n) override {
        size_t got = 0;
        if constexpr (WithRunLength) {
            while (got < n) {
                got += runs_.expand(buffer_.get(), at_, length_, out + got, n - got);
                if (got == n || at_ < length_) continue;
                at_ = 0;
                length_ = core_.fill(buffer_.get(), kBuffer);
                if (length_ == 0) break;
            }
        } else {
            got = core_.fill(out, n);
        }
        if (core_.status() != Status::ok)
            fail(core_.status() == Status::truncated && input_.failed() ? Status::readFailed : core_.status());
        return got;
    }

    // The data must end where the stated size does: a byte more is too long.
    void atEnd() override {
        uint8_t extra = 0;
        if (produce(&extra, 1) != 0) fail(Status::tooLong);
    }

    static constexpr size_t kBuffer = 1 << 14;
    ByteInput input_;
    Core core_;
    RunLength runs_;
    std::unique_ptr<uint8_t[]> buffer_{WithRunLength ? new uint8_t[kBuffer] : nullptr};
    size_t at_ = 0, length_ = 0;
};

// PAK's methods.
std::unique_ptr<Decoder> makeCrushed(const Params& params, Source& source);
std::unique_ptr<Decoder> makeDistilled(const Params& params, Source& source);

}  // namespace pcr::decode::arc
