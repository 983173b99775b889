// Zstandard (ZIP methods 93 and the older 20) through libzstd's streaming
// decoder: frames one after another decode as one, skippable frames are
// passed over, and each frame's checksum, where it has one, is checked.
//
// Memory: a frame's window is limited to 2^27 bytes (128 MiB: libzstd's own
// default, and the most any level up to 22 uses); a frame that asks for more
// (written with a long window, --long=28 and up) fails as noMemory, however
// large its header says.
#include <zstd.h>
#include <zstd_errors.h>

#include "lib_stream.h"

namespace pcr::decode {
namespace {

constexpr int kWindowLogMost = 27;

class Zstd final : public LibraryStream {
public:
    Zstd(const Params& params, Source& source) : LibraryStream(params, source), z_(ZSTD_createDCtx()) {
        if (!z_ || ZSTD_isError(ZSTD_DCtx_setParameter(z_, ZSTD_d_windowLogMax, kWindowLogMost)))
            fail(Status::noMemory);
    }
    ~Zstd() override { ZSTD_freeDCtx(z_); }

private:
    Step step(const uint8_t* in, size_t inSize, bool, uint8_t* out, size_t outSize) override {
        ZSTD_inBuffer input{in, inSize, 0};
        ZSTD_outBuffer output{out, outSize, 0};
        const size_t r = ZSTD_decompressStream(z_, &output, &input);
        Step s{.used = input.pos, .made = output.pos};
        if (ZSTD_isError(r)) {
            switch (ZSTD_getErrorCode(r)) {
                case ZSTD_error_memory_allocation:
                case ZSTD_error_frameParameter_windowTooLarge: s.status = Status::noMemory; break;
                case ZSTD_error_dictionary_wrong: s.status = Status::unsupported; break;  // needs a dictionary
                default: s.status = Status::damaged;
            }
        } else if (r == 0) {
            s.end = true;  // a frame ended, its output all given
        }
        return s;
    }
    // The next frame starts where one ended.
    bool nextStream() override { return true; }

    ZSTD_DCtx* z_;
};

}  // namespace

std::unique_ptr<Decoder> makeZstd(const Params& params, Source& source) {
    return std::make_unique<Zstd>(params, source);
}

}  // namespace pcr::decode
