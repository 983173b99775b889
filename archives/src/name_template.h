// Name templates: the 12-byte form in which names and wildcard patterns are
// compared (an 8-byte name field, ".", a 3-byte extension field).
#pragma once

#include <array>
#include <string_view>

namespace pcr::archive {

using NameTemplate = std::array<char, 12>;

// Expands a file name or a pattern into its template.
void expandTemplate(std::string_view text, NameTemplate& t);

// True when the name's template matches the pattern's: "*" matches any byte,
// "?" any byte but NUL, anything else only itself.
bool templateMatches(const NameTemplate& pattern, const NameTemplate& name);

// True when the pattern's template holds only stars: it matches every name.
bool matchesEveryName(const NameTemplate& pattern);

}  // namespace pcr::archive
