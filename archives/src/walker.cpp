// A walk held by its caller: the steps of stepping.h over an input of the
// walk's own, with the header, its position and its name kept here.
#include "archives/walker.h"

#include <algorithm>

#include "archives/archives.h"
#include "details.h"
#include "fileio/fileio.h"
#include "format.h"
#include "input.h"
#include "stepping.h"
#include "reader_state.h"

namespace pcr {

struct ArchiveWalker::State {
    explicit State(archive::BufferPool& p) : pool(p) {}

    archive::BufferPool& pool;  // the machine's, so that walks one after another share a buffer
    uint16_t handle = 0;
    std::unique_ptr<archive::ArchiveInput> input;
    const archive::Format* format = nullptr;  // set while an entry is current
    int16_t kind = kNoArchive;
    int64_t at = archive::kNoPosition;  // the current header's position
    // The current header and the next one's block, one in each, taking turns.
    std::string blocks[2] = {std::string(archive::kHeaderSize, ' '), std::string(archive::kHeaderSize, ' ')};
    int current = 0;
    std::string& header() { return blocks[current]; }
    std::string& block() { return blocks[1 - current]; }
    std::string name;
    // Where the current header's fields lie, as its name was read: for its facts.
    archive::HeaderSpans spans;
    bool nameHeld = false;  // `name` is the current header's, not one handed back by swapName
    int16_t walkEnd = kWalkNoArchive;
    bool ended = true;
    bool resyncAtDamage = false, resynced = false;
    bool onlyEndMark = false;
};

ArchiveWalker::ArchiveWalker() : s_(std::make_unique<State>(archive::readerState().buffers)) {}

ArchiveWalker::~ArchiveWalker() { close(); }

void ArchiveWalker::close() {
    State& s = *s_;
    s.input.reset();
    if (s.handle != 0) FileClose(s.handle);
    s.handle = 0;
    s.format = nullptr;
    s.at = archive::kNoPosition;
    s.ended = true;
}

int16_t ArchiveWalker::open(const std::string& name, int16_t kind) {
    close();
    State& s = *s_;
    s.walkEnd = kWalkNoArchive;
    s.resynced = false;
    s.onlyEndMark = false;
    s.header().assign(archive::kHeaderSize, ' ');
    s.name.clear();
    const archive::NamedKind named{archive::formatOf(kind), kind == kArchiveInProgram};
    s.kind = named.format ? named.format->kind : kNoArchive;
    if (!named.known()) return kArchiveEnd;

    int16_t error = 0;
    FileOpen(name, archive::kArchiveAccess, archive::kArchiveSharing, s.handle, error);
    if (error != 0) {
        s.handle = 0;
        return error;
    }
    FileIdentity identity;
    int16_t failed = 0;
    FileIdentify(s.handle, identity, failed);
    if (failed == 0) s.input = archive::ArchiveInput::make(s.handle, identity, s.pool, failed);
    if (s.input) s.input->readHeader(archive::kFirstPosition, s.header(), error);
    if (!s.input || error != 0) return kArchiveEnd;  // no block to look at: no archive

    s.block() = s.header();
    const archive::FirstEntry first = archive::findFirstEntry(*s.input, named, s.block());
    s.walkEnd = first.walkEnd;
    if (first.error != 0) {
        s.onlyEndMark = first.walkEnd == kWalkNoArchive && named.format && named.format->emptyIsEndMark &&
                        named.format->endMark(s.header());
        return first.error;
    }
    s.current = 1 - s.current;
    s.format = first.format;
    s.kind = first.format->kind;
    s.at = first.at;
    s.ended = false;
    return nameCurrent() ? 0 : next();
}

[[gnu::hot]] int16_t ArchiveWalker::next() {
    State& s = *s_;
    if (s.ended) return kArchiveEnd;
    const archive::Format& format = *s.format;
    const archive::Step step{*s.input, s.input->state(format)};
    s.walkEnd = kWalkOnEntry;
    for (;;) {
        int16_t error = 0;
        int64_t next = archive::stepToNext(step, format, s.at, s.header(), s.block(), error, s.walkEnd);
        if (error != 0 && s.walkEnd == kWalkAtDamage && s.resyncAtDamage && format.resync) next = resync(step);
        if (next == archive::kNoPosition) {
            s.ended = true;
            return error;
        }
        s.current = 1 - s.current;
        s.at = next;
        const bool named = nameCurrent();
        if (format.lookAhead) format.lookAhead(step, s.at);
        if (named) return 0;
    }
}

// Past damage, the next header the archive's index lists, where it passes
// the test; kNoPosition where there is none.
int64_t ArchiveWalker::resync(const archive::Step& step) {
    State& s = *s_;
    const archive::Format& format = *s.format;
    for (int64_t from = s.at;;) {
        const int64_t at = format.resync(step, from);
        if (at == archive::kNoPosition || at <= from) return archive::kNoPosition;
        int16_t error = 0;
        step.input.readHeader(at, s.block(), error);
        if (error == 0 && format.passesLaterTest(s.block())) {
            if (format.complete) format.complete(step, at, s.block());
            s.resynced = true;
            s.walkEnd = kWalkOnEntry;
            return at;
        }
        from = at;
    }
}

void ArchiveWalker::resyncAtDamage(bool on) { s_->resyncAtDamage = on; }
bool ArchiveWalker::resynced() const { return s_->resynced; }

[[gnu::hot]] bool ArchiveWalker::nameCurrent() {
    State& s = *s_;
    s.spans.filled = false;
    archive::HeaderBytes bytes(s.header(), s.input.get(), s.at, &s.spans);
    const bool named = s.format->name(bytes, s.name);
    if (!named) s.name.clear();
    s.nameHeld = named;
    return !s.name.empty();
}

[[gnu::hot]] int16_t ArchiveWalker::walkEnd() const { return s_->walkEnd; }
bool ArchiveWalker::onlyEndMark() const { return s_->onlyEndMark; }
[[gnu::hot]] int16_t ArchiveWalker::kind() const { return s_->kind; }
[[gnu::hot]] std::string_view ArchiveWalker::header() const { return s_->header(); }
[[gnu::hot]] std::string_view ArchiveWalker::name() const { return s_->name; }
[[gnu::hot]] void ArchiveWalker::swapName(std::string& other) {
    s_->name.swap(other);
    s_->nameHeld = false;
}

[[gnu::hot]] std::string_view ArchiveWalker::headerBytes(std::size_t offset, std::size_t count) {
    const State& s = *s_;
    if (!s.input || !s.format || offset > std::size_t(archive::kLastPosition)) return {};
    return s.input->bytes(s.at + int64_t(offset), std::min(count, archive::ArchiveInput::kLargestView));
}

std::string_view ArchiveWalker::fileBytes(int64_t position, std::size_t count) {
    const State& s = *s_;
    if (!s.input || position < 1 || position > archive::kLastPosition) return {};
    return s.input->bytes(position, std::min(count, archive::ArchiveInput::kLargestView));
}

[[gnu::hot]] void ArchiveWalker::sizes(int32_t& uncompressed, int32_t& compressed) const {
    archive::sizesOf(s_->format, s_->header(), uncompressed, compressed);
}

[[gnu::hot]] void ArchiveWalker::date(int16_t& month, int16_t& day, int16_t& year) const {
    archive::dateOf(s_->format, s_->header(), month, day, year);
}

[[gnu::hot]] void ArchiveWalker::time(int16_t& hour, int16_t& minute, int16_t& second) const {
    archive::timeOf(s_->format, s_->header(), hour, minute, second);
}

[[gnu::hot]] int32_t ArchiveWalker::crcLong() const {
    int32_t crc = 0;
    archive::crcLongOf(s_->format, s_->header(), crc);
    return crc;
}

[[gnu::hot]] void ArchiveWalker::facts(EntryFacts& facts, FactsWanted wanted) {
    State& s = *s_;
    if (!s.format || s.ended) {
        archive::clearFacts(facts);
        return;
    }
    archive::HeaderBytes bytes(s.header(), s.input.get(), s.at, &s.spans, s.nameHeld ? &s.name : nullptr);
    s.format->facts(bytes, facts, wanted);
}

int16_t kindFromContent(std::string_view head) { return archive::kindFromContent(head); }

bool lastComponentHasDot(std::string_view path, std::string_view separators) {
    const size_t separator = path.find_last_of(separators);
    return path.find('.', separator == std::string_view::npos ? 0 : separator + 1) != std::string_view::npos;
}

std::string_view trimmedPattern(std::string_view pattern) {
    constexpr size_t kPatternBytes = 12;
    pattern = pattern.substr(0, kPatternBytes);
    const size_t keep = pattern.find_last_not_of(std::string_view(" \0", 2));
    return pattern.substr(0, keep == std::string_view::npos ? 0 : keep + 1);
}

}  // namespace pcr
