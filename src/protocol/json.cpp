// JSON reader and writers over the value model of json.h.
//
// The reader is a recursive descent parser whose recursion is bounded by
// kMaxDepth, so its stack use is bounded whatever the input. Numbers are
// converted with <charconv>, which ignores the C locale (a desktop program may
// set one with another decimal separator).
#include "protocol/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "protocol/display_text.h"
#include "protocol/errors.h"

namespace qiv::json {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kInvalid = 0xFFFFFFFF;
constexpr const char* kInvalidJson = "Invalid JSON.";

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
bool isSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// Decodes one code point of UTF-8 at `pos` and moves past it. Returns kInvalid
// for an overlong form, an encoded surrogate, a value above U+10FFFF or a
// truncated sequence; pos then moves past the longest invalid prefix (at least
// one byte), which is where the next decoding attempt starts.
char32_t decodeUtf8(std::string_view text, std::size_t& pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    int continuation = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuation = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuation = 2;
        cp = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
        if (lead == 0xED) high = 0x9F;  // U+D800..U+DFFF
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuation = 3;
        cp = lead & 0x07;
        if (lead == 0xF0) low = 0x90;   // overlong below U+10000
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        ++pos;
        return kInvalid;
    }
    for (int i = 1; i <= continuation; ++i) {
        if (pos + i >= text.size()) {
            pos += i;
            return kInvalid;
        }
        const auto byte = static_cast<unsigned char>(text[pos + i]);
        if (byte < low || byte > high) {
            pos += i;
            return kInvalid;
        }
        low = 0x80;
        high = 0xBF;
        cp = (cp << 6) | (byte & 0x3F);
    }
    pos += continuation + 1;
    return cp;
}

void appendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// How appendUtf16AsUtf8 writes characters that need care.
enum class Escapes {
    None,     // a lone surrogate becomes U+FFFD, everything else is written as it is
    Json,     // the characters JSON strings must or do escape are escapes (see writeString)
    Display,  // as Json, and every layout control (display_text.h) is an escape too
};

// UTF-16 to UTF-8 in one of the Escapes forms.
void appendUtf16AsUtf8(std::string& out, std::u16string_view text, Escapes escapes) {
    const bool jsonEscapes = escapes != Escapes::None;
    static constexpr char kHex[] = "0123456789abcdef";
    const auto plain = [](char16_t unit) {
        return unit >= 0x20 && unit < 0x80 && unit != u'"' && unit != u'\\';
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Runs of plain ASCII, most of any document, are copied in one step.
        std::size_t end = i;
        while (end < text.size() && plain(text[end])) ++end;
        if (end > i) {
            const std::size_t start = out.size();
            out.resize(start + (end - i));
            char* dst = out.data() + start;
            for (std::size_t k = i; k < end; ++k) *dst++ = static_cast<char>(text[k]);
            i = end;
            if (i == text.size()) break;
        }
        const char16_t unit = text[i];
        if (jsonEscapes && unit < 0x80) {
            switch (unit) {
                case u'"':
                    out += "\\\"";
                    continue;
                case u'\\':
                    out += "\\\\";
                    continue;
                case u'\b':
                    out += "\\b";
                    continue;
                case u'\t':
                    out += "\\t";
                    continue;
                case u'\n':
                    out += "\\n";
                    continue;
                case u'\f':
                    out += "\\f";
                    continue;
                case u'\r':
                    out += "\\r";
                    continue;
                default:
                    break;
            }
        }
        const bool escape = jsonEscapes && (unit < 0x20 || isSurrogate(unit) ||
                                            (escapes == Escapes::Display && isLayoutControl(unit)));
        if (isHighSurrogate(unit) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            appendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
            ++i;
        } else if (escape) {
            out += "\\u";
            out.push_back(kHex[(unit >> 12) & 0xF]);
            out.push_back(kHex[(unit >> 8) & 0xF]);
            out.push_back(kHex[(unit >> 4) & 0xF]);
            out.push_back(kHex[unit & 0xF]);
        } else if (isSurrogate(unit)) {
            appendUtf8(out, kReplacement);
        } else {
            appendUtf8(out, unit);
        }
    }
}

// True when the UTF-16 text equals the UTF-8 text; false for invalid UTF-8.
bool equalsUtf8(std::u16string_view text, std::string_view utf8) {
    std::size_t pos = 0;
    std::size_t unit = 0;
    while (pos < utf8.size()) {
        const char32_t cp = decodeUtf8(utf8, pos);
        if (cp == kInvalid) return false;
        if (cp < 0x10000) {
            if (unit >= text.size() || text[unit] != cp) return false;
            ++unit;
        } else {
            const char32_t v = cp - 0x10000;
            if (unit + 1 >= text.size() || text[unit] != 0xD800 + (v >> 10) ||
                text[unit + 1] != 0xDC00 + (v & 0x3FF))
                return false;
            unit += 2;
        }
    }
    return unit == text.size();
}

