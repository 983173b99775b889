#include "altkey/altkey.h"

#include <string_view>

namespace pcr {
namespace {

// The letter keys of the PC keyboard by scan code, in the three rows where
// their codes run consecutively.
struct LetterRow {
    int16_t firstScan;
    std::string_view letters;
};
constexpr LetterRow kLetterRows[] = {
    {16, "QWERTYUIOP"},
    {30, "ASDFGHJKL"},
    {44, "ZXCVBNM"},
};

}  // namespace

void AltKey(const int16_t& ascii, const int16_t& scan, std::string& letter) {
    if (ascii != 0) {
        letter.clear();
        return;
    }
    for (const LetterRow& row : kLetterRows) {
        if (scan >= row.firstScan && scan < row.firstScan + int16_t(row.letters.size())) {
            letter.assign(1, row.letters[size_t(scan - row.firstScan)]);
            return;
        }
    }
    letter.clear();
}

}  // namespace pcr
