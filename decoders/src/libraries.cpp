// Not decoded yet: every method of this family reads as unsupported.
#include "families.h"

namespace pcr::decode {

std::unique_ptr<Decoder> makeLibrary(const Params&, Source&) { return nullptr; }

}  // namespace pcr::decode
