// The JSON value model every hash of the protocol depends on.
//
// - Objects keep their members in text order; a duplicate key is refused when
//   reading, since it would make a signed document ambiguous.
// - A number without fraction or exponent that fits in 64 bits is an Integer;
//   every other number is a Real, which never equals an Integer.
// - Strings have UTF-16 semantics: they are held as UTF-16 code units, lengths
//   count code units, keys sort by code units, and a lone surrogate read from
//   an escape ("\udc00") is kept and written back as the same escape.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qiv::json {

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

enum class Kind { Null, Bool, Integer, Real, String, Array, Object };

// Nesting deeper than this is refused by the reader, so hostile input cannot
// exhaust the stack.
inline constexpr int kMaxDepth = 128;

class Value {
public:
    Value() = default;  // null
    // The inline constructors are defined below Member: a compiler may need
    // the complete Member wherever the variant member is constructed.
    Value(std::nullptr_t);
    Value(bool b);
    Value(int i);
    Value(std::int64_t i);
    Value(const char* utf8);
    Value(std::string_view utf8);
    Value(const std::string& utf8);
    Value(std::u16string s);
    // Without this, a UTF-16 literal would convert to bool.
    Value(const char16_t* s);
    Value(Array a);
    Value(Object o);
    static Value real(double d);

    Kind kind() const;
    bool isNull() const { return kind() == Kind::Null; }
    bool isBool() const { return kind() == Kind::Bool; }
    bool isInteger() const { return kind() == Kind::Integer; }
    bool isReal() const { return kind() == Kind::Real; }
    bool isString() const { return kind() == Kind::String; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isObject() const { return kind() == Kind::Object; }

    // Accessors; calling one of the wrong kind is a programming error
    // (std::logic_error). Readers test the kind first.
    bool asBool() const;
    std::int64_t asInteger() const;
    double asReal() const;
    const std::u16string& asU16() const;
    // The string as UTF-8; a lone surrogate becomes U+FFFD. Use for display
    // and for comparing with texts that cannot hold lone surrogates.
    std::string asString() const;
    const Array& asArray() const;
    Array& asArray();
    const Object& asObject() const;
    Object& asObject();

    // True when this is a string equal to the given UTF-8 text.
    bool isString(std::string_view utf8) const;

    // Object member lookup; nullptr when absent or when this is not an object.
    const Value* find(std::string_view utf8Key) const;
    Value* find(std::string_view utf8Key);
    // Sets (replacing in place, or appending) a member of an object.
    void set(std::string_view utf8Key, Value value);
    // Removes a member; returns whether it was present.
    bool erase(std::string_view utf8Key);

    // Structural equality: same kinds, same values, object members compared in order.
    bool operator==(const Value& other) const;

private:
    // Default constructed: the first alternative, null.
    std::variant<std::nullptr_t, bool, std::int64_t, double, std::u16string, Array, Object> v_;
};

struct Member {
    Member(std::string_view utf8Key, Value v);
    Member(std::u16string k, Value v) : key(std::move(k)), value(std::move(v)) {}
    std::u16string key;
    Value value;
    bool operator==(const Member& other) const = default;
};

inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : v_(b) {}
inline Value::Value(int i) : v_(static_cast<std::int64_t>(i)) {}
inline Value::Value(std::int64_t i) : v_(i) {}
inline Value::Value(const std::string& utf8) : Value(std::string_view(utf8)) {}
inline Value::Value(std::u16string s) : v_(std::move(s)) {}
inline Value::Value(const char16_t* s) : v_(std::u16string(s)) {}

// Reads one JSON text (RFC 8259) from UTF-8 bytes. Throws FormatError
// "Invalid JSON." for anything else: invalid UTF-8, trailing text, a
// duplicate key in one object, nesting deeper than kMaxDepth.
Value parse(std::string_view utf8);

// Compact text: no white space, members in their order.
std::string compact(const Value& value);
// Compact text that reads back as an equal value, number kinds included: as
// compact, except that a whole-number real is written with ".0"
// ("1767225660000.0" where compact writes "1767225660000", which reads as an
// integer) and an infinite real as "1e999" or "-1e999" (compact: null). A
// document rebuilt as text to be read again is written so, so that its reader
// judges every member on the kind it was received with. (A NaN, which no text
// can give, is still written as null.)
std::string compactKeepingKinds(const Value& value);
// Indented text: two spaces per level, ": " between key and value, "{}" and
// "[]" for empty containers, no trailing line feed.
std::string indented(const Value& value);
// Selects characters (code points) that a writer writes as escapes besides
// those JSON requires.
using EscapeRule = bool (*)(char32_t cp);
// As indented, and every character inside a string that `escape` selects is
// written as a "\uXXXX" escape (lowercase hexadecimal; a character above
// U+FFFF as the escapes of its two surrogates). It reads back as the value
// the indented text gives: an escape is the same character.
std::string indentedEscaping(const Value& value, EscapeRule escape);
// As compact, with the escapes of indentedEscaping.
std::string compactEscaping(const Value& value, EscapeRule escape);
// A copy with every object's members sorted by UTF-16 code units, at every depth.
Value sorted(const Value& value);
// compact(sorted(value)).
std::string canonical(const Value& value);
// The canonical text of an object with one top-level member left out, without
// copying the object; for a value without that member, its canonical text.
std::string canonicalWithout(const Value& value, std::string_view utf8Key);

// UTF-8 <-> UTF-16. fromUtf8 returns false on invalid UTF-8.
bool fromUtf8(std::string_view utf8, std::u16string& out);
std::u16string utf16(std::string_view utf8);  // invalid sequences become U+FFFD
std::string utf8(std::u16string_view text);   // lone surrogates become U+FFFD

// Reals in JavaScript's Number-to-String form (what JSON.stringify writes);
// non-finite values are written as null, as JSON.stringify does.
std::string formatReal(double d);

}  // namespace qiv::json
