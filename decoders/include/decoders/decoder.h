// Decoders of the compression methods the six archive formats use, each pure
// C++ over a source of compressed bytes: no file layer, no simulated PC, so
// that each can be tested and fuzzed alone. Each streams with memory bounded
// by its method's own window and tables, whatever the entry's size.
//
//     pcr::decode::MemorySource source(compressed);
//     auto decoder = pcr::decode::makeDecoder({.method = Method::lh5, .size = original}, source);
//     while (size_t n = decoder->read(block, sizeof block)) use(block, n);
//     if (!decoder->finished()) report(describe(decoder->status()));
//
// A decoder never gives more bytes in all than the size the entry's header
// states (Params::size). A method whose data marks its own end is checked to
// end there: data that decodes on past it fails (Status::tooLong); data that
// ends before it fails too (Status::truncated).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace pcr::decode {

enum class Method : uint8_t {
    stored,
    // ARC and PAK (methods 3 to 11).
    arcPacked,        // 3: run-length coding with 90h
    arcSqueezed,      // 4: run-length, then Huffman
    arcCrunched5,     // 5: run-length-free 12-bit LZW, the earliest form
    arcCrunched6,     // 6: run-length, then the same LZW
    arcCrunched7,     // 7: as 6 with the faster hash
    arcCrunched,      // 8: run-length, then dynamic LZW of 9 to 12 bits
    arcSquashed,      // 9: dynamic LZW of 9 to 13 bits
    pakCrushed,       // 10
    pakDistilled,     // 11
    // LZH.
    lh1, lh2, lh3, lh4, lh5, lh6, lh7, lhx, lk7, lzs, lz5, pm1, pm2,
    // ZIP.
    zipShrink, zipReduce1, zipReduce2, zipReduce3, zipReduce4, zipImplode, zipDeflate, zipDeflate64,
    zipBzip2, zipLzma, zipZstd, zipXz, zipPpmd,
    // ZOO (its method 2 is lh5).
    zooLzw,
    // ARJ.
    arj1, arj2, arj3, arj4,
};

struct Params {
    Method method = Method::stored;
    // The decoded size the entry's header states: the decoder gives exactly
    // this many bytes, or fails.
    uint64_t size = 0;
    // ZIP's general-purpose flags, for the methods whose data they shape
    // (implode: bit 1 an 8 KiB window, bit 2 three trees; LZMA: bit 1 an end
    // marker).
    uint16_t zipFlags = 0;
};

// Why decoding stopped short; ok while it goes on and once it is done.
enum class Status : uint8_t {
    ok,
    truncated,    // the compressed data ends before the stated size
    damaged,      // the compressed data breaks its method's rules
    tooLong,      // the data decodes on past the stated size
    unsupported,  // a method, or a variant of one, that is not decoded
    readFailed,   // the source could not be read
    noMemory,     // a library could not get the memory it needs
    wrongPassword,  // an encrypted entry's password fails its check (crypto.h)
    authFailed,     // an encrypted entry's data fails its authentication code
};
// A short reason for messages: "data ends early", "damaged data", ...
const char* describe(Status status);

// Where the compressed bytes come from: the entry's data, nothing past it.
class Source {
public:
    virtual ~Source() = default;
    // Fills up to `n` bytes of `into`; gives how many: 0 at the end of the
    // data, or on failure (failed() then says so).
    virtual size_t read(uint8_t* into, size_t n) = 0;
    virtual bool failed() const { return false; }
};

// Bytes in memory.
class MemorySource final : public Source {
public:
    MemorySource(const uint8_t* data, size_t size) : data_(data), left_(size) {}
    size_t read(uint8_t* into, size_t n) override;

private:
    const uint8_t* data_;
    size_t left_;
};

class Decoder {
public:
    virtual ~Decoder() = default;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Writes the next decoded bytes into `out`, up to `n`, and gives how
    // many: fewer than `n` only where the stated size is reached or decoding
    // failed (status() then says why). Never more in all than the stated size.
    size_t read(uint8_t* out, size_t n);
    Status status() const { return status_; }
    // The stated size was given whole, and the data held together to its end.
    bool finished() const { return status_ == Status::ok && left_ == 0 && endChecked_; }
    uint64_t produced() const { return size_ - left_; }

protected:
    Decoder(const Params& params, Source& source) : source_(source), size_(params.size), left_(params.size) {}
    // The method's work: up to `n` bytes (1 <= n <= what is left of the
    // stated size) into `out`; gives how many. May give fewer than `n`; gives
    // 0 only when it cannot go on: after fail(), or where the data ends
    // (taken as Status::truncated).
    virtual size_t produce(uint8_t* out, size_t n) = 0;
    // Called once, when the stated size has been given: a method whose data
    // marks its own end checks that the end comes here, and fail()s with
    // tooLong where the data goes on. By default nothing is checked.
    virtual void atEnd() {}
    void fail(Status status) {
        if (status_ == Status::ok) status_ = status;
    }
    Source& source_;

private:
    uint64_t size_, left_;
    Status status_ = Status::ok;
    bool endChecked_ = false;
};

// The decoder for `params.method`, reading from `source` (which must outlive
// it). A method not decoded (yet) gives a decoder whose first read fails
// with Status::unsupported.
std::unique_ptr<Decoder> makeDecoder(const Params& params, Source& source);

}  // namespace pcr::decode
