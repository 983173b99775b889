// ZIP's method 98: PPMd variant I, revision 1. The data begins with a
// 16-bit little-endian word of parameters (bits 0-3: the model's order - 1,
// bits 4-11: its memory in MiB - 1, bits 12-15: what to do when that memory
// is full: 0 start afresh, 1 cut the model back), then the range-coded
// symbols, closed by the model's end mark.
#include "bit_input.h"
#include "families.h"
#include "ppmd8.h"

namespace pcr::decode {
namespace {

class Ppmd final : public Decoder {
public:
    Ppmd(const Params& params, Source& source)
        : Decoder(params, source), in_(source), model_(in_), long_(params.size >= kLongStream) {}

private:
    size_t produce(uint8_t* out, size_t n) override {
        if (!started_ && !begin()) return 0;
        for (size_t i = 0; i < n; ++i) {
            const int sym = model_.decode();
            // A symbol that needed bytes past the data's end was not in it.
            if (sym < 0 || in_.past() != 0) {
                stop(sym);
                return i;
            }
            out[i] = uint8_t(sym);
        }
        return n;
    }

    // The encoder closes the data with the end mark and the range coder's
    // last four bytes: the mark must come right after the stated size, and
    // the data end with it.
    void atEnd() override {
        if (!started_ && !begin()) return;
        const int sym = model_.decode();
        if (sym >= 0) {
            fail(in_.past() != 0 ? Status::truncated : Status::tooLong);
        } else if (sym == Model::kError || model_.broken()) {
            fail(Status::damaged);
        } else if (in_.past() != 0) {
            fail(Status::truncated);
        } else if (!model_.finishedClean() || !in_.atEnd()) {
            fail(Status::tooLong);
        }
    }

    bool begin() {
        started_ = true;
        const unsigned lo = in_.byte(), hi = in_.byte();
        if (in_.past() != 0) return stopWith(Status::truncated);
        const unsigned word = lo | hi << 8;
        const unsigned order = (word & 15) + 1, megabytes = ((word >> 4) & 0xFF) + 1, restoration = word >> 12;
        if (order < ppmd8::kMinOrder || restoration > 2) return stopWith(Status::damaged);
        // Freezing the model when its memory is full is not used in ZIP.
        if (restoration == 2) return stopWith(Status::unsupported);
        // At most 256 MiB, which the word cannot exceed.
        if (!model_.allocate(uint32_t(megabytes) << 20, long_)) return stopWith(Status::noMemory);
        const bool ok = model_.start(order, restoration);
        if (in_.past() != 0) return stopWith(Status::truncated);
        if (!ok) return stopWith(Status::damaged);
        return true;
    }
    bool stopWith(Status status) {
        fail(status);
        return false;
    }
    void stop(int sym) {
        if (in_.past() != 0) fail(in_.failed() ? Status::readFailed : Status::truncated);
        else if (sym == Model::kEnd) fail(Status::truncated);  // the end mark before the stated size
        else fail(Status::damaged);
    }

    using Model = ppmd8::Model;
    // Output from which large pages pay for the time the system may take to
    // find them.
    static constexpr uint64_t kLongStream = uint64_t(4) << 20;
    ByteInput in_;
    Model model_;
    const bool long_;
    bool started_ = false;
};

}  // namespace

std::unique_ptr<Decoder> makePpmd(const Params& params, Source& source) {
    if (params.method != Method::zipPpmd) return nullptr;
    return std::make_unique<Ppmd>(params, source);
}

}  // namespace pcr::decode
