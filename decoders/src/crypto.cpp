// The ZIP cipher and the garbling of ARJ and ARC, and the choice of cipher.
#include <openssl/crypto.h>

#include <array>
#include <cstring>
#include <vector>

#include "crypto_source.h"

namespace pcr::decode {
namespace crypto {
namespace {

// ---- the traditional ZIP cipher ------------------------------------------------------

// The CRC-32 step the cipher's keys advance by (polynomial EDB88320h, with
// no inversion before or after).
constexpr std::array<uint32_t, 256> makeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();

constexpr uint32_t crcStep(uint32_t crc, uint8_t byte) { return kCrcTable[(crc ^ byte) & 0xFF] ^ (crc >> 8); }

constexpr size_t kZipHeader = 12;

class ZipTraditional final : public StoredReader {
public:
    ZipTraditional(const CipherParams& params, Source& stored) : StoredReader(stored, params.storedSize) {
        for (char c : params.password) advance(uint8_t(c));
        std::array<uint8_t, kZipHeader> header;
        if (!readExact(header.data(), header.size())) return;
        decrypt(header.data(), header.size());
        // The header's last byte is the only check of the password there is.
        if (header[kZipHeader - 1] != params.zipCheckByte) fail(Status::wrongPassword);
        OPENSSL_cleanse(header.data(), header.size());
    }
    ~ZipTraditional() override { OPENSSL_cleanse(keys_, sizeof keys_); }
    ZipTraditional(const ZipTraditional&) = delete;
    ZipTraditional& operator=(const ZipTraditional&) = delete;

private:
    void advance(uint8_t plain) {
        keys_[0] = crcStep(keys_[0], plain);
        keys_[1] = (keys_[1] + (keys_[0] & 0xFF)) * 134775813u + 1;
        keys_[2] = crcStep(keys_[2], uint8_t(keys_[1] >> 24));
    }
    void decrypt(uint8_t* data, size_t n) override {
        uint32_t k0 = keys_[0], k1 = keys_[1], k2 = keys_[2];
        for (size_t i = 0; i < n; ++i) {
            const uint32_t t = (k2 | 2) & 0xFFFF;
            const uint8_t plain = uint8_t(data[i] ^ uint8_t((t * (t ^ 1)) >> 8));
            data[i] = plain;
            k0 = crcStep(k0, plain);
            k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
            k2 = crcStep(k2, uint8_t(k1 >> 24));
        }
        keys_[0] = k0;
        keys_[1] = k1;
        keys_[2] = k2;
    }

    uint32_t keys_[3] = {0x12345678u, 0x23456789u, 0x34567890u};
};

// ---- garbling: ARJ and ARC -----------------------------------------------------------

// Each byte XOR a key byte, the key repeated from the entry's first byte:
// ARJ's key bytes are the password's plus the header's modifier, ARC's the
// password's in upper case.
class Garble final : public StoredReader {
public:
    Garble(const CipherParams& params, Source& stored) : StoredReader(stored, params.storedSize) {
        if (params.password.empty()) {
            fail(Status::wrongPassword);
            return;
        }
        key_.resize(params.password.size());
        for (size_t i = 0; i < key_.size(); ++i) {
            const auto c = uint8_t(params.password[i]);
            key_[i] = params.cipher == Cipher::arjGarble ? uint8_t(c + params.arjModifier)
                      : c >= 'a' && c <= 'z'             ? uint8_t(c - 'a' + 'A')
                                                         : c;
        }
    }
    ~Garble() override { OPENSSL_cleanse(key_.data(), key_.size()); }
    Garble(const Garble&) = delete;
    Garble& operator=(const Garble&) = delete;

private:
    void decrypt(uint8_t* data, size_t n) override {
        const size_t length = key_.size();
        for (size_t i = 0; i < n; ++i) {
            data[i] ^= key_[at_];
            if (++at_ == length) at_ = 0;
        }
    }

    std::vector<uint8_t> key_;
    size_t at_ = 0;
};

// A cipher not known here: nothing is read.
class Refused final : public StoredReader {
public:
    explicit Refused(Source& stored) : StoredReader(stored, 0) { fail(Status::unsupported); }

private:
    void decrypt(uint8_t*, size_t) override {}
};

}  // namespace
}  // namespace crypto

std::unique_ptr<DecryptingSource> makeDecryptingSource(const CipherParams& params, Source& stored) {
    switch (params.cipher) {
        case Cipher::zipTraditional: return std::make_unique<crypto::ZipTraditional>(params, stored);
        case Cipher::zipAes: return crypto::makeAesSource(params, stored);
        case Cipher::arjGarble:
        case Cipher::arcGarble: return std::make_unique<crypto::Garble>(params, stored);
    }
    return std::make_unique<crypto::Refused>(stored);
}

}  // namespace pcr::decode
