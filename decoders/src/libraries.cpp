// The methods a well-kept library decodes: Deflate (ISA-L or zlib), bzip2
// (libbz2), LZMA and XZ (liblzma), Zstandard (libzstd). Each library is
// driven in steps by LibraryStream, which judges the data's end alike for all.
#include "lib_stream.h"

namespace pcr::decode {

void LibraryStream::refill() {
    at_ = 0;
    have_ = source_.read(input_.data(), input_.size());
    if (have_ == 0) inputDone_ = true;
}

size_t LibraryStream::pump(uint8_t* out, size_t n) {
    size_t made = 0;
    while (made < n && !ended_ && !stopped_) {
        if (at_ == have_ && !inputDone_) refill();
        const Step s = step(input_.data() + at_, have_ - at_, inputDone_, out + made, n - made);
        at_ += s.used;
        made += s.made;
        if (s.status != Status::ok) {
            stop(s.status);
            break;
        }
        if (s.end) {
            // A further stream may follow only where input remains.
            if (at_ == have_ && !inputDone_) refill();
            if (at_ == have_ || !nextStream()) ended_ = true;
            continue;
        }
        if (s.used == 0 && s.made == 0) {
            if (at_ < have_) stop(Status::damaged);  // the library takes nothing and gives nothing
            else if (inputDone_) stop(source_.failed() ? Status::readFailed : Status::truncated);
        }
    }
    return made;
}

std::unique_ptr<Decoder> makeLibrary(const Params& params, Source& source) {
    switch (params.method) {
        case Method::zipDeflate: return makeDeflate(params, source);
        case Method::zipBzip2: return makeBzip2(params, source);
        case Method::zipLzma: return makeLzma(params, source);
        case Method::zipXz: return makeXz(params, source);
        case Method::zipZstd: return makeZstd(params, source);
        default: return nullptr;
    }
}

}  // namespace pcr::decode
