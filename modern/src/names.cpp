#include "names.h"

#include <iconv.h>
#include <uchardet/uchardet.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "pc/cp437.h"

namespace pcr::modern::names {

[[gnu::hot]] bool isUtf8(std::string_view s) {
    size_t i = 0;
    // Names are mostly ASCII: sixteen bytes at a time while none has its top
    // bit, the last sixteen taken together even where they overlap the ones
    // before.
    const auto ascii16 = [&s](size_t at) {
        uint64_t words[2];
        std::memcpy(words, s.data() + at, sizeof words);
        return ((words[0] | words[1]) & 0x8080808080808080u) == 0;
    };
    while (i + 16 <= s.size() && ascii16(i)) i += 16;
    if (i < s.size() && s.size() >= 16 && i + 16 > s.size() && ascii16(s.size() - 16)) return true;
    while (i < s.size()) {
        const uint8_t b = uint8_t(s[i]);
        size_t extra = 0;
        uint32_t cp = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            extra = 1, cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2, cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3, cp = b & 0x07;
        } else {
            return false;
        }
        if (extra > s.size() - i - 1) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const uint8_t c = uint8_t(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = cp << 6 | (c & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

void appendCp437(std::string& out, std::string_view bytes) {
    for (char c : bytes) {
        // Control codes stay control codes: as text, code page 437 has no
        // glyphs for them (the display draws some; a file name means the code).
        if (uint8_t(c) < 0x80) {
            out += c;
        } else {
            out += pc::cp437Glyph(uint8_t(c));
        }
    }
}

namespace {

bool isCp437(const std::string& e) { return e.empty() || e == "CP437" || e == "IBM437" || e == "437"; }
bool isUtf8Name(const std::string& e) { return e == "UTF-8" || e == "UTF8" || e == "utf-8" || e == "utf8"; }

}  // namespace

Legacy::Legacy(const std::string& encoding, bool utf8First) : encoding_(encoding), utf8First_(utf8First) {
    if (isCp437(encoding)) {
        encoding_ = "CP437";
        return;
    }
    if (isUtf8Name(encoding)) {
        encoding_ = "UTF-8";
        utf8_ = true;
        return;
    }
    const iconv_t cd = iconv_open("UTF-8", encoding.c_str());
    if (cd == iconv_t(-1)) {
        valid_ = false;
        return;
    }
    iconv_ = cd;
}

Legacy::~Legacy() {
    if (iconv_) iconv_close(iconv_t(iconv_));
}

void Legacy::append(std::string& out, std::string_view bytes) {
    if ((utf8_ || utf8First_ || std::none_of(bytes.begin(), bytes.end(), [](char c) { return uint8_t(c) >= 0x80; })) &&
        isUtf8(bytes)) {
        out += bytes;
        return;
    }
    if (!iconv_) {
        appendCp437(out, bytes);
        return;
    }
    iconv(iconv_t(iconv_), nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    std::array<char, 1024> buffer;
    while (inLeft > 0) {
        char* to = buffer.data();
        size_t room = buffer.size();
        const size_t done = iconv(iconv_t(iconv_), &in, &inLeft, &to, &room);
        out.append(buffer.data(), size_t(to - buffer.data()));
        if (done != size_t(-1)) break;
        if (errno == E2BIG) continue;
        // A byte that is no character of the encoding (or a character cut
        // short at the end): that byte as code page 437, and on.
        appendCp437(out, std::string_view(in, 1));
        ++in;
        --inLeft;
        iconv(iconv_t(iconv_), nullptr, nullptr, nullptr, nullptr);
    }
}

namespace {

// True when iconv takes every byte of `bytes` as characters of `encoding`.
bool wellFormedIn(const char* encoding, const std::string& bytes) {
    const iconv_t cd = iconv_open("UTF-8", encoding);
    if (cd == iconv_t(-1)) return false;
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    std::array<char, 1024> buffer;
    bool sound = true;
    while (inLeft > 0 && sound) {
        char* to = buffer.data();
        size_t room = buffer.size();
        if (iconv(cd, &in, &inLeft, &to, &room) == size_t(-1) && errno != E2BIG) sound = false;
    }
    iconv_close(cd);
    return sound;
}

}  // namespace

Detected detectEncoding(const Sample& sample) {
    if (isUtf8(sample.bytes)) return {"UTF-8"};
    std::string found;
    if (uchardet_t detector = uchardet_new()) {
        uchardet_handle_data(detector, sample.bytes.data(), sample.bytes.size());
        uchardet_data_end(detector);
        found = uchardet_get_charset(detector);
        uchardet_delete(detector);
    }
    // Names are short: a detector tells the multi-byte encodings and the
    // Cyrillic code pages apart from the rest well, but one Latin code page
    // from another hardly at all. Those are told by where the names come from.
    struct Known {
        const char* detected;
        const char* taken;
    };
    static constexpr Known kKnown[] = {
        {"SHIFT_JIS", "CP932"}, {"EUC-JP", "EUC-JP"},     {"ISO-2022-JP", "ISO-2022-JP"},
        {"GB18030", "GB18030"}, {"BIG5", "BIG5"},         {"EUC-TW", "EUC-TW"},
        {"EUC-KR", "CP949"},    {"UHC", "CP949"},         {"IBM866", "CP866"},
        {"KOI8-R", "KOI8-R"},   {"WINDOWS-1251", "CP1251"}, {"ISO-8859-5", "ISO-8859-5"},
        {"MAC-CYRILLIC", "MAC-CYRILLIC"}, {"IBM855", "CP855"},
    };
    for (const Known& k : kKnown)
        if (found == k.detected) return {k.taken};
    if (sample.lzh && wellFormedIn("CP932", sample.bytes)) return {"CP932"};
    return {sample.dosOrigin ? "CP437" : "ISO-8859-1", true};
}

}  // namespace pcr::modern::names
