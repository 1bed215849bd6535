// JSON reader and writers over the value model of json.h.
//
// The reader is a recursive descent parser whose recursion is bounded by
// kMaxDepth, so its stack use is bounded whatever the input. Numbers are
// converted with <charconv>, which ignores the C locale (a desktop program may
// set one with another decimal separator).
#include "protocol/json.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "protocol/errors.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QIV_JSON_SSE2 1
#endif

namespace qiv::json {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kInvalid = 0xFFFFFFFF;
constexpr const char* kInvalidJson = "Invalid JSON.";

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
bool isSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

#ifdef QIV_JSON_SSE2
// One bit per byte of `bytes` that is not plain ASCII inside a JSON string:
// below 0x20, '"' or '\\', or (as a signed byte, below 0x20 too) from 0x80.
int specialBytes(__m128i bytes) {
    const __m128i special = _mm_or_si128(
        _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)),
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
    return _mm_movemask_epi8(special);
}
#endif

// Eight bytes at a time: the offset of the first byte at or after `pos` that
// is not plain ASCII inside a JSON string (a control character, a byte of a
// multi-byte sequence, '"' or '\\'), or the text's size. In each mask the
// lowest flagged byte is exact (a borrow only flags bytes above a true
// match), which is all the search needs.
std::size_t plainAsciiEnd(std::string_view text, std::size_t pos) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    const auto zeroByte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
#ifdef QIV_JSON_SSE2
    while (pos + 16 <= text.size()) {
        const int mask = specialBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos)));
        if (mask != 0) return pos + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
        pos += 16;
    }
#endif
    while (pos + 8 <= text.size()) {
        std::uint64_t w = 0;
        std::memcpy(&w, text.data() + pos, sizeof w);
        const std::uint64_t special = (w & kHigh) | ((w - 0x20 * kOnes) & ~w & kHigh) |
                                      zeroByte(w ^ (0x22 * kOnes)) | zeroByte(w ^ (0x5C * kOnes));
        if (special != 0) {
            if constexpr (std::endian::native == std::endian::little)
                return pos + static_cast<std::size_t>(std::countr_zero(special)) / 8;
            break;  // big-endian: finish byte by byte
        }
        pos += 8;
    }
    while (pos < text.size()) {
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return pos;
        ++pos;
    }
    return pos;
}

// Appends ASCII bytes as UTF-16 code units.
void widenAscii(std::u16string& out, const char* ascii, std::size_t count) {
    const std::size_t start = out.size();
    out.resize(start + count);
    char16_t* dst = out.data() + start;
    std::size_t i = 0;
#ifdef QIV_JSON_SSE2
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= count; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ascii + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 8), _mm_unpackhi_epi8(bytes, zero));
    }
#endif
    for (; i < count; ++i) dst[i] = static_cast<unsigned char>(ascii[i]);
}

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

