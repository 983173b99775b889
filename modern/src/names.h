// Names as their writers meant them: the bytes an archive stores, as UTF-8.
//
// A name marked as UTF-8, or given in Unicode by its header, is taken as
// that. Any other name is in a legacy encoding, the same for every such name
// of one archive: one the caller names (any iconv name), or else one told
// from the archive's own names (see detectEncoding), or code page 437.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pcr::modern::names {

// True when `s` is well-formed UTF-8 (no overlong forms, surrogates or code
// points past U+10FFFF).
bool isUtf8(std::string_view s);
// Appends the bytes as code page 437 (bytes below 80h as they are).
void appendCp437(std::string& out, std::string_view bytes);

// One legacy encoding, converted to UTF-8. Bytes that are no character of it
// are taken as code page 437, so that every name comes out as some text.
class Legacy {
public:
    // Code page 437 when `encoding` is empty, "CP437" or "IBM437"; UTF-8 as
    // it is (not well-formed: code page 437); else through iconv. Check
    // valid() for an encoding iconv does not know.
    // With `utf8First`, a name that is well-formed UTF-8 is taken as UTF-8
    // whatever the encoding (for an encoding taken for want of a better one).
    explicit Legacy(const std::string& encoding = {}, bool utf8First = false);
    ~Legacy();
    Legacy(const Legacy&) = delete;
    Legacy& operator=(const Legacy&) = delete;

    bool valid() const { return valid_; }
    const std::string& encoding() const { return encoding_; }
    // Appends `bytes` as UTF-8.
    void append(std::string& out, std::string_view bytes);

private:
    std::string encoding_;
    bool valid_ = true;
    bool utf8_ = false;
    bool utf8First_ = false;
    void* iconv_ = nullptr;  // iconv_t, or null for code page 437 and UTF-8
};

// What the unmarked names of an archive say of their encoding: their bytes
// (those with a byte of 80h or above) and whether they were written on a
// system whose names are in an OEM code page (MS-DOS, OS/2, Windows' FAT and
// NTFS archivers, and the DOS-era formats).
struct Sample {
    std::string bytes;  // the names, a line each
    bool dosOrigin = false;
    // LZH names, most of them written in Japan: Shift-JIS is taken where
    // the detector tells nothing and every name is well-formed in it.
    bool lzh = false;
};

// The encoding of an archive's unmarked names, told from a sample of them:
// "UTF-8" when every one is well-formed UTF-8; else the Japanese, Chinese,
// Korean or Cyrillic encoding that a detector finds in them with some
// confidence; else, for LZH names that are all well-formed Shift-JIS (code
// page 932), that; else, for want of a better one, Latin-1 for names from Unix
// systems and code page 437 for the rest, each name that is well-formed
// UTF-8 being taken as UTF-8 then (archivers on today's systems store names
// in UTF-8 without saying so; a legacy name is practically never
// well-formed UTF-8 once it holds a byte of 80h or above).
struct Detected {
    std::string encoding;
    bool utf8First = false;
};
Detected detectEncoding(const Sample& sample);

}  // namespace pcr::modern::names
