// libFuzzer target for the return link.
//
// Properties of every input text:
// - returnUri either returns a link or throws a FormatError;
// - an accepted link is the market's return page, at most 32000 characters,
//   whose fragment holds only the unreserved characters of a URI component
//   and upper-case percent escapes, and percent-decodes back to the exact
//   input text;
// - the percent-encoding of any text decodes back to it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "order_fuzz.h"
#include "protocol/build_settings.h"
#include "protocol/errors.h"
#include "transfer/public_transfer.h"

namespace {

using qiv::DesktopPublicTransfer;

using qiv::fuzz::kSettings;
using qiv::fuzz::violated;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// RFC 3986 percent-decoding of an encoded component that may hold only
// A-Z a-z 0-9 - _ . ! ~ * ' ( ) and "%" with two upper-case hex digits;
// nullopt for any other character or a broken escape.
std::optional<std::string> decode(std::string_view encoded) {
    static constexpr std::string_view kPlain =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.!~*'()";
    std::string text;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (c != '%') {
            if (kPlain.find(c) == std::string_view::npos) return std::nullopt;
            text.push_back(c);
            continue;
        }
        if (i + 2 >= encoded.size()) return std::nullopt;
        const int high = hexValue(encoded[i + 1]);
        const int low = hexValue(encoded[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        text.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (decode(DesktopPublicTransfer::percentEncode(text)) != std::string(text))
        violated("encoding round-trips");

    const std::optional<std::string> accepted =
        qiv::fuzz::formatOnly([&] { return DesktopPublicTransfer::returnUri(text, kSettings); });
    if (!accepted) return 0;
    const std::string& link = *accepted;
    const std::string prefix = kSettings.origin + DesktopPublicTransfer::kReturnPath + "#";
    if (link.rfind(prefix, 0) != 0) violated("the market's return page");
    if (link.size() > DesktopPublicTransfer::kMaxReturnLinkChars) violated("at most 32000 characters");
    if (decode(std::string_view(link).substr(prefix.size())) != std::string(text)) {
        violated("the fragment decodes to the envelope text");
    }
    return 0;
}
