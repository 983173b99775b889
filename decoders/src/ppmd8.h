// The PPMd variant I (revision 1) model and its range decoder: a context
// model of up to 16 orders whose statistics live in one block of memory
// handed out in 12-byte units, decoded with a carry-less range coder.
//
// Every context, symbol table and free block is an offset into that block;
// the offsets come only from the model's own allocator, never from the data.
// The data only chooses which symbols are decoded, and any string of bytes
// is one the encoder could have coded: damaged data leads the model only
// where the encoder's own model goes, and stops at the first symbol the
// coder cannot place. Beyond that, the places where a faulty model could
// lead astray (a symbol missing from a context that must hold it, a chain
// of suffixes longer than the order, a cut-back that frees nothing) are
// checked and mark the model broken, and every loop is bounded by the
// model's order or its tables.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "bit_input.h"

namespace pcr::decode::ppmd8 {

inline constexpr unsigned kMinOrder = 2, kMaxOrder = 16;
inline constexpr unsigned kRestart = 0, kCutOff = 1;

class Model {
public:
    explicit Model(ByteInput& input) : in_(input) {}

    // Takes `bytes` of memory for the statistics, in large pages where asked
    // and the system has them; false where it cannot be had.
    bool allocate(uint32_t bytes, bool largePages);
    // Reads the range decoder's first bytes and sets the model up empty;
    // false where those bytes cannot start a stream.
    bool start(unsigned maxOrder, unsigned restoration);

    static constexpr int kEnd = -1, kError = -2;
    // The next byte (0 to 255), kEnd at the stream's end mark, or kError
    // where the data cannot be decoded.
    int decode();
    // The model's memory no longer holds together (only damaged data or a
    // fault of ours gets here); nothing it decodes can be trusted.
    bool broken() const { return broken_; }
    // The range decoder stopped where an encoder's last bytes leave it.
    bool finishedClean() const { return code_ == 0; }

private:
    struct See {
        uint16_t summ;
        uint8_t shift, count;
    };

    // ---- the memory, as bytes at offsets --------------------------------------
    uint8_t& at(uint32_t off) { return base_[off]; }
    uint16_t get16(uint32_t off) const {
        uint16_t v;
        std::memcpy(&v, base_.get() + off, 2);
        return v;
    }
    uint32_t get32(uint32_t off) const {
        uint32_t v;
        std::memcpy(&v, base_.get() + off, 4);
        return v;
    }
    void put16(uint32_t off, uint32_t v) {
        const auto w = uint16_t(v);
        std::memcpy(base_.get() + off, &w, 2);
    }
    void put32(uint32_t off, uint32_t v) { std::memcpy(base_.get() + off, &v, 4); }

    // A context (12 bytes): symbols - 1, flags, total frequency, its symbol
    // table, its suffix. One with a single symbol holds that symbol's state
    // in place of the total and the table.
    uint8_t& numStats(uint32_t c) { return at(c); }
    uint8_t& flags(uint32_t c) { return at(c + 1); }
    uint32_t summFreq(uint32_t c) const { return get16(c + 2); }
    void setSummFreq(uint32_t c, uint32_t v) { put16(c + 2, v); }
    uint32_t stats(uint32_t c) const { return get32(c + 4); }
    void setStats(uint32_t c, uint32_t v) { put32(c + 4, v); }
    uint32_t suffix(uint32_t c) const { return get32(c + 8); }
    static uint32_t oneState(uint32_t c) { return c + 2; }