[[noreturn]] void wrongKind(const char* expected) {
    throw std::logic_error(std::string("JSON value is not ") + expected);
}

bool keyLess(const Member* a, const Member* b) { return a->key < b->key; }

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    Value document() {
        skipSpace();
        Value result = value(0);
        skipSpace();
        if (pos_ != text_.size()) fail();
        return result;
    }

private:
    [[noreturn]] static void fail() { throw FormatError(kInvalidJson); }

    bool atEnd() const { return pos_ >= text_.size(); }
    char peek() const { return atEnd() ? '\0' : text_[pos_]; }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    // A byte that stands for itself inside a string.
    static bool isPlainAscii(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

    void skipSpace() {
        while (!atEnd()) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
            ++pos_;
        }
    }

    void expect(char c) {
        if (atEnd() || text_[pos_] != c) fail();
        ++pos_;
    }

    // `depth` counts the containers that enclose this value.
    Value value(int depth) {
        switch (peek()) {
            case '{':
                return object(depth + 1);
            case '[':
                return array(depth + 1);
            case '"':
                return Value(string());
            case 't':
                return literal("true", Value(true));
            case 'f':
                return literal("false", Value(false));
            case 'n':
                return literal("null", Value());
            default:
                return number();
        }
    }

    Value literal(std::string_view word, Value result) {
        if (text_.substr(pos_, word.size()) != word) fail();
        pos_ += word.size();
        return result;
    }

    Value array(int depth) {
        if (depth > kMaxDepth) fail();
        ++pos_;
        Array elements;
        skipSpace();
        if (peek() == ']') {
            ++pos_;
            return Value(std::move(elements));
        }
        while (true) {
            skipSpace();
            elements.push_back(value(depth));
            skipSpace();
            if (peek() == ']') {
                ++pos_;
                return Value(std::move(elements));
            }
            expect(',');
        }
    }

    Value object(int depth) {
        if (depth > kMaxDepth) fail();
        ++pos_;
        Object members;
        skipSpace();
        if (peek() == '}') {
            ++pos_;
            return Value(std::move(members));
        }
        while (true) {
            skipSpace();
            if (peek() != '"') fail();
            std::u16string key = string();
            skipSpace();
            expect(':');
            skipSpace();
            members.emplace_back(std::move(key), value(depth));
            skipSpace();
            if (peek() == '}') {
                ++pos_;
                refuseDuplicateKeys(members);
                return Value(std::move(members));
            }
            expect(',');
        }
    }

    static void refuseDuplicateKeys(const Object& members) {
        constexpr std::size_t kPairwiseLimit = 8;
        if (members.size() <= kPairwiseLimit) {
            for (std::size_t i = 0; i < members.size(); ++i)
                for (std::size_t j = i + 1; j < members.size(); ++j)
                    if (members[i].key == members[j].key) fail();
            return;
        }
        std::vector<const Member*> order;
        order.reserve(members.size());
        for (const Member& member : members) order.push_back(&member);
        std::sort(order.begin(), order.end(), keyLess);
        const auto same = [](const Member* a, const Member* b) { return a->key == b->key; };
        if (std::adjacent_find(order.begin(), order.end(), same) != order.end()) fail();
    }

    int hexDigit() {
        const char c = peek();
        ++pos_;
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        fail();
    }

    // A string token; the opening quotation mark is at pos_.
    std::u16string string() {
        ++pos_;
        std::u16string out;
        while (true) {
            // Plain ASCII runs, most of any document, are copied in one step.
            std::size_t end = pos_;
            while (end < text_.size() && isPlainAscii(static_cast<unsigned char>(text_[end]))) ++end;
            out.append(text_.begin() + pos_, text_.begin() + end);
            pos_ = end;
            if (atEnd()) fail();
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                ++pos_;
                return out;
            }
            if (c < 0x20) fail();
            if (c == '\\') {
                ++pos_;
                out.push_back(escape());
            } else {
                const char32_t cp = decodeUtf8(text_, pos_);
                if (cp == kInvalid) fail();
                appendUtf16(out, cp);
            }
        }
    }

    // The escape after a backslash. \uXXXX gives one UTF-16 code unit, so a
    // lone surrogate stays as it is and an escaped pair forms its character.
    char16_t escape() {
        const char c = peek();  // '\0' at the end, which fails below
        ++pos_;
        switch (c) {
            case '"':
                return u'"';
            case '\\':
                return u'\\';
            case '/':
                return u'/';
            case 'b':
                return u'\b';
            case 'f':
                return u'\f';
            case 'n':
                return u'\n';
            case 'r':
                return u'\r';
            case 't':
                return u'\t';
            case 'u': {
                int unit = 0;
                for (int i = 0; i < 4; ++i) unit = unit * 16 + hexDigit();
                return static_cast<char16_t>(unit);
            }
            default:
                fail();
        }
    }

    void digits() {
        if (!isDigit(peek())) fail();
        while (isDigit(peek())) ++pos_;
    }

    Value number() {
        const std::size_t start = pos_;
        if (peek() == '-') ++pos_;
        if (peek() == '0') {
            ++pos_;
        } else {
            digits();
        }
        bool integral = true;
        if (peek() == '.') {
            ++pos_;
            digits();
            integral = false;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++pos_;
            if (peek() == '+' || peek() == '-') ++pos_;
            digits();
            integral = false;
        }
        const std::string_view token = text_.substr(start, pos_ - start);
        const char* first = token.data();
        const char* last = token.data() + token.size();
        if (integral) {
            std::int64_t i = 0;
            if (std::from_chars(first, last, i).ec == std::errc()) return Value(i);
        }
        double d = 0;
        const auto result = std::from_chars(first, last, d, std::chars_format::general);
        if (result.ec == std::errc::result_out_of_range)
            d = outOfRange(token);
        else if (result.ec != std::errc() || result.ptr != last)
            fail();
        return Value::real(d);
    }

    // The value of a number too large or too small for a double: infinity or
    // zero with its sign, as IEEE rounding gives. Which of the two follows from
    // the decimal exponent of its first significant digit, since such a number
    // is either above 1e308 or below 1e-323.
    static double outOfRange(std::string_view token) {
        const bool negative = !token.empty() && token[0] == '-';
        if (negative) token.remove_prefix(1);
        std::size_t i = 0;
        while (i < token.size() && token[i] == '0') ++i;
        const std::size_t integerStart = i;
        while (i < token.size() && isDigit(token[i])) ++i;
        // The decimal position of the first significant digit.
        auto magnitude = static_cast<std::int64_t>(i - integerStart);
        if (i < token.size() && token[i] == '.') {
            ++i;
            if (magnitude == 0) {
                while (i < token.size() && token[i] == '0') {
                    ++i;
                    --magnitude;
                }
            }
            while (i < token.size() && isDigit(token[i])) ++i;
        }
        std::int64_t exponent = 0;
        if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
            ++i;
            const bool negativeExponent = i < token.size() && token[i] == '-';
            if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
            constexpr std::int64_t kSaturated = std::int64_t{1} << 40;
            for (; i < token.size(); ++i) exponent = std::min(exponent * 10 + (token[i] - '0'), kSaturated);
            if (negativeExponent) exponent = -exponent;
        }
        const double result = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        return negative ? -result : result;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