// Writes a code point as UTF-8 at `dst`; returns the end.
char* putUtf8(char* dst, char32_t cp) {
    if (cp < 0x80) {
        *dst++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *dst++ = static_cast<char>(0xC0 | (cp >> 6));
        *dst++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *dst++ = static_cast<char>(0xE0 | (cp >> 12));
        *dst++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *dst++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *dst++ = static_cast<char>(0xF0 | (cp >> 18));
        *dst++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *dst++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *dst++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return dst;
}

// Copies the run of plain ASCII code units (U+0020..U+007F but '"' and '\\')
// that starts at `pos` to `dst` as bytes; returns where the run ends, and
// moves `dst` past what it wrote.
std::size_t narrowPlainAscii(char*& dst, std::u16string_view text, std::size_t pos) {
#ifdef QIV_JSON_SSE2
    // Sixteen units at a time, packed to bytes with unsigned saturation: a
    // unit from 0x0100 becomes 0xFF and one from 0x8000 becomes 0x00, both
    // special as the signed comparison below sees them. A block is stored
    // whole; only the bytes of the run count.
    while (pos + 16 <= text.size()) {
        const auto* units = reinterpret_cast<const __m128i*>(text.data() + pos);
        const __m128i bytes = _mm_packus_epi16(_mm_loadu_si128(units), _mm_loadu_si128(units + 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), bytes);
        const int mask = specialBytes(bytes);
        if (mask != 0) {
            const auto run = static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
            dst += run;
            return pos + run;
        }
        dst += 16;
        pos += 16;
    }
#endif
    while (pos < text.size()) {
        const char16_t unit = text[pos];
        if (unit < 0x20 || unit >= 0x80 || unit == u'"' || unit == u'\\') break;
        *dst++ = static_cast<char>(unit);
        ++pos;
    }
    return pos;
}

// As narrowPlainAscii, without DEL (U+007F): the run U+0020..U+007E but '"'
// and '\\', one unit at a time.
std::size_t narrowPrintableAscii(char*& dst, std::u16string_view text, std::size_t pos) {
    while (pos < text.size()) {
        const char16_t unit = text[pos];
        if (unit < 0x20 || unit >= 0x7F || unit == u'"' || unit == u'\\') break;
        *dst++ = static_cast<char>(unit);
        ++pos;
    }
    return pos;
}

// How writeUtf16AsUtf8 writes characters that need care.
enum class Escapes {
    None,  // a lone surrogate becomes U+FFFD, everything else is written as it is
    Json,  // the characters JSON strings must or do escape are escapes (see Writer::string), and
           // so is every character that the writer's EscapeRule selects
};

// The most bytes one UTF-16 code unit takes in any Escapes form ("\uXXXX");
// a surrogate pair takes four, less than its two units' room.
constexpr std::size_t kMaxBytesPerUnit = 6;

// UTF-16 to UTF-8 in one of the Escapes forms, written at `dst`, which has
// room for kMaxBytesPerUnit bytes per code unit; returns the end.
char* writeUtf16AsUtf8(char* dst, std::u16string_view text, Escapes escapes, EscapeRule extra = nullptr) {
    const bool jsonEscapes = escapes != Escapes::None;
    static constexpr char kHex[] = "0123456789abcdef";
    const auto put = [&](std::string_view bytes) {
        std::memcpy(dst, bytes.data(), bytes.size());
        dst += bytes.size();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Runs of plain ASCII, most of any document, are copied in one step;
        // DEL, which an escape rule may select, only where there is none.
        i = extra == nullptr ? narrowPlainAscii(dst, text, i) : narrowPrintableAscii(dst, text, i);
        if (i == text.size()) break;
        const char16_t unit = text[i];
        if (jsonEscapes && unit < 0x80) {
            switch (unit) {
                case u'"':
                    put("\\\"");
                    continue;
                case u'\\':
                    put("\\\\");
                    continue;
                case u'\b':
                    put("\\b");
                    continue;
                case u'\t':
                    put("\\t");
                    continue;
                case u'\n':
                    put("\\n");
                    continue;
                case u'\f':
                    put("\\f");
                    continue;
                case u'\r':
                    put("\\r");
                    continue;
                default:
                    break;
            }
        }
        const auto putEscape = [&](char16_t escaped) {
            const char digits[] = {'\\',
                                   'u',
                                   kHex[(escaped >> 12) & 0xF],
                                   kHex[(escaped >> 8) & 0xF],
                                   kHex[(escaped >> 4) & 0xF],
                                   kHex[escaped & 0xF]};
            put(std::string_view(digits, sizeof digits));
        };
        const bool escape =
            jsonEscapes && (unit < 0x20 || isSurrogate(unit) || (extra != nullptr && extra(unit)));
        if (isHighSurrogate(unit) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            const char32_t cp =
                0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
            if (jsonEscapes && extra != nullptr && extra(cp)) {
                putEscape(unit);
                putEscape(text[i + 1]);
            } else {
                dst = putUtf8(dst, cp);
            }
            ++i;
        } else if (escape) {
            putEscape(unit);
        } else if (isSurrogate(unit)) {
            dst = putUtf8(dst, kReplacement);
        } else {
            dst = putUtf8(dst, unit);
        }
    }
    return dst;
}

// A text being written: writes go through raw pointers into room made ahead
// (the string grows geometrically and holds its final size after finish()).
class Sink {
public:
    explicit Sink(std::string& out) : out_(out), size_(out.size()) {}

    // A pointer to at least `bytes` writable bytes at the end; advance() past
    // what was written.
    char* room(std::size_t bytes) {
        if (out_.size() - size_ < bytes) [[unlikely]]
            grow(bytes);
        return out_.data() + size_;
    }
    void advance(const char* end) { size_ = static_cast<std::size_t>(end - out_.data()); }
    void put(char c) {
        *room(1) = c;
        ++size_;
    }
    void put(std::string_view text) {
        std::memcpy(room(text.size()), text.data(), text.size());
        size_ += text.size();
    }
    // UTF-16 text in an Escapes form.
    void utf16(std::u16string_view text, Escapes escapes, EscapeRule extra = nullptr) {
        advance(writeUtf16AsUtf8(room(kMaxBytesPerUnit * text.size()), text, escapes, extra));
    }
    void finish() { out_.resize(size_); }

private:
    static constexpr std::size_t kMinGrowth = 256;
    [[gnu::noinline]] void grow(std::size_t bytes) {
        out_.resize(std::max(out_.size() * 2, size_ + bytes + kMinGrowth));
    }
    std::string& out_;
    std::size_t size_;
};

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

// The objects of a few members that most objects have are sorted by
// insertion, each time; larger ones are sorted once and their order kept.
constexpr std::size_t kInsertionLimit = 16;

// The order by key of the objects of more than kInsertionLimit members that
// were sorted last on this thread, so that a large object is sorted once per
// document: by the reader, which sorts it to refuse duplicate keys, and not
// again for each hash that covers it. An object is known by the address and
// size of its member array, which moving the value that holds it does not
// change. Nothing depends on the entry still describing the object: an order
// is used only after checking that it puts every key below the next, and
// then it is the one order by key, whatever the object has become since.
class KeyOrderMemo {
public:
    // Writes the members in their remembered order to sorted[0..size) and
    // returns true when one is remembered and still right.
    bool recall(const Object& members, const Member** sorted) const {
        const std::size_t at = find(members);
        if (at == kEntries) return false;
        const std::vector<std::size_t>& indexes = entries_[at].indexes;
        for (std::size_t i = 0; i < members.size(); ++i) sorted[i] = &members[indexes[i]];
        for (std::size_t i = 1; i < members.size(); ++i)
            if (!keyLess(sorted[i - 1], sorted[i])) return false;
        return true;
    }

    // Remembers `sorted`, the members in order by key.
    void remember(const Object& members, const Member* const* sorted) {
        std::size_t at = find(members);
        if (at == kEntries) {
            at = next_;
            next_ = (next_ + 1) % kEntries;
        }
        Entry& entry = entries_[at];
        entry.members = members.data();
        entry.size = members.size();
        entry.indexes.resize(members.size());
        for (std::size_t i = 0; i < members.size(); ++i)
            entry.indexes[i] = static_cast<std::size_t>(sorted[i] - members.data());
    }

private:
    // A review reads three documents, each with a few large objects.
    static constexpr std::size_t kEntries = 16;

    struct Entry {
        const Member* members = nullptr;
        std::size_t size = 0;
        std::vector<std::size_t> indexes;  // of the members, in order by key
    };

    // The entry of `members`, or kEntries.
    std::size_t find(const Object& members) const {
        for (std::size_t at = 0; at < kEntries; ++at)
            if (entries_[at].members == members.data() && entries_[at].size == members.size()) return at;
        return kEntries;
    }

    std::array<Entry, kEntries> entries_;
    std::size_t next_ = 0;
};

thread_local KeyOrderMemo keyOrderMemo;

// Writes pointers to the members to sorted[0..size) in order by key (UTF-16
// code units), equal keys (which only an object built in code can have) in
// their order in the object: insertion sort for the few members of most
// objects, the remembered order or a merge sort beyond.
void sortByKey(const Object& members, const Member** sorted) {
    const std::size_t count = members.size();
    if (count > kInsertionLimit && keyOrderMemo.recall(members, sorted)) return;
    for (std::size_t i = 0; i < count; ++i) sorted[i] = &members[i];
    if (count > kInsertionLimit) {
        std::stable_sort(sorted, sorted + count, keyLess);
        keyOrderMemo.remember(members, sorted);
        return;
    }
    for (std::size_t i = 1; i < count; ++i) {
        const Member* moving = sorted[i];
        std::size_t j = i;
        for (; j > 0 && keyLess(moving, sorted[j - 1]); --j) sorted[j] = sorted[j - 1];
        sorted[j] = moving;
    }
}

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

    void skipSpace() {
        // Compact text has no white space: one test for the common case.
        if (!atEnd() && static_cast<unsigned char>(text_[pos_]) > ' ') return;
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
        skipSpace();
        Array elements;
        if (peek() == ']') {
            ++pos_;
            return Value(std::move(elements));
        }
        elements.reserve(kFirstCapacity);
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
        skipSpace();
        Object members;
        if (peek() == '}') {
            ++pos_;
            return Value(std::move(members));
        }
        members.reserve(kFirstCapacity);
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
        std::vector<const Member*> order(members.size());
        sortByKey(members, order.data());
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
        std::size_t end = plainAsciiEnd(text_, pos_);
        if (end < text_.size() && text_[end] == '"') {
            // All plain ASCII, as most strings of a document are.
            widenAscii(out, text_.data() + pos_, end - pos_);
            pos_ = end + 1;
            return out;
        }
        while (true) {
            // Plain ASCII runs are copied in one step.
            widenAscii(out, text_.data() + pos_, end - pos_);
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
            end = plainAsciiEnd(text_, pos_);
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
        // Up to 18 digits always fit in 64 bits: read them directly.
        constexpr std::size_t kSafeDigits = 18;
        const bool negative = token.front() == '-';
        if (integral && token.size() - (negative ? 1 : 0) <= kSafeDigits) {
            std::int64_t i = 0;
            for (const char* p = first + (negative ? 1 : 0); p != last; ++p) i = i * 10 + (*p - '0');
            return Value(negative ? -i : i);
        }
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
    // Room made at once for the elements or members of a container that is
    // not empty: most containers of a document hold a few, and growing one
    // step at a time costs more than the unused room (at most 8 values of
    // 40 bytes for an array, 8 members of 72 bytes for an object; a 100000
    // byte text cannot hold more than 25000 non-empty containers).
    static constexpr std::size_t kFirstCapacity = 8;
};

void appendNewline(Sink& out, int level) {
    const auto spaces = static_cast<std::size_t>(level) * 2;
    char* dst = out.room(spaces + 1);
    *dst = '\n';
    std::memset(dst + 1, ' ', spaces);
    out.advance(dst + spaces + 1);
}

// A real in a form that the reader reads back as a real of the same value:
// JavaScript's form, with ".0" added where that form would read as an integer
// ("1767225660000.0", "-0.0"), and the infinities, which only an
// out-of-range number in a text can give, as such a number again.
void appendRealKeepingKind(Sink& out, double d) {
    if (std::isinf(d)) {
        out.put(d < 0 ? "-1e999" : "1e999");
        return;
    }
    if (d == 0) {
        out.put(std::signbit(d) ? "-0.0" : "0.0");
        return;
    }
    const std::string text = formatReal(d);
    out.put(text);
    if (std::isfinite(d) && text.find_first_of(".e") == std::string::npos) out.put(".0");
}

// One writer for the text forms: `pretty` selects the indented layout,
// `sortKeys` writes each object's members in code unit order without building
// a sorted copy, `extraEscapes` selects characters written as escapes besides
// JSON's own, `keepKinds` writes every real so that it reads back as a real.
struct WriterOptions {
    bool pretty = false;
    bool sortKeys = false;
    EscapeRule extraEscapes = nullptr;
    bool keepKinds = false;
};

struct Writer : WriterOptions {
    Writer(std::string& text, WriterOptions options) : WriterOptions(options), out(text) {}

    Sink out;
    std::vector<const Member*> order_;

    // The whole text of a value, ending the sink.
    void write(const Value& root, const std::u16string* skipKey = nullptr) {
        value(root, 0, skipKey);
        out.finish();
    }

    void string(std::u16string_view text) {
        out.put('"');
        out.utf16(text, Escapes::Json, extraEscapes);
        out.put('"');
    }

    // `level` is the current indentation level. `skipKey`, when given, leaves
    // that member out of this value (an object); it applies to this level only.
    void value(const Value& value, int level, const std::u16string* skipKey = nullptr) {
        switch (value.kind()) {
            case Kind::Null:
                out.put("null");
                return;
            case Kind::Bool:
                out.put(value.asBool() ? "true" : "false");
                return;
            case Kind::Integer: {
                constexpr std::size_t kMaxIntegerBytes = 20;  // "-9223372036854775808"
                char* dst = out.room(kMaxIntegerBytes);
                out.advance(std::to_chars(dst, dst + kMaxIntegerBytes, value.asInteger()).ptr);
                return;
            }
            case Kind::Real:
                if (keepKinds) {
                    appendRealKeepingKind(out, value.asReal());
                } else {
                    out.put(formatReal(value.asReal()));
                }
                return;
            case Kind::String:
                string(value.asU16());
                return;
            case Kind::Array: {
                const Array& elements = value.asArray();
                if (elements.empty()) {
                    out.put("[]");
                    return;
                }
                out.put('[');
                for (std::size_t i = 0; i < elements.size(); ++i) {
                    if (i > 0) out.put(',');
                    if (pretty) appendNewline(out, level + 1);
                    this->value(elements[i], level + 1);
                }
                if (pretty) appendNewline(out, level);
                out.put(']');
                return;
            }
            case Kind::Object: {
                const Object& members = value.asObject();
                if (members.empty()) {
                    out.put("{}");
                    return;
                }
                out.put('{');
                const auto writeMember = [&](const Member& member, bool first) {
                    if (!first) out.put(',');
                    if (pretty) appendNewline(out, level + 1);
                    string(member.key);
                    out.put(pretty ? ": " : ":");
                    this->value(member.value, level + 1);
                };
                if (!sortKeys && skipKey == nullptr) {
                    for (std::size_t i = 0; i < members.size(); ++i) writeMember(members[i], i == 0);
                } else {
                    // The members' order waits on the writer's one stack of
                    // pointers, so no object needs an allocation of its own.
                    // Nested objects push above it and may move the stack:
                    // it is read by index. All the members are sorted and
                    // `skipKey` is left out afterwards, so that a large
                    // object has the same remembered order either way.
                    const std::size_t base = order_.size();
                    if (sortKeys) {
                        order_.resize(base + members.size());
                        sortByKey(members, order_.data() + base);
                    } else {
                        for (const Member& member : members) order_.push_back(&member);
                    }
                    if (skipKey != nullptr) {
                        const auto skipped = [&](const Member* member) { return member->key == *skipKey; };
                        order_.erase(std::remove_if(order_.begin() + static_cast<std::ptrdiff_t>(base),
                                                    order_.end(), skipped),
                                     order_.end());
                    }
                    const std::size_t count = order_.size() - base;
                    for (std::size_t i = 0; i < count; ++i) writeMember(*order_[base + i], i == 0);
                    order_.resize(base);
                }
                if (pretty) appendNewline(out, level);
                out.put('}');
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
    Writer(out, {}).write(value);
    return out;
}

std::string compactKeepingKinds(const Value& value) {
    std::string out;
    Writer(out, {.keepKinds = true}).write(value);
    return out;
}

std::string indented(const Value& value) {
    std::string out;
    Writer(out, {.pretty = true}).write(value);
    return out;
}

std::string indentedEscaping(const Value& value, EscapeRule escape) {
    std::string out;
    Writer(out, {.pretty = true, .extraEscapes = escape}).write(value);
    return out;
}

std::string compactEscaping(const Value& value, EscapeRule escape) {
    std::string out;
    Writer(out, {.extraEscapes = escape}).write(value);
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
    Writer(out, {.sortKeys = true}).write(value);
    return out;
}

std::string canonicalWithout(const Value& value, std::string_view utf8Key) {
    const std::u16string key = utf16(utf8Key);
    std::string out;
    Writer(out, {.sortKeys = true}).write(value, &key);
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
    Sink sink(out);
    sink.utf16(text, Escapes::None);
    sink.finish();
    // The sink made room for the longest form; a kept text holds its size.
    if (out.capacity() > 2 * out.size() + 64) out.shrink_to_fit();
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
