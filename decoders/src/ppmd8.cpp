// PPMd variant I, revision 1: the model's statistics, their memory, and the
// decoding of one symbol. The model must evolve exactly as the encoder's
// does, down to when its memory runs out and is restarted or cut back, so
// every rule of the update below is the method's own.
#include "ppmd8.h"

#include <algorithm>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace pcr::decode::ppmd8 {
namespace {

// Memory is handed out in units of 12 bytes: a context takes one unit, and a table of states takes
// one unit per two states, so 256 states fill 128 units.
constexpr uint32_t kUnit = 12;
// Free blocks are filed in 38 size classes, whose sizes makeTables builds, from 1 up to 128 units.
constexpr unsigned kIndexes = 38;
// A state frequency above this makes update1, update1First and update2 call rescale.
constexpr unsigned kMaxFreq = 124;
constexpr unsigned kIntBits = 7, kPeriodBits = 7;
// Probabilities of single-state contexts are kept on a scale of 1 << 14, so decode forms a bound
// as (range_ >> 14) * p.
constexpr uint32_t kBinScale = 1u << (kIntBits + kPeriodBits);
// The first four bytes of every free block hold this mark; glueFreeBlocks and expandTextArea
// recognise free blocks by it.
constexpr uint32_t kEmptyNode = 0xFFFFFFFF;

// Flags of a context: it was rescaled; one of its symbols is 40h or above;
// the symbol that led to it is 40h or above.
constexpr uint8_t kRescaled = 0x04, kHighSymbol = 0x08, kHighPrevious = 0x10;
// Give the flag bit to add into a context's flags, or 0 for symbols below 40h.
constexpr uint8_t highSymbol(unsigned sym) { return sym >= 0x40 ? kHighSymbol : 0; }
constexpr uint8_t highPrevious(unsigned sym) { return sym >= 0x40 ? kHighPrevious : 0; }

// Indexed by the top four bits of a single-state context's 14-bit probability after an escape; the
// value becomes initEsc_, which updateModel adds to the sum when that context grows a table.
constexpr uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
// One starting value per column k of binSumm_; restart divides it by a value that grows with the
// row.
constexpr uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

struct Tables {
    // The largest unit count of each class.
    uint8_t indexToUnits[kIndexes];
    // The class to use for a request, rounded up: 5 and 6 units both map to class 4, which holds
    // 6.
    uint8_t unitsToIndex[128];  // by units - 1
    // Maps a count to a row: 0 to 4 map to themselves, then each value m repeats m - 4 times (5
    // once, 6 twice, 7 three times).
    uint8_t ns2Index[260];
    // Values 0, 2, 4 or 6 by the suffix's number of states; decode adds them into a binary column,
    // above the bit that prevSuccess_ fills.
    uint8_t ns2BsIndex[256];
};

// Evaluated at compile time into kTables.
constexpr Tables makeTables() {
    Tables t{};
    // Block sizes: 1 to 4 units by 1, to 12 by 2, to 24 by 3, then by 4 to 128.
    unsigned k = 0;
    for (unsigned i = 0; i < kIndexes; ++i) {
        // Class i grows by 1 unit for i 0 to 3, by 2 for 4 to 7, by 3 for 8 to 11 and by 4 after,
        // giving 1,2,3,4,6,8,10,12,15,18,21,24,28 and on to 128 at i = 37.
        unsigned step = i >= 12 ? 4 : (i >> 2) + 1;
        while (step-- > 0) t.unitsToIndex[k++] = uint8_t(i);
        // k has just passed the class's last unit count, so it is that class's size.
        t.indexToUnits[i] = uint8_t(k);
    }
    t.ns2BsIndex[0] = 0;
    t.ns2BsIndex[1] = 2;
    for (unsigned i = 2; i < 11; ++i) t.ns2BsIndex[i] = 4;
    for (unsigned i = 11; i < 256; ++i) t.ns2BsIndex[i] = 6;
    unsigned i = 0;
    for (; i < 5; ++i) t.ns2Index[i] = uint8_t(i);
    // m is the current value and left how many more indexes take it before m rises and left
    // restarts at the new m - 4.
    for (unsigned m = i, left = 1; i < 260; ++i) {
        t.ns2Index[i] = uint8_t(m);
        if (--left == 0) left = ++m - 4;
    }
    return t;
}

constexpr Tables kTables = makeTables();

// Unit count of a class.
constexpr unsigned i2u(unsigned index) { return kTables.indexToUnits[index]; }
// Smallest class holding at least units; valid for 1 to 128.
constexpr unsigned u2i(unsigned units) { return kTables.unitsToIndex[units - 1]; }
// Bytes of a unit count: 3 units are 36 bytes.
constexpr uint32_t u2b(unsigned units) { return uint32_t(units) * kUnit; }

}  // namespace

#if defined(__linux__)
namespace {

// The last mapping a model of this thread let go, kept for the next: a
// model starts afresh whatever its memory holds (as it does when its memory
// fills), and an archive's entries mostly ask for the same size, so the next
// entry's model takes it over without mapping and touching new pages.
struct KeptMapping {
    // Start of the kept mapping, or null when none is kept.
    uint8_t* data = nullptr;
    // Its length, already rounded to whole large pages.
    size_t mapped = 0;
    // Whether madvise asked for large pages on it; reserve takes it over only for a request of the
    // same kind.
    bool largePages = false;
    // Runs at thread exit, so a kept mapping is unmapped with the thread.
    ~KeptMapping() {
        if (data) munmap(data, mapped);
    }
};
// One slot per thread, so models on different threads never hand the same mapping to each other.
thread_local KeptMapping kept;

}  // namespace
#endif

