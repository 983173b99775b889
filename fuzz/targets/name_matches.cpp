// NameMatches on a pattern and a name from the input: the answer is -1 or 0,
// every name matches itself and "*.*", and the same call gives the same answer.
#include <string>

#include "archives/archives.h"
#include "fuzz_support.h"
#include "fuzz_targets.h"

namespace pcrfuzz {

void NameMatchesInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    const std::string pattern = in.counted();
    const std::string name = in.rest();

    int16_t result = 1;
    pcr::NameMatches(pattern, name, result);
    PCRFUZZ_CHECK(result == -1 || result == 0, "result is neither -1 nor 0");
    int16_t again = 1;
    pcr::NameMatches(pattern, name, again);
    PCRFUZZ_CHECK(again == result, "the same call gave another answer");

    for (const std::string& s : {pattern, name}) {
        int16_t self = 0, any = 0;
        pcr::NameMatches(s, s, self);
        PCRFUZZ_CHECK(self == -1, "a name does not match itself");
        pcr::NameMatches("*.*", s, any);
        PCRFUZZ_CHECK(any == -1, "a name does not match *.*");
    }
}

}  // namespace pcrfuzz
