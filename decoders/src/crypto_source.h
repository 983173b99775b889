// What the decrypting sources share: reading the stored bytes within the
// entry's stored size, and the status they end in.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "decoders/crypto.h"

namespace pcr::decode::crypto {

class StoredReader : public DecryptingSource {
public:
    bool passwordRejected() const override { return status_ == Status::wrongPassword; }
    bool authenticated() const override { return false; }
    Status status() const override { return status_; }

    size_t read(uint8_t* into, size_t n) final {
        if (status_ != Status::ok) return 0;
        const size_t got = readData(into, n);
        if (got > 0) decrypt(into, got);
        return got;
    }

    Status finish() override {
        drain();
        return status_;
    }

protected:
    StoredReader(Source& stored, uint64_t storedSize)
        : stored_(stored), left_(storedSize), sizeKnown_(storedSize != kSizeUnknown) {}

    // How many bytes of data (after the header, before any code at the end)
    // read() may still give; by default all that is left of the stored size.
    virtual uint64_t dataLeft() const { return left_; }
    virtual void decrypt(uint8_t* data, size_t n) = 0;

    void fail(Status status) {
        if (status_ == Status::ok) status_ = status;
    }

    // Up to `n` bytes of data; 0 at its end or on failure.
    size_t readData(uint8_t* into, size_t n) {
        n = size_t(std::min<uint64_t>(n, dataLeft()));
        if (n == 0) return 0;
        const size_t got = std::min(stored_.read(into, n), n);
        left_ -= got;
        if (got == 0) noMore();
        return got;
    }

    // Exactly `n` stored bytes (a header, a code), or false with the status
    // set (truncated where the stored bytes end first).
    bool readExact(uint8_t* into, size_t n) {
        if (left_ < n) {
            fail(Status::truncated);
            return false;
        }
        size_t have = 0;
        while (have < n) {
            const size_t got = std::min(stored_.read(into + have, n - have), n - have);
            if (got == 0) {
                noMore();
                // A header or code cut short, whether or not the size is known.
                fail(Status::truncated);
                return false;
            }
            have += got;
            left_ -= got;
        }
        return true;
    }

    // Reads what is left of the data, decrypting it as read() does (a
    // cipher that checks a code at the end needs every byte through it).
    void drain() {
        std::array<uint8_t, 4096> scratch;
        while (status_ == Status::ok && read(scratch.data(), scratch.size()) > 0) {
        }
    }

    bool sizeKnown() const { return sizeKnown_; }

private:
    // The stored source gave nothing: its failure, or data cut short (where
    // the stored size is not known, simply the end).
    void noMore() {
        if (stored_.failed())
            fail(Status::readFailed);
        else if (sizeKnown_)
            fail(Status::truncated);
    }

    Source& stored_;
    uint64_t left_;
    bool sizeKnown_;
    Status status_ = Status::ok;
};

// Where the decrypting sources of AES are made (crypto_aes.cpp).
std::unique_ptr<DecryptingSource> makeAesSource(const CipherParams& params, Source& stored);

}  // namespace pcr::decode::crypto
