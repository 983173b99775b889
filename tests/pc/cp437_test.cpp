/*
 * Checks that every nonzero byte except 20h has a glyph whose UTF-8 encoding decodes to a code
 * point that cp437FromCodePoint maps back to that byte. It also checks the glyphs of bytes 1Bh and
 * 00h and that an unmapped code point gives -1.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "pc/cp437.h"

namespace {

TEST(Cp437, GlyphsAreOneCharacterEachAndRoundTrip) {
    for (int b = 1; b < 256; ++b) {
        if (b == 0x20) continue;
        std::string_view g = pc::cp437Glyph(uint8_t(b));
        ASSERT_FALSE(g.empty());
        uint32_t cp = uint8_t(g[0]);
        if (cp >= 0xE0) cp = ((cp & 0x0F) << 12) | ((uint8_t(g[1]) & 0x3F) << 6) | (uint8_t(g[2]) & 0x3F);
        else if (cp >= 0xC0) cp = ((cp & 0x1F) << 6) | (uint8_t(g[1]) & 0x3F);
        EXPECT_EQ(pc::cp437FromCodePoint(cp), b) << "byte " << b;
    }
    EXPECT_EQ(pc::cp437Glyph(0x1B), "\xE2\x86\x90");  // an arrow, never ESC
    EXPECT_EQ(pc::cp437Glyph(0x00), " ");
    EXPECT_EQ(pc::cp437FromCodePoint(0x4E00), -1);
}

}  // namespace
