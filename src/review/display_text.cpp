#include "review/display_text.h"

namespace qiv::review {
namespace {

// Every layout control is a three-byte UTF-8 sequence (U+0800..U+FFFF) except
// U+061C, which takes two.
bool layoutControlAt(std::string_view text, std::size_t pos, std::size_t& length, char32_t& cp) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const auto continuation = [&](std::size_t i) {
        return pos + i < text.size() && (byte(i) & 0xC0) == 0x80;
    };
    if (byte(0) == 0xD8 && continuation(1)) {
        length = 2;
        cp = ((char32_t(byte(0)) & 0x1F) << 6) | (byte(1) & 0x3F);
    } else if ((byte(0) == 0xE2 || byte(0) == 0xEF) && continuation(1) && continuation(2)) {
        length = 3;
        cp = ((char32_t(byte(0)) & 0x0F) << 12) | ((char32_t(byte(1)) & 0x3F) << 6) | (byte(2) & 0x3F);
    } else {
        return false;
    }
    return isLayoutControl(cp);
}

}  // namespace

std::string displayText(std::string_view utf8) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(utf8.size());
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        std::size_t length = 0;
        char32_t cp = 0;
        if (layoutControlAt(utf8, pos, length, cp)) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(cp >> shift) & 0xF]);
            pos += length;
        } else {
            out.push_back(utf8[pos]);
            ++pos;
        }
    }
    return out;
}

}  // namespace qiv::review
