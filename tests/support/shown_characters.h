// The characters that every text shown to the user must write as visible
// escapes, by class, with the escape a reader sees: "\u" and four lowercase
// hexadecimal digits, or "\u{...}" above U+FFFF. Written out here apart from
// the code that escapes them, for the unit, screen and command-line tests.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace qiv::test {

struct CharacterClass {
    const char* name;
    char32_t first;
    char32_t last;
};

inline const std::vector<CharacterClass>& escapedClasses() {
    static const std::vector<CharacterClass> classes = {
        {"C0 controls", 0x0000, 0x001F},
        {"delete and C1 controls", 0x007F, 0x009F},
        {"soft hyphen", 0x00AD, 0x00AD},
        {"overlay marks", 0x0334, 0x0338},
        {"combining grapheme joiner", 0x034F, 0x034F},
        {"arabic letter mark", 0x061C, 0x061C},
        {"hangul choseong and jungseong fillers", 0x115F, 0x1160},
        {"khmer inherent vowels", 0x17B4, 0x17B5},
        {"mongolian variation selectors and vowel separator", 0x180B, 0x180F},
        {"zero width space, joiners and directional marks", 0x200B, 0x200F},
        {"line and paragraph separators", 0x2028, 0x2029},
        {"directional embeddings and overrides", 0x202A, 0x202E},
        {"word joiner, invisible operators, isolates and deprecated format characters", 0x2060, 0x206F},
        {"braille pattern blank", 0x2800, 0x2800},
        {"hangul filler", 0x3164, 0x3164},
        {"variation selectors", 0xFE00, 0xFE0F},
        {"zero width no-break space", 0xFEFF, 0xFEFF},
        {"halfwidth hangul filler", 0xFFA0, 0xFFA0},
        {"reserved specials and interlinear annotation marks", 0xFFF0, 0xFFFB},
        {"shorthand format controls", 0x1BCA0, 0x1BCA3},
        {"musical symbol format controls", 0x1D173, 0x1D17A},
        {"tag characters", 0xE0000, 0xE007F},
        {"variation selectors supplement", 0xE0100, 0xE01EF},
        {"reserved default-ignorable characters", 0xE01F0, 0xE0FFF},
    };
    return classes;
}

// Characters beside those classes, or lookalikes of them, that stay as they are.
inline const std::vector<char32_t>& keptCharacters() {
    static const std::vector<char32_t> kept = {
        0x0020, 0x0041, 0x007E, 0x00A0, 0x00AC,  0x00AE,  0x00E9,  0x0333,  0x0339,  0x034E,  0x0350,  0x05D0,
        0x061B, 0x061D, 0x115E, 0x1161, 0x17B3,  0x17B6,  0x180A,  0x1810,  0x200A,  0x2010,  0x2027,  0x202F,
        0x205F, 0x2070, 0x27FF, 0x2801, 0x3000,  0x3163,  0x3165,  0xFDFF,  0xFE10,  0xFEFE,  0xFF00,  0xFF9F,
        0xFFA1, 0xFFEF, 0xFFFC, 0xFFFD, 0x1BC9F, 0x1BCA4, 0x1D172, 0x1D17B, 0x1F600, 0xDFFFF, 0xE1000,
    };
    return kept;
}

inline std::string utf8Of(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// "\u2028", "\u{e0041}": how a text shown to the user writes the character.
inline std::string shownEscape(char32_t cp) {
    char text[16];
    std::snprintf(text, sizeof text, cp > 0xFFFF ? "\\u{%x}" : "\\u%04x", static_cast<unsigned>(cp));
    return text;
}

// The escape of the character in JSON: "\u2028", or the escapes of its two
// surrogates above U+FFFF ("\udb40\udc41").
inline std::string jsonEscape(char32_t cp) {
    char text[16];
    if (cp <= 0xFFFF) {
        std::snprintf(text, sizeof text, "\\u%04x", static_cast<unsigned>(cp));
    } else {
        const char32_t v = cp - 0x10000;
        std::snprintf(text, sizeof text, "\\u%04x\\u%04x", static_cast<unsigned>(0xD800 + (v >> 10)),
                      static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
    }
    return text;
}

// The first and last character of every class: a sample short enough for a
// document's text field.
inline std::vector<char32_t> sampleOfEscapedCharacters() {
    std::vector<char32_t> sample;
    for (const CharacterClass& c : escapedClasses()) {
        sample.push_back(c.first);
        if (c.last != c.first) sample.push_back(c.last);
    }
    return sample;
}

}  // namespace qiv::test
