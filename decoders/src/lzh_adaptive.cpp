#include "lzh_adaptive.h"

#include <cstdint>
#include <limits>

namespace pcr::decode::lzhold {

AdaptiveTrees::AdaptiveTrees(unsigned symbols, unsigned longestMatch, unsigned positionBits) {
    const int n = int(symbols);
    symbols_ = n;
    escape_ = n >= 256 + int(longestMatch) - 3 + 1 ? 512 : n - 1;
    for (int i = 0; i < kNodes; ++i) spare_[size_t(i)] = int16_t(i);

    // The leaves at the end, each counted once, in one block; then the
    // inner nodes up to the root, each over the two nodes after the last.
    int j = n * 2 - 2;
    for (int i = 0; i < n; ++i, --j) {
        freq_[size_t(j)] = 1;
        child_[size_t(j)] = int16_t(~i);
        leaf_[size_t(i)] = int16_t(j);
        block_[size_t(j)] = 1;
    }
    nextBlock_ = 2;
    leader_[1] = int16_t(n - 1);
    int i = n * 2 - 2;
    while (j >= 0) {
        const unsigned f = unsigned(freq_[size_t(i)]) + freq_[size_t(i - 1)];
        freq_[size_t(j)] = uint16_t(f);
        child_[size_t(j)] = int16_t(i);
        parent_[size_t(i)] = parent_[size_t(i - 1)] = int16_t(j);
        if (f == freq_[size_t(j + 1)]) {
            block_[size_t(j)] = block_[size_t(j + 1)];
        } else {
            block_[size_t(j)] = spare_[size_t(nextBlock_++)];
        }
        leader_[size_t(block_[size_t(j)])] = int16_t(j);
        i -= 2;
        --j;
    }

    // The positions start with one symbol, 0, as the root.
    freq_[kRootPosition] = 1;
    child_[kRootPosition] = int16_t(~kCharCodes);
    leaf_[kCharCodes] = kRootPosition;
    block_[kRootPosition] = spare_[size_t(nextBlock_++)];
    leader_[size_t(block_[kRootPosition])] = kRootPosition;
    lastPosition_ = kRootPosition;
    positionTotal_ = 0;
    positionLimit_ = positionBits != 0 ? uint64_t(1) << positionBits : 0;
    nextPositionAt_ = positionBits != 0 ? 64 : std::numeric_limits<uint64_t>::max();
}

int AdaptiveTrees::walk(BitsHighFirst& bits, int node) {
    int c = child_[size_t(node)];
    while (c > 0) {
        // A tree of at most 627 nodes is at most that deep; 32 bits at a
        // time.
        uint32_t word = bits.peek(32);
        unsigned used = 0;
        while (c > 0 && used < 32) {
            c = child_[size_t(c - int(word >> 31))];
            word <<= 1;
            ++used;
        }
        bits.drop(used);
        if (bits.overrun()) return std::numeric_limits<int>::min();
    }
    return c;
}

int AdaptiveTrees::decodeSymbol(BitsHighFirst& bits) {
    const int c = walk(bits, kRootChar);
    if (c == std::numeric_limits<int>::min()) return -1;
    const int symbol = ~c;
    countSymbol(symbol);
    if (symbol == escape_) return symbol + int(bits.take(8));
    return symbol;
}

uint32_t AdaptiveTrees::decodePosition(BitsHighFirst& bits, uint64_t decoded) {
    while (decoded > nextPositionAt_) {
        addPosition(int(nextPositionAt_ / 64));
        nextPositionAt_ += 64;
        if (nextPositionAt_ >= positionLimit_) nextPositionAt_ = std::numeric_limits<uint64_t>::max();
    }
    const int c = walk(bits, kRootPosition);
    if (c == std::numeric_limits<int>::min()) return 0;
    const int symbol = ~c - kCharCodes;
    countPosition(symbol);
    return uint32_t(symbol) << 6 | bits.take(6);
}

// Halves the counts of the leaves of the nodes start to end - 1 and builds
// the tree over them again, in the order of their counts.
void AdaptiveTrees::rebuild(int start, int end) {
    int j = start;
    for (int i = start; i < end; ++i) {
        const int k = child_[size_t(i)];
        if (k < 0) {
            freq_[size_t(j)] = uint16_t((freq_[size_t(i)] + 1) / 2);
            child_[size_t(j)] = int16_t(k);
            ++j;
        }
        const int b = block_[size_t(i)];
        if (leader_[size_t(b)] == i) spare_[size_t(--nextBlock_)] = int16_t(b);
    }
    --j;
    int i = end - 1;
    int l = end - 2;
    while (i >= start) {
        while (i >= l) {
            freq_[size_t(i)] = freq_[size_t(j)];
            child_[size_t(i)] = child_[size_t(j)];
            --i;
            --j;
        }
        const unsigned f = unsigned(freq_[size_t(l)]) + freq_[size_t(l + 1)];
        int k = start;
        while (k < end && f < freq_[size_t(k)]) ++k;
        while (j >= k) {
            freq_[size_t(i)] = freq_[size_t(j)];
            child_[size_t(i)] = child_[size_t(j)];
            --i;
            --j;
        }
        freq_[size_t(i)] = uint16_t(f);
        child_[size_t(i)] = int16_t(l + 1);
        --i;
        l -= 2;
    }
    unsigned f = 0;
    int b = 0;
    for (int n = start; n < end; ++n) {
        const int c = child_[size_t(n)];
        if (c < 0) {
            leaf_[size_t(~c)] = int16_t(n);
        } else {
            parent_[size_t(c)] = parent_[size_t(c - 1)] = int16_t(n);
        }
        const unsigned g = freq_[size_t(n)];
        if (g == f) {
            block_[size_t(n)] = int16_t(b);
        } else {
            b = spare_[size_t(nextBlock_++)];
            block_[size_t(n)] = int16_t(b);
            leader_[size_t(b)] = int16_t(n);
            f = g;
        }
    }
}

// Counts node p once: it first changes places with the head of its block
// (taking its subtree along), then leaves that block, joining the block
// before it where their counts meet. Gives the node's parent.
int AdaptiveTrees::countNode(int p) {
    const int b = block_[size_t(p)];
    const int q = leader_[size_t(b)];
    bool leaves = false;
    if (q != p) {
        const int r = child_[size_t(p)];
        const int s = child_[size_t(q)];
        child_[size_t(p)] = int16_t(s);
        child_[size_t(q)] = int16_t(r);
        if (r >= 0) {
            parent_[size_t(r)] = parent_[size_t(r - 1)] = int16_t(q);
        } else {
            leaf_[size_t(~r)] = int16_t(q);
        }
        if (s >= 0) {
            parent_[size_t(s)] = parent_[size_t(s - 1)] = int16_t(p);
        } else {
            leaf_[size_t(~s)] = int16_t(p);
        }
        p = q;
        leaves = true;
    } else if (b == block_[size_t(p + 1)]) {
        leaves = true;
    }
    if (leaves) {
        ++leader_[size_t(b)];
        if (++freq_[size_t(p)] == freq_[size_t(p - 1)]) {
            block_[size_t(p)] = block_[size_t(p - 1)];
        } else {
            const int nb = spare_[size_t(nextBlock_++)];
            block_[size_t(p)] = int16_t(nb);
            leader_[size_t(nb)] = int16_t(p);
        }
    } else if (++freq_[size_t(p)] == freq_[size_t(p - 1)]) {
        spare_[size_t(--nextBlock_)] = int16_t(b);
        block_[size_t(p)] = block_[size_t(p - 1)];
    }
    return parent_[size_t(p)];
}

void AdaptiveTrees::countSymbol(int symbol) {
    if (freq_[kRootChar] == 0x8000) rebuild(0, symbols_ * 2 - 1);
    ++freq_[kRootChar];
    int q = leaf_[size_t(symbol)];
    do {
        q = countNode(q);
    } while (q != kRootChar);
}

void AdaptiveTrees::countPosition(int symbol) {
    if (positionTotal_ == 0x8000) {
        rebuild(kRootPosition, lastPosition_ + 1);
        positionTotal_ = freq_[kRootPosition];
        freq_[kRootPosition] = 0xffff;
    }
    int q = leaf_[size_t(symbol + kCharCodes)];
    while (q != kRootPosition) q = countNode(q);
    ++positionTotal_;
}

// Splits the last node of the position tree into itself and a new leaf of
// no count for `symbol`, then counts that symbol once.
void AdaptiveTrees::addPosition(int symbol) {
    const int last = lastPosition_;
    const int r = last + 1;
    const int q = r + 1;
    child_[size_t(r)] = child_[size_t(last)];
    leaf_[size_t(~child_[size_t(r)])] = int16_t(r);
    child_[size_t(q)] = int16_t(~(symbol + kCharCodes));
    child_[size_t(last)] = int16_t(q);
    freq_[size_t(r)] = freq_[size_t(last)];
    freq_[size_t(q)] = 0;
    block_[size_t(r)] = block_[size_t(last)];
    if (last == kRootPosition) {
        freq_[kRootPosition] = 0xffff;
        ++leader_[size_t(block_[kRootPosition])];
    }
    parent_[size_t(r)] = parent_[size_t(q)] = int16_t(last);
    const int nb = spare_[size_t(nextBlock_++)];
    block_[size_t(q)] = int16_t(nb);
    leader_[size_t(nb)] = int16_t(q);
    leaf_[size_t(symbol + kCharCodes)] = int16_t(q);
    lastPosition_ = q;
    countPosition(symbol);
}

}  // namespace pcr::decode::lzhold
