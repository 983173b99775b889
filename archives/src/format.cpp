#include "format.h"

#include <array>

#include "archives/archives.h"
#include "byte_order.h"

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

std::string_view HeaderBytes::view(size_t offset, size_t n) {
    if (offset <= copy_.size() && copy_.size() - offset >= n) return copy_.substr(offset, n);
    if (!input_) {
        cutShort_ = true;
        return copy_.substr(std::min(offset, copy_.size()), n);
    }
    if (offset > size_t(kLastPosition)) return {};
    return input_->bytes(at_ + int64_t(offset), n);
}

uint32_t HeaderBytes::u8(size_t offset) { return le::u8(view(offset, 1), 0); }
uint32_t HeaderBytes::u16(size_t offset) { return le::u16(view(offset, 2), 0); }
uint32_t HeaderBytes::u32(size_t offset) { return le::u32(view(offset, 4), 0); }

}  // namespace pcr::archive
