// The method families, each in a file of its own: a maker per family, which
// gives null for a method it does not decode.
#pragma once

#include <memory>

#include "decoders/decoder.h"

namespace pcr::decode {

std::unique_ptr<Decoder> makeStored(const Params& params, Source& source);
// -lh4- to -lh7-, -lhx-, -lk7-, ZOO's method 2, ARJ's methods 1 to 4.
std::unique_ptr<Decoder> makeLzhStatic(const Params& params, Source& source);
// -lh1- to -lh3-, -lzs-, -lz5-, -pm1-, -pm2-.
std::unique_ptr<Decoder> makeLzhDynamic(const Params& params, Source& source);
// ARC's and PAK's methods 3 to 11, ZOO's LZW.
std::unique_ptr<Decoder> makeArc(const Params& params, Source& source);
// ZIP's shrink, reduce, implode and Deflate64.
std::unique_ptr<Decoder> makeZipLegacy(const Params& params, Source& source);
// ZIP's PPMd (variant I, revision 1).
std::unique_ptr<Decoder> makePpmd(const Params& params, Source& source);
// The methods a library decodes: Deflate, bzip2, LZMA, Zstandard, XZ; PPMd.
std::unique_ptr<Decoder> makeLibrary(const Params& params, Source& source);

}  // namespace pcr::decode
