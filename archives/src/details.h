// An entry's details from a header copy, by its format's descriptor: what
// EntrySizes, EntryDate, EntryTime, EntryMethod, EntryCrc and EntryCrcLong
// answer from the saved record, for any copy. With no format (a kind outside
// 1 to 5) the dates and times come out as for a zero stamp and nothing else
// is written.
#pragma once

#include <cstdint>
#include <string>

#include "format.h"

namespace pcr::archive {

void sizesOf(const Format* format, Header header, int32_t& uncompressed, int32_t& compressed);
void dateOf(const Format* format, Header header, int16_t& month, int16_t& day, int16_t& year);
void timeOf(const Format* format, Header header, int16_t& hour, int16_t& minute, int16_t& second);
void methodOf(const Format* format, Header header, std::string& method);
void crcOf(const Format* format, Header header, int16_t& crc);
void crcLongOf(const Format* format, Header header, int32_t& crc);

}  // namespace pcr::archive