// Any current memory goes back to the thread's slot first, so a model that asks again for the same
// size gets its own mapping back.
bool Model::Arena::reserve(uint32_t bytes, bool largePages) {
    release();
#if defined(__linux__)
    // Left as the system maps it: only the pages the model uses are ever
    // touched. The model reads all over its memory: in large pages far fewer
    // of those reads miss the address cache, but the system may take a while
    // to find each large page, which pays only over a long stream.
    constexpr size_t kLargePage = size_t(2) << 20;
    // Rounded up to whole 2 MiB pages: a 5 MiB request maps 6 MiB.
    const size_t rounded = (size_t(bytes) + kLargePage - 1) / kLargePage * kLargePage;
    // Only an exact match in size and page kind is taken over; otherwise a new mapping is made and
    // the kept one stays.
    if (kept.data && kept.mapped == rounded && kept.largePages == largePages) {
        data_ = kept.data;
        mapped_ = kept.mapped;
        largePages_ = kept.largePages;
        // The slot is emptied so the thread's destructor and the next release do not unmap memory
        // this arena now owns.
        kept.data = nullptr;
        return true;
    }
    // One large page of slack lets a start aligned to 2 MiB be cut out of wherever the system
    // places the mapping.
    const size_t length = rounded + kLargePage;
    void* mapped = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) return false;
    const auto begin = reinterpret_cast<uintptr_t>(mapped);
    // Rounds the start up to the next 2 MiB boundary.
    const uintptr_t start = (begin + kLargePage - 1) & ~uintptr_t(kLargePage - 1);
    // Gives back the head before the aligned start; with a start 1 MiB past a boundary, 1 MiB here
    // and the remaining 1 MiB of slack at the tail.
    if (start != begin) munmap(mapped, start - begin);
    if (begin + length != start + rounded) munmap(reinterpret_cast<void*>(start + rounded), begin + length - start - rounded);
    data_ = reinterpret_cast<uint8_t*>(start);
    mapped_ = rounded;
    largePages_ = largePages;
#if defined(MADV_HUGEPAGE)
    // Only a hint: its result is not checked, and the mapping works with ordinary pages either
    // way.
    if (largePages) madvise(data_, mapped_, MADV_HUGEPAGE);
#endif
#else
    (void)largePages;
    // Elsewhere plain malloc, with no page alignment and no reuse between models.
    data_ = static_cast<uint8_t*>(std::malloc(bytes));
    mapped_ = bytes;
#endif
    return data_ != nullptr;
}

// Idempotent: a second call finds data_ null and does nothing.
void Model::Arena::release() {
    if (data_ == nullptr) return;
#if defined(__linux__)
    // Only one mapping is kept per thread, so an older kept one is unmapped before this one takes
    // the slot.
    if (kept.data) munmap(kept.data, kept.mapped);
    kept.data = data_;
    kept.mapped = mapped_;
    kept.largePages = largePages_;
#else
    std::free(data_);
#endif
    data_ = nullptr;
}

// size_ stays 0 on failure, so the model is never laid out over memory it does not have.
bool Model::allocate(uint32_t bytes, bool largePages) {
    const bool ok = base_.reserve(bytes, largePages);
    size_ = ok ? bytes : 0;
    return ok;
}

// Loads the range coder's first four bytes big-endian into code_, then lays out the fresh model;
// allocate must have succeeded first, since restart writes into the arena.
bool Model::start(unsigned maxOrder, unsigned restoration) {
    low_ = 0;
    range_ = 0xFFFFFFFF;
    code_ = 0;
    for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | in_.byte();
    maxOrder_ = maxOrder;
    restoration_ = restoration;
    restart();
    // Only a first code of all ones is refused; Ppmd::begin reports that as damaged data.
    return code_ != 0xFFFFFFFF;
}

// Linear search over the context's numStats + 1 states.
uint32_t Model::find(uint32_t c, uint8_t sym) {
    const uint32_t first = stats(c);
    for (uint32_t s = first, end = first + (numStats(c) + 1u) * kState; s != end; s += kState)
        if (symbol(s) == sym) return s;
    // A symbol absent from a context that should hold it marks the model broken; the first state
    // is returned so callers still touch valid memory, and decode then answers kError.
    broken_ = true;
    return first;
}

// ---- the allocator: free blocks of 1 to 128 units in 38 lists by size ----------

void Model::insertNode(uint32_t node, unsigned index) {
    // Free node layout: mark at +0, next free node of the class at +4, unit count at +8; the node
    // goes on the list's head.
    put32(node, kEmptyNode);
    put32(node + 4, freeList_[index]);
    put32(node + 8, i2u(index));
    freeList_[index] = node;
    // stamps_ counts the blocks in each list, which usedMemory multiplies by the class size.
    ++stamps_[index];
}

// Pops the head; callers check first that the list is not empty.
uint32_t Model::removeNode(unsigned index) {
    const uint32_t node = freeList_[index];
    freeList_[index] = get32(node + 4);
    --stamps_[index];
    return node;
}

// Keeps the first i2u(newIndex) units at block and files the rest; from 12 units to 1, the
// remaining 11 are no class size, so 10 units go to class 6 and the last 1 unit to class 0.
void Model::splitBlock(uint32_t block, unsigned oldIndex, unsigned newIndex) {
    const unsigned units = i2u(oldIndex) - i2u(newIndex);
    block += u2b(i2u(newIndex));
    unsigned i = u2i(units);
    if (i2u(i) != units) {
        const unsigned k = i2u(--i);
        // The leftover past k is at most 3 units, and classes 0 to 2 hold 1 to 3 units, so units -
        // k - 1 is its class.
        insertNode(block + u2b(k), units - k - 1);
    }
    insertNode(block, i);
}

// Joins neighbouring free blocks and files them again by size. A free block
// is marked by its first four bytes; no context or state begins with those,
// and a zero mark at the unused gap stops a run there (the order-0 context
// sits at the very top, so none runs off the end).
void Model::glueFreeBlocks() {
    // The next glue waits until allocUnitsRare has fallen back to the text side 8192 times.
    glueCount_ = 1u << 13;
    // Every surviving block is filed again through insertNode, which counts it anew.
    stamps_.fill(0);
    if (loUnit_ != hiUnit_) put32(loUnit_, 0);

    // All lists are chained into one list through their +4 links, starting at head.
    uint32_t head = 0, prev = 0;  // prev: the node whose link comes next (0: head)
    auto link = [&](uint32_t to) {
        if (prev == 0) head = to;
        else put32(prev + 4, to);
    };
    for (unsigned i = 0; i < kIndexes; ++i) {
        uint32_t next = freeList_[i];
        freeList_[i] = 0;
        while (next != 0) {
            const uint32_t node = next;
            uint32_t units = get32(node + 8);
            link(node);
            next = get32(node + 4);
            // A count of 0 marks a block already absorbed by a lower neighbour: it is linked, but
            // prev stays put, so the next link skips it.
            if (units == 0) continue;
            prev = node;
            for (;;) {
                // Computed in 64 bits so a block near the top of a 4 GiB-wide offset cannot wrap.
                const uint64_t after = uint64_t(node) + uint64_t(units) * kUnit;
                // The run ends at the arena's end or at the first neighbour that is not free.
                if (after + 12 > size_ || get32(uint32_t(after)) != kEmptyNode) break;
                units += get32(uint32_t(after) + 8);
                // The absorbed block's count is zeroed so it is dropped when the walk meets it in
                // its own list.
                put32(uint32_t(after) + 8, 0);
                put32(node + 8, units);
            }
        }
    }
    // Terminates the combined chain.
    link(0);

    // Files each merged run again: 128-unit pieces first, then the remainder as in splitBlock; 300
    // units give two blocks of 128 and one of 44.
    while (head != 0) {
        uint32_t node = head;
        uint32_t units = get32(node + 8);
        head = get32(node + 4);
        if (units == 0) continue;
        for (; units > 128; units -= 128, node += u2b(128)) insertNode(node, kIndexes - 1);
        unsigned i = u2i(units);
        if (i2u(i) != units) {
            const unsigned k = i2u(--i);
            insertNode(node + u2b(k), units - k - 1);
        }
        insertNode(node, i);
    }
}

