#include "protocol/encoding.h"

#include <array>
#include <cstdint>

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
    // The cast matters: a plain char may be signed, and a negative index would miss the table.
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
    // The even length also keeps text[i + 1] in range in the loop below.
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
    // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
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
    // One byte fills two characters, the second ending in four zero bits: FF becomes "/w==".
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
    // Bits collect in group until a whole byte is there. "TWE=" has three digits, 18 bits: they
    // give 'M' and 'a' and leave two zero bits.
    for (std::size_t i = 0; i < digits; ++i) {
        const int value = kBase64Values[static_cast<unsigned char>(text[i])];
        if (value < 0) return std::nullopt;  // includes '=' before the padding and white space
        group = (group << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>(group >> bits));
            // Drops the bits just written, so that group holds only the unused ones for the final
            // check.
            group &= (1u << bits) - 1;
        }
    }
    // Canonical form: the bits left over after the last whole byte are zero.
    if (group != 0) return std::nullopt;
    return bytes;
}

std::size_t utf16Units(std::string_view utf8) {
    // Plain byte comparisons, summed into a one-byte count per block, which
    // the compiler turns into vector compares and adds (SSE2 on x86-64)
    // without a population count. A block adds at most two per byte, so 64
    // bytes cannot overflow the count.
    constexpr std::size_t kBlock = 64;
    const auto unitsOf = [](unsigned char byte) {
        return static_cast<unsigned char>((byte < 0x80 || byte >= 0xC0) + (byte >= 0xF0));
    };
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
    std::size_t units = 0;
    std::size_t i = 0;
    for (; i + kBlock <= utf8.size(); i += kBlock) {
        unsigned char blockUnits = 0;
        for (std::size_t j = 0; j < kBlock; ++j) blockUnits += unitsOf(bytes[i + j]);
        units += blockUnits;
    }
    for (; i < utf8.size(); ++i) units += unitsOf(bytes[i]);
    return units;
}

}  // namespace qiv
