// Bech32 (BIP 173) and the one address form the signer pays to: lowercase
// mainnet segwit version 0 addresses ("bc1q..."), whose output scripts are
// 00 14 <20 bytes> (P2WPKH) or 00 20 <32 bytes> (P2WSH).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/bytes.h"

namespace qiv::bech32 {

// "qpzry9x8gf2tvdw0s3jn54khce6mua7l": the character of each 5-bit value.
inline constexpr std::string_view kCharset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
// The checksum constant of bech32; bech32m (BIP 350) uses another one.
inline constexpr std::uint32_t kBech32Constant = 1;

// The BIP 173 checksum function over 5-bit values, starting from 1.
std::uint32_t polymod(const std::vector<std::uint8_t>& values);

// The human-readable part expanded for the checksum: the high bits of each
// character, 0, the low bits of each character.
std::vector<std::uint8_t> expandHrp(std::string_view hrp);

// Regroups `from`-bit values into `to`-bit values, most significant bit
// first. With `pad`, the last group is padded with zero bits; without it at
// most from-1 bits may be left over and they must be zero (nullopt otherwise).
std::optional<std::vector<std::uint8_t>> convertBits(const std::vector<std::uint8_t>& values, int from,
                                                     int to, bool pad);

// The bech32 text of a lowercase human-readable part and 5-bit values,
// with its six checksum characters.
std::string encode(std::string_view hrp, const std::vector<std::uint8_t>& values);

// The lowercase bech32 mainnet address of a version 0 witness program.
std::string encodeMainnetV0(ByteView program);

// The witness program of a lowercase bech32 mainnet address of segwit
// version 0 with a 20- or 32-byte program; nullopt for anything else (upper
// case, another prefix, over 90 characters, a character outside the alphabet,
// another version, a bad or bech32m checksum, bad padding, another length).
std::optional<Bytes> decodeMainnetV0(std::string_view address);

}  // namespace qiv::bech32
