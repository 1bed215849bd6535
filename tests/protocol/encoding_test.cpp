#include "protocol/encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/crypto.h"
#include "protocol/json.h"

namespace qiv {
namespace {

TEST(Hex, EncodesLowercaseAndRoundTrips) {
    const Bytes bytes = {0x00, 0x01, 0x7f, 0x80, 0xab, 0xcd, 0xef, 0xff};
    EXPECT_EQ(hexEncode(bytes), "00017f80abcdefff");
    EXPECT_EQ(hexDecode("00017f80abcdefff"), bytes);
    EXPECT_EQ(hexDecode(""), Bytes{});
    Bytes all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<std::uint8_t>(b));
    EXPECT_EQ(hexDecode(hexEncode(all)), all);
}

TEST(Hex, RefusesAnythingButLowercasePairs) {
    // Signs, leading spaces and the 0x prefix are included because number parsers such as strtol
    // accept them.
    for (const char* text :
         {"0", "abc", "0A", "DEADBEEF", "dEadbeef", "0g", "g0", " 00", "00 ", "0x00", "+1", "-1"}) {
        EXPECT_FALSE(hexDecode(text).has_value()) << '"' << text << '"';
    }
    // The explicit length keeps the NUL. Built from a plain C string, this would be "0" and fail
    // for its odd length instead.
    EXPECT_FALSE(hexDecode(std::string("0\0", 2)).has_value());
}

// RFC 4648 section 10.
TEST(Base64, Rfc4648Vectors) {
    const std::vector<std::pair<std::string, std::string>> table = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : table) {
        EXPECT_EQ(base64Encode(toBytes(plain)), encoded);
        EXPECT_EQ(base64Decode(encoded), toBytes(plain)) << encoded;
    }
}

TEST(Base64, RoundTripsEveryLengthAndBothExtraCharacters) {
    // Covers every remainder modulo 3: 3 bytes need no padding, 4 end in "==" and 5 in "=".
    for (std::size_t size = 0; size <= 48; ++size) {
        const Bytes bytes = crypto::randomBytes(size);
        EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes);
    }
    // '+' is 62 and '/' is 63, so the bits 111110 111111 111110 111111 regroup as fb ff bf.
    EXPECT_EQ(base64Decode("+/+/"), (Bytes{0xfb, 0xff, 0xbf}));
}

TEST(Base64, RefusesNonCanonicalText) {
    // In "Zh==" the 'h' is 33, binary 100001, and only its top two bits belong to the byte. A
    // lenient decoder would drop the rest and return "f", the same as for "Zg==".
    const std::vector<std::pair<std::string, const char*>> table = {
        {"Zg", "missing padding"},
        {"Zg=", "short padding"},
        {"Zm9vYg", "missing padding after a full group"},
        {"Zg===", "length not a multiple of 4"},
        {"Zh==", "non-zero pad bits, one byte"},
        {"Zm9=", "non-zero pad bits, two bytes"},
        {"Zg=A", "data after padding"},
        {"Z===", "three padding characters"},
        {"====", "padding only"},
        {"=Zg=", "padding first"},
        {"Zg==Zg==", "padding inside"},
        {"Zm8 ", "space"},
        {" Zm8=", "leading space"},
        {"Zm8=\n", "trailing line feed"},
        {"Zm9v\r\nYmFy", "line break"},
        {"-_8=", "URL-safe alphabet"},
        {"Zm9\xc3\xa9", "non-ASCII"},
        {std::string("Zm8\0", 4), "NUL"},
    };
    for (const auto& [text, why] : table) EXPECT_FALSE(base64Decode(text).has_value()) << why;
}

// Each sequence alone, then repeated after every offset from 0 to beyond
// the counter's 64-byte blocks, so that it is counted inside a block, across
// a block's end and in the bytes after the last block.
TEST(Utf16Units, CountEverySequenceLengthAndStrayBytesAtEveryOffset) {
    struct Case {
        std::string text;
        std::size_t units;
        bool valid;
        const char* why;
    };
    const std::vector<Case> table = {
        {"", 0, true, "empty"},
        {"a", 1, true, "one byte"},
        {"\x7f", 1, true, "one byte, highest"},
        {"\xc3\xa9", 1, true, "two bytes"},
        {"\xe2\x82\xac", 1, true, "three bytes"},
        {"\xef\xbf\xbd", 1, true, "U+FFFD, what a lone surrogate becomes in UTF-8"},
        {"\\udc00", 6, true, "a lone surrogate as the escape the compact writers keep"},
        {"\xf0\x9f\x98\x80", 2, true, "four bytes: a surrogate pair"},
        {"\xf4\x8f\xbf\xbf", 2, true, "four bytes, highest"},
        {"\x80", 0, false, "stray continuation byte"},
        {"\xbf\xbf", 0, false, "stray continuation bytes"},
        {"\xc3", 1, false, "two-byte lead alone"},
        {"\xf0\x9f", 2, false, "four-byte lead cut short"},
        {"\xed\xa0\x80", 1, false, "encoded high surrogate"},
        {"\xed\xb0\x80", 1, false, "encoded low surrogate"},
        {"\xc0\x80", 1, false, "overlong NUL"},
        {"\xf8\x88\x80\x80\x80", 2, false, "five-byte form"},
        {"\xfe\xff", 4, false, "bytes no UTF-8 text holds"},
    };
    constexpr int kRepeats = 40;
    for (const Case& c : table) {
        EXPECT_EQ(utf16Units(c.text), c.units) << c.why;
        if (c.valid) {
            EXPECT_EQ(json::utf16(c.text).size(), c.units) << c.why;
        }
        for (std::size_t lead = 0; lead <= 70; ++lead) {
            std::string text(lead, 'x');
            for (int i = 0; i < kRepeats; ++i) text += c.text;
            EXPECT_EQ(utf16Units(text), lead + kRepeats * c.units) << c.why << " after " << lead;
        }
    }
}

TEST(Utf16Units, MatchTheDecoderOnMixedTextAtEveryOffset) {
    const std::string mixed = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x7f";
    for (std::size_t lead = 0; lead <= 130; ++lead) {
        std::string text(lead, 'x');
        for (int i = 0; i < 12; ++i) text += mixed;
        EXPECT_EQ(utf16Units(text), json::utf16(text).size()) << lead;
    }
}

}  // namespace
}  // namespace qiv
