// Shell-style patterns matched against an entry's whole name, folders and all.
//
//     pcr::modern::Glob sources("src/**.cpp");
//     sources.matches("src/net/socket.cpp");   // true
//     sources.matches("include/socket.cpp");   // false
//
// The pattern and the name are taken as UTF-8 (a byte that is not part of a
// UTF-8 character counts as one character), and matched whole, letter case
// counting:
//   *      any run of characters without "/" (also none)
//   **     any run of characters, "/" included; "**/" also matches no folder
//          at all, so "src/**/a.txt" takes "src/a.txt" and "src/x/y/a.txt"
//   ?      one character other than "/"
//   [abc]  one character of the set, other than "/"; ranges as [a-z]; a set
//          starting with "!" or "^" takes the characters not in it; "]" right
//          after the opening bracket (or after "!"/"^") stands for itself
//   \c     the character c itself ("\*", "\?", "\[", "\\")
// A "[" without its "]" stands for itself. Nothing else is special: a leading
// "." is matched by "*", and there are no braces.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pcr::modern {

class Glob {
public:
    explicit Glob(std::string_view pattern);

    bool matches(std::string_view name) const;
    const std::string& pattern() const { return pattern_; }

private:
    enum class Kind : uint8_t { Literal, One, Set, Star, AnyDepth, Folders };
    struct Token {
        Kind kind;
        uint32_t ch = 0;                                  // Literal
        bool negated = false;                             // Set
        std::vector<std::pair<uint32_t, uint32_t>> ranges;  // Set
    };
    static Token token(Kind kind, uint32_t ch = 0) {
        Token t{kind, ch, false, {}};
        return t;
    }
    bool inSet(const Token& t, uint32_t c) const;

    std::string pattern_;
    std::vector<Token> tokens_;
};

}  // namespace pcr::modern