void appendNewline(std::string& out, int level) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(level) * 2, ' ');
}

// A real in a form that the reader reads back as a real of the same value:
// JavaScript's form, with ".0" added where that form would read as an integer
// ("1767225660000.0", "-0.0"), and the infinities, which only an
// out-of-range number in a text can give, as such a number again.
void appendRealKeepingKind(std::string& out, double d) {
    if (std::isinf(d)) {
        out += d < 0 ? "-1e999" : "1e999";
        return;
    }
    if (d == 0) {
        out += std::signbit(d) ? "-0.0" : "0.0";
        return;
    }
    const std::string text = formatReal(d);
    out += text;
    if (std::isfinite(d) && text.find_first_of(".e") == std::string::npos) out += ".0";
}

// One writer for the text forms: `pretty` selects the indented layout,
// `sortKeys` writes each object's members in code unit order without building
// a sorted copy, `escapes` is Json or Display, `keepKinds` writes every real
// so that it reads back as a real.
struct Writer {
    std::string& out;
    bool pretty = false;
    bool sortKeys = false;
    Escapes escapes = Escapes::Json;
    bool keepKinds = false;

    void string(std::u16string_view text) {
        out.push_back('"');
        appendUtf16AsUtf8(out, text, escapes);
        out.push_back('"');
    }

