#include "format.h"

#include <array>

#include "archives/archives.h"
#include "byte_order.h"

namespace pcr::archive {
namespace {

// Kind code to descriptor.
constexpr std::array<const Format*, 6> kByKind = {nullptr,     &kArcFormat, &kLzhFormat,
                                                  &kZipFormat, &kZooFormat, &kArjFormat};

// The name's last three bytes to descriptor; null for a program.
struct Suffix {
    std::string_view tail;
    const Format* format;
};
constexpr std::array<Suffix, 8> kBySuffix = {{{"ARC", &kArcFormat},
                                              {"LZH", &kLzhFormat},
                                              {"PAK", &kArcFormat},
                                              {"ZIP", &kZipFormat},
                                              {"ZOO", &kZooFormat},
                                              {"ARJ", &kArjFormat},
                                              {"EXE", nullptr},
                                              {"COM", nullptr}}};

// The formats looked for in a program.
constexpr std::array<const Format*, 3> kInPrograms = {&kZipFormat, &kLzhFormat, &kArjFormat};

}  // namespace

[[gnu::hot]] const Format* formatOf(int16_t kind) {
    return kind >= 0 && size_t(kind) < kByKind.size() ? kByKind[size_t(kind)] : nullptr;
}

NamedKind kindFromName(std::string_view name) {
    const std::string_view tail = name.size() > 3 ? name.substr(name.size() - 3) : name;
    for (const Suffix& s : kBySuffix) {
        if (s.tail == tail) return NamedKind{s.format, s.format == nullptr};
    }
    return NamedKind{};
}

ArchiveStart findArchiveStart(ArchiveInput& input, const NamedKind& named, Header first) {
    if (named.format) {
        if (named.format->passesFirstTest(first)) return {named.format, 1};
        return {named.format, named.format->findStart ? named.format->findStart(input) : kNoPosition};
    }
    ArchiveStart nearest;
    if (!named.program) return nearest;
    for (const Format* format : kInPrograms) {
        const int64_t at = format->findStart(input);
        if (at != kNoPosition && (nearest.at == kNoPosition || at < nearest.at)) nearest = {format, at};
    }
    return nearest;
}

[[gnu::hot]] bool movesForward(const Step&, int64_t from, int64_t next) { return next > from && next <= kLastPosition; }

[[gnu::hot]] std::string_view HeaderBytes::view(size_t offset, size_t n) {
    if (offset <= copy_.size() && copy_.size() - offset >= n) return copy_.substr(offset, n);
    askedFile_ = true;
    if (!input_) {
        cutShort_ = true;
        return copy_.substr(std::min(offset, copy_.size()), n);
    }
    if (offset > size_t(kLastPosition)) return {};
    return input_->bytes(at_ + int64_t(offset), n);
}

[[gnu::hot]] uint32_t HeaderBytes::u8(size_t offset) { return le::u8(view(offset, 1), 0); }
[[gnu::hot]] uint32_t HeaderBytes::u16(size_t offset) { return le::u16(view(offset, 2), 0); }
[[gnu::hot]] uint32_t HeaderBytes::u32(size_t offset) { return le::u32(view(offset, 4), 0); }

}  // namespace pcr::archive
