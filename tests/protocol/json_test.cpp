#include "protocol/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/errors.h"

namespace qiv::json {
namespace {

// The message of the reader's failure, or "parsed" when the text was accepted.
std::string parseFailure(std::string_view text) {
    // Only FormatError is caught, so an exception of another type fails the calling test instead
    // of counting as a refusal.
    try {
        parse(text);
        return "parsed";
    } catch (const FormatError& e) {
        return e.what();
    }
}

std::string inQuotes(std::string_view inner) { return "\"" + std::string(inner) + "\""; }

std::string nestedArrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Depth 2 gives {"a":{"a":1}}. The innermost value is a number, so depth counts the braces only.
std::string nestedObjects(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "{\"a\":";
    return text + "1" + std::string(depth, '}');
}

// ---- numbers ----

TEST(JsonNumbers, IntegersFitInt64AndEverythingElseIsReal) {
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* text;
        Kind kind;
        std::int64_t integer;  // for Kind::Integer
        double real;           // for Kind::Real
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Text without fraction or exponent is an integer while it fits 64 bits; one past either end
    // makes it a real and not a refusal. -0 is the integer 0, but -0.0 keeps its sign. The written
    // exponent alone does not decide the range: 0.0000000001e-320 is 1e-330, below the smallest
    // subnormal and so 0, while 0.0000000001e400 is 1e390 and infinite.
    const Case cases[] = {
        {"0", Kind::Integer, 0, 0},
        {"-0", Kind::Integer, 0, 0},
        {"42", Kind::Integer, 42, 0},
        {"-17", Kind::Integer, -17, 0},
        {"9223372036854775807", Kind::Integer, kMax, 0},
        {"-9223372036854775808", Kind::Integer, kMin, 0},
        {"9223372036854775808", Kind::Real, 0, 9223372036854775808.0},
        {"-9223372036854775809", Kind::Real, 0, -9223372036854775809.0},
        {"1.0", Kind::Real, 0, 1.0},
        {"1e2", Kind::Real, 0, 100.0},
        {"1E+2", Kind::Real, 0, 100.0},
        {"-0.0", Kind::Real, 0, -0.0},
        {"0.1", Kind::Real, 0, 0.1},
        {"25e-1", Kind::Real, 0, 2.5},
        {"5e-324", Kind::Real, 0, 5e-324},
        {"1e400", Kind::Real, 0, inf},
        {"-1e400", Kind::Real, 0, -inf},
        {"1e99999999999999999999999", Kind::Real, 0, inf},
        {"1e-400", Kind::Real, 0, 0.0},
        {"-1e-99999999999999999999999", Kind::Real, 0, -0.0},
        {"0.0000000001e-320", Kind::Real, 0, 0.0},
        {"0.0000000001e400", Kind::Real, 0, inf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Value v = parse(c.text);
        ASSERT_EQ(v.kind(), c.kind);
        if (c.kind == Kind::Integer) {
            EXPECT_EQ(v.asInteger(), c.integer);
        } else {
            EXPECT_EQ(v.asReal(), c.real);
            // 0.0 and -0.0 compare equal, so the sign has to be checked separately.
            EXPECT_EQ(std::signbit(v.asReal()), std::signbit(c.real));
        }
    }
}

TEST(JsonNumbers, HugeDigitStringsBecomeInfinityOrZero) {
    const std::string big = "1" + std::string(400, '0');
    EXPECT_EQ(parse(big).asReal(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(parse("-" + big + ".5").asReal(), -std::numeric_limits<double>::infinity());
    const Value tiny = parse("0." + std::string(400, '0') + "1");
    EXPECT_EQ(tiny.asReal(), 0.0);
    // Digits and exponent must be taken together: 1 with 400 zeros is infinite by itself, but
    // scaled by e-400 it is exactly 1.
    EXPECT_EQ(parse("1" + std::string(400, '0') + "e-400").asReal(), 1.0);
}

TEST(JsonNumbers, RealsAreWrittenAsJavaScriptWritesThem) {
    struct Case {
        double value;
        const char* text;
    };
    // The digits are the fewest that read back as the same double, filled up with zeros:
    // 1152921504606846976, which is 2 to the 60th, becomes 1152921504606847000. Plain notation
    // runs from 1e-6 up to, but not including, 1e21; outside that range an exponent is used.
    // Negative zero loses its sign, and values that JSON cannot express become null.
    const Case cases[] = {
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {-1.5, "-1.5"},
        {100.0, "100"},
        {1.0, "1"},
        {123.456, "123.456"},
        {4.35, "4.35"},
        {12345678.9, "12345678.9"},
        {1.0000000000000002, "1.0000000000000002"},
        {9007199254740992.0, "9007199254740992"},
        {1152921504606846976.0, "1152921504606847000"},
        {123456789012345680000.0, "123456789012345680000"},
        {1e20, "100000000000000000000"},
        {1e21, "1e+21"},
        {1.5e300, "1.5e+300"},
        {1e100, "1e+100"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {0.000001, "0.000001"},
        {0.000001234, "0.000001234"},
        {1.2345e-5, "0.000012345"},
        {1e-7, "1e-7"},
        {-1e-7, "-1e-7"},
        {1.5e-7, "1.5e-7"},
        {1.23e-18, "1.23e-18"},
        {5e-324, "5e-324"},
        {0.0, "0"},
        {-0.0, "0"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatReal(c.value), c.text);
        EXPECT_EQ(compact(Value::real(c.value)), c.text);
    }
}

TEST(JsonNumbers, IntegerAndRealNeverCompareEqual) {
    // The kind is part of the value, so equal numbers of different kinds are unequal.
    EXPECT_NE(parse("1"), parse("1.0"));
    EXPECT_TRUE(parse("1.0").isReal());
    EXPECT_EQ(parse("1"), Value(1));
    EXPECT_EQ(parse("1.5"), Value::real(1.5));
    EXPECT_EQ(compact(parse("[-9223372036854775808,9223372036854775807,0]")),
              "[-9223372036854775808,9223372036854775807,0]");
}

TEST(JsonNumbers, CompactKeepingKindsReadsBackAsTheSameKinds) {
    // Texts a website may send, each read, rebuilt and read again.
    struct Case {
        const char* sent;
        const char* rebuilt;  // compactKeepingKinds
        const char* compact;  // compact, which drops the real's kind where it reads as an integer
    };
    // A real whose text would read as an integer gets .0 added; 1e+21 has an exponent and needs
    // nothing. Infinity is written as 1e999, which is legal JSON and overflows back to infinity,
    // where compact gives null. Text inside a string, such as "2.0", is left alone.
    const Case cases[] = {
        {"1767225660000.0", "1767225660000.0", "1767225660000"},
        {"1.0", "1.0", "1"},
        {"-3.00", "-3.0", "-3"},
        {"1e3", "1000.0", "1000"},
        {"0.0", "0.0", "0"},
        {"-0.0", "-0.0", "0"},
        {"1.5", "1.5", "1.5"},
        {"1e21", "1e+21", "1e+21"},
        {"9223372036854775808", "9223372036854776000.0", "9223372036854776000"},
        {"1e999", "1e999", "null"},
        {"-1e999", "-1e999", "null"},
        {"7", "7", "7"},
        {R"({"a":[2.0,{"b":-4.0}],"c":"2.0"})", R"({"a":[2.0,{"b":-4.0}],"c":"2.0"})",
         R"({"a":[2,{"b":-4}],"c":"2.0"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        const Value value = parse(c.sent);
        EXPECT_EQ(compactKeepingKinds(value), c.rebuilt);
        EXPECT_EQ(compact(value), c.compact);
        EXPECT_EQ(parse(compactKeepingKinds(value)), value);
        // The canonical text, and so every digest, stays the compact one.
        EXPECT_EQ(canonical(value), c.compact);
    }
}

// ---- strings ----

TEST(JsonStrings, WriterEscapesExactlyTheProtocolTableAndReadsItBack) {
    struct Case {
        std::u16string value;
        std::string written;  // between the quotation marks
    };
    // A surrogate pair is written as four UTF-8 bytes, but a lone half becomes an escape, since
    // UTF-8 has no form for it. In d83d d83d de00 the first unit stands alone and the other two
    // pair up. One literal is split before its b because the hex escape would otherwise take b as
    // another digit.
    const Case cases[] = {
        // quotation mark, backslash, tab, U+0001, U+00E9
        {u"\"\\\t\x01\u00e9", "\\\"\\\\\\t\\u0001\xC3\xA9"},
        {u"\b\f\n\r", "\\b\\f\\n\\r"},
        {std::u16string(1, u'\0'), "\\u0000"},
        {u"\x1b\x1f", "\\u001b\\u001f"},
        {u" /\x7f~", " /\x7f~"},
        {u"\u0080\u07ff\u0800\uffff", "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        {u"\xdc00", "\\udc00"},
        {u"\xd800", "\\ud800"},
        {u"a\xdbff"
         u"b",
         "a\\udbffb"},
        {u"\xde00\xd83d", "\\ude00\\ud83d"},
        {u"\xd83d\xd83d\xde00", "\\ud83d\xF0\x9F\x98\x80"},
        {u"\xd83d\xde00\xde00", "\xF0\x9F\x98\x80\\ude00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        const std::string text = compact(Value(c.value));
        EXPECT_EQ(text, inQuotes(c.written));
        EXPECT_EQ(parse(text).asU16(), c.value);
    }
}

TEST(JsonStrings, EscapesDecodeToUtf16CodeUnits) {
    struct Case {
        const char* text;
        std::u16string value;
    };
    // A slash may be escaped on input although the writer leaves it bare, and hex digits are read
    // in either case.
    const Case cases[] = {
        {R"("\u00E9\u00e9")", u"\u00e9\u00e9"},
        {R"("\/\"\\\b\f\n\r\t")", u"/\"\\\b\f\n\r\t"},
        {R"("\ud83d\ude00")", u"\U0001F600"},
        {R"("\udc00")", u"\xdc00"},
        {R"("\ud83d")", u"\xd83d"},
        {R"("\u0000")", std::u16string(1, u'\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse(c.text).asU16(), c.value);
    }
    // A lone surrogate keeps its escape through a round trip; the valid pair
    // is written as the character it forms.
    EXPECT_EQ(compact(parse(R"(["\udc00","\ud83d","\ud83d\ude00"])")),
              "[\"\\udc00\",\"\\ud83d\",\"\xF0\x9F\x98\x80\"]");
}

TEST(JsonStrings, LengthsCountUtf16CodeUnits) {
    // U+1F600 takes four bytes in UTF-8 but two code units, and it is the latter that size()
    // counts.
    EXPECT_EQ(parse("\"\xF0\x9F\x98\x80\"").asU16().size(), 2u);
    EXPECT_EQ(utf16("\xF0\x9F\x98\x80").size(), 2u);
    EXPECT_EQ(utf16("\xC3\xA9").size(), 1u);
}

TEST(JsonStrings, Utf8ConversionsReplaceWhatTheyCannotCarry) {
    // UTF-8 cannot carry the lone half, so asString puts U+FFFD in its place, unlike compact,
    // which keeps it as an escape.
    EXPECT_EQ(Value(u"a\xdc00"
                    u"b")
                  .asString(),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(utf8(u"\xd83d\xde00"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(utf16("a\xFF"
                    "b"),
              u"a\ufffd"
              u"b");
    // The cut-off sequence gives one replacement for its two bytes, whereas C0 and AF cannot start
    // a character and give one each.
    EXPECT_EQ(utf16("\xE2\x82"), u"\ufffd");
    EXPECT_EQ(Value(std::string_view("\xC0\xAF")).asU16(), u"\ufffd\ufffd");

    std::u16string out = u"stale";
    EXPECT_TRUE(fromUtf8("\xC3\xA9\xF0\x9F\x98\x80", out));
    EXPECT_EQ(out, u"\u00e9\U0001F600");
    // fromUtf8 is the strict conversion. ED A0 80 encodes a surrogate, so the call fails and also
    // clears the output, without keeping the valid "ok" in front.
    EXPECT_FALSE(fromUtf8("ok\xED\xA0\x80", out));
    EXPECT_TRUE(out.empty());
}

// ---- refused texts ----

TEST(JsonReader, RefusesInvalidUtf8) {
    const char* const cases[] = {
        "\xC0\xAF",                  // overlong '/'
        "\xC1\xBF",                  // overlong U+007F
        "\xE0\x80\xAF",              // overlong, three bytes
        "\xE0\x9F\xBF",              // overlong U+07FF
        "\xF0\x80\x80\xAF",          // overlong, four bytes
        "\xF0\x8F\xBF\xBF",          // overlong U+FFFF
        "\xED\xA0\x80",              // encoded high surrogate
        "\xED\xBF\xBF",              // encoded low surrogate
        "\xED\xA0\xBD\xED\xB8\x80",  // encoded surrogate pair (CESU-8)
        "\xF4\x90\x80\x80",          // U+110000
        "\xF5\x80\x80\x80",          // lead byte beyond U+10FFFF
        "\xFF",
        "\xFE",
        "\x80",          // continuation without a lead
        "\xC3",          // truncated two-byte sequence
        "\xE2\x82",      // truncated three-byte sequence
        "\xF0\x9F\x98",  // truncated four-byte sequence
        "\xC3\x28",      // lead followed by ASCII
        "\xE2\x28\xA1",
    };
    for (const char* bytes : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(bytes)));
        EXPECT_EQ(parseFailure(inQuotes(bytes)), "Invalid JSON.");
        // Keys get the same check as values. The member is otherwise complete, so only the key can
        // cause the refusal.
        EXPECT_EQ(parseFailure("{" + inQuotes(bytes) + ":1}"), "Invalid JSON.");
    }
    EXPECT_EQ(parseFailure("\xC3\xA9"), "Invalid JSON.");  // valid UTF-8 outside a string
}

TEST(JsonReader, AcceptsEveryUtf8Boundary) {
    // These are edges of the sequence lengths together with the neighbours of the surrogate range:
    // ED 9F BF is U+D7FF and EE 80 80 is U+E000.
    const char* const cases[] = {
        "\x7f",         "\xC2\x80",     "\xDF\xBF",         "\xE0\xA0\x80",     "\xED\x9F\xBF",
        "\xEE\x80\x80", "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF",
    };
    for (const char* bytes : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(bytes)));
        const Value v = parse(inQuotes(bytes));
        EXPECT_EQ(v.asString(), bytes);
        EXPECT_EQ(compact(v), inQuotes(bytes));
    }
}

TEST(JsonReader, RefusesMalformedText) {
    // Strings holding a NUL are built with an explicit length, because a plain literal would end
    // there: "null\0" would shrink to the valid text null. The last case repeats a key in an
    // object of ten members, away from its first use, so duplicates must be found in longer
    // objects and not only between neighbours.
    const std::vector<std::string> cases = {
        // empty and white space other than space, tab, LF, CR
        "",
        " ",
        "\f1",
        "\v1",
        "\xEF\xBB\xBF{}",
        "\xC2\xA0"
        "1",
        // literals and numbers
        "tru",
        "nul",
        "True",
        "NaN",
        "Infinity",
        "-Infinity",
        "+1",
        "01",
        "-01",
        "00",
        "1.",
        ".5",
        "-",
        "1e",
        "1e+",
        "1.e3",
        "0x10",
        "1_000",
        "--1",
        // strings
        "'a'",
        "\"a",
        "\"\\\"",
        "\"\\x\"",
        "\"\\u12\"",
        "\"\\u12g4\"",
        "\"\\U0041\"",
        "\"\\\n\"",
        inQuotes("\t"),
        inQuotes("\n"),
        inQuotes("\x01"),
        inQuotes("\x1f"),
        inQuotes(std::string(1, '\0')),
        // structure
        "[",
        "]",
        "{",
        "}",
        "[1,]",
        "[,1]",
        "[1 2]",
        "[1,,2]",
        "{\"a\":1,}",
        "{,}",
        "{\"a\"}",
        "{\"a\" 1}",
        "{\"a\":}",
        "{\"a\":1 \"b\":2}",
        "{1:2}",
        "{a:1}",
        "{'a':1}",
        "[}",
        "{]",
        // trailing text
        "{} x",
        "{}}",
        "[]]",
        "1 1",
        "\"a\"\"b\"",
        "null,",
        std::string("null\0", 5),
        "[] /**/",
        // duplicate keys, also when spelled differently, also nested
        R"({"a":1,"a":2})",
        R"({"a":1,"\u0061":2})",
        R"({"a":{"b":1,"b":1}})",
        R"([{"x":1,"y":2,"x":3}])",
        R"({"k1":0,"k2":0,"k3":0,"k4":0,"k5":0,"k6":0,"k7":0,"k8":0,"k9":0,"k5":0})",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(parseFailure(text), "Invalid JSON.");
    }
}

TEST(JsonReader, RefusesEveryTruncation) {
    const std::string document =
        R"( {"a":[1,-2.5e-3,true,false,null,{}],"b":"x\"\u00e9\ud83d\ude00y","c":{"d":[]},)"
        "\"\xC3\xA9\xF0\x9F\x98\x80\":-0} ";
    // The uncut text must parse, or refusing its prefixes would prove nothing.
    ASSERT_EQ(parseFailure(document), "parsed");
    // The longest prefix tried lacks the closing brace and the space after it. One character more
    // would drop only that space and leave valid JSON. The shorter ones are empty, blank or leave
    // the outer object open.
    for (std::size_t length = 0; length + 1 < document.size(); ++length) {
        SCOPED_TRACE(length);
        EXPECT_EQ(parseFailure(document.substr(0, length)), "Invalid JSON.");
    }
}

TEST(JsonReader, BoundsNesting) {
    EXPECT_EQ(parseFailure(nestedArrays(kMaxDepth)), "parsed");
    EXPECT_EQ(parseFailure(nestedObjects(kMaxDepth)), "parsed");
    EXPECT_EQ(parseFailure(nestedArrays(kMaxDepth + 1)), "Invalid JSON.");
    EXPECT_EQ(parseFailure(nestedObjects(kMaxDepth + 1)), "Invalid JSON.");
    // Arrays and objects share one depth count, so a single array around objects at the limit is
    // already too deep.
    EXPECT_EQ(parseFailure("[" + nestedObjects(kMaxDepth) + "]"), "Invalid JSON.");
    // A reader that recursed without a bound could exhaust the stack on a million open brackets,
    // so the limit has to act on the way down and not when brackets close.
    EXPECT_EQ(parseFailure(std::string(1000000, '[')), "Invalid JSON.");
    EXPECT_EQ(parseFailure(std::string(1000000, '{')), "Invalid JSON.");
    EXPECT_EQ(compact(parse(nestedArrays(kMaxDepth))), nestedArrays(kMaxDepth));
}

TEST(JsonReader, KeepsMemberOrderAndAllowsSurroundingSpace) {
    const Value v = parse(" \t\r\n{ \"b\" : 1 ,\n\"a\" : [ 1 , 2 ] , \"c\":{}}\r\n ");
    EXPECT_EQ(compact(v), R"({"b":1,"a":[1,2],"c":{}})");
    EXPECT_EQ(v.asObject()[0].key, u"b");
}

// ---- writers and sorting ----

TEST(JsonWriter, IndentedUsesTwoSpacesAndEmptyBrackets) {
    const Value v = parse(R"({"a":[1,{}],"b":[],"c":{"d":"\u00e9\n"}})");
    // A line break inside a string stays an escape, so the real line breaks all belong to the
    // layout.
    EXPECT_EQ(indented(v),
              "{\n"
              "  \"a\": [\n"
              "    1,\n"
              "    {}\n"
              "  ],\n"
              "  \"b\": [],\n"
              "  \"c\": {\n"
              "    \"d\": \"\xC3\xA9\\n\"\n"
              "  }\n"
              "}");
    EXPECT_EQ(indented(Value(Array{})), "[]");
    EXPECT_EQ(indented(Value("x")), "\"x\"");
    EXPECT_EQ(parse(indented(v)), v);
}

TEST(JsonSorting, SortsKeysByUtf16CodeUnitsAtEveryDepth) {
    struct Case {
        const char* text;
        const char* sortedText;
    };
    // Code unit order puts capitals before the underscore and lower case, and a prefix before the
    // longer key, which makes the empty key first. Only object members move: the array [2,1] keeps
    // its order, while objects inside arrays are sorted.
    const Case cases[] = {
        {R"({"b":1,"a":{"d":[{"z":1,"y":2}],"c":null}})", R"({"a":{"c":null,"d":[{"y":2,"z":1}]},"b":1})"},
        {R"({"a":1,"aa":2,"B":3})", R"({"B":3,"a":1,"aa":2})"},
        {R"({"a":1,"_":2,"Z":3})", R"({"Z":3,"_":2,"a":1})"},
        {R"({"ab":1,"a":2,"":3})", R"({"":3,"a":2,"ab":1})"},
        // A character above U+FFFF is a surrogate pair and sorts before
        // U+E000..U+FFFF, although its UTF-8 bytes sort after them.
        {R"({"\uffff":1,"\ue000":2,"\ud83d\ude00":3,"\ud7ff":4,"z":5})",
         "{\"z\":5,\"\xED\x9F\xBF\":4,\"\xF0\x9F\x98\x80\":3,\"\xEE\x80\x80\":2,\"\xEF\xBF\xBF\":1}"},
        {R"([[2,1],{"y":[{"b":0,"a":0}],"x":0}])", R"([[2,1],{"x":0,"y":[{"a":0,"b":0}]}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Value v = parse(c.text);
        EXPECT_EQ(compact(sorted(v)), c.sortedText);
        EXPECT_EQ(canonical(v), c.sortedText);
    }
}

TEST(JsonSorting, ObjectsOfFewAndManyMembersSortAlike) {
    // Small objects and large ones take different sorting code; both must
    // give code unit order, with surrogates (paired or lone) before
    // U+E000..U+FFFF.
    const std::vector<std::string> special = {
        R"(\uffff)", R"(\ue000)", R"(\ud83d\ude00)", R"(\udc00)", R"(\ud800)", R"(\ud7ff)", "z",
        "Z",         "",          "a\\u0000"};
    // With the ten special keys this gives objects of 10, 16 and 30 members. The padding keys are
    // added from the highest number down, so they need sorting as well.
    for (const std::size_t padding : {std::size_t{0}, std::size_t{6}, std::size_t{20}}) {
        std::string text = "{";
        std::size_t n = 0;
        for (const std::string& key : special) {
            // n is 0 only for the first key, because the next statement raises it, so the comma is
            // left out just once.
            text += n == 0 ? "\"" : ",\"";
            text += key + "\":" + std::to_string(++n);
        }
        for (std::size_t i = padding; i > 0; --i) text += ",\"k" + std::to_string(i) + "\":0";
        text += "}";
        SCOPED_TRACE(text);
        const Value value = parse(text);
        std::vector<std::u16string> keys;
        for (const Member& member : value.asObject()) keys.push_back(member.key);
        // char16_t compares as an unsigned number, so the standard sort gives the expected order
        // independently of the code under test.
        std::sort(keys.begin(), keys.end());
        std::vector<std::u16string> written;
        // The reader keeps members in text order, so reading the canonical text back shows the
        // order in which they were written.
        const Value reread = parse(canonical(value));
        for (const Member& member : reread.asObject()) written.push_back(member.key);
        EXPECT_EQ(written, keys);
        EXPECT_EQ(canonical(value), compact(sorted(value)));
    }
}

TEST(JsonSorting, LargeObjectsEditedInPlaceAreWrittenInTheirNewOrder) {
    // A large object is sorted once, when read, and its order reused while it
    // stays right; each edit below keeps the object's member array (its
    // place and its size) and changes what the right order is.
    std::string text = "{";
    for (int i = 0; i < 40; ++i) text += (i == 0 ? "\"k" : ",\"k") + std::to_string(i * 17 % 40) + "\":" + std::to_string(i);
    text += "}";
    struct Edit {
        const char* what;
        void (*apply)(Object&);
    };
    const Edit edits[] = {
        {"a key renamed to sort first", [](Object& o) { o[25].key = u"!"; }},
        {"a key renamed to sort last", [](Object& o) { o[3].key = u"~"; }},
        {"two members swapped", [](Object& o) { std::swap(o[2], o[30]); }},
        {"all members reversed", [](Object& o) { std::reverse(o.begin(), o.end()); }},
        {"one member replaced", [](Object& o) {
             o.erase(o.begin() + 10);
             o.emplace_back("k5x", Value(1));
         }},
        // Equal keys, which only code can give, keep their order in the
        // object: "k17" stands before "k16" in the text and right after it
        // in key order.
        {"a key made equal to the one below it", [](Object& o) {
             const auto k17 = std::find_if(o.begin(), o.end(), [](const Member& m) { return m.key == u"k17"; });
             k17->key = u"k16";
         }},
    };
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.what);
        Value value = parse(text);
        EXPECT_EQ(canonical(value), compact(sorted(value)));
        const Member* array = value.asObject().data();
        edit.apply(value.asObject());
        ASSERT_EQ(value.asObject().data(), array);
        EXPECT_EQ(canonical(value), compact(sorted(value)));
        // Leaving one member out keeps the order of the others.
        Value without = value;
        without.erase("k12");
        EXPECT_EQ(canonicalWithout(value, "k12"), canonical(without));
    }
}

// ---- value API ----

TEST(JsonValue, MemberLookupAndEditing) {
    Value v = parse(R"({"a":1,"\u00e9":"x"})");
    ASSERT_NE(v.find("\xC3\xA9"), nullptr);
    EXPECT_TRUE(v.find("\xC3\xA9")->isString("x"));
    EXPECT_EQ(v.find("b"), nullptr);
    // C3 alone is not valid UTF-8 and matches nothing, not even the key whose UTF-8 form begins
    // with it.
    EXPECT_EQ(v.find("\xC3"), nullptr);
    EXPECT_EQ(Value(1).find("a"), nullptr);

    // An existing key keeps its place and only its value changes, even to another kind; a new key
    // goes to the end.
    v.set("a", Value("one"));
    v.set("b", Value(nullptr));
    EXPECT_EQ(compact(v), "{\"a\":\"one\",\"\xC3\xA9\":\"x\",\"b\":null}");
    EXPECT_TRUE(v.erase("a"));
    EXPECT_FALSE(v.erase("a"));
    EXPECT_EQ(compact(v), "{\"\xC3\xA9\":\"x\",\"b\":null}");
}

TEST(JsonValue, KindsAndAccessors) {
    const Value v = parse(R"([null,true,7,7.5,"s",[],{}])");
    const Kind kinds[] = {Kind::Null,   Kind::Bool,  Kind::Integer, Kind::Real,
                          Kind::String, Kind::Array, Kind::Object};
    ASSERT_EQ(v.asArray().size(), std::size(kinds));
    for (std::size_t i = 0; i < std::size(kinds); ++i) EXPECT_EQ(v.asArray()[i].kind(), kinds[i]);
    // Accessors do not convert between number kinds: asReal on the integer 7 throws and does not
    // return 7.0.
    EXPECT_THROW(v.asArray()[2].asReal(), std::logic_error);
    EXPECT_THROW(v.asArray()[3].asInteger(), std::logic_error);
    EXPECT_THROW(v.asArray()[4].asObject(), std::logic_error);
    EXPECT_THROW(v.asObject(), std::logic_error);
    // The kind has to match too, so the number 7 is not the string "7".
    EXPECT_FALSE(v.asArray()[2].isString("7"));
}

TEST(JsonValue, EqualityComparesMembersInOrder) {
    EXPECT_EQ(parse(R"({"a":[1,"x"],"b":null})"), parse(R"({ "a" : [ 1 , "x" ] , "b" : null })"));
    // Member order counts here, so a comparison that should ignore it has to go through sorted or
    // canonical.
    EXPECT_NE(parse(R"({"a":1,"b":2})"), parse(R"({"b":2,"a":1})"));
    EXPECT_NE(parse(R"({"a":"546"})"), parse(R"({"a":546})"));
    EXPECT_NE(parse("[1,2]"), parse("[2,1]"));
}

}  // namespace
}  // namespace qiv::json