    // `level` is the current indentation level. `skipKey`, when given, leaves
    // that member out of this value (an object); it applies to this level only.
    void value(const Value& value, int level, const std::u16string* skipKey = nullptr) {
        switch (value.kind()) {
            case Kind::Null:
                out += "null";
                return;
            case Kind::Bool:
                out += value.asBool() ? "true" : "false";
                return;
            case Kind::Integer: {
                char buffer[24];
                const auto result = std::to_chars(buffer, buffer + sizeof buffer, value.asInteger());
                out.append(buffer, result.ptr);
                return;
            }
            case Kind::Real:
                if (keepKinds) {
                    appendRealKeepingKind(out, value.asReal());
                } else {
                    out += formatReal(value.asReal());
                }
                return;
            case Kind::String:
                string(value.asU16());
                return;
            case Kind::Array: {
                const Array& elements = value.asArray();
                if (elements.empty()) {
                    out += "[]";
                    return;
                }
                out.push_back('[');
                for (std::size_t i = 0; i < elements.size(); ++i) {
                    if (i > 0) out.push_back(',');
                    if (pretty) appendNewline(out, level + 1);
                    this->value(elements[i], level + 1);
                }
                if (pretty) appendNewline(out, level);
                out.push_back(']');
                return;
            }
            case Kind::Object: {
                const Object& members = value.asObject();
                if (members.empty()) {
                    out += "{}";
                    return;
                }
                out.push_back('{');
                const auto writeMember = [&](const Member& member, bool first) {
                    if (!first) out.push_back(',');
                    if (pretty) appendNewline(out, level + 1);
                    string(member.key);
                    out += pretty ? ": " : ":";
                    this->value(member.value, level + 1);
                };
                if (!sortKeys && skipKey == nullptr) {
                    for (std::size_t i = 0; i < members.size(); ++i) writeMember(members[i], i == 0);
                } else {
                    std::vector<const Member*> order;
                    order.reserve(members.size());
                    for (const Member& member : members) {
                        if (skipKey == nullptr || member.key != *skipKey) order.push_back(&member);
                    }
                    if (sortKeys) std::stable_sort(order.begin(), order.end(), keyLess);
                    for (std::size_t i = 0; i < order.size(); ++i) writeMember(*order[i], i == 0);
                }
                if (pretty) appendNewline(out, level);
                out.push_back('}');
                return;
            }
        }
    }
};

}  // namespace

Value::Value(const char* utf8) : Value(std::string_view(utf8)) {}
Value::Value(std::string_view utf8) : v_(utf16(utf8)) {}
Value::Value(Array a) : v_(std::move(a)) {}
Value::Value(Object o) : v_(std::move(o)) {}

Value Value::real(double d) {
    Value result;
    result.v_ = d;
    return result;
}

Kind Value::kind() const {
    // The alternatives of v_ are declared in the order of Kind.
    return static_cast<Kind>(v_.index());
}

bool Value::asBool() const {
    if (const auto* b = std::get_if<bool>(&v_)) return *b;
    wrongKind("a boolean");
}

std::int64_t Value::asInteger() const {
    if (const auto* i = std::get_if<std::int64_t>(&v_)) return *i;
    wrongKind("an integer");
}

double Value::asReal() const {
    if (const auto* d = std::get_if<double>(&v_)) return *d;
    wrongKind("a real");
}

const std::u16string& Value::asU16() const {
    if (const auto* s = std::get_if<std::u16string>(&v_)) return *s;
    wrongKind("a string");
}

std::string Value::asString() const { return utf8(asU16()); }

const Array& Value::asArray() const {
    if (const auto* a = std::get_if<Array>(&v_)) return *a;
    wrongKind("an array");
}

Array& Value::asArray() {
    if (auto* a = std::get_if<Array>(&v_)) return *a;
    wrongKind("an array");
}

const Object& Value::asObject() const {
    if (const auto* o = std::get_if<Object>(&v_)) return *o;
    wrongKind("an object");
}

Object& Value::asObject() {
    if (auto* o = std::get_if<Object>(&v_)) return *o;
    wrongKind("an object");
}

bool Value::isString(std::string_view utf8) const {
    const auto* s = std::get_if<std::u16string>(&v_);
    return s != nullptr && equalsUtf8(*s, utf8);
}

const Value* Value::find(std::string_view utf8Key) const {
    const auto* members = std::get_if<Object>(&v_);
    if (members == nullptr) return nullptr;
    for (const Member& member : *members)
        if (equalsUtf8(member.key, utf8Key)) return &member.value;
    return nullptr;
}

Value* Value::find(std::string_view utf8Key) {
    return const_cast<Value*>(static_cast<const Value&>(*this).find(utf8Key));
}

