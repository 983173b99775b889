// Walks one input with pcr::modern::Entries under a name of each kind and
// under a name that leaves the kind to the content, with every entry read and
// a glob from the input's last bytes, and checks that the walk ends, that the
// names in UTF-8 are well-formed, that the counts agree and that no file stays
// open.
#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "fuzz_targets.h"
#include "archives/archives.h"
#include "modern/entries.h"
#include "modern/entry_data.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/memfs.h"

namespace pcrfuzz {
namespace {

struct Rig {
    pc::Machine machine;
    pc::MemoryFileSystem* fs;
    Rig() : fs(&static_cast<pc::MemoryFileSystem&>(machine.dos().mount(std::make_unique<pc::MemoryFileSystem>()))) {}
};

Rig& rig() {
    static Rig r;
    return r;
}

bool wellFormedUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const uint8_t b = uint8_t(s[i]);
        const size_t n = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
        if (n == 0 || n > s.size() - i) return false;
        for (size_t k = 1; k < n; ++k)
            if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// Decodes the current entry's data (an entry that states no more than 4 MiB,
// so that a run stays short), with a password where `password` says so: it
// ends, and never gives more than the header states.
void testData(pcr::modern::Entries& entries, const pcr::modern::Entry& e, bool password) {
    if (e.original > (uint64_t(4) << 20)) return;
    pcr::modern::EntryData data(entries.data(), {.password = password ? "secret" : ""});
    const pcr::modern::DataResult result = data.test();
    PCRFUZZ_CHECK(result != pcr::modern::DataResult::reading, "a test that did not end");
    PCRFUZZ_CHECK(data.produced() <= e.original, "more data than the header states");
    PCRFUZZ_CHECK(result != pcr::modern::DataResult::ok || data.produced() == e.original || e.folder || e.link,
                  "ok short of the stated size");
}

template <class Filter>
void walk(const std::string& name, const Filter& filter, size_t fileSize, bool data = false) {
    size_t listed = 0;
    {
        pcr::modern::Entries entries(name, filter);
        for (const pcr::modern::Entry& e : entries) {
            PCRFUZZ_CHECK(++listed <= 2 * fileSize + 16, "the walk did not end");
            PCRFUZZ_CHECK(wellFormedUtf8(e.unicodeName), "a name in UTF-8 that is not well-formed");
            PCRFUZZ_CHECK(!e.name.empty(), "an entry without a name");
            PCRFUZZ_CHECK(e.kind == entries.kind(), "an entry of another kind than the walk's");
            if (data) testData(entries, e, e.encrypted || e.kind == pcr::kArcArchive);
        }
        PCRFUZZ_CHECK(listed <= entries.entriesRead(), "more entries listed than read");
        if (entries.error()) PCRFUZZ_CHECK(!entries.error().message().empty(), "an error without a message");
    }
    PCRFUZZ_CHECK(rig().fs->openCount() == 0, "a file stayed open after the walk");
}

}  // namespace

void ModernWalk(const uint8_t* data, size_t size) {
    Rig& r = rig();
    pc::MachineScope scope(r.machine);
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    // The glob: the last byte gives a length of up to 15, the bytes before it the text.
    std::string glob;
    if (size > 0) {
        const size_t length = std::min<size_t>(data[size - 1] % 16, size - 1);
        glob.assign(reinterpret_cast<const char*>(data + size - 1 - length), length);
    }

    static const std::array<const char*, 7> kNames = {"F.ARC", "F.LZH", "F.ZIP", "F.ZOO", "F.ARJ", "F.PAK", "F"};
    for (const char* name : kNames) {
        r.fs->addFile(name, bytes);
        walk(name, std::string("*.*"), size, true);
        walk(name, pcr::modern::Glob(glob), size);
        r.fs->remove(name);
    }
}

}  // namespace pcrfuzz
