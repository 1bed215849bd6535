/*
 * Judges the public texts that pass between website and signer, and builds the browser return
 * link. Each check first bounds the byte length, then parses, then looks at the members, so an
 * oversized text never reaches the JSON reader. The parsed value serves only for judging: callers
 * get back the text as received, not a re-serialised copy. The link builder runs the approval
 * check on the nested result before it encodes anything. No state is kept between calls.
 */
#include "transfer/public_transfer.h"

#include <algorithm>

#include "protocol/errors.h"

namespace qiv {
namespace {

using Transfer = DesktopPublicTransfer;

void require(bool ok, const char* message) {
    if (!ok) throw FormatError(message);
}

// The characters encodeURIComponent keeps besides ASCII letters and digits.
constexpr std::string_view kUnescaped = "-_.!~*'()";

// Takes an unsigned byte so that UTF-8 bytes from 0x80 up compare as large values and fall outside
// the ranges, which gets each byte of a multi-byte character escaped.
bool keepsPlain(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
           kUnescaped.find(static_cast<char>(byte)) != std::string_view::npos;
}

}  // namespace

json::Value DesktopPublicTransfer::object(std::string_view text, std::size_t limitBytes) {
    require(text.size() <= limitBytes, kTooLarge);
    json::Value value = json::parse(text);
    require(value.isObject(), kNotAnObject);
    return value;
}

std::string DesktopPublicTransfer::request(std::string_view text, const BuildSettings& settings) {
    const json::Value envelope = object(text, kMaxRequestBytes);
    const json::Value* schema = envelope.find("schema");
    const json::Value* origin = envelope.find("origin");
    const json::Value* role = envelope.find("role");
    const json::Value* inner = envelope.find("request");
    // Four members in total plus four successful lookups leave no room for an unknown extra one.
    // Each null test stands before the dereference it guards.
    require(envelope.asObject().size() == 4 && schema != nullptr && schema->isString(kEnvelopeSchema) &&
                origin != nullptr && origin->isString(settings.origin) && role != nullptr &&
                role->isString(settings.role) && inner != nullptr && inner->isObject(),
            kWrongRequest);
    return std::string(text);
}

std::string DesktopPublicTransfer::approval(std::string_view text) {
    const json::Value approval = object(text, kMaxApprovalBytes);
    const json::Value* schema = approval.find("schema");
    require(schema != nullptr && std::any_of(kApprovalSchemas.begin(), kApprovalSchemas.end(),
                                             [&](const char* known) { return schema->isString(known); }),
            kNotApproval);
    return std::string(text);
}

std::string DesktopPublicTransfer::returnIdKey(const BuildSettings& settings) {
    return roleKey(settings.role, "Id");
}

std::string DesktopPublicTransfer::returnUri(std::string_view text, const BuildSettings& settings) {
    const json::Value envelope = object(text, kMaxReturnBytes);
    const json::Value* schema = envelope.find("schema");
    const json::Value* result = envelope.find("result");
    const json::Value* id = envelope.find(returnIdKey(settings));
    require(envelope.asObject().size() == 3 && schema != nullptr && schema->isString(kReturnSchema) &&
                result != nullptr && result->isObject() && id != nullptr && (id->isNull() || id->isString()),
            kWrongReturn);
    // Called only for its exceptions. The result is judged in compact form, so whitespace inside
    // the received text does not count towards the approval limit.
    approval(json::compact(*result));

    std::string link = settings.origin + kReturnPath + "#" + percentEncode(text);
    // Needs its own limit because escaping can triple the length: a text within 24000 bytes could
    // grow to 72000 characters.
    require(link.size() <= kMaxReturnLinkChars, kReturnTooLarge);
    return link;
}

std::string DesktopPublicTransfer::percentEncode(std::string_view utf8) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (keepsPlain(byte)) {
            encoded.push_back(c);
        } else {
            encoded.push_back('%');
            // High half first, then low half: "{" is 0x7B and becomes "%7B".
            encoded.push_back(kHexDigits[byte >> 4]);
            encoded.push_back(kHexDigits[byte & 0x0F]);
        }
    }
    return encoded;
}

}  // namespace qiv
