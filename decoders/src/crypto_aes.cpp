// WinZip AES: keys from PBKDF2-HMAC-SHA1 (1,000 rounds) over the password and
// the entry's salt, AES in counter mode with a little-endian counter from 1,
// and HMAC-SHA1 over the encrypted data, its first 10 bytes stored after it.
// The counter's keystream is made a run of blocks at a time by AES-ECB.
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <climits>
#include <cstring>

#include "crypto_source.h"

namespace pcr::decode::crypto {
namespace {

constexpr size_t kVerifier = 2;
constexpr size_t kCode = 10;
constexpr int kRounds = 1000;
constexpr size_t kBlock = 16;
// Keystream made at a time: 256 blocks.
constexpr size_t kStream = 4096;

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct MacCtxFree {
    void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
};
struct MacFree {
    void operator()(EVP_MAC* mac) const { EVP_MAC_free(mac); }
};

class Aes final : public StoredReader {
public:
    Aes(const CipherParams& params, Source& stored) : StoredReader(stored, params.storedSize) {
        const size_t keyLength = params.aesBits == 128 ? 16 : params.aesBits == 192 ? 24 : params.aesBits == 256 ? 32 : 0;
        // The code at the end is found by the stored size: without it, or
        // with a strength there is none of, nothing is decrypted.
        if (keyLength == 0 || !sizeKnown() || params.password.size() > INT_MAX) {
            fail(Status::unsupported);
            return;
        }
        const size_t saltLength = keyLength / 2;
        if (params.storedSize < saltLength + kVerifier + kCode) {
            fail(Status::truncated);
            return;
        }
        std::array<uint8_t, 16 + kVerifier> head;
        if (!readExact(head.data(), saltLength + kVerifier)) return;
        dataLeft_ = params.storedSize - saltLength - kVerifier - kCode;

        // The AES key, the HMAC key and the password verifier, in that order.
        std::array<uint8_t, 2 * 32 + kVerifier> derived;
        const size_t derivedLength = 2 * keyLength + kVerifier;
        const bool made = PKCS5_PBKDF2_HMAC(params.password.data(), int(params.password.size()), head.data(),
                                            int(saltLength), kRounds, EVP_sha1(), int(derivedLength),
                                            derived.data()) == 1;
        if (!made)
            fail(Status::noMemory);
        else if (CRYPTO_memcmp(derived.data() + 2 * keyLength, head.data() + saltLength, kVerifier) != 0)
            fail(Status::wrongPassword);
        else
            setUp(derived.data(), keyLength);
        OPENSSL_cleanse(derived.data(), derived.size());
    }
    ~Aes() override {
        OPENSSL_cleanse(stream_.data(), stream_.size());
        OPENSSL_cleanse(counters_.data(), counters_.size());
    }
    Aes(const Aes&) = delete;
    Aes& operator=(const Aes&) = delete;

    bool authenticated() const override { return authenticated_; }

    Status finish() override {
        if (finished_) return status();
        finished_ = true;
        drain();
        if (status() != Status::ok) return status();
        std::array<uint8_t, kCode> stored;
        if (!readExact(stored.data(), stored.size())) return status();
        std::array<uint8_t, EVP_MAX_MD_SIZE> code;
        size_t codeLength = 0;
        if (EVP_MAC_final(mac_.get(), code.data(), &codeLength, code.size()) != 1 || codeLength < kCode) {
            fail(Status::noMemory);
            return status();
        }
        authenticated_ = CRYPTO_memcmp(code.data(), stored.data(), kCode) == 0;
        if (!authenticated_) fail(Status::authFailed);
        return status();
    }

private:
    void setUp(const uint8_t* keys, size_t keyLength) {
        const EVP_CIPHER* cipher = keyLength == 16   ? EVP_aes_128_ecb()
                                   : keyLength == 24 ? EVP_aes_192_ecb()
                                                     : EVP_aes_256_ecb();
        aes_.reset(EVP_CIPHER_CTX_new());
        std::unique_ptr<EVP_MAC, MacFree> hmac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
        if (hmac) mac_.reset(EVP_MAC_CTX_new(hmac.get()));
        char digest[] = "SHA1";
        const OSSL_PARAM macParams[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                        OSSL_PARAM_construct_end()};
        if (!aes_ || !mac_ || EVP_EncryptInit_ex(aes_.get(), cipher, nullptr, keys, nullptr) != 1 ||
            EVP_CIPHER_CTX_set_padding(aes_.get(), 0) != 1 ||
            EVP_MAC_init(mac_.get(), keys + keyLength, keyLength, macParams) != 1)
            fail(Status::noMemory);
    }

    uint64_t dataLeft() const override { return dataLeft_; }

    void decrypt(uint8_t* data, size_t n) override {
        dataLeft_ -= n;
        if (EVP_MAC_update(mac_.get(), data, n) != 1) {
            fail(Status::noMemory);
            return;
        }
        while (n > 0) {
            if (used_ == stream_.size() && !refill()) return;
            const size_t take = std::min(n, stream_.size() - used_);
            const uint8_t* key = stream_.data() + used_;
            for (size_t i = 0; i < take; ++i) data[i] ^= key[i];
            data += take;
            n -= take;
            used_ += take;
        }
    }

    // The next blocks of keystream: the counter, little-endian in the
    // block's first bytes, through AES.
    bool refill() {
        for (size_t b = 0; b < kStream / kBlock; ++b) {
            ++counter_;
            uint8_t* block = counters_.data() + b * kBlock;
            for (size_t i = 0; i < 8; ++i) block[i] = uint8_t(counter_ >> (8 * i));
        }
        int made = 0;
        if (EVP_EncryptUpdate(aes_.get(), stream_.data(), &made, counters_.data(), int(counters_.size())) != 1 ||
            size_t(made) != stream_.size()) {
            fail(Status::noMemory);
            return false;
        }
        used_ = 0;
        return true;
    }

    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> aes_;
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> mac_;
    uint64_t dataLeft_ = 0;
    uint64_t counter_ = 0;
    std::array<uint8_t, kStream> counters_{};
    std::array<uint8_t, kStream> stream_{};
    size_t used_ = kStream;
    bool finished_ = false;
    bool authenticated_ = false;
};

}  // namespace

std::unique_ptr<DecryptingSource> makeAesSource(const CipherParams& params, Source& stored) {
    return std::make_unique<Aes>(params, stored);
}

}  // namespace pcr::decode::crypto
