// The methods a well-kept library decodes: Deflate (zlib).
#include <zlib.h>

#include <array>

#include "families.h"

namespace pcr::decode {
namespace {

// Raw Deflate, its input read through a buffer of its own.
class Deflate final : public Decoder {
public:
    Deflate(const Params& params, Source& source) : Decoder(params, source) {
        if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) fail(Status::noMemory);
        else ready_ = true;
    }
    ~Deflate() override {
        if (ready_) inflateEnd(&z_);
    }

private:
    size_t produce(uint8_t* out, size_t n) override {
        if (!ready_ || ended_) return 0;
        z_.next_out = out;
        z_.avail_out = uInt(n > 0x40000000 ? 0x40000000 : n);
        const uInt asked = z_.avail_out;
        while (z_.avail_out == asked) {
            if (z_.avail_in == 0 && !refill()) return 0;
            const int r = inflate(&z_, Z_NO_FLUSH);
            if (r == Z_STREAM_END) {
                ended_ = true;
                break;
            }
            if (r == Z_MEM_ERROR) {
                fail(Status::noMemory);
                return 0;
            }
            if (r != Z_OK && r != Z_BUF_ERROR) {
                fail(Status::damaged);
                return 0;
            }
        }
        return asked - z_.avail_out;
    }
    // The stream must end with the entry: one more byte decoded is too many.
    void atEnd() override {
        if (ended_ || !ready_) return;
        uint8_t extra = 0;
        z_.next_out = &extra;
        z_.avail_out = 1;
        for (;;) {
            if (z_.avail_in == 0 && !refill()) {
                fail(Status::truncated);  // no end of stream
                return;
            }
            const int r = inflate(&z_, Z_NO_FLUSH);
            if (r == Z_STREAM_END && z_.avail_out == 1) return;
            if (z_.avail_out == 0) {
                fail(Status::tooLong);
                return;
            }
            if (r != Z_OK && r != Z_BUF_ERROR) {
                fail(Status::damaged);
                return;
            }
        }
    }
    bool refill() {
        const size_t got = source_.read(input_.data(), input_.size());
        z_.next_in = input_.data();
        z_.avail_in = uInt(got);
        return got > 0;
    }

    z_stream z_{};
    bool ready_ = false, ended_ = false;
    std::array<uint8_t, 1 << 16> input_{};
};

}  // namespace

std::unique_ptr<Decoder> makeLibrary(const Params& params, Source& source) {
    switch (params.method) {
        case Method::zipDeflate: return std::make_unique<Deflate>(params, source);
        default: return nullptr;
    }
}

}  // namespace pcr::decode
