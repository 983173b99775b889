#include "format.h"

#include <array>

#include "archives/archives.h"
#include "file_access.h"

namespace pcr::archive {
namespace {

// Kind code to descriptor.
constexpr std::array<const Format*, 6> kByKind = {nullptr,     &kArcFormat, &kLzhFormat,
                                                  &kZipFormat, &kZooFormat, &kArjFormat};

// The name's last three bytes to descriptor.
struct Suffix {
    std::string_view tail;
    const Format* format;
};
constexpr std::array<Suffix, 6> kBySuffix = {{{"ARC", &kArcFormat},
                                              {"LZH", &kLzhFormat},
                                              {"PAK", &kArcFormat},
                                              {"ZIP", &kZipFormat},
                                              {"ZOO", &kZooFormat},
                                              {"ARJ", &kArjFormat}}};

}  // namespace

const Format* formatOf(int16_t kind) {
    return kind >= 0 && size_t(kind) < kByKind.size() ? kByKind[size_t(kind)] : nullptr;
}

const Format* formatFromName(std::string_view name) {
    const std::string_view tail = name.size() > 3 ? name.substr(name.size() - 3) : name;
    for (const Suffix& s : kBySuffix) {
        if (s.tail == tail) return s.format;
    }
    return nullptr;
}

bool movesForward(const Step&, int64_t from, int64_t next) { return next > from && next <= kLastPosition; }

}  // namespace pcr::archive
