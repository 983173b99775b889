// LZMA (ZIP method 14) and XZ (method 95) through liblzma.
//
// ZIP's LZMA data starts with a 4-byte header (the writer's version, 2 bytes,
// then the size of the properties, 2 bytes, which must be 5), then the 5
// property bytes (lc, lp and pb in one byte, the dictionary's size in 4),
// then raw LZMA. Flag bit 1 says the data ends in an end marker: it must then
// come right after the stated size. Without it the data stops at the stated
// size, where the range coder must be done (an end marker there, which the
// flag did not announce, passes too: it adds nothing).
//
// XZ data is a whole .xz file: one stream, or several one after another with
// padding between them, each with its check (CRC-32, CRC-64 or SHA-256).
//
// Memory: a dictionary is never made larger than the entry's size (a
// distance cannot reach past the data's start), and neither method may ask
// for more than 256 MiB, four times what `xz -9` and 7-Zip's ultra level
// use; more fails as noMemory, however large the header says.
#include <lzma.h>

#include <algorithm>
#include <cstdlib>

#include "lib_stream.h"

namespace pcr::decode {
namespace {

constexpr uint64_t kMemoryMost = uint64_t(256) << 20;
constexpr size_t kStepMost = size_t(1) << 30;

// A liblzma result as a step's outcome.
Status statusOf(lzma_ret r) {
    switch (r) {
        case LZMA_OK:
        case LZMA_STREAM_END:
        case LZMA_NO_CHECK:
        case LZMA_UNSUPPORTED_CHECK:
        case LZMA_GET_CHECK: return Status::ok;
        case LZMA_MEM_ERROR:
        case LZMA_MEMLIMIT_ERROR: return Status::noMemory;
        case LZMA_OPTIONS_ERROR: return Status::unsupported;  // a filter or check of a later version
        case LZMA_BUF_ERROR: return Status::truncated;
        default: return Status::damaged;  // format, data and header errors
    }
}

class Lzma : public LibraryStream {
public:
    Lzma(const Params& params, Source& source) : LibraryStream(params, source) {}
    ~Lzma() override { lzma_end(&z_); }

protected:
    // Runs liblzma once over `in` into `out`.
    Step code(const uint8_t* in, size_t inSize, bool last, uint8_t* out, size_t outSize) {
        z_.next_in = in;
        z_.avail_in = std::min(inSize, kStepMost);
        z_.next_out = out;
        z_.avail_out = std::min(outSize, kStepMost);
        const size_t inBefore = z_.avail_in, outBefore = z_.avail_out;
        const lzma_ret r = lzma_code(&z_, last ? LZMA_FINISH : LZMA_RUN);
        Step s{.used = inBefore - z_.avail_in, .made = outBefore - z_.avail_out, .status = statusOf(r)};
        s.end = r == LZMA_STREAM_END;
        return s;
    }

    lzma_stream z_ = LZMA_STREAM_INIT;
};

class ZipLzma final : public Lzma {
public:
    ZipLzma(const Params& params, Source& source)
        : Lzma(params, source), size_(params.size), marked_((params.zipFlags & 2) != 0) {}

private:
    Step step(const uint8_t* in, size_t inSize, bool last, uint8_t* out, size_t outSize) override {
        if (headerHas_ < header_.size()) {
            const size_t take = std::min(inSize, header_.size() - headerHas_);
            std::copy_n(in, take, header_.data() + headerHas_);
            headerHas_ += take;
            Step s{.used = take};
            if (headerHas_ == header_.size()) s.status = start();
            else if (last) s.status = Status::truncated;
            return s;
        }
        Step s = code(in, inSize, last, out, outSize);
        made_ += s.made;
        // Without an end marker, liblzma stops at the stated size and fails
        // there where the range coder still holds symbols: the data goes on.
        if (s.status == Status::damaged && !marked_ && made_ == size_) s.status = Status::tooLong;
        return s;
    }

    Status start() {
        if (header_[2] != 5 || header_[3] != 0) return Status::damaged;
        // With the end marker the size is left unknown, so that data which
        // runs on past the stated size shows as more output; without it the
        // library is told the size and stops there.
        lzma_filter filters[2] = {{.id = marked_ ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA1EXT, .options = nullptr},
                                  {.id = LZMA_VLI_UNKNOWN, .options = nullptr}};
        if (lzma_properties_decode(&filters[0], nullptr, header_.data() + 4, 5) != LZMA_OK) return Status::damaged;
        auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
        // The dictionary need hold no more than the data (and the one byte
        // past it that shows data running on).
        const uint64_t most = std::max<uint64_t>(4096, std::min<uint64_t>(size_, kMemoryMost) + 1);
        if (options->dict_size > most) options->dict_size = uint32_t(most);
        Status status = Status::ok;
        if (options->dict_size > kMemoryMost) {
            status = Status::noMemory;
        } else {
            if (!marked_) {
                options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
                options->ext_size_low = uint32_t(size_);
                options->ext_size_high = uint32_t(size_ >> 32);
            }
            status = statusOf(lzma_raw_decoder(&z_, filters));
        }
        std::free(filters[0].options);
        return status;
    }

    uint64_t size_, made_ = 0;
    bool marked_;
    std::array<uint8_t, 9> header_{};
    size_t headerHas_ = 0;
};

class Xz final : public Lzma {
public:
    Xz(const Params& params, Source& source) : Lzma(params, source) {
        if (lzma_ret r = lzma_stream_decoder(&z_, kMemoryMost, LZMA_CONCATENATED); r != LZMA_OK)
            fail(statusOf(r) == Status::ok ? Status::damaged : statusOf(r));
    }

private:
    Step step(const uint8_t* in, size_t inSize, bool last, uint8_t* out, size_t outSize) override {
        return code(in, inSize, last, out, outSize);
    }
};

}  // namespace

std::unique_ptr<Decoder> makeLzma(const Params& params, Source& source) {
    return std::make_unique<ZipLzma>(params, source);
}

std::unique_ptr<Decoder> makeXz(const Params& params, Source& source) {
    return std::make_unique<Xz>(params, source);
}

}  // namespace pcr::decode
