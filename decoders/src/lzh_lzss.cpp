// The two plain LZSS methods, whose matches name a place in the window
// rather than a distance back.
// -lzs-: a 2 KiB window of spaces, the first byte going at 7EFh; a bit
// before each command: 1 for a literal (8 bits), 0 for a match of an 11-bit
// place and a 4-bit length (2 to 17).
// -lz5-: a 4 KiB window, the first byte going at FEEh, that starts out with
// runs and sequences of every byte value; a byte of 8 flags (the lowest
// first), each 1 for a literal byte, 0 for a match of two bytes: the place's
// low 8 bits, then its high 4 bits and the length (3 to 18).
#include "lzh_old.h"

namespace pcr::decode::lzhold {
namespace {

class Lzs final : public WindowDecoder<Lzs, 11> {
public:
    Lzs(const Params& params, Source& source) : WindowDecoder(params, source, ' '), bits_(input_) {
        pos_ = kWindow - 17;
    }

    bool step() {
        do {
            const uint32_t command = bits_.peek(16);
            if (command & 0x8000) {
                bits_.drop(9);
                put(uint8_t(command >> 7));
            } else {
                bits_.drop(16);
                copy(command >> 4, (command & 15) + 2);
            }
        } while (room());
        return true;
    }
    bool readPastEnd() const { return bits_.bitsPastEnd() > 0; }
    bool dataLeft() { return bitsLeft(bits_); }

private:
    BitsHighFirst bits_;
};

class Lz5 final : public WindowDecoder<Lz5, 12> {
public:
    Lz5(const Params& params, Source& source) : WindowDecoder(params, source, 0) {
        // 13 of each byte value in turn, the values up, the values down, 128
        // zeros, 110 spaces, and 18 zeros (where the first bytes go).
        uint8_t* w = window_.get();
        for (unsigned b = 0; b < 256; ++b, w += 13) std::memset(w, int(b), 13);
        for (unsigned b = 0; b < 256; ++b) *w++ = uint8_t(b);
        for (unsigned b = 0; b < 256; ++b) *w++ = uint8_t(255 - b);
        w += 128;
        std::memset(w, ' ', 110);
        pos_ = kWindow - 18;
    }

    bool step() {
        do {
            if (flagsLeft_ == 0) {
                flags_ = input_.byte();
                flagsLeft_ = 8;
            }
            const bool literal = (flags_ & 1) != 0;
            flags_ >>= 1;
            --flagsLeft_;
            if (literal) {
                put(input_.byte());
            } else {
                const uint32_t low = input_.byte();
                const uint32_t high = input_.byte();
                copy((high & 0xf0) << 4 | low, (high & 15) + 3);
            }
        } while (room());
        return true;
    }
    bool readPastEnd() const { return input_.past() > 0; }
    bool dataLeft() { return !input_.atEnd(); }

private:
    unsigned flags_ = 0, flagsLeft_ = 0;
};

}  // namespace

std::unique_ptr<Decoder> makeLzs(const Params& params, Source& source) { return std::make_unique<Lzs>(params, source); }
std::unique_ptr<Decoder> makeLz5(const Params& params, Source& source) { return std::make_unique<Lz5>(params, source); }

}  // namespace pcr::decode::lzhold
