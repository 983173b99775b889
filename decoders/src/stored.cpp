// Data stored as it is: ARC's methods 1 and 2, -lh0-, -lz4-, -pm0-, ZIP's 0,
// ZOO's 0, ARJ's 0.
#include "families.h"

namespace pcr::decode {
namespace {

class Stored final : public Decoder {
public:
    Stored(const Params& params, Source& source) : Decoder(params, source) {}

private:
    size_t produce(uint8_t* out, size_t n) override { return source_.read(out, n); }
    // Stored data is as long as the entry: a byte more is a size that does
    // not add up.
    void atEnd() override {
        uint8_t extra = 0;
        if (source_.read(&extra, 1) != 0) fail(Status::tooLong);
    }
};

}  // namespace

std::unique_ptr<Decoder> makeStored(const Params& params, Source& source) {
    if (params.method != Method::stored) return nullptr;
    return std::make_unique<Stored>(params, source);
}

}  // namespace pcr::decode
