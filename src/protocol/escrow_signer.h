// Hashing helpers of the escrow signer module.
#pragma once

#include <string>
#include <string_view>

#include "protocol/bytes.h"

namespace qiv {

// Lowercase hex SHA-256 of the bytes (64 digits).
std::string sha(ByteView bytes);
inline std::string sha(std::string_view text) {
    return sha(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Lowercase hex text of the bytes.
std::string hex(ByteView bytes);

// Never returns: throws FormatError carrying the message.
[[noreturn]] void invalid(const std::string& message);

}  // namespace qiv
