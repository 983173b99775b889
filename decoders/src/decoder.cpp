#include "decoders/decoder.h"

#include <algorithm>
#include <cstring>

#include "families.h"

namespace pcr::decode {
namespace {

// What makeDecoder gives for a method no family decodes.
class Unsupported final : public Decoder {
public:
    Unsupported(const Params& params, Source& source) : Decoder(params, source) {}

private:
    size_t produce(uint8_t*, size_t) override {
        fail(Status::unsupported);
        return 0;
    }
    void atEnd() override { fail(Status::unsupported); }
};

}  // namespace

const char* describe(Status status) {
    switch (status) {
        case Status::ok: return "ok";
        case Status::truncated: return "data ends early";
        case Status::damaged: return "damaged data";
        case Status::tooLong: return "data runs on past its stated size";
        case Status::unsupported: return "method not supported";
        case Status::readFailed: return "read failed";
        case Status::noMemory: return "out of memory";
        case Status::wrongPassword: return "wrong password";
        case Status::authFailed: return "data fails its authentication code";
    }
    return "?";
}

size_t MemorySource::read(uint8_t* into, size_t n) {
    n = std::min(n, left_);
    if (n > 0) std::memcpy(into, data_, n);
    data_ += n;
    left_ -= n;
    return n;
}

size_t Decoder::read(uint8_t* out, size_t n) {
    size_t given = 0;
    while (status_ == Status::ok && given < n && left_ > 0) {
        const size_t want = size_t(std::min<uint64_t>(n - given, left_));
        const size_t got = std::min(produce(out + given, want), want);
        if (got == 0) {
            fail(source_.failed() ? Status::readFailed : Status::truncated);
            break;
        }
        given += got;
        left_ -= got;
    }
    if (status_ == Status::ok && left_ == 0 && !endChecked_) {
        endChecked_ = true;
        atEnd();
    }
    return given;
}

std::unique_ptr<Decoder> makeDecoder(const Params& params, Source& source) {
    using Maker = std::unique_ptr<Decoder> (*)(const Params&, Source&);
    for (Maker make : {makeStored, makeLzhStatic, makeLzhDynamic, makeArc, makeZipLegacy, makePpmd, makeLibrary})
        if (auto decoder = make(params, source)) return decoder;
    return std::make_unique<Unsupported>(params, source);
}

}  // namespace pcr::decode
