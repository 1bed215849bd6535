#include "protocol/encoding.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace qiv {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kBase64Pad = '=';

// Value of a lowercase hex digit, or -1.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Value of a character of the standard Base64 alphabet, or -1.
constexpr std::array<int, 256> base64Values() {
    std::array<int, 256> values{};
    for (int& v : values) v = -1;
    for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kBase64Alphabet[i])] = i;
    return values;
}
constexpr std::array<int, 256> kBase64Values = base64Values();

}  // namespace

std::string hexEncode(ByteView bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        text.push_back(kHexDigits[b >> 4]);
        text.push_back(kHexDigits[b & 0x0f]);
    }
    return text;
}

std::optional<Bytes> hexDecode(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hexValue(text[i]);
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>((high << 4) | low));
    }
    return bytes;
}

std::string base64Encode(ByteView bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        text.push_back(kBase64Alphabet[(group >> 18) & 63]);
        text.push_back(kBase64Alphabet[(group >> 12) & 63]);
        text.push_back(kBase64Alphabet[(group >> 6) & 63]);
        text.push_back(kBase64Alphabet[group & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t group = bytes[i] << 16;
        text.push_back(kBase64Alphabet[(group >> 18) & 63]);
        text.push_back(kBase64Alphabet[(group >> 12) & 63]);
        text.push_back(kBase64Pad);
        text.push_back(kBase64Pad);
    } else if (rest == 2) {
        const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8);
        text.push_back(kBase64Alphabet[(group >> 18) & 63]);
        text.push_back(kBase64Alphabet[(group >> 12) & 63]);
        text.push_back(kBase64Alphabet[(group >> 6) & 63]);
        text.push_back(kBase64Pad);
    }
    return text;
}

std::optional<Bytes> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    // Padding: at most two '=' at the very end; an '=' anywhere else is not
    // in the alphabet and is refused below.
    std::size_t padding = 0;
    if (!text.empty() && text.back() == kBase64Pad) ++padding;
    if (text.size() >= 2 && text[text.size() - 2] == kBase64Pad) ++padding;

    const std::size_t digits = text.size() - padding;
    Bytes bytes;
    bytes.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    int bits = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const int value = kBase64Values[static_cast<unsigned char>(text[i])];
        if (value < 0) return std::nullopt;  // includes '=' before the padding and white space
        group = (group << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>(group >> bits));
            group &= (1u << bits) - 1;
        }
    }
    // Canonical form: the bits left over after the last whole byte are zero.
    if (group != 0) return std::nullopt;
    return bytes;
}

std::size_t utf16Units(std::string_view utf8) {
    // Every UTF-8 sequence starts with a byte that is not 10xxxxxx; a
    // four-byte sequence (lead byte 1111xxxx) is a surrogate pair in UTF-16.
    // Eight bytes at a time: in each byte, bit 7 of `continuation` is set for
    // 10xxxxxx and bit 7 of `long4` for 1111xxxx.
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    std::size_t units = utf8.size();
    std::size_t i = 0;
    for (; i + 8 <= utf8.size(); i += 8) {
        std::uint64_t w = 0;
        std::memcpy(&w, utf8.data() + i, sizeof w);
        const std::uint64_t continuation = w & ~(w << 1) & kHighBits;
        const std::uint64_t long4 = w & (w << 1) & (w << 2) & (w << 3) & kHighBits;
        units -= static_cast<std::size_t>(std::popcount(continuation));
        units += static_cast<std::size_t>(std::popcount(long4));
    }
    for (; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        units -= static_cast<std::size_t>((byte & 0xC0) == 0x80);
        units += static_cast<std::size_t>(byte >= 0xF0);
    }
    return units;
}

}  // namespace qiv
