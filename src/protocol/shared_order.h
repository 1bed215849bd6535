// Canonical order JSON and the small validators every request reader uses.
//
// The canonical text of a value is the compact text of its sorted copy; its
// digest is the SHA-256 of that UTF-8 text as 64 lowercase hex digits. Every
// hash the signer and the market compute independently is such a digest.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "protocol/build_settings.h"
#include "protocol/json.h"

namespace qiv {

// Satoshi amounts and their sums, held exactly: 128 bits cannot overflow on a
// sum of any realistic number of 64-bit values.
__extension__ typedef __int128 Amount;

std::string amountText(Amount amount);

// The sorted copy of a value: object members sorted by UTF-16 code units at
// every depth, arrays kept in order.
json::Value sortedJson(const json::Value& value);

namespace order {

// The fixed message of the shared validators, whichever reader calls them.
inline constexpr const char* kContractMismatch = "Production contract review mismatch.";

// sha of the UTF-8 canonical text of the value.
std::string digest(const json::Value& value);

// True when a received document is the expected one: equal digests and every
// value of the same kind at the same place. Whole-number reals and integers
// (and an infinite real and null) have the same canonical text, so the digest
// alone would let "checkpointHeight": 961640.0 pass for the integer 961640.
bool sameDocument(const json::Value& received, const json::Value& expected);

// The digest of an object with one member left out: how a document that
// carries its own hash ("contractHash", "requestHash", …) is hashed.
std::string digestWithout(const json::Value& object, std::string_view key);

// True exactly for a string of 64 lowercase hex digits; never throws.
bool isHash(const json::Value& value);

// The amount of a decimal string "^(0|[1-9][0-9]{0,15})$" of at most
// 2100000000000000; FormatError(kContractMismatch) otherwise (numbers too).
Amount sats(const json::Value& value);

// Nothing when `object` is an object whose keys are exactly `keys`;
// FormatError(kContractMismatch) otherwise.
void exact(const json::Value& object, std::initializer_list<std::string_view> keys);

// True when `origin` is a bare https origin: scheme "https", a host, no user
// information, no port text that changes the origin, empty path, no query
// and no fragment, and the serialised origin equals the whole text.
bool isBareHttpsOrigin(std::string_view origin);

// The market origin self-test: FormatError(kContractMismatch) unless the
// build's origin is a bare https origin.
void origin(const BuildSettings& settings);

}  // namespace order
}  // namespace qiv
