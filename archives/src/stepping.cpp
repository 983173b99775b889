#include "stepping.h"

#include "archives/archives.h"

namespace pcr::archive {

FirstEntry findFirstEntry(ArchiveInput& input, const NamedKind& named, std::string& block) {
    FirstEntry first;
    first.walkEnd = kWalkNoArchive;
    const ArchiveStart start = findArchiveStart(input, named, block);
    first.format = start.format;
    if (start.at == kNoPosition) {
        first.error = kArchiveEnd;
        return first;
    }
    const Format& format = *start.format;
    int64_t at = start.at;
    if (at != kFirstPosition) {
        input.readHeader(at, block, first.error);  // data lies in front of the first header
        if (first.error != 0 || !format.passesFirstTest(block)) first.error = kArchiveEnd;
    }
    if (first.error != 0) return first;  // no archive
    first.walkEnd = kWalkAtDamage;
    if (format.firstEntry) {
        const int64_t entry = format.firstEntry(block);
        if (!movesForward(Step{input, nullptr}, at, entry)) {
            first.error = kArchiveEnd;
            return first;
        }
        at = entry;
        input.readHeader(at, block, first.error);
    }
    if (first.error == 0 && format.closesWalk && format.closesWalk(block)) {
        first.error = kArchiveEnd;
        if (format.endMark(block)) first.walkEnd = kWalkAtEnd;
    }
    if (first.error != 0) return first;
    first.walkEnd = kWalkOnEntry;
    first.at = at;
    const Step step{input, input.state(format)};
    if (format.lookAhead) format.lookAhead(step, at);
    if (format.complete) format.complete(step, at, block);
    return first;
}

}  // namespace pcr::archive
