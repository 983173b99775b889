// A decrypting source over data from the input: a cipher byte, the AES
// strength (its low two bits: 128, 192, 256 or none), the ZIP check byte, the
// ARJ modifier, a flags byte (bit 0: the stored size unknown), a method byte
// and the stated size (16 bits, in 16-byte units) for the decoder, a counted
// password, then the stored data. The source is read once alone, in reads of
// odd sizes, and once through the decoder. It never gives more than the data
// holds past the cipher's header and code, gives nothing after refusing the
// password, and says it is authenticated only for AES with nothing failed.
#include <vector>

#include "decoders/crypto.h"
#include "decoders/decoder.h"
#include "fuzz_support.h"
#include "fuzz_targets.h"

namespace pcrfuzz {

void DecryptInput(const uint8_t* data, size_t size) {
    using pcr::decode::Cipher;
    using pcr::decode::Method;
    using pcr::decode::Status;
    Reader in(data, size);
    pcr::decode::CipherParams params;
    params.cipher = Cipher(in.u8() % 4);
    const int bits[] = {128, 192, 256, 100};
    params.aesBits = bits[in.u8() % 4];
    params.zipCheckByte = in.u8();
    params.arjModifier = in.u8();
    const bool sizeUnknown = (in.u8() & 1) != 0;
    const auto method = Method(in.u8() % (uint8_t(Method::arj4) + 1));
    const uint64_t stated = uint64_t(in.u16()) * 16;
    const std::string password = in.counted();
    params.password = password;
    const std::string stored = in.rest();
    params.storedSize = sizeUnknown ? pcr::decode::kSizeUnknown : stored.size();

    // What the cipher keeps of the stored bytes for itself.
    const size_t overhead = params.cipher == Cipher::zipTraditional ? 12
                            : params.cipher == Cipher::zipAes       ? size_t(params.aesBits) / 16 + 12
                                                                    : 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(stored.data());
    std::vector<uint8_t> block(4096);
    {
        pcr::decode::MemorySource source(bytes, stored.size());
        auto plain = pcr::decode::makeDecryptingSource(params, source);
        const bool rejected = plain->passwordRejected();
        PCRFUZZ_CHECK(rejected == (plain->status() == Status::wrongPassword), "rejection disagrees with the status");
        uint64_t total = 0;
        for (size_t want = 1;; want = want * 3 % 4093 + 1) {
            const size_t n = plain->read(block.data(), want);
            PCRFUZZ_CHECK(n <= want, "a read gave more than asked");
            if (n == 0) break;
            total += n;
            PCRFUZZ_CHECK(total + overhead <= stored.size(), "more bytes than the data holds");
        }
        PCRFUZZ_CHECK(!rejected || total == 0, "bytes after the password was refused");
        const Status finished = plain->finish();
        PCRFUZZ_CHECK(finished == plain->status(), "finish() disagrees with status()");
        PCRFUZZ_CHECK(!plain->authenticated() || (params.cipher == Cipher::zipAes && finished == Status::ok),
                      "authenticated without a good code");
        PCRFUZZ_CHECK(plain->read(block.data(), block.size()) == 0, "a read after finish() gave bytes");
    }
    {
        pcr::decode::MemorySource source(bytes, stored.size());
        auto plain = pcr::decode::makeDecryptingSource(params, source);
        auto decoder = pcr::decode::makeDecoder({.method = method, .size = stated}, *plain);
        uint64_t total = 0;
        for (;;) {
            const size_t n = decoder->read(block.data(), block.size());
            total += n;
            PCRFUZZ_CHECK(total <= stated, "more bytes than the stated size");
            if (n < block.size()) break;
        }
        PCRFUZZ_CHECK(decoder->finished() || decoder->status() != Status::ok,
                      "stopped with neither the size given nor a failure");
        plain->finish();
    }
}

}  // namespace pcrfuzz
