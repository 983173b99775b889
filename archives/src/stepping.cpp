#include "stepping.h"

#include "archives/archives.h"

namespace pcr::archive {
namespace {

// readHeader's error where the file holds no byte at the position.
constexpr int16_t kNothingRead = -1;

}  // namespace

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
    if (at != 1) {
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

int64_t stepToNext(const Step& step, const Format& format, int64_t here, Header current, std::string& block,
                   int16_t& error, int16_t& walkEnd) {
    const int64_t next = format.nextPosition(step, here, current);
    if (next == kNoPosition || !format.mayVisit(step, here, next)) {
        error = kArchiveEnd;
        walkEnd = kWalkAtDamage;
        return kNoPosition;
    }
    step.input.noteStep(here, next);
    step.input.readHeader(next, block, error);
    const int16_t readError = error;
    if (!format.passesLaterTest(block)) error = kArchiveEnd;
    if (error == 0 && format.closesWalk && format.closesWalk(block)) error = kArchiveEnd;
    if (error != 0) {
        // The file's end counts as the archive's only right where a header
        // would start: past it, the last entry's data was cut short.
        const bool atEnd = readError == kNothingRead ? format.fileEndEnds && next == step.input.end()
                                                     : readError == 0 && format.endMark(block);
        walkEnd = atEnd ? kWalkAtEnd : kWalkAtDamage;
        return kNoPosition;
    }
    if (format.complete) format.complete(step, next, block);
    return next;
}

}  // namespace pcr::archive
