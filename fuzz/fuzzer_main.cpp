// One libFuzzer target: PCRFUZZ_ENTRY names the entry point it drives.
#include <cstddef>
#include <cstdint>

#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    pcrfuzz::PCRFUZZ_ENTRY(data, size);
    return 0;
}
