#include "format.h"

#include <algorithm>
#include <array>
#include <string>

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

int64_t programImageEnd(ArchiveInput& input) {
    // The DOS header: "MZ", bytes on the last page (2), pages (4), and where
    // the PE header lies (3Ch).
    constexpr size_t kLastPageBytes = 2, kPages = 4, kNewHeader = 0x3C, kPageSize = 512;
    // The PE header: "PE\0\0", then the COFF header: sections (6), size of
    // the optional header (20); the section table follows the optional
    // header, 40 bytes a section: size of raw data (16), pointer to it (20).
    constexpr size_t kSections = 6, kOptionalSize = 20, kCoffEnd = 24, kSectionSize = 40, kRawSize = 16,
                     kRawPointer = 20, kMostSections = 96;
    const std::string dos(input.bytes(1, 0x40));
    if (dos.size() < 0x40 || dos.substr(0, 2) != "MZ") return 1;
    int64_t end = 1;
    const uint32_t pages = le::u16(dos, kPages), last = le::u16(dos, kLastPageBytes);
    if (pages > 0) end = int64_t(pages) * int64_t(kPageSize) - (last != 0 && last < kPageSize ? int64_t(kPageSize - last) : 0) + 1;
    const uint32_t pe = le::u32(dos, kNewHeader);
    if (pe >= 0x40 && int64_t(pe) < input.end() - 1) {
        const std::string coff(input.bytes(int64_t(pe) + 1, kCoffEnd));
        if (coff.size() == kCoffEnd && coff.substr(0, 4) == std::string_view("PE\0\0", 4)) {
            const uint32_t sections = std::min<uint32_t>(le::u16(coff, kSections), kMostSections);
            const int64_t table = int64_t(pe) + int64_t(kCoffEnd) + le::u16(coff, kOptionalSize) + 1;
            const std::string_view all = input.bytes(table, sections * kSectionSize);
            int64_t sectionsEnd = 0;
            for (size_t k = 0; k + kSectionSize <= all.size(); k += kSectionSize)
                sectionsEnd = std::max(sectionsEnd, int64_t(le::u32(all, k + kRawPointer)) + le::u32(all, k + kRawSize));
            if (sectionsEnd > 0) end = sectionsEnd + 1;
        }
    }
    return end >= 1 && end < input.end() ? end : 1;
}

void clearFacts(EntryFacts& f) {
    resetFacts(f);
    f.methodName.clear();
    f.dataMethodName.clear();
}

[[gnu::hot]] void resetFacts(EntryFacts& f) {
    // Field by field: the strings keep their storage, and nothing is moved.
    f.methodNumber = f.dataMethodNumber = -1;
    f.isFolder = f.isLink = f.isEncrypted = false;
    f.encryption = Encryption::none;
    f.aesBits = 0;
    f.aesVersion = 0;
    f.zipFlags = 0;
    f.passwordCheck = 0;
    f.original = f.compressed = 0;
    f.sizesKnown = true;
    f.crc = 0;
    f.crcBits = 0;
    f.dataAt = 0;
    f.folderBytes.clear();
    f.nameBytes.clear();
    f.linkTarget.clear();
    f.markedUtf8 = false;
    f.codePage = 0;
    f.unicodeFolder.clear();
    f.unicodeName.clear();
    f.hasUnicodeFolder = f.hasUnicodeName = false;
    f.backslashSeparates = false;
    f.hostSystem = -1;
    f.hasUnixMode = false;
    f.unixMode = 0;
    f.hasExactTime = false;
    f.modified = 0;
    f.modifiedNanos = 0;
}


int16_t kindFromContent(std::string_view head) {
    if (head.substr(0, 2) == "MZ") return kArchiveInProgram;  // a DOS or Windows program
    // In order of how much of a signature each format has: ARC's is two bytes.
    for (const Format* format : {&kZipFormat, &kZooFormat, &kArjFormat, &kLzhFormat, &kArcFormat})
        if (format->signature(head)) return format->kind;
    return kNoArchive;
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
