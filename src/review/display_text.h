// Texts shown to the user, made safe to lay out.
//
// A document's strings come from the website or the other side of the order.
// Some characters would let such a string change how the surrounding review
// looks without being seen: controls and the line and paragraph separators
// break lines or vanish, the bidirectional controls reorder what follows
// them, and the default-ignorable characters (zero-width spaces and joiners,
// the soft hyphen, variation selectors, tag characters, fillers) draw nothing
// at all, so "Note" + invisible characters + "book" reads "Notebook". Every
// text shown on a screen or printed by a review command shows each of them as
// a visible escape: a backslash, "u" and four lowercase hexadecimal digits
// ("\u2028"), or "\u{e0041}" above U+FFFF. A backslash written in the text is
// shown doubled ("\\"), so a text cannot type something that looks like one
// of these escapes. Nothing that is hashed or signed goes through these
// functions.
#pragma once

#include <string>
#include <string_view>

namespace qiv::review {

// True for the characters every shown text writes as escapes:
// - controls (general category Cc: U+0000..U+001F, U+007F..U+009F), the line
//   separator U+2028 and the paragraph separator U+2029;
// - every Default_Ignorable_Code_Point of Unicode 15: U+00AD, U+034F, U+061C,
//   U+115F..U+1160, U+17B4..U+17B5, U+180B..U+180F, U+200B..U+200F,
//   U+202A..U+202E, U+2060..U+206F, U+3164, U+FE00..U+FE0F, U+FEFF, U+FFA0,
//   U+FFF0..U+FFF8, U+1BCA0..U+1BCA3, U+1D173..U+1D17A, U+E0000..U+E0FFF;
// - characters that are blank or act on their neighbours unseen: U+2800
//   (the blank Braille pattern, which looks like a space but is none), the
//   interlinear annotation marks U+FFF9..U+FFFB, and the overlay marks
//   U+0334..U+0338, which strike through the character before them ("5"
//   with U+0336 reads as a struck-out amount).
constexpr bool shownAsEscape(char32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
    if (cp < 0xAD) return false;
    return cp == 0x00AD || (cp >= 0x0334 && cp <= 0x0338) || cp == 0x034F || cp == 0x061C ||
           (cp >= 0x115F && cp <= 0x1160) || (cp >= 0x17B4 && cp <= 0x17B5) ||
           (cp >= 0x180B && cp <= 0x180F) || (cp >= 0x200B && cp <= 0x200F) ||
           (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) || cp == 0x2800 || cp == 0x3164 ||
           (cp >= 0xFE00 && cp <= 0xFE0F) || cp == 0xFEFF || cp == 0xFFA0 || (cp >= 0xFFF0 && cp <= 0xFFFB) ||
           (cp >= 0x1BCA0 && cp <= 0x1BCA3) || (cp >= 0x1D173 && cp <= 0x1D17A) ||
           (cp >= 0xE0000 && cp <= 0xE0FFF);
}

// True for the white space characters (general category Zs): U+0020, U+00A0,
// U+1680, U+2000..U+200A, U+202F, U+205F, U+3000.
constexpr bool isSpace(char32_t cp) {
    return cp == 0x20 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// The UTF-8 text with every character that shownAsEscape selects written as
// "\uXXXX" or "\u{XXXXX}" (lowercase hexadecimal) and every backslash as
// "\\"; every other byte, invalid UTF-8 included, is kept as it is.
std::string displayText(std::string_view utf8);

// A text shown on one line (a title, a payout reason): as displayText, and
// every run of more than two white space characters (isSpace, mixed or not)
// is replaced by "\{N spaces}", N its length in characters, so that no run
// of blanks can push part of the text onto a line of its own. Line feeds and
// carriage returns are escapes already ("\u000a", "\u000d").
std::string oneLineText(std::string_view utf8);

// A text shown as paragraphs (terms): as oneLineText, except that a line feed
// (or a carriage return followed by one) stays a line break.
std::string paragraphText(std::string_view utf8);

}  // namespace qiv::review
