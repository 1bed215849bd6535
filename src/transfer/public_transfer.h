// The three public documents that cross between the market website and the
// signer, and the browser return link.
//
// - Transfer request: the text of a request file, a transfer envelope
//   {"schema", "origin", "role", "request"} for this market and role, at most
//   100000 UTF-8 bytes.
// - Approval: the compact JSON of an approval object whose "schema" is one of
//   the six public approval schemas, at most 24000 UTF-8 bytes.
// - Return envelope: {"schema": "qiv-signer-return-v1", "result": approval,
//   "<role>Id": string or null}, at most 24000 UTF-8 bytes.
// - Return link: the market origin, "/market/signer-return#" and the whole
//   return envelope text percent-encoded as a URI component, at most 32000
//   characters.
//
// Every check returns its input text unchanged when it holds (the link for
// returnUri) and throws FormatError with the fixed message of the failed step
// otherwise; a text that is not JSON fails with the JSON reader's error.
// Nothing secret passes here.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "protocol/build_settings.h"
#include "protocol/json.h"

namespace qiv {

class DesktopPublicTransfer {
public:
    inline static constexpr std::size_t kMaxRequestBytes = 100000;
    inline static constexpr std::size_t kMaxApprovalBytes = 24000;
    inline static constexpr std::size_t kMaxReturnBytes = 24000;
    inline static constexpr std::size_t kMaxReturnLinkChars = 32000;

    inline static constexpr const char* kEnvelopeSchema = "qiv-signer-transfer-v1";
    inline static constexpr const char* kReturnSchema = "qiv-signer-return-v1";
    inline static constexpr const char* kReturnPath = "/market/signer-return";
    inline static constexpr std::array<const char*, 6> kApprovalSchemas = {
        "qiv-signer-selection-v1",         "qiv-production-contract-proof-v1",
        "qiv-production-funding-proof-v1", "qiv-production-resolution-proof-v1",
        "qiv-production-spend-signed-v2",  "qiv-order-withdrawal-signed-v1",
    };

    inline static constexpr const char* kTooLarge = "Public file too large";
    inline static constexpr const char* kNotAnObject = "Public JSON object required";
    inline static constexpr const char* kWrongRequest = "Wrong public request";
    inline static constexpr const char* kNotApproval = "Not a public approval";
    inline static constexpr const char* kWrongReturn = "Wrong return envelope";
    inline static constexpr const char* kReturnTooLarge = "Return too large";

    // The decoded JSON object of a public document: kTooLarge when the text
    // is longer than `limitBytes` (it is UTF-8 already), the JSON reader's
    // error for anything that is not JSON, kNotAnObject for another value.
    static json::Value object(std::string_view text, std::size_t limitBytes);

    // Checks a transfer request file: an object of at most 100000 bytes with
    // exactly "schema", "origin", "role" and "request", the envelope schema,
    // the settings' origin and role, and an object as "request"; else
    // kWrongRequest.
    static std::string request(std::string_view text, const BuildSettings& settings);

    // Checks an approval: an object of at most 24000 bytes whose "schema" is
    // one of kApprovalSchemas; else kNotApproval.
    static std::string approval(std::string_view text);

    // The return link of a return envelope: an object of at most 24000 bytes
    // with exactly "schema" (kReturnSchema), "result" (an object that passes
    // approval, whose errors pass through) and the settings' role-named
    // identifier key ("sellerId" in a seller build: a string or null); else
    // kWrongReturn. The link is the settings' origin, kReturnPath, "#" and
    // the text as given, percent-encoded; kReturnTooLarge when it is longer
    // than 32000 characters.
    static std::string returnUri(std::string_view text, const BuildSettings& settings);

    // The role-named identifier key of the return envelope: "sellerId" / "buyerId".
    static std::string returnIdKey(const BuildSettings& settings);

    // encodeURIComponent over the UTF-8 bytes: ASCII letters, digits and
    // - _ . ! ~ * ' ( ) stay, every other byte becomes "%" and two upper-case
    // hexadecimal digits.
    static std::string percentEncode(std::string_view utf8);
};

}  // namespace qiv
