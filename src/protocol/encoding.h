// Text encodings: lowercase hex, strict canonical Base64 and the UTF-16
// length of UTF-8 text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/bytes.h"

namespace qiv {

// Lowercase hexadecimal, two digits per byte.
std::string hexEncode(ByteView bytes);
// Strict: an even number of lowercase hex digits; nullopt otherwise.
std::optional<Bytes> hexDecode(std::string_view text);

// Standard padded Base64 (RFC 4648 section 4).
std::string base64Encode(ByteView bytes);
// Strict canonical: only the standard alphabet, length a multiple of 4, the
// right padding and zero pad bits, no white space, so that the result
// re-encodes to exactly `text`. nullopt otherwise.
std::optional<Bytes> base64Decode(std::string_view text);

// The length of UTF-8 text in UTF-16 code units: one per byte that is not a
// continuation byte (10xxxxxx), and one more per byte from 0xF0, which in
// valid UTF-8 leads a four-byte sequence, a surrogate pair in UTF-16. Exact
// for valid UTF-8; any other bytes get a count by the same rule, for size
// limits that are checked before the text is read.
std::size_t utf16Units(std::string_view utf8);

}  // namespace qiv