// Tried after the free list and the gap: glues when the counter allows, then splits the nearest
// larger free block, and as a last resort takes space off the top of the text area.
uint32_t Model::allocUnitsRare(unsigned index) {
    if (glueCount_ == 0) {
        glueFreeBlocks();
        if (freeList_[index] != 0) return removeNode(index);
    }
    unsigned i = index;
    do {
        if (++i == kIndexes) {
            const uint32_t bytes = u2b(i2u(index));
            --glueCount_;
            // Fails with 0 rather than reach the text already written; callers then call restore.
            if (unitsStart_ - text_ <= bytes) return 0;
            unitsStart_ -= bytes;
            return unitsStart_;
        }
    } while (freeList_[i] == 0);
    const uint32_t block = removeNode(i);
    splitBlock(block, i, index);
    return block;
}

// Order of sources: an exact free block, then the gap growing upwards from loUnit_, then
// allocUnitsRare.
uint32_t Model::allocUnits(unsigned index) {
    if (freeList_[index] != 0) return removeNode(index);
    const uint32_t bytes = u2b(i2u(index));
    if (hiUnit_ - loUnit_ >= bytes) {
        const uint32_t block = loUnit_;
        loUnit_ += bytes;
        return block;
    }
    return allocUnitsRare(index);
}

uint32_t Model::allocContext() {
    // Contexts are taken downward from hiUnit_ while tables come upward from loUnit_, so both
    // share one gap.
    if (hiUnit_ != loUnit_) return hiUnit_ -= kUnit;
    if (freeList_[0] != 0) return removeNode(0);
    return allocUnitsRare(0);
}

// Returns the block's possibly new address, which the caller must store as the context's table.
uint32_t Model::shrinkUnits(uint32_t block, unsigned oldUnits, unsigned newUnits) {
    const unsigned i0 = u2i(oldUnits), i1 = u2i(newUnits);
    if (i0 == i1) return block;
    // A free block of the smaller class takes the contents and the whole old block is freed;
    // otherwise the old block is split in place.
    if (freeList_[i1] != 0) {
        const uint32_t moved = removeNode(i1);
        copyUnits(moved, block, newUnits);
        insertNode(block, i0);
        return moved;
    }
    splitBlock(block, i0, i1);
    return block;
}

// A unit right at unitsStart_ goes back to the text area instead of the free list.
void Model::specialFreeUnit(uint32_t block) {
    if (block != unitsStart_) insertNode(block, 0);
    else unitsStart_ += kUnit;
}

// Gives the free blocks at the bottom of the units back to the text.
void Model::expandTextArea() {
    // How many blocks of each class were taken out of the units.
    uint32_t count[kIndexes] = {};
    // A zero mark at the gap ends the walk there.
    if (loUnit_ != hiUnit_) put32(loUnit_, 0);
    uint32_t node = unitsStart_;
    // Walks free blocks lying directly at unitsStart_, each adjoining the next, and moves
    // unitsStart_ past them.
    while (node + 12 <= size_ && get32(node) == kEmptyNode) {
        const uint32_t units = get32(node + 8);
        if (units == 0 || units > 128) {
            broken_ = true;
            break;
        }
        // A zeroed mark tells the list pass below which nodes were taken.
        put32(node, 0);
        ++count[u2i(units)];
        node += u2b(units);
    }
    unitsStart_ = node;
    // Exactly count[i] zero-marked nodes are unlinked from list i, and stamps_ lowered by as many.
    for (unsigned i = 0; i < kIndexes; ++i) {
        uint32_t left = count[i];
        if (left == 0) continue;
        stamps_[i] -= left;
        uint32_t prev = 0;  // 0: the list's head
        for (uint32_t n = freeList_[i]; n != 0;) {
            const uint32_t next = get32(n + 4);
            // Nodes still in use as free blocks keep their kEmptyNode mark.
            if (get32(n) != 0) {
                prev = n;
            } else {
                if (prev == 0) freeList_[i] = next;
                else put32(prev + 4, next);
                if (--left == 0) break;
            }
            n = next;
        }
    }
}

uint32_t Model::usedMemory() const {
    uint32_t units = 0;
    for (unsigned i = 0; i < kIndexes; ++i) units += stamps_[i] * i2u(i);
    // Used bytes: the arena less the gap, the text area's unwritten part and every free block.
    return size_ - (hiUnit_ - loUnit_) - (unitsStart_ - text_) - u2b(units);
}

// ---- the model -------------------------------------------------------------------

