// Small helpers shared by the fuzzing entry points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace pcrfuzz {

[[noreturn]] inline void fail(const char* file, int line, const char* condition, const char* what) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s (%s)\n", file, line, what, condition);
    std::fflush(stderr);
    std::abort();
}

#define PCRFUZZ_CHECK(condition, what) \
    do {                               \
        if (!(condition)) ::pcrfuzz::fail(__FILE__, __LINE__, #condition, what); \
    } while (0)

// Takes values off the front of the input; once it runs dry every value is 0
// and every string empty, so a short input is still a whole test case.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    size_t left() const { return size_ - pos_; }
    bool empty() const { return pos_ >= size_; }

    uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t u16() {
        uint16_t lo = u8();
        return uint16_t(lo | (u8() << 8));
    }
    int16_t i16() { return int16_t(u16()); }
    // Up to `n` bytes.
    std::string bytes(size_t n) {
        if (n > left()) n = left();
        std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return s;
    }
    // A length byte, then that many bytes.
    std::string counted() { return bytes(u8()); }
    std::string rest() { return bytes(left()); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace pcrfuzz
