#include "review/display_text.h"

#include <cstddef>

namespace qiv::review {
namespace {

constexpr std::size_t kMaxShownSpaces = 2;

// The code point of the well-formed UTF-8 sequence at `pos` and its length;
// length 0 for a byte that starts none (kept as it is by the callers).
struct Decoded {
    char32_t cp = 0;
    std::size_t length = 0;
};

Decoded decodeAt(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
        return {};
    }
    if (pos + length > text.size()) return {};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {};
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    return {cp, length};
}

void appendEscape(std::string& out, char32_t cp) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u";
    if (cp > 0xFFFF) out += '{';
    const int digits = cp > 0xFFFF ? (cp > 0xFFFFF ? 6 : 5) : 4;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(cp >> shift) & 0xF]);
    if (cp > 0xFFFF) out += '}';
}

enum class Layout { asWritten, oneLine, paragraphs };

std::string shown(std::string_view utf8, Layout layout) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const Decoded here = decodeAt(utf8, pos);
        if (here.length == 0) {
            out.push_back(utf8[pos]);
            ++pos;
            continue;
        }
        if (layout != Layout::asWritten && isSpace(here.cp)) {
            // The whole run of white space, kept when short.
            std::size_t end = pos;
            std::size_t count = 0;
            while (end < utf8.size()) {
                const Decoded next = decodeAt(utf8, end);
                if (next.length == 0 || !isSpace(next.cp)) break;
                end += next.length;
                ++count;
            }
            if (count > kMaxShownSpaces) {
                out += "\\{" + std::to_string(count) + " spaces}";
            } else {
                out.append(utf8.substr(pos, end - pos));
            }
            pos = end;
            continue;
        }
        if (layout == Layout::paragraphs && (here.cp == '\n' || utf8.substr(pos, 2) == "\r\n")) {
            out.push_back('\n');
            pos += here.cp == '\n' ? 1 : 2;
            continue;
        }
        if (here.cp == '\\') {
            out += "\\\\";
        } else if (shownAsEscape(here.cp)) {
            appendEscape(out, here.cp);
        } else {
            out.append(utf8.substr(pos, here.length));
        }
        pos += here.length;
    }
    return out;
}

}  // namespace

std::string displayText(std::string_view utf8) { return shown(utf8, Layout::asWritten); }

std::string oneLineText(std::string_view utf8) { return shown(utf8, Layout::oneLine); }

std::string paragraphText(std::string_view utf8) { return shown(utf8, Layout::paragraphs); }

}  // namespace qiv::review
