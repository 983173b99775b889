// The methods a library decodes share one way of driving it: the library
// decodes from an input buffer into the caller's output in steps, and this
// base judges, alike for every library, where the data ends, whether it ends
// at the stated size, and why it stopped short.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "families.h"

namespace pcr::decode {

class LibraryStream : public Decoder {
protected:
    LibraryStream(const Params& params, Source& source) : Decoder(params, source) {}

    // What one step of the library did.
    struct Step {
        size_t used = 0;             // input bytes taken
        size_t made = 0;             // output bytes written
        Status status = Status::ok;  // why it cannot go on
        bool end = false;            // a stream of the method ended here
    };
    // Decodes from `in` into `out` (outSize >= 1); `last` says that no input
    // follows `in`. A step that neither takes input nor gives output, with no
    // input left to give it, means the data ended early.
    virtual Step step(const uint8_t* in, size_t inSize, bool last, uint8_t* out, size_t outSize) = 0;
    // After a stream ended with input left: gets ready to decode a further
    // stream (true), or says that the method holds one stream only, whose
    // end is the data's end (false: the input past it is not read).
    virtual bool nextStream() { return false; }

private:
    size_t produce(uint8_t* out, size_t n) override { return pump(out, n); }
    // The data must end with the stated size: a byte more is too long.
    void atEnd() override {
        uint8_t extra = 0;
        if (pump(&extra, 1) != 0) fail(Status::tooLong);
    }
    size_t pump(uint8_t* out, size_t n);
    void refill();
    void stop(Status status) {
        stopped_ = true;
        fail(status);
    }

    std::array<uint8_t, 1 << 16> input_{};
    size_t at_ = 0, have_ = 0;
    bool inputDone_ = false;  // the source gave its last byte
    bool ended_ = false;      // the data's last stream ended
    bool stopped_ = false;    // failed
};

// The decoder of each method (each fails at its first read where its library
// could not set it up).
std::unique_ptr<Decoder> makeDeflate(const Params& params, Source& source);
std::unique_ptr<Decoder> makeBzip2(const Params& params, Source& source);
std::unique_ptr<Decoder> makeLzma(const Params& params, Source& source);
std::unique_ptr<Decoder> makeXz(const Params& params, Source& source);
std::unique_ptr<Decoder> makeZstd(const Params& params, Source& source);

}  // namespace pcr::decode
