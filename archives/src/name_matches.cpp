// NameMatches and the name templates it compares.
//
// A text is expanded into a template field by field: the 8-byte name field is
// filled from the start of the text, then the 3-byte extension field from
// where the name field stopped; the "." between them is always there. Filling
// a field, byte by byte:
//   - the text used up: the rest of the field becomes NULs;
//   - "*": the rest of the field becomes stars, and the text is skipped up to
//     and including the next "." (or to its end);
//   - "." as the very first byte of the name field: the whole name field
//     becomes stars and the extension is filled from what follows the ".";
//   - "." anywhere else: the rest of the field becomes NULs, and the "." is
//     consumed;
//   - any other byte is stored; once the field is full, the text is skipped
//     up to and including the next "." (or to its end).
#include <algorithm>
#include <string>

#include "archives/archives.h"
#include "name_template.h"

namespace pcr {
namespace archive {
namespace {

constexpr size_t kNameField = 0;
constexpr size_t kNameWidth = 8;
constexpr size_t kDot = 8;
constexpr size_t kExtensionField = 9;
constexpr size_t kExtensionWidth = 3;

}  // namespace

void expandTemplate(std::string_view text, NameTemplate& t) {
    size_t i = 0;
    auto skipPastDot = [&] {
        size_t dot = text.find('.', i);
        i = dot == std::string_view::npos ? text.size() : dot + 1;
    };
    auto fill = [&](size_t first, size_t width, bool nameField) {
        for (size_t pos = 0; pos < width; ++pos) {
            char* rest = &t[first + pos];
            size_t left = width - pos;
            if (i >= text.size()) {
                std::fill_n(rest, left, '\0');
                return;
            }
            char c = text[i];
            if (c == '*') {
                std::fill_n(rest, left, '*');
                skipPastDot();
                return;
            }
            if (c == '.') {
                std::fill_n(rest, left, nameField && pos == 0 ? '*' : '\0');
                ++i;
                return;
            }
            *rest = c;
            ++i;
        }
        skipPastDot();
    };
    fill(kNameField, kNameWidth, true);
    t[kDot] = '.';
    fill(kExtensionField, kExtensionWidth, false);
}

bool templateMatches(const NameTemplate& pattern, const NameTemplate& name) {
    for (size_t k = 0; k < pattern.size(); ++k) {
        const char p = pattern[k], c = name[k];
        if (!(p == '*' || (p == '?' && c != '\0') || p == c)) return false;
    }
    return true;
}

bool matchesEveryName(const NameTemplate& pattern) {
    for (size_t k = 0; k < pattern.size(); ++k) {
        if (k != kDot && pattern[k] != '*') return false;
    }
    return true;
}

}  // namespace archive

void NameMatches(const std::string& pattern, const std::string& name, int16_t& result) {
    archive::NameTemplate patternTemplate, nameTemplate;
    archive::expandTemplate(pattern, patternTemplate);
    archive::expandTemplate(name, nameTemplate);
    result = archive::templateMatches(patternTemplate, nameTemplate) ? -1 : 0;
}

}  // namespace pcr
