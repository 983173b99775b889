// The adaptive Huffman codes of -lh1- and -lh2-: a tree of literals and
// match lengths whose shape follows the counts of the symbols decoded so far,
// and (for -lh2-) a second tree of the upper position bits that gains a
// symbol for every 64 bytes decoded, up to the window's size.
//
// The nodes of each tree lie in one array in the order of their counts, the
// highest first; nodes of equal count form a block whose first node leads
// it. Counting a symbol moves each node on its path to the root to the head
// of its block before counting it, which keeps that order. When the root's
// count reaches 8000h, every leaf's count is halved and the tree rebuilt.
#pragma once

#include <array>
#include <cstdint>

#include "bit_input.h"

namespace pcr::decode::lzhold {

class AdaptiveTrees {
public:
    // Literals and lengths: `symbols` of them (314 for -lh1-, whose lengths
    // run to 60; 286 for -lh2-, whose last symbol is followed by 8 bits that
    // say which of 256 longer lengths it is). `positionBits`: the window's
    // size in bits where the positions are coded adaptively too (-lh2-), 0
    // where they are not.
    AdaptiveTrees(unsigned symbols, unsigned longestMatch, unsigned positionBits);

    // The next literal (0 to FFh) or length code (100h on); -1 where the
    // input ran out (the tree walk then stops).
    int decodeSymbol(BitsHighFirst& bits);
    // The next position: `decoded` is the count of bytes decoded before it,
    // which decides how many position symbols there are.
    uint32_t decodePosition(BitsHighFirst& bits, uint64_t decoded);

private:
    static constexpr int kCharCodes = 314;  // the most literal and length symbols
    static constexpr int kCharTree = kCharCodes * 2;
    static constexpr int kPositionTree = 128 * 2;
    static constexpr int kNodes = kCharTree + kPositionTree;
    static constexpr int kRootChar = 0;
    static constexpr int kRootPosition = kCharTree;

    // The leaf (a negative child: the complement of its symbol) or the node
    // (its two children at `child` and `child` - 1) the bits lead to.
    int walk(BitsHighFirst& bits, int node);
    void rebuild(int start, int end);
    int countNode(int node);
    void countSymbol(int symbol);
    void countPosition(int symbol);
    void addPosition(int symbol);

    std::array<int16_t, kNodes> child_{}, parent_{}, block_{}, leader_{}, spare_{};
    std::array<int16_t, kNodes / 2> leaf_{};
    std::array<uint16_t, kNodes> freq_{};
    int nextBlock_ = 0;
    int symbols_ = 0;
    int escape_ = 0;  // the symbol followed by 8 bits, or beyond the symbols
    int lastPosition_ = kRootPosition;
    uint16_t positionTotal_ = 0;
    uint64_t nextPositionAt_ = 0;
    uint64_t positionLimit_ = 0;
};

}  // namespace pcr::decode::lzhold
