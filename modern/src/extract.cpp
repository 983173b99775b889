#include "modern/extract.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "archives/archives.h"
#include "modern/batch_pool.h"

namespace pcr::modern {

namespace {

using Handle = ExtractTarget::Handle;

bool isDrive(std::string_view part) {
    return part.size() >= 2 && part[1] == ':' && std::isalpha(static_cast<unsigned char>(part[0]));
}

std::string joined(const std::vector<std::string>& parts, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += '/';
        out += parts[i];
    }
    return out;
}

// A failure of the target, as an entry's reason.
std::string failure(const std::error_code& error) {
    if (error == std::errc::no_space_on_device) return "no space left on device";
    if (error == std::errc::filename_too_long) return "name too long for the file system";
    if (error == std::errc::illegal_byte_sequence || error == std::errc::invalid_argument)
        return "name not allowed by the file system";
    if (error == std::errc::file_exists) return "exists";
    if (error == std::errc::permission_denied || error == std::errc::operation_not_permitted)
        return "permission denied";
    if (error == std::errc::is_a_directory) return "a folder is in the way";
    if (error == std::errc::read_only_file_system) return "read-only file system";
    std::string text = error.message();
    if (!text.empty()) text[0] = char(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// The time to give an entry's file: its exact time, else its DOS stamp as
// local time.
FileStamp stampOf(const Entry& e) {
    FileStamp stamp;
    if (e.hasExactTime) {
        stamp.seconds = e.modified;
        stamp.nanos = e.modifiedNanos;
    } else {
        std::tm t{};
        t.tm_year = e.year - 1900;
        // A stamp of 0 (or another month or day of 0) stands for the DOS
        // epoch's first day rather than for the end of 1979.
        t.tm_mon = e.month >= 1 && e.month <= 12 ? e.month - 1 : 0;
        t.tm_mday = e.day >= 1 && e.day <= 31 ? e.day : 1;
        t.tm_hour = e.hour;
        t.tm_min = e.minute;
        t.tm_sec = e.second;
        t.tm_isdst = -1;
        const std::time_t seconds = std::mktime(&t);
        stamp.seconds = seconds == std::time_t(-1) ? 0 : int64_t(seconds);
    }
    if (e.hasUnixMode) stamp.mode = e.unixMode & 0777;
    return stamp;
}

// One file entry: where it goes (its folder held open for it) and how it
// came out. Placed on a worker thread or the calling one, reported in the
// calling one.
struct FileJob {
    Entry entry;
    DataRef data;
    PlacedName name;
    Handle parent = -1;
    ExtractAction action = ExtractAction::extracted;
    std::string reason;
    bool settled = false;  // decided in the calling thread: only to be reported in its turn
    // Its folder was made by this run: nothing is there but what the run put
    // there, and the move into place finds a name taken all the same.
    bool fresh = false;
};

// File entries handed to a thread together: one hand-over per batch, not
// per entry, so that many small files are not spent passing them around.
struct Batch {
    std::vector<std::unique_ptr<FileJob>> jobs;
    uint64_t bytes = 0;  // stored and decoded bytes of its entries
    bool done = false;

    bool full() const { return jobs.size() >= 256 || bytes >= (uint64_t(1) << 22); }
};

// Folders within folders an entry may be placed under: each level holds a
// handle while the walk is below it. Far more than any real tree; far fewer
// than the handles a process may hold.
constexpr std::size_t kDeepestFolders = 512;
// The size of the blocks files are written in.
constexpr std::size_t kBlock = std::size_t(1) << 20;
// Folders closed by the walk but held open for files still in flight: at
// most about this many (each a file descriptor of the host's target).
constexpr std::size_t kHeldFolders = 256;

class Extraction {
public:
    Extraction(ExtractTarget& target, const ExtractOptions& options, const ExtractCallback& report)
        : target_(target), options_(options), report_(report) {
        if (options.threads > 1) {
            // Files placed on the pool's threads, each thread writing through
            // a block of its own.
            pool_ = std::make_unique<BatchPool<Batch>>(options.threads, [this](Batch& batch) {
                thread_local std::vector<char> block;
                for (auto& job : batch.jobs) place(*job, block);
            });
            batch_ = std::make_unique<Batch>();
            window_ = std::size_t(options.threads) * 2;
        }
    }
    ~Extraction() {
        pool_.reset();
        closeChain(0);
        for (const Handle h : deferred_) target_.closeFolder(h);
    }
    Extraction(const Extraction&) = delete;
    Extraction& operator=(const Extraction&) = delete;

    void entry(Entries& entries, const Entry& e);
    void finish();
    ExtractSummary summary;

private:
    struct PendingLink {
        Entry entry;
        PlacedName name;
    };

    bool accepted(const Entry& e) const {
        if (!options_.globs.empty() && std::none_of(options_.globs.begin(), options_.globs.end(),
                                                    [&](const Glob& g) { return g.matches(e.unicodeName); }))
            return false;
        return !options_.filter || options_.filter(e);
    }
    // Reports an entry, after the files still being placed where there are
    // any, so that reports keep the archive's order.
    void tell(const Entry& e, ExtractAction action, std::string reason, const PlacedName& name) {
        if (pool_ && (!batch_->jobs.empty() || !flying_.empty())) {
            auto job = std::make_unique<FileJob>();
            job->entry = e;
            job->name = name;
            job->action = action;
            job->reason = std::move(reason);
            job->settled = true;
            batch_->jobs.push_back(std::move(job));
            if (batch_->full()) handOver();
            return;
        }
        announce(e, action, std::move(reason), name);
    }
    void announce(const Entry& e, ExtractAction action, std::string reason, const PlacedName& name) {
        ++(action == ExtractAction::extracted ? summary.extracted
           : action == ExtractAction::skipped ? summary.skipped
                                              : summary.failed);
        if (!report_) return;
        ExtractReport r;
        r.entry = &e;
        r.action = action;
        r.reason = std::move(reason);
        if (name.changed) r.writtenAs = joined(name.parts, name.parts.size());
        report_(r);
    }
    bool overlaps(const DataRef& ref);
    void file(Entries& entries, const Entry& e, const PlacedName& name);
    // Writes a file job's data under a temporary name and moves it into
    // place: safe on any thread, touching nothing but the target.
    void place(FileJob& job, std::vector<char>& block) const;
    void reportFile(const FileJob& job);
    // Reports the batches in flight that are done, then the oldest until at
    // most `keep` are left.
    void drain(std::size_t keep);
    // Every file handed out placed and reported.
    void settle();
    // The batch being filled goes to the threads.
    void handOver();
    // Whether the name or a folder on its way is a file still being placed.
    bool inFlight(const PlacedName& name) const;
    void folder(const Entry& e, const PlacedName& name);
    void link(const PendingLink& l);
    Handle reach(const std::vector<std::string>& parts, std::size_t count, std::string& why);
    void closeChain(std::size_t keep);
    // Whether the entry's place is free; otherwise reports the entry (exists,
    // skipped) or, with Overwrite::always, says so with `replace`.
    bool placeFree(const Entry& e, const PlacedName& name, Handle parent, bool& replace);
    // The same without reporting: false with the action and reason.
    bool placeFree(Handle parent, const std::string& leaf, bool& replace, ExtractAction& action,
                   std::string& reason) const;

    ExtractTarget& target_;
    const ExtractOptions& options_;
    const ExtractCallback& report_;
    // The folders open now: the parts of the last path reached, a handle each.
    std::vector<std::string> chainParts_;
    std::vector<Handle> chainHandles_;
    std::set<std::string> made_;  // folders this run made, by their paths
    std::map<std::vector<std::string>, FileStamp> folderStamps_;
    std::vector<PendingLink> links_;
    std::map<int64_t, int64_t> zipData_;  // [start, end) of the ZIP entries' data seen
    std::vector<char> block_;
    // With more than one thread: the batch being filled, those handed out
    // (reported in archive order), the files' names in them, and the folder
    // handles they use (not closed until their files are placed).
    std::unique_ptr<BatchPool<Batch>> pool_;
    std::unique_ptr<Batch> batch_;
    std::deque<std::unique_ptr<Batch>> flying_;
    std::size_t window_ = 0;
    std::unordered_map<std::string, unsigned> names_;
    std::unordered_map<Handle, unsigned> pins_;
    std::unordered_set<Handle> deferred_;
};

void Extraction::closeChain(std::size_t keep) {
    while (chainHandles_.size() > keep) {
        // A folder files are still being placed in is closed once they are.
        if (pins_.contains(chainHandles_.back())) {
            deferred_.insert(chainHandles_.back());
        } else {
            target_.closeFolder(chainHandles_.back());
        }
        chainHandles_.pop_back();
        chainParts_.pop_back();
    }
}

// Opens the folder of the first `count` parts, making what is missing, each
// from its parent without following a link; -1 with `why` where it cannot.
Handle Extraction::reach(const std::vector<std::string>& parts, std::size_t count, std::string& why) {
    std::size_t same = 0;
    while (same < chainParts_.size() && same < count && chainParts_[same] == parts[same]) ++same;
    closeChain(same);
    for (std::size_t i = same; i < count; ++i) {
        // Each folder on the way is held open: a bound on how deep they go
        // keeps the handles few whatever the names ask.
        if (i >= kDeepestFolders) {
            why = "folders nested too deep";
            return -1;
        }
        const Handle parent = i == 0 ? target_.root() : chainHandles_.back();
        std::error_code error;
        Handle h = -1;
        // In a folder this run made, a folder it has not made yet is most
        // likely missing: made first, then opened; where something is there,
        // as anywhere else.
        if (i > 0 && !made_.contains(joined(parts, i + 1)) && made_.contains(joined(parts, i))) {
            target_.makeFolder(parent, parts[i], error);
            if (!error) {
                made_.insert(joined(parts, i + 1));
                h = target_.openFolder(parent, parts[i], error);
                if (error) {
                    why = failure(error);
                    return -1;
                }
                chainParts_.push_back(parts[i]);
                chainHandles_.push_back(h);
                continue;
            }
            error.clear();
        }
        h = target_.openFolder(parent, parts[i], error);
        if (error == std::errc::no_such_file_or_directory) {
            error.clear();
            target_.makeFolder(parent, parts[i], error);
            if (!error) made_.insert(joined(parts, i + 1));
            if (!error || error == std::errc::file_exists) {
                error.clear();
                h = target_.openFolder(parent, parts[i], error);
            }
        } else if (error == std::errc::not_a_directory && options_.overwrite == Overwrite::always) {
            // A link or a file where the folder goes: replaced by the folder.
            error.clear();
            target_.remove(parent, parts[i], error);
            if (!error) target_.makeFolder(parent, parts[i], error);
            if (!error) {
                made_.insert(joined(parts, i + 1));
                h = target_.openFolder(parent, parts[i], error);
            }
        }
        if (error) {
            why = error == std::errc::not_a_directory || error == std::errc::too_many_symbolic_link_levels
                      ? joined(parts, i + 1) + " is not a folder (a link or a file)"
                      : failure(error);
            return -1;
        }
        chainParts_.push_back(parts[i]);
        chainHandles_.push_back(h);
    }
    return count == 0 ? target_.root() : chainHandles_.back();
}

bool Extraction::overlaps(const DataRef& ref) {
    const int64_t start = ref.facts().dataAt;
    const uint64_t size = ref.facts().compressed;
    if (size == 0 || start <= 0 || size > uint64_t(INT64_MAX - start)) return false;
    const int64_t end = start + int64_t(size);
    auto next = zipData_.lower_bound(start);
    if (next != zipData_.end() && next->first < end) return true;
    if (next != zipData_.begin() && std::prev(next)->second > start) return true;
    zipData_.emplace_hint(next, start, end);
    return false;
}

bool Extraction::placeFree(Handle parent, const std::string& leaf, bool& replace, ExtractAction& action,
                           std::string& reason) const {
    bool isFolder = false;
    replace = false;
    if (!target_.exists(parent, leaf, isFolder)) return true;
    switch (options_.overwrite) {
        case Overwrite::never: action = ExtractAction::failed; reason = "exists"; return false;
        case Overwrite::skipExisting: action = ExtractAction::skipped; reason = "exists"; return false;
        case Overwrite::always:
            if (isFolder) {
                action = ExtractAction::failed;
                reason = "a folder is in the way";
                return false;
            }
            replace = true;
            return true;
    }
    return true;
}

bool Extraction::placeFree(const Entry& e, const PlacedName& name, Handle parent, bool& replace) {
    ExtractAction action = ExtractAction::failed;
    std::string reason;
    if (placeFree(parent, name.parts.back(), replace, action, reason)) return true;
    tell(e, action, std::move(reason), name);
    return false;
}

void Extraction::file(Entries& entries, const Entry& e, const PlacedName& name) {
    const DataRef ref = entries.data();
    if (e.kind == pcr::kZipArchive && overlaps(ref)) {
        tell(e, ExtractAction::failed, "data overlaps another entry's", name);
        return;
    }
    std::string why;
    const Handle parent = reach(name.parts, name.parts.size() - 1, why);
    if (parent < 0) {
        tell(e, ExtractAction::failed, why, name);
        return;
    }
    auto job = std::make_unique<FileJob>();
    job->entry = e;
    job->data = ref;
    job->name = name;
    job->parent = parent;
    job->fresh = name.parts.size() > 1 && made_.contains(joined(name.parts, name.parts.size() - 1));
    if (!pool_) {
        place(*job, block_);
        reportFile(*job);
        return;
    }
    ++pins_[parent];
    ++names_[joined(name.parts, name.parts.size())];
    batch_->bytes += e.compressed + e.original;
    batch_->jobs.push_back(std::move(job));
    if (batch_->full()) handOver();
    // Folders held open for files in flight stay few: the oldest batches
    // are waited for until they are.
    while (deferred_.size() >= kHeldFolders) {
        if (flying_.empty()) {
            if (batch_->jobs.empty()) break;
            handOver();
            continue;
        }
        drain(flying_.size() - 1);
    }
}

void Extraction::handOver() {
    pool_->submit(*batch_);
    flying_.push_back(std::move(batch_));
    batch_ = std::make_unique<Batch>();
    drain(window_);
}

void Extraction::place(FileJob& job, std::vector<char>& block) const {
    if (job.settled) return;
    const Entry& e = job.entry;
    const Handle parent = job.parent;
    const std::string& leaf = job.name.parts.back();
    bool replace = false;
    if (!job.fresh && !placeFree(parent, leaf, replace, job.action, job.reason)) {
        job.data = {};
        return;
    }
    job.action = ExtractAction::failed;
    std::error_code error;
    std::string temporary;
    const Handle out = target_.createTemporary(parent, temporary, error);
    if (error) {
        job.reason = failure(error);
        job.data = {};
        return;
    }
    if (block.size() < kBlock) block.resize(kBlock);
    std::string reason;
    {
        EntryData data(job.data, options_.data);
        // Whole blocks where the data allows: fewer, larger writes.
        while (!error) {
            std::size_t n = 0;
            while (n < block.size()) {
                const std::size_t got = data.read(block.data() + n, block.size() - n);
                if (got == 0) break;
                n += got;
            }
            if (n == 0) break;
            target_.write(out, block.data(), n, error);
            if (n < block.size()) break;
        }
        if (error) {
            reason = failure(error);
        } else if (data.result() != DataResult::ok) {
            reason = data.reason();
        } else {
            target_.setStamp(out, stampOf(e), error);
        }
    }
    job.data = {};  // the facts' strings and the file's share go now
    std::error_code closed;
    target_.closeFile(out, closed);
    if (reason.empty() && (error || closed)) reason = failure(error ? error : closed);
    if (reason.empty()) {
        target_.rename(parent, temporary, leaf, options_.overwrite == Overwrite::always, error);
        if (!error) {
            job.action = ExtractAction::extracted;
            return;
        }
        // Something came to the place since it was looked at.
        if (error == std::errc::file_exists && options_.overwrite == Overwrite::skipExisting) {
            std::error_code ignored;
            target_.remove(parent, temporary, ignored);
            job.action = ExtractAction::skipped;
            job.reason = "exists";
            return;
        }
        reason = failure(error);
    }
    std::error_code ignored;
    target_.remove(parent, temporary, ignored);
    job.reason = std::move(reason);
}

void Extraction::reportFile(const FileJob& job) {
    announce(job.entry, job.action, job.reason, job.name);
    if (!pool_ || job.settled) return;
    const auto name = names_.find(joined(job.name.parts, job.name.parts.size()));
    if (name != names_.end() && --name->second == 0) names_.erase(name);
    const auto pin = pins_.find(job.parent);
    if (pin != pins_.end() && --pin->second == 0) {
        pins_.erase(pin);
        if (deferred_.erase(job.parent)) target_.closeFolder(job.parent);
    }
}

void Extraction::drain(std::size_t keep) {
    while (flying_.size() > keep || (!flying_.empty() && pool_->isDone(*flying_.front()))) {
        pool_->waitFor(*flying_.front());
        for (const auto& job : flying_.front()->jobs) reportFile(*job);
        flying_.pop_front();
    }
}

void Extraction::settle() {
    if (!pool_) return;
    if (!batch_->jobs.empty()) handOver();
    drain(0);
}

bool Extraction::inFlight(const PlacedName& name) const {
    if (names_.empty()) return false;
    std::string path;
    for (const std::string& part : name.parts) {
        if (!path.empty()) path += '/';
        path += part;
        if (names_.contains(path)) return true;
    }
    return false;
}

void Extraction::folder(const Entry& e, const PlacedName& name) {
    std::string why;
    if (reach(name.parts, name.parts.size(), why) < 0) {
        tell(e, ExtractAction::failed, why, name);
        return;
    }
    if (made_.contains(joined(name.parts, name.parts.size()))) folderStamps_[name.parts] = stampOf(e);
    tell(e, ExtractAction::extracted, {}, name);
}

void Extraction::link(const PendingLink& l) {
    const Entry& e = l.entry;
    std::string why;
    const Handle parent = reach(l.name.parts, l.name.parts.size() - 1, why);
    if (parent < 0) {
        tell(e, ExtractAction::failed, why, l.name);
        return;
    }
    bool replace = false;
    if (!placeFree(e, l.name, parent, replace)) return;
    std::error_code error;
    if (replace) target_.remove(parent, l.name.parts.back(), error);
    if (!error) target_.makeLink(parent, l.name.parts.back(), e.linkTarget, error);
    if (error) {
        tell(e, ExtractAction::failed, failure(error), l.name);
        return;
    }
    target_.setLinkTime(parent, l.name.parts.back(), stampOf(e), error);  // a link without its time is kept
    tell(e, ExtractAction::extracted, {}, l.name);
}

void Extraction::entry(Entries& entries, const Entry& e) {
    if (!accepted(e)) return;
    const PlacedName name = placeName(e.unicodeName);
    if (!name.refused.empty()) {
        tell(e, ExtractAction::failed, name.refused, name);
        return;
    }
    // Entries of one name (or a file where a later entry wants a folder) are
    // placed one after the other in archive order, as with one thread.
    if (inFlight(name)) settle();
    if (e.link) {
        const std::vector<std::string> folder(name.parts.begin(), name.parts.end() - 1);
        if (!linkStaysInside(folder, e.linkTarget)) {
            tell(e, ExtractAction::failed, "link target leaves the target folder", name);
            return;
        }
        if (e.kind == pcr::kZipArchive && overlaps(entries.data())) {
            tell(e, ExtractAction::failed, "data overlaps another entry's", name);
            return;
        }
        links_.push_back({e, name});
        return;
    }
    if (e.folder) {
        folder(e, name);
    } else {
        file(entries, e, name);
    }
}

void Extraction::finish() {
    settle();
    pool_.reset();
    for (const PendingLink& l : links_) link(l);
    // Folders' times and modes once nothing more is made in them: the deepest
    // first, so that a folder made read-only holds nothing still to be set.
    std::vector<const std::pair<const std::vector<std::string>, FileStamp>*> folders;
    for (const auto& f : folderStamps_) folders.push_back(&f);
    std::stable_sort(folders.begin(), folders.end(),
                     [](const auto* a, const auto* b) { return a->first.size() > b->first.size(); });
    for (const auto* f : folders) {
        std::string why;
        const Handle h = reach(f->first, f->first.size(), why);
        if (h < 0) continue;
        std::error_code ignored;
        target_.setStamp(h, f->second, ignored);
    }
    closeChain(0);
}

}  // namespace

PlacedName placeName(std::string_view name) {
    PlacedName placed;
    if (name.find('\0') != std::string_view::npos) {
        placed.refused = "name holds a NUL byte";
        return placed;
    }
    std::size_t at = 0;
    bool first = true;
    while (at <= name.size()) {
        std::size_t slash = name.find('/', at);
        if (slash == std::string_view::npos) slash = name.size();
        std::string_view part = name.substr(at, slash - at);
        at = slash + 1;
        if (first && isDrive(part)) {
            part.remove_prefix(2);
            placed.changed = true;
        }
        if (first && slash == 0) placed.changed = true;  // a leading "/"
        first = false;
        if (part == ".") placed.changed = true;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            placed.refused = "name leaves the target folder";
            placed.parts.clear();
            return placed;
        }
        placed.parts.emplace_back(part);
    }
    if (placed.parts.empty()) placed.refused = "empty name";
    return placed;
}

bool linkStaysInside(const std::vector<std::string>& folder, std::string_view target) {
    if (target.empty() || target.front() == '/' || target.find('\0') != std::string_view::npos) return false;
    std::size_t depth = folder.size();
    bool named = false;
    std::size_t at = 0;
    while (at <= target.size()) {
        std::size_t slash = target.find('/', at);
        if (slash == std::string_view::npos) slash = target.size();
        const std::string_view part = target.substr(at, slash - at);
        at = slash + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // Above the target folder, or back out of a part that may be a
            // link to anywhere.
            if (named || depth == 0) return false;
            --depth;
            continue;
        }
        named = true;
    }
    return true;
}

ExtractSummary extract(Entries& entries, ExtractTarget& target, const ExtractOptions& options,
                       const ExtractCallback& report) {
    Extraction run(target, options, report);
    for (const Entry& e : entries) run.entry(entries, e);
    run.finish();
    run.summary.error = entries.error();
    run.summary.kind = entries.kind();
    run.summary.entriesRead = entries.entriesRead();
    return run.summary;
}

ExtractSummary extract(const std::string& archive, ExtractTarget& target, const ExtractOptions& options,
                       const ExtractCallback& report) {
    Entries entries(archive, "*.*", Fields::all, options.open);
    return extract(entries, target, options, report);
}

}  // namespace pcr::modern