void Model::restart() {
    freeList_.fill(0);
    stamps_.fill(0);
    text_ = 0;
    hiUnit_ = size_;
    // The units take 7/8 of the memory in whole units: for 1 MiB, 76454 units or 917448 bytes,
    // leaving the text the bottom 131128 bytes.
    loUnit_ = unitsStart_ = hiUnit_ - size_ / 8 / kUnit * 7 * kUnit;
    // The first fallback in allocUnitsRare glues at once.
    glueCount_ = 0;

    orderFall_ = maxOrder_;
    // Starts negative, -(min(order, 12)) - 1, e.g. -7 for order 6; while negative, bit 31 adds 20h
    // to decode's binary column.
    runLength_ = initRunLength_ = uint32_t(-int32_t(std::min(maxOrder_, 12u)) - 1);
    prevSuccess_ = 0;

    // The order-0 context at the top, all 256 symbols once each.
    hiUnit_ -= kUnit;
    const uint32_t mc = hiUnit_;
    const uint32_t s = loUnit_;
    // The 256 states of the root's table take 128 units from the bottom of the gap.
    loUnit_ += u2b(256 / 2);
    minContext_ = maxContext_ = mc;
    foundState_ = s;
    // numStats holds the state count less one.
    numStats(mc) = 255;
    flags(mc) = 0;
    setSummFreq(mc, 256 + 1);
    setStats(mc, s);
    // The suffix at +8 is 0: escaping from this context is the end mark in decode.
    put32(mc + 8, 0);
    for (unsigned i = 0; i < 256; ++i) {
        symbol(s + i * kState) = uint8_t(i);
        freq(s + i * kState) = 1;
        setSuccessor(s + i * kState, 0);
    }

    // For row m, i advances to the first count whose ns2Index exceeds m, so later rows start with
    // a smaller escape share.
    for (unsigned i = 0, m = 0; m < 25; ++m) {
        while (kTables.ns2Index[i] == m) ++i;
        for (unsigned k = 0; k < 8; ++k) {
            const auto value = uint16_t(kBinScale - kInitBinEsc[k] / (i + 1));
            // Columns differing only in bits 3 to 5 start with the same value.
            for (unsigned r = 0; r < 64; r += 8) binSumm_[m][k + r] = value;
        }
    }
    // One row per ns2Index[ns + 2] - 3, the index escapeFrequency uses.
    for (unsigned i = 0, m = 0; m < 24; ++m) {
        while (kTables.ns2Index[i + 3] == m + 3) ++i;
        // Each entry starts with summ (2i + 5) << 3, shift 3 and count 7, so escapeFrequency first
        // returns about 2i + 5.
        for (See& see : see_[m]) see = {uint16_t((2 * i + 5) << (kPeriodBits - 4)), uint8_t(kPeriodBits - 4), 7};
    }
    // Paired with an escape frequency of 1 for contexts holding all 256 symbols; its shift of
    // kPeriodBits keeps decode from adapting it.
    dummySee_ = {0, uint8_t(kPeriodBits), 64};
}

// After symbols were taken out of context `c`: its table shrunk to fit,
// frequencies halved where `scale`, the escape frequency given what left.
void Model::refresh(uint32_t c, unsigned oldUnits, unsigned scale) {
    unsigned i = numStats(c);
    // A table of n + 1 states needs (n + 2) >> 1 units.
    uint32_t s = shrinkUnits(stats(c), oldUnits, (i + 2) >> 1);
    setStats(c, s);
    // A sum at or above 8000h forces halving regardless of the caller.
    scale |= summFreq(c) >= 0x8000 ? 1u : 0u;
    unsigned high = highSymbol(symbol(s));
    // Starts as the old total less the first state; subtracting every kept state leaves the escape
    // share plus the frequencies of the symbols taken out.
    unsigned escFreq = summFreq(c) - freq(s);
    // With scale 1 this halves rounding up, 7 to 4; with scale 0 it leaves f alone.
    unsigned f = (freq(s) + scale) >> scale;
    unsigned sumFreq = f;
    freq(s) = uint8_t(f);
    do {
        s += kState;
        escFreq -= freq(s);
        f = (freq(s) + scale) >> scale;
        sumFreq += f;
        freq(s) = uint8_t(f);
        high |= highSymbol(symbol(s));
    } while (--i);
    setSummFreq(c, sumFreq + ((escFreq + scale) >> scale));
    // Keeps kHighPrevious, keeps kRescaled only when halved, and sets the high-symbol bit from the
    // states that remain.
    flags(c) = uint8_t((flags(c) & (kHighPrevious + kRescaled * scale)) + high);
}

// Cuts the tree under `c` back: successors that point into the text or past
// the highest order go, contexts left with nothing under them above order 9
// go, and tables near the bottom of the units move up where room is free.
uint32_t Model::cutOff(uint32_t c, unsigned order) {
    // Signed, since it drops below zero when every state goes.
    int ns = numStats(c);
    if (ns == 0) {
        const uint32_t s = oneState(c);
        uint32_t next = successor(s);
        // Successors at or above unitsStart_ are contexts; lower values point into the text.
        if (next >= unitsStart_) {
            next = order < maxOrder_ ? cutOff(next, order + 1) : 0;
            setSuccessor(s, next);
            // A single-state context survives with a successor left, or at order 9 and below.
            if (next != 0 || order <= 9) return c;
        }
        // Also reached when the successor points into the text.
        specialFreeUnit(c);
        return 0;
    }

    // The table's unit count, as in refresh.
    const unsigned units = (unsigned(ns) + 2) >> 1;
    uint32_t table = stats(c);
    {
        const unsigned index = u2i(units);
        // Moves only a table within 1 << 14 bytes above unitsStart_, and only up into the head
        // block of its class.
        if (table - unitsStart_ <= (1u << 14) && table <= freeList_[index]) {
            const uint32_t moved = removeNode(index);
            setStats(c, moved);
            copyUnits(moved, table, units);
            // A table right at unitsStart_ goes back to the text side.
            if (table != unitsStart_) insertNode(table, index);
            else unitsStart_ += u2b(i2u(index));
            table = moved;
        }
    }
    // Walks from the last state down, so the last state moved into a hole has always been visited.
    for (uint32_t s = table + uint32_t(ns) * kState;; s -= kState) {
        const uint32_t next = successor(s);
        if (next < unitsStart_) {
            const uint32_t last = table + uint32_t(ns--) * kState;
            if (order != 0) {
                if (s != last) copyState(s, last);
            } else {
                swapStates(s, last);
                setSuccessor(last, 0);
            }
        } else {
            setSuccessor(s, order < maxOrder_ ? cutOff(next, order + 1) : 0);
        }
        if (s == table) break;
    }

    if (ns != numStats(c) && order != 0) {
        // Every state went: both the table and the context are freed, and the parent clears its
        // pointer.
        if (ns < 0) {
            insertNode(table, u2i(units));
            specialFreeUnit(c);
            return 0;
        }
        numStats(c) = uint8_t(ns);
        if (ns == 0) {
            const uint8_t sym = symbol(table);
            const uint32_t next = successor(table);
            // A last state turns back into a single-state context with its frequency scaled down:
            // 21 becomes 4.
            const auto f = uint8_t((freq(table) + 11u) >> 3);
            flags(c) = uint8_t((flags(c) & kHighPrevious) + highSymbol(sym));
            symbol(oneState(c)) = sym;
            freq(oneState(c)) = f;
            setSuccessor(oneState(c), next);
            insertNode(table, u2i(units));
        } else {
            // Halves only when the sum exceeds 16 per remaining state beyond the first.
            refresh(c, units, summFreq(c) > 16u * unsigned(ns) ? 1 : 0);
        }
    }
    return c;
}

