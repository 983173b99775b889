// One decoder over data from the input: a method byte, the stated size (16
// bits, in 16-byte units), ZIP flags, then the compressed data. The decoder
// never gives more than the stated size, says it finished only with the
// whole size given, and stops: every read either gives bytes or ends it.
#include <vector>

#include "decoders/decoder.h"
#include "fuzz_support.h"
#include "fuzz_targets.h"

namespace pcrfuzz {

void DecodeInput(const uint8_t* data, size_t size) {
    using pcr::decode::Method;
    Reader in(data, size);
    const auto method = Method(in.u8() % (uint8_t(Method::arj4) + 1));
    const uint64_t stated = uint64_t(in.u16()) * 16 + in.u8() % 16;
    const uint16_t flags = in.u16();
    const std::string compressed = in.rest();

    pcr::decode::MemorySource source(reinterpret_cast<const uint8_t*>(compressed.data()), compressed.size());
    auto decoder = pcr::decode::makeDecoder({.method = method, .size = stated, .zipFlags = flags}, source);
    std::vector<uint8_t> block(4096);
    uint64_t total = 0;
    for (;;) {
        const size_t n = decoder->read(block.data(), block.size());
        total += n;
        PCRFUZZ_CHECK(total <= stated, "more bytes than the stated size");
        if (n < block.size()) break;
    }
    PCRFUZZ_CHECK(total == decoder->produced(), "produced() disagrees with the bytes given");
    PCRFUZZ_CHECK(!decoder->finished() || total == stated, "finished short of the stated size");
    PCRFUZZ_CHECK(decoder->finished() || decoder->status() != pcr::decode::Status::ok,
                  "stopped with neither the size given nor a failure");
    PCRFUZZ_CHECK(decoder->read(block.data(), block.size()) == 0, "a read after the end gave bytes");
}

}  // namespace pcrfuzz
