// Texts shown to the user, made safe to lay out.
//
// A document's strings come from the website. Some characters would let such
// a string change how the surrounding review looks: the line and paragraph
// separators (U+2028, U+2029) break a line where none is written, the
// bidirectional controls (U+061C, U+200E, U+200F, U+202A..U+202E,
// U+2066..U+2069) reorder what follows them, and U+FEFF is invisible. Every
// text shown on a screen or printed by a review command shows each of them as
// a visible six-character escape, a backslash, "u" and four lowercase
// hexadecimal digits ("\u2028"), the form the JSON writers use for their
// other escapes. Nothing else changes, and nothing that is hashed or signed
// goes through these functions.
#pragma once

#include <string>
#include <string_view>

namespace qiv::review {

// True for the characters that displayText writes as escapes.
constexpr bool isLayoutControl(char32_t cp) {
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x2028 && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF;
}

// The UTF-8 text with every layout control written as "\uXXXX" (lowercase
// hexadecimal); every other byte, invalid UTF-8 included, is kept as it is.
std::string displayText(std::string_view utf8);

}  // namespace qiv::review