// The memory ran out while the contexts from the longest down to
// `failedAt` took the new symbol: takes it back out of those, then starts
// the model afresh or cuts it back, as the stream's parameters say.
void Model::restore(uint32_t failedAt) {
    // All text is dropped, so every successor into the text is stale.
    text_ = 0;
    uint32_t c = maxContext_;
    // These contexts had the new symbol appended last, so dropping one from the count removes it.
    for (; c != failedAt && c != 0; c = suffix(c)) {
        // Down to one state: back to a single-state context; a two-state table is one unit.
        if (--numStats(c) == 0) {
            const uint32_t s = stats(c);
            const uint8_t sym = symbol(s);
            const auto f = uint8_t((freq(s) + 11u) >> 3);
            const uint32_t next = successor(s);
            flags(c) = uint8_t((flags(c) & kHighPrevious) + highSymbol(sym));
            symbol(oneState(c)) = sym;
            freq(oneState(c)) = f;
            setSuccessor(oneState(c), next);
            specialFreeUnit(s);
        } else {
            // (numStats + 3) >> 1 is the table size before the removal.
            refresh(c, (numStats(c) + 3u) >> 1, 0);
        }
    }
    // Contexts from failedAt down to minContext_ lose weight instead.
    for (; c != minContext_ && c != 0; c = suffix(c)) {
        if (numStats(c) == 0) {
            freq(oneState(c)) = uint8_t((freq(oneState(c)) + 1u) >> 1);
        } else {
            setSummFreq(c, summFreq(c) + 4);
            if (summFreq(c) > 128u + 4u * numStats(c)) refresh(c, (numStats(c) + 2u) >> 1, 1);
        }
    }

    // A model using less than half its memory is restarted even when cutting back was asked for.
    if (restoration_ == kRestart || usedMemory() < (size_ >> 1)) {
        restart();
    } else {
        while (suffix(maxContext_) != 0) maxContext_ = suffix(maxContext_);
        // Cutting twice leaves nothing more to cut: a model still this full
        // after a few rounds does not hold together.
        int rounds = 0;
        do {
            cutOff(maxContext_, 0);
            expandTextArea();
            if (++rounds > 64) {
                broken_ = true;
                break;
            }
        } while (usedMemory() > 3 * (size_ >> 2));
        glueCount_ = 0;
        orderFall_ = maxOrder_;
    }
    // Decoding resumes from maxContext_: after a restart or a cut, the root.
    minContext_ = maxContext_;
}

// Adds the contexts of the symbol just decoded below `c`, each with the one
// symbol that followed it in the text; gives the deepest, or 0 where the
// memory ran out.
uint32_t Model::createSuccessors(bool skip, uint32_t s1, uint32_t c) {
    // The text position after the decoded symbol, which holds the symbol that followed it.
    uint32_t upBranch = successor(foundState_);
    // States whose successors will point at the new contexts, longest order last.
    uint32_t ps[kMaxOrder + 1];
    unsigned numPs = 0;
    // With skip, foundState_ gets the result from updateModel instead.
    if (!skip) ps[numPs++] = foundState_;

    const uint8_t sym = symbol(foundState_);
    // Climbs suffixes while their state for sym still points at the same text position.
    while (suffix(c) != 0) {
        c = suffix(c);
        uint32_t s;
        // The caller already found the state in the first suffix.
        if (s1 != 0) {
            s = s1;
            s1 = 0;
        } else if (numStats(c) != 0) {
            s = find(c, sym);
            if (freq(s) < kMaxFreq - 9) {
                ++freq(s);
                setSummFreq(c, summFreq(c) + 1);
            }
        } else {
            s = oneState(c);
            // A single state gains only when its suffix is also single, up to 24.
            if (numStats(suffix(c)) == 0 && freq(s) < 24) ++freq(s);
        }
        const uint32_t next = successor(s);
        // A context already exists: the new chain hangs below it.
        if (next != upBranch) {
            c = next;
            // Nothing to build: the existing context is the result.
            if (numPs == 0) return c;
            break;
        }
        // Guard against a suffix chain longer than any order allows.
        if (numPs == kMaxOrder + 1) {
            broken_ = true;
            return 0;
        }
        ps[numPs++] = s;
    }
    // The upper branch must still point into the text.
    if (upBranch >= unitsStart_ || broken_) {
        broken_ = true;
        return 0;
    }

    // The symbol that followed; upBranch moves past it, so the new states point one byte on.
    const uint8_t newSym = at(upBranch++);
    const auto newFlags = uint8_t(highPrevious(sym) + highSymbol(newSym));
    uint8_t newFreq;
    if (numStats(c) == 0) {
        newFreq = freq(oneState(c));
    } else {
        const uint32_t s = find(c, newSym);
        const uint32_t cf = freq(s) - 1u;
        const uint32_t s0 = summFreq(c) - numStats(c) - cf;
        // s0 of zero with a large cf would divide by zero in the formula below.
        if (2 * cf > s0 && s0 == 0) {
            broken_ = true;
            return 0;
        }
        // cf 3, s0 20 gives 1; cf 3, s0 12 gives 2; cf 10, s0 8 gives 1 + 23 / 8 = 3.
        newFreq = uint8_t(1 + ((2 * cf <= s0) ? (5 * cf > s0 ? 1 : 0) : (cf + 2 * s0 - 3) / s0));
    }

    // Builds the chain shortest first: each new context's suffix is the one before, and the popped
    // state points at it.
    while (numPs != 0) {
        const uint32_t c1 = allocContext();
        // Out of memory: 0 makes updateModel call restore.
        if (c1 == 0) return 0;
        numStats(c1) = 0;
        flags(c1) = newFlags;
        symbol(oneState(c1)) = newSym;
        freq(oneState(c1)) = newFreq;
        setSuccessor(oneState(c1), upBranch);
        put32(c1 + 8, c);
        setSuccessor(ps[--numPs], c1);
        c = c1;
    }
    return c;
}

