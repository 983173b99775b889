// Decoding an entry whole in a test: the bytes a decoder gave, and how it
// ended.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "decoders/decoder.h"

namespace support {

// A source that gives at most `most` bytes a read, as a pipe may.
class Trickle final : public pcr::decode::Source {
public:
    Trickle(const std::string& data, size_t most) : data_(data), most_(most) {}
    size_t read(uint8_t* into, size_t n) override {
        n = std::min({n, most_, data_.size() - at_});
        std::copy_n(data_.data() + at_, n, into);
        at_ += n;
        return n;
    }

private:
    const std::string& data_;
    size_t most_, at_ = 0;
};

struct Decoded {
    std::string out;
    pcr::decode::Status status = pcr::decode::Status::ok;
    bool finished = false;
};

// Reads `source` through a decoder for `params` in reads of `block` bytes,
// to the end (or one read past the stated size, should a decoder give more).
inline Decoded decodeFrom(pcr::decode::Source& source, const pcr::decode::Params& params, size_t block) {
    auto decoder = pcr::decode::makeDecoder(params, source);
    Decoded run;
    std::vector<uint8_t> buffer(block);
    while (size_t n = decoder->read(buffer.data(), buffer.size())) {
        run.out.append(buffer.begin(), buffer.begin() + std::ptrdiff_t(n));
        if (run.out.size() > params.size) break;
    }
    run.status = decoder->status();
    run.finished = decoder->finished();
    return run;
}

inline Decoded decode(pcr::decode::Method method, uint64_t size, std::string_view data, size_t block = 4096,
                      uint16_t zipFlags = 0) {
    pcr::decode::MemorySource source(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    return decodeFrom(source, {.method = method, .size = size, .zipFlags = zipFlags}, block);
}

}  // namespace support
