#include "modern/glob.h"

#include <algorithm>

namespace pcr::modern {
namespace {

// The characters of a UTF-8 string as code points; a byte that starts no
// well-formed character is taken alone, as 0x110000 + its value, so that it
// matches only itself.
std::vector<uint32_t> characters(std::string_view s) {
    std::vector<uint32_t> out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const uint8_t b = uint8_t(s[i]);
        size_t extra = b < 0x80 ? 0 : b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xF0 && b <= 0xF4 ? 3 : 9;
        uint32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        bool ok = extra <= 3 && extra < s.size() - i;
        for (size_t k = 1; ok && k <= extra; ++k) {
            const uint8_t c = uint8_t(s[i + k]);
            ok = (c & 0xC0) == 0x80;
            cp = cp << 6 | (c & 0x3F);
        }
        if (ok && ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))) ok = false;
        if (!ok) {
            out.push_back(0x110000 + b);
            ++i;
        } else {
            out.push_back(cp);
            i += extra + 1;
        }
    }
    return out;
}

constexpr uint32_t kSlash = '/';

}  // namespace

Glob::Glob(std::string_view pattern) : pattern_(pattern) {
    const std::vector<uint32_t> p = characters(pattern);
    for (size_t i = 0; i < p.size(); ++i) {
        const uint32_t c = p[i];
        if (c == '\\' && i + 1 < p.size()) {
            tokens_.push_back(token(Kind::Literal, p[++i]));
        } else if (c == '*') {
            if (i + 1 < p.size() && p[i + 1] == '*') {
                ++i;
                while (i + 1 < p.size() && p[i + 1] == '*') ++i;  // "***" is "**"
                if (i + 1 < p.size() && p[i + 1] == kSlash) {
                    ++i;
                    tokens_.push_back(token(Kind::Folders));
                } else {
                    tokens_.push_back(token(Kind::AnyDepth));
                }
            } else {
                tokens_.push_back(token(Kind::Star));
            }
        } else if (c == '?') {
            tokens_.push_back(token(Kind::One));
        } else if (c == '[') {
            Token set = token(Kind::Set);
            size_t j = i + 1;
            if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
                set.negated = true;
                ++j;
            }
            bool closed = false;
            for (size_t first = j; j < p.size(); ++j) {
                if (p[j] == ']' && j > first) {
                    closed = true;
                    break;
                }
                uint32_t lo = p[j];
                if (lo == '\\' && j + 1 < p.size()) lo = p[++j];
                uint32_t hi = lo;
                if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
                    hi = p[j + 2];
                    if (hi == '\\' && j + 3 < p.size()) hi = p[++j + 2];
                    j += 2;
                }
                set.ranges.emplace_back(std::min(lo, hi), std::max(lo, hi));
            }
            if (closed) {
                tokens_.push_back(std::move(set));
                i = j;
            } else {
                tokens_.push_back(token(Kind::Literal, c));
            }
        } else {
            tokens_.push_back(token(Kind::Literal, c));
        }
    }
}

bool Glob::inSet(const Token& t, uint32_t c) const {
    const bool in = std::any_of(t.ranges.begin(), t.ranges.end(),
                                [c](const auto& r) { return c >= r.first && c <= r.second; });
    return in != t.negated;
}

bool Glob::matches(std::string_view name) const {
    const std::vector<uint32_t> s = characters(name);
    const size_t n = s.size(), m = tokens_.size();
    // next[j]: tokens j.. match the characters after the current one; row[j]:
    // they match from the current one on. Worked out from the end of the name,
    // one row per character, so the time is the product of the two lengths
    // whatever the stars. For "**/", runNext and runRow say the same of a
    // folder run already begun, which must end with a "/".
    std::vector<char> next(m + 1, 0), row(m + 1, 0), runNext(m + 1, 0), runRow(m + 1, 0);
    next[m] = 1;  // the empty rest of the name
    for (size_t j = m; j-- > 0;) {
        const Kind k = tokens_[j].kind;
        next[j] = (k == Kind::Star || k == Kind::AnyDepth || k == Kind::Folders) && next[j + 1];
    }
    for (size_t i = n; i-- > 0;) {
        const uint32_t c = s[i];
        row[m] = 0;
        for (size_t j = m; j-- > 0;) {
            const Token& t = tokens_[j];
            bool ok = false;
            switch (t.kind) {
                case Kind::Literal: ok = t.ch == c && next[j + 1]; break;
                case Kind::One: ok = c != kSlash && next[j + 1]; break;
                case Kind::Set: ok = c != kSlash && inSet(t, c) && next[j + 1]; break;
                case Kind::Star: ok = row[j + 1] || (c != kSlash && next[j]); break;
                case Kind::AnyDepth: ok = row[j + 1] || next[j]; break;
                case Kind::Folders:
                    runRow[j] = (c == kSlash && next[j + 1]) || runNext[j];
                    ok = row[j + 1] || runRow[j];
                    break;
            }
            row[j] = ok;
        }
        std::swap(row, next);
        std::swap(runRow, runNext);
    }
    return next[0] != 0;
}

}  // namespace pcr::modern