// The symbol had no context of its own below the longest: points the
// shorter contexts' states at the text, down to one that has a successor.
uint32_t Model::reduceOrder(uint32_t s1, uint32_t c) {
    const uint32_t c1 = c;
    // The current text position, already past the decoded symbol.
    const uint32_t upBranch = text_;
    const uint8_t sym = symbol(foundState_);
    uint32_t s = 0;
    setSuccessor(foundState_, upBranch);
    // orderFall_ counts each context that gets a text pointer.
    ++orderFall_;
    for (unsigned depth = 0;; ++depth) {
        if (depth > kMaxOrder + 1) {
            broken_ = true;
            return 0;
        }
        // The first suffix's state was found by the caller.
        if (s1 != 0) {
            c = suffix(c);
            s = s1;
            s1 = 0;
        } else {
            // Reaching the root returns it.
            if (suffix(c) == 0) return c;
            c = suffix(c);
            if (numStats(c) != 0) {
                s = find(c, sym);
                if (freq(s) < kMaxFreq - 9) {
                    freq(s) = uint8_t(freq(s) + 2);
                    setSummFreq(c, summFreq(c) + 2);
                }
            } else {
                s = oneState(c);
                if (freq(s) < 32) ++freq(s);
            }
        }
        // The first state with a successor ends the climb; all states passed now point at the
        // text.
        if (successor(s) != 0) break;
        setSuccessor(s, upBranch);
        ++orderFall_;
    }

    // A successor not above upBranch still points into the text; foundState_ is swapped for the
    // call because createSuccessors reads it.
    if (successor(s) <= upBranch) {
        const uint32_t found = foundState_;
        foundState_ = s;
        setSuccessor(s, createSuccessors(false, 0, c));
        foundState_ = found;
    }
    const uint32_t next = successor(s);
    // Back at the longest context with one level to fall: foundState_ takes the context directly
    // and the text byte is taken back.
    if (orderFall_ == 1 && c1 == maxContext_) {
        setSuccessor(foundState_, next);
        --text_;
    }
    return next;
}

void Model::updateModel() {
    const uint32_t fs = foundState_;
    const unsigned fFreq = freq(fs);
    const uint8_t fSymbol = symbol(fs);
    uint32_t minSuccessor = successor(fs);
    uint32_t maxSuccessor;
    // The found symbol's state in the suffix, or 0; passed on so it is not searched twice.
    uint32_t s = 0;

    // Only symbols still below frequency 31.
    if (fFreq < kMaxFreq / 4 && suffix(minContext_) != 0) {
        // The symbol gains in the next shorter context too.
        const uint32_t c = suffix(minContext_);
        if (numStats(c) == 0) {
            s = oneState(c);
            if (freq(s) < 32) ++freq(s);
        } else {
            s = stats(c);
            if (symbol(s) != fSymbol) {
                s = find(c, fSymbol);
                // Moves one place forward when it now matches or beats the state before it.
                if (s != stats(c) && freq(s) >= freq(s - kState)) {
                    swapStates(s, s - kState);
                    s -= kState;
                }
            }
            if (freq(s) < kMaxFreq - 9) {
                freq(s) = uint8_t(freq(s) + 2);
                setSummFreq(c, summFreq(c) + 2);
            }
        }
    }

    uint32_t c = maxContext_;
    // At full order with an existing successor only the context chain is built; no context gains a
    // new symbol.
    if (orderFall_ == 0 && minSuccessor != 0) {
        const uint32_t cs = createSuccessors(true, s, minContext_);
        if (cs == 0) {
            // Cleared before restore, so nothing points at a half-built chain.
            setSuccessor(fs, 0);
            restore(c);
            return;
        }
        setSuccessor(fs, cs);
        minContext_ = maxContext_ = cs;
        return;
    }

    at(text_++) = fSymbol;
    // The text reached the units: memory is full.
    if (text_ >= unitsStart_) {
        restore(c);
        return;
    }
    // New states added below point at the text just written.
    maxSuccessor = text_;

    // No successor: reduceOrder; a successor into the text: createSuccessors; a context: used as
    // it is.
    if (minSuccessor == 0) {
        const uint32_t cs = reduceOrder(s, minContext_);
        if (cs == 0) {
            restore(c);
            return;
        }
        minSuccessor = cs;
    } else if (minSuccessor < unitsStart_) {
        const uint32_t cs = createSuccessors(false, s, minContext_);
        if (cs == 0) {
            restore(c);
            return;
        }
        minSuccessor = cs;
    }
    if (broken_) return;

    // Once the fall is used up, new states point at the context itself and the text byte is taken
    // back unless the two contexts are one.
    if (--orderFall_ == 0) {
        maxSuccessor = minSuccessor;
        text_ -= maxContext_ != minContext_ ? 1 : 0;
    }

    const uint8_t flag = highSymbol(fSymbol);
    const unsigned ns = numStats(minContext_);
    // The rest of minContext_'s total after one per state and the found symbol.
    const unsigned s0 = summFreq(minContext_) - ns - fFreq;

    // Adds the symbol to each context longer than minContext_.
    for (; c != minContext_; c = suffix(c)) {
        if (c == 0) {
            broken_ = true;
            return;
        }
        const unsigned ns1 = numStats(c);
        uint32_t sum;
        if (ns1 != 0) {
            // A context cannot take a 257th state.
            if (ns1 == 255) {
                broken_ = true;
                return;
            }
            // An odd count fills its units, e.g. 4 states in 2 units; a fifth needs a 3rd unit.
            // When ns1 is 9 its 5 units already sit in a 6-unit block, so nothing moves.
            if ((ns1 & 1) != 0) {
                // The table is full: one unit more.
                const unsigned oldUnits = (ns1 + 1) >> 1;
                const unsigned i = u2i(oldUnits);
                if (i != u2i(oldUnits + 1)) {
                    const uint32_t grown = allocUnits(i + 1);
                    if (grown == 0) {
                        restore(c);
                        return;
                    }
                    const uint32_t old = stats(c);
                    copyUnits(grown, old, oldUnits);
                    insertNode(old, i);
                    setStats(c, grown);
                }
            }
            // A context with far fewer symbols than minContext_ gets one extra.
            sum = summFreq(c) + (3 * ns1 + 1 < ns ? 1 : 0);
        } else {
            // A single-state context becomes a two-state table in one unit, its old state copied
            // first.
            const uint32_t table = allocUnits(0);
            if (table == 0) {
                restore(c);
                return;
            }
            unsigned f = freq(oneState(c));
            copyState(table, oneState(c));
            setStats(c, table);
            // The old frequency doubles below 30; otherwise it becomes 120.
            f = f < kMaxFreq / 4 - 1 ? f * 2 : kMaxFreq - 4;
            freq(table) = uint8_t(f);
            sum = f + initEsc_ + (ns > 2 ? 1 : 0);
        }

        const uint32_t added = stats(c) + (ns1 + 1) * kState;
        // Weighs the symbol's share against the context's: sum 10, fFreq 2 and s0 30 give cf 64
        // against sf 40, under 240, so the new frequency is 1 + 1 = 2 and sum becomes 14.
        uint32_t cf = 2 * (sum + 6) * fFreq;
        const uint32_t sf = s0 + sum;
        symbol(added) = fSymbol;
        numStats(c) = uint8_t(ns1 + 1);
        setSuccessor(added, maxSuccessor);
        flags(c) |= flag;
        if (cf < 6 * sf) {
            cf = 1u + (cf > sf ? 1u : 0u) + (cf >= 4 * sf ? 1u : 0u);
            sum += 4;
        } else {
            cf = 4u + (cf > 9 * sf ? 1u : 0u) + (cf > 12 * sf ? 1u : 0u) + (cf > 15 * sf ? 1u : 0u);
            sum += cf;
        }
        setSummFreq(c, sum);
        freq(added) = uint8_t(cf);
    }
    // Decoding continues from the successor found or built.
    maxContext_ = minContext_ = minSuccessor;
}