    // A symbol's state (6 bytes): the symbol, its frequency, its successor.
    static constexpr uint32_t kState = 6;
    uint8_t& symbol(uint32_t s) { return at(s); }
    uint8_t& freq(uint32_t s) { return at(s + 1); }
    uint32_t successor(uint32_t s) const { return get32(s + 2); }
    void setSuccessor(uint32_t s, uint32_t v) { put32(s + 2, v); }
    void copyState(uint32_t to, uint32_t from) { std::memmove(base_.get() + to, base_.get() + from, kState); }
    void swapStates(uint32_t a, uint32_t b) {
        uint8_t t[kState];
        std::memcpy(t, base_.get() + a, kState);
        std::memcpy(base_.get() + a, base_.get() + b, kState);
        std::memcpy(base_.get() + b, t, kState);
    }
    // The state of `symbol` in context `c` of several symbols; the first
    // state, with the model marked broken, where it is missing.
    uint32_t find(uint32_t c, uint8_t sym);

    // ---- the allocator ---------------------------------------------------------
    void insertNode(uint32_t node, unsigned index);
    uint32_t removeNode(unsigned index);
    void splitBlock(uint32_t block, unsigned oldIndex, unsigned newIndex);
    void glueFreeBlocks();
    uint32_t allocUnitsRare(unsigned index);
    uint32_t allocUnits(unsigned index);
    uint32_t allocContext();
    uint32_t shrinkUnits(uint32_t block, unsigned oldUnits, unsigned newUnits);
    void specialFreeUnit(uint32_t block);
    void expandTextArea();
    uint32_t usedMemory() const;
    void copyUnits(uint32_t to, uint32_t from, unsigned units) {
        std::memmove(base_.get() + to, base_.get() + from, size_t(units) * 12);
    }

    // ---- the model ---------------------------------------------------------------
    void restart();
    void refresh(uint32_t c, unsigned oldUnits, unsigned scale);
    uint32_t cutOff(uint32_t c, unsigned order);
    void restore(uint32_t failedAt);
    uint32_t createSuccessors(bool skip, uint32_t s1, uint32_t c);
    uint32_t reduceOrder(uint32_t s1, uint32_t c);
    void updateModel();
    void rescale();
    See& escapeFrequency(unsigned numMasked, uint32_t& escFreq);
    void nextContext();
    void update1();
    void update1First();
    void update2();

    // ---- the range decoder -------------------------------------------------------
    void normalize() {
        constexpr uint32_t kTop = 1u << 24, kBot = 1u << 15;
        while ((low_ ^ (low_ + range_)) < kTop || (range_ < kBot && ((range_ = (0u - low_) & (kBot - 1)), true))) {
            code_ = (code_ << 8) | in_.byte();
            range_ <<= 8;
            low_ <<= 8;
        }
    }
    void take(uint32_t start, uint32_t size) {
        start *= range_;
        low_ += start;
        code_ -= start;
        range_ *= size;
        normalize();
    }

    // The model's memory: mapped apart from the heap, so that its size costs
    // only the pages the model touches.
    class Arena {
    public:
        Arena() = default;
        Arena(const Arena&) = delete;
        Arena& operator=(const Arena&) = delete;
        ~Arena() { release(); }
        bool reserve(uint32_t bytes, bool largePages);
        uint8_t* get() const { return data_; }
        uint8_t& operator[](uint32_t off) const { return data_[off]; }

    private:
        void release();
        uint8_t* data_ = nullptr;
        size_t mapped_ = 0;
    };
    ByteInput& in_;
    Arena base_;
    uint32_t size_ = 0;
    uint32_t text_ = 0, unitsStart_ = 0, loUnit_ = 0, hiUnit_ = 0;
    uint32_t glueCount_ = 0;
    std::array<uint32_t, 38> freeList_{}, stamps_{};

    uint32_t minContext_ = 0, maxContext_ = 0, foundState_ = 0;
    unsigned orderFall_ = 0, initEsc_ = 0, prevSuccess_ = 0, maxOrder_ = 0, restoration_ = 0;
    uint32_t runLength_ = 0, initRunLength_ = 0;  // signed values, kept in two's complement
    bool broken_ = false;

    See see_[24][32]{}, dummySee_{};
    uint16_t binSumm_[25][64]{};

    uint32_t low_ = 0, range_ = 0, code_ = 0;
};

}  // namespace pcr::decode::ppmd8
