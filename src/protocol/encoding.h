// Text encodings: lowercase hex and strict canonical Base64.
#pragma once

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

}  // namespace qiv