// A frequency passed the limit: halves them all (the found symbol first),
// keeps the table sorted, and drops symbols left at zero.
void Model::rescale() {
    const uint32_t mc = minContext_;
    const uint32_t table = stats(mc);
    uint32_t s = foundState_;
    // Moves the found state to the front, shifting the states before it back by one.
    if (s != table) {
        uint8_t found[kState];
        std::memcpy(found, base_.get() + s, kState);
        std::memmove(base_.get() + table + kState, base_.get() + table, s - table);
        std::memcpy(base_.get() + table, found, kState);
        s = table;
    }
    unsigned sumFreq = freq(s);
    unsigned escFreq = summFreq(mc) - sumFreq;
    // While orderFall_ is nonzero halving rounds up and no frequency reaches zero; at full order a
    // frequency of 1 can drop to 0.
    const unsigned adder = orderFall_ != 0 ? 1 : 0;
    // The found state keeps a bonus: 125 becomes 64 at full order.
    sumFreq = (sumFreq + 4 + adder) >> 1;
    freq(s) = uint8_t(sumFreq);

    unsigned i = numStats(mc);
    do {
        s += kState;
        unsigned f = freq(s);
        escFreq -= f;
        f = (f + adder) >> 1;
        sumFreq += f;
        freq(s) = uint8_t(f);
        // Insertion keeps the table sorted by descending frequency.
        if (f > freq(s - kState)) {
            uint8_t moving[kState];
            std::memcpy(moving, base_.get() + s, kState);
            uint32_t s1 = s;
            do {
                copyState(s1, s1 - kState);
                s1 -= kState;
            } while (s1 != table && f > freq(s1 - kState));
            std::memcpy(base_.get() + s1, moving, kState);
        }
    } while (--i);

    // Sorting leaves every zero at the end, so counting back from the last state finds them all.
    if (freq(s) == 0) {
        unsigned zeros = 0;
        do {
            ++zeros;
            s -= kState;
        } while (freq(s) == 0);
        escFreq += zeros;
        const unsigned oldNs = numStats(mc), newNs = oldNs - zeros;
        numStats(mc) = uint8_t(newNs);
        const unsigned n0 = (oldNs + 2) >> 1;
        if (newNs == 0) {
            // One state left: frequency 20 against escape 10 gives (40 + 9) / 10 = 4, capped at
            // 41.
            unsigned f = (2 * freq(table) + escFreq - 1) / escFreq;
            if (f > kMaxFreq / 3) f = kMaxFreq / 3;
            const uint8_t sym = symbol(table);
            const uint32_t next = successor(table);
            flags(mc) = uint8_t((flags(mc) & kHighPrevious) + highSymbol(sym));
            symbol(oneState(mc)) = sym;
            freq(oneState(mc)) = uint8_t(f);
            setSuccessor(oneState(mc), next);
            foundState_ = oneState(mc);
            insertNode(table, u2i(n0));
            return;
        }
        const unsigned n1 = (newNs + 2) >> 1;
        // The table shrinks only when its unit count changes.
        if (n0 != n1) setStats(mc, shrinkUnits(table, n0, n1));
    }
    // The escape share is halved rounding up and added to the new total.
    setSummFreq(mc, sumFreq + escFreq - (escFreq >> 1));
    flags(mc) |= kRescaled;
    foundState_ = stats(mc);
}

// Returns the adaptive entry for minContext_ and, through escFreq, its current estimate; decode
// later feeds the outcome back into it.
Model::See& Model::escapeFrequency(unsigned numMasked, uint32_t& escFreq) {
    const uint32_t mc = minContext_;
    const unsigned ns = numStats(mc);
    // A context holding all 256 symbols escapes with frequency 1.
    if (ns == 255) {
        escFreq = 1;
        return dummySee_;
    }
    const unsigned column = (summFreq(mc) > 11 * (ns + 1) ? 1u : 0u) +
                            2 * (2 * ns < numStats(suffix(mc)) + numMasked ? 1u : 0u) + flags(mc);
    See& see = see_[kTables.ns2Index[ns + 2] - 3][column & 31];
    // The estimate is summ >> shift, and summ drops by it here; decode adds back the total on an
    // escape.
    const unsigned r = see.summ >> see.shift;
    see.summ = uint16_t(see.summ - r);
    // The estimate is never zero.
    escFreq = r + (r == 0 ? 1 : 0);
    return see;
}

void Model::nextContext() {
    const uint32_t c = successor(foundState_);
    // At full order with a real context ahead decoding moves there untouched; otherwise the model
    // is updated.
    if (orderFall_ == 0 && c >= unitsStart_) minContext_ = maxContext_ = c;
    else updateModel();
}

// A symbol found past the first of its context.
void Model::update1() {
    uint32_t s = foundState_;
    const unsigned f = freq(s) + 4u;
    setSummFreq(minContext_, summFreq(minContext_) + 4);
    freq(s) = uint8_t(f);
    // Swaps one place forward when it now beats its predecessor, and checks for rescaling only
    // then.
    if (f > freq(s - kState)) {
        swapStates(s, s - kState);
        foundState_ = s -= kState;
        if (f > kMaxFreq) rescale();
    }
    nextContext();
}