void Value::set(std::string_view utf8Key, Value value) {
    if (Value* existing = find(utf8Key)) {
        *existing = std::move(value);
        return;
    }
    asObject().emplace_back(utf8Key, std::move(value));
}

bool Value::erase(std::string_view utf8Key) {
    Object& members = asObject();
    const auto it = std::find_if(members.begin(), members.end(),
                                 [&](const Member& member) { return equalsUtf8(member.key, utf8Key); });
    if (it == members.end()) return false;
    members.erase(it);
    return true;
}

bool Value::operator==(const Value& other) const { return v_ == other.v_; }

Member::Member(std::string_view utf8Key, Value v) : key(utf16(utf8Key)), value(std::move(v)) {}

Value parse(std::string_view utf8) { return Reader(utf8).document(); }

std::string compact(const Value& value) {
    std::string out;
    Writer{out}.value(value, 0);
    return out;
}

std::string compactKeepingKinds(const Value& value) {
    std::string out;
    Writer{out, false, false, Escapes::Json, true}.value(value, 0);
    return out;
}

std::string indented(const Value& value) {
    std::string out;
    Writer{out, true}.value(value, 0);
    return out;
}

std::string indentedForDisplay(const Value& value) {
    std::string out;
    Writer{out, true, false, Escapes::Display}.value(value, 0);
    return out;
}

std::string compactForDisplay(const Value& value) {
    std::string out;
    Writer{out, false, false, Escapes::Display}.value(value, 0);
    return out;
}

Value sorted(const Value& value) {
    switch (value.kind()) {
        case Kind::Array: {
            Array elements;
            elements.reserve(value.asArray().size());
            for (const Value& element : value.asArray()) elements.push_back(sorted(element));
            return Value(std::move(elements));
        }
        case Kind::Object: {
            Object members;
            members.reserve(value.asObject().size());
            for (const Member& member : value.asObject())
                members.emplace_back(member.key, sorted(member.value));
            std::stable_sort(members.begin(), members.end(),
                             [](const Member& a, const Member& b) { return a.key < b.key; });
            return Value(std::move(members));
        }
        case Kind::Null:
        case Kind::Bool:
        case Kind::Integer:
        case Kind::Real:
        case Kind::String:
            return value;
    }
    return value;
}

std::string canonical(const Value& value) {
    std::string out;
    Writer{out, false, true}.value(value, 0);
    return out;
}

std::string canonicalWithout(const Value& value, std::string_view utf8Key) {
    const std::u16string key = utf16(utf8Key);
    std::string out;
    Writer{out, false, true}.value(value, 0, &key);
    return out;
}

bool fromUtf8(std::string_view utf8, std::u16string& out) {
    out.clear();
    out.reserve(utf8.size());
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const char32_t cp = decodeUtf8(utf8, pos);
        if (cp == kInvalid) {
            out.clear();
            return false;
        }
        appendUtf16(out, cp);
    }
    return true;
}

std::u16string utf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const char32_t cp = decodeUtf8(utf8, pos);
        appendUtf16(out, cp == kInvalid ? kReplacement : cp);
    }
    return out;
}

std::string utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    appendUtf16AsUtf8(out, text, Escapes::None);
    return out;
}

// ECMAScript Number::toString for radix 10: the shortest digits s (k of them)
// that read back as d, with d = s * 10^(n-k); then plain decimal notation
// when -6 < n <= 21 and exponent notation ("1e+21", "1.5e-7") otherwise.
std::string formatReal(double d) {
    if (!std::isfinite(d)) return "null";
    if (d == 0) return "0";  // also -0
    std::string out;
    if (d < 0) {
        out.push_back('-');
        d = -d;
    }
    // Scientific form of the shortest round-trip digits: "D[.DDD]e±XX".
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e = text.find('e');
    std::string digits(1, text[0]);
    if (e > 1) digits.append(text.substr(2, e - 2));
    int exponent = 0;
    std::from_chars(text.data() + e + 2, text.data() + text.size(), exponent);
    if (text[e + 1] == '-') exponent = -exponent;

    const int k = static_cast<int>(digits.size());
    const int n = exponent + 1;
    if (k <= n && n <= 21) {
        out += digits;
        out.append(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        out.append(digits, 0, static_cast<std::size_t>(n));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out += digits;
    } else {
        out.push_back(digits[0]);
        if (k > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out.push_back(n - 1 >= 0 ? '+' : '-');
        out += std::to_string(std::abs(n - 1));
    }
    return out;
}

}  // namespace qiv::json
