// Raw Deflate (ZIP method 8): through ISA-L where the build found it (about
// twice as fast), through zlib otherwise. Both stop at the end of the last
// block; bytes after it are not read.
#include <algorithm>

#include "lib_stream.h"

#if PCR_DEFLATE_ISAL
#include <isa-l/igzip_lib.h>
#else
#include <zlib.h>
#endif

namespace pcr::decode {
namespace {

// The most a step hands the library, whose counts are 32 bits wide.
constexpr size_t kStepMost = size_t(1) << 30;

#if PCR_DEFLATE_ISAL

class Deflate final : public LibraryStream {
public:
    Deflate(const Params& params, Source& source) : LibraryStream(params, source) {
        isal_inflate_init(&state_);
        state_.crc_flag = ISAL_DEFLATE;  // raw: no header, no check
    }

private:
    Step step(const uint8_t* in, size_t inSize, bool, uint8_t* out, size_t outSize) override {
        state_.next_in = const_cast<uint8_t*>(in);
        state_.avail_in = uint32_t(std::min(inSize, kStepMost));
        state_.next_out = out;
        state_.avail_out = uint32_t(std::min(outSize, kStepMost));
        const uint32_t inBefore = state_.avail_in, outBefore = state_.avail_out;
        const int r = isal_inflate(&state_);
        Step s{.used = inBefore - state_.avail_in, .made = outBefore - state_.avail_out};
        // Unknown block types, bad codes and symbols, distances before the
        // start of the data: all damaged.
        if (r < 0) s.status = Status::damaged;
        else s.end = state_.block_state == ISAL_BLOCK_FINISH;
        return s;
    }

    inflate_state state_{};
};

#else

class Deflate final : public LibraryStream {
public:
    Deflate(const Params& params, Source& source) : LibraryStream(params, source) {
        if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) fail(Status::noMemory);
        else ready_ = true;
    }
    ~Deflate() override {
        if (ready_) inflateEnd(&z_);
    }

private:
    Step step(const uint8_t* in, size_t inSize, bool, uint8_t* out, size_t outSize) override {
        z_.next_in = const_cast<Bytef*>(in);
        z_.avail_in = uInt(std::min(inSize, kStepMost));
        z_.next_out = out;
        z_.avail_out = uInt(std::min(outSize, kStepMost));
        const uInt inBefore = z_.avail_in, outBefore = z_.avail_out;
        const int r = inflate(&z_, Z_NO_FLUSH);
        Step s{.used = inBefore - z_.avail_in, .made = outBefore - z_.avail_out};
        if (r == Z_STREAM_END) s.end = true;
        else if (r == Z_MEM_ERROR) s.status = Status::noMemory;
        else if (r != Z_OK && r != Z_BUF_ERROR) s.status = Status::damaged;
        return s;
    }

    z_stream z_{};
    bool ready_ = false;
};

#endif

}  // namespace

std::unique_ptr<Decoder> makeDeflate(const Params& params, Source& source) {
    return std::make_unique<Deflate>(params, source);
}

}  // namespace pcr::decode