// The first symbol of its context.
void Model::update1First() {
    const uint32_t s = foundState_, mc = minContext_;
    const unsigned f = freq(s), summ = summFreq(mc);
    // prevSuccess_ records whether the first symbol held at least half the total.
    prevSuccess_ = 2 * f >= summ ? 1 : 0;
    runLength_ += prevSuccess_;
    setSummFreq(mc, summ + 4);
    freq(s) = uint8_t(f + 4);
    if (f + 4 > kMaxFreq) rescale();
    nextContext();
}

// A symbol found after one or more escapes.
void Model::update2() {
    const uint32_t s = foundState_;
    const unsigned f = freq(s) + 4u;
    // An escape resets the run.
    runLength_ = initRunLength_;
    setSummFreq(minContext_, summFreq(minContext_) + 4);
    freq(s) = uint8_t(f);
    if (f > kMaxFreq) rescale();
    updateModel();
}

int Model::decode() {
    // A broken model stops every later call.
    if (broken_) return kError;
    // Symbols excluded by escapes so far.
    bool masked[256];
    uint32_t mc = minContext_;
    if (numStats(mc) != 0) {
        uint32_t s = stats(mc);
        // Clamped to range_ so the division leaves range_ at least 1.
        const uint32_t summ = std::min(summFreq(mc), range_);
        if (summ == 0) return kError;
        // range_ becomes the width of one count, so count is code_'s position on the context's
        // scale.
        const uint32_t count = code_ / (range_ /= summ);
        uint32_t hi = freq(s);
        if (count < hi) {
            take(0, hi);
            foundState_ = s;
            const uint8_t sym = symbol(s);
            update1First();
            return broken_ ? kError : sym;
        }
        // Past the first state.
        prevSuccess_ = 0;
        for (unsigned i = numStats(mc); i > 0; --i) {
            s += kState;
            const unsigned f = freq(s);
            hi += f;
            if (hi > count) {
                take(hi - f, f);
                foundState_ = s;
                const uint8_t sym = symbol(s);
                update1();
                return broken_ ? kError : sym;
            }
        }
        // A count past the total cannot come from a consistent encoder.
        if (count >= summ) return kError;
        take(hi, summ - hi);
        std::memset(masked, 0, sizeof masked);
        // Every symbol of the context is masked for the shorter ones.
        for (uint32_t t = stats(mc), end = t + (numStats(mc) + 1u) * kState; t != end; t += kState)
            masked[symbol(t)] = true;
    } else {
        const uint32_t s = oneState(mc);
        // Row from the state's frequency, clamped to the last of binSumm_'s 25 rows.
        const unsigned row = std::min<unsigned>(kTables.ns2Index[uint8_t(freq(s) - 1)], 24);
        // Column bits: prevSuccess_ at bit 0, the run length's sign at 20h, the suffix's size
        // class and the flags.
        const unsigned column = (prevSuccess_ + ((runLength_ >> 26) & 0x20) +
                                 kTables.ns2BsIndex[numStats(suffix(mc))] + flags(mc)) & 63;
        uint16_t& prob = binSumm_[row][column];
        uint32_t p = prob;
        // p is the state's probability on the 14-bit scale.
        const uint32_t bound = (range_ >> 14) * p;
        // Decays p by about p / 128, rounded.
        p -= (p + (1u << (kPeriodBits - 2))) >> kPeriodBits;
        if (code_ < bound) {
            // A hit raises p by 128 after the decay.
            prob = uint16_t(p + (1u << kIntBits));
            range_ = bound;
            normalize();
            const uint8_t sym = symbol(s);
            foundState_ = s;
            prevSuccess_ = 1;
            ++runLength_;
            // Capped at 196 so the row lookup stays in range.
            if (freq(s) < 196) ++freq(s);
            nextContext();
            return broken_ ? kError : sym;
        }
        prob = uint16_t(p);
        initEsc_ = kExpEscape[p >> 10];
        low_ += bound;
        code_ -= bound;
        // The escape takes the part of range_ above bound, with range_ rounded down to a multiple
        // of 1 << 14.
        range_ = (range_ & ~(kBinScale - 1)) - bound;
        normalize();
        std::memset(masked, 0, sizeof masked);
        masked[symbol(s)] = true;
        prevSuccess_ = 0;
    }

    // Unmasked states of the context being tried.
    uint32_t ps[256];
    for (;;) {
        mc = minContext_;
        const unsigned numMasked = numStats(mc);
        unsigned depth = 0;
        // Skips suffixes with no more states than the context just escaped from; each level taken
        // counts into orderFall_.
        do {
            ++orderFall_;
            // An escape from the root is the end mark.
            if (suffix(mc) == 0) return kEnd;
            mc = suffix(mc);
            // Guard against a suffix chain longer than any order.
            if (++depth > kMaxOrder + 1) return kError;
        } while (numStats(mc) == numMasked);

        unsigned n = 0;
        uint32_t hiCnt = 0;
        for (uint32_t t = stats(mc), end = t + (numStats(mc) + 1u) * kState; t != end; t += kState) {
            if (masked[symbol(t)]) continue;
            ps[n++] = t;
            hiCnt += freq(t);
        }
        minContext_ = mc;

        uint32_t freqSum;
        See& see = escapeFrequency(numMasked, freqSum);
        // The total covers the escape and every unmasked symbol.
        freqSum += hiCnt;
        const uint32_t total = std::min(freqSum, range_);
        const uint32_t count = code_ / (range_ /= total);
        if (count < hiCnt) {
            unsigned k = 0;
            uint32_t acc = freq(ps[0]);
            while (acc <= count) acc += freq(ps[++k]);
            const uint32_t s = ps[k];
            take(acc - freq(s), freq(s));
            // Each count expiry doubles summ and bumps shift until shift reaches kPeriodBits;
            // count restarts at 3 shifted by the old shift.
            if (see.shift < kPeriodBits && --see.count == 0) {
                see.summ = uint16_t(see.summ << 1);
                see.count = uint8_t(3 << see.shift++);
            }
            foundState_ = s;
            const uint8_t sym = symbol(s);
            update2();
            return broken_ ? kError : sym;
        }
        // A count past the total is invalid data.
        if (count >= total) return kError;
        take(hiCnt, total - hiCnt);
        // An escape gives summ back the whole total.
        see.summ = uint16_t(see.summ + freqSum);
        // The symbols just rejected join the mask before the next suffix is tried.
        for (unsigned k = 0; k < n; ++k) masked[symbol(ps[k])] = true;
    }
}

}  // namespace pcr::decode::ppmd8
