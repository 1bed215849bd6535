#include "protocol/shared_order.h"

#include <algorithm>

#include "protocol/errors.h"
#include "protocol/escrow_signer.h"

namespace qiv {
namespace {

__extension__ typedef unsigned __int128 UnsignedAmount;

// The 21 million bitcoin of the money supply, in satoshis.
constexpr Amount kMaxSats = 2100000000000000;
constexpr std::size_t kMaxSatsDigits = 16;

constexpr std::string_view kHttpsPrefix = "https://";
constexpr std::size_t kMaxHostLength = 253;
constexpr std::size_t kMaxLabelLength = 63;
constexpr unsigned kDefaultHttpsPort = 443;
constexpr unsigned kMaxPort = 65535;

[[noreturn]] void mismatch() { throw FormatError(order::kContractMismatch); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLowerLetter(char c) { return c >= 'a' && c <= 'z'; }

// One DNS label of lowercase letters, digits and inner hyphens.
bool isLabel(std::string_view label) {
    if (label.empty() || label.size() > kMaxLabelLength) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    return std::all_of(label.begin(), label.end(),
                       [](char c) { return isLowerLetter(c) || isDigit(c) || c == '-'; });
}

// A lowercase DNS name without a trailing dot whose last label begins with a
// letter. A last label that begins with a digit would make a URL parser read
// the host as an IPv4 address ("1.2.3", "0x7f.1") and rewrite it.
bool isHost(std::string_view host) {
    if (host.empty() || host.size() > kMaxHostLength) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = host.find('.', start);
        const std::string_view label = host.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (!isLabel(label)) return false;
        if (dot == std::string_view::npos) return isLowerLetter(label.front());
        start = dot + 1;
    }
}

// A port that stays in the serialised origin: 1 to 65535 in plain decimal,
// not the default 443, which a URL parser drops.
bool isKeptPort(std::string_view port) {
    if (port.empty() || port.size() > 5 || port.front() == '0') return false;
    if (!std::all_of(port.begin(), port.end(), isDigit)) return false;
    unsigned value = 0;
    for (char c : port) value = value * 10 + static_cast<unsigned>(c - '0');
    return value <= kMaxPort && value != kDefaultHttpsPort;
}

}  // namespace

std::string amountText(Amount amount) {
    const bool negative = amount < 0;
    UnsignedAmount magnitude = negative ? UnsignedAmount(0) - UnsignedAmount(amount) : UnsignedAmount(amount);
    char buffer[48];
    char* p = buffer + sizeof buffer;
    do {
        *--p = static_cast<char>('0' + static_cast<int>(magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) *--p = '-';
    return std::string(p, buffer + sizeof buffer);
}

json::Value sortedJson(const json::Value& value) { return json::sorted(value); }

namespace order {

std::string digest(const json::Value& value) { return sha(json::canonical(value)); }

bool sameDocument(const json::Value& received, const json::Value& expected) {
    // Equal values with members in any order: exactly the documents of equal
    // digests whose values also agree in kind. Keys are unique in both (the
    // reader refuses duplicates), so a member-by-member match is a bijection.
    if (received.kind() != expected.kind()) return false;
    switch (received.kind()) {
        case json::Kind::Array: {
            const json::Array& a = received.asArray();
            const json::Array& b = expected.asArray();
            return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), sameDocument);
        }
        case json::Kind::Object: {
            const json::Object& a = received.asObject();
            const json::Object& b = expected.asObject();
            if (a.size() != b.size()) return false;
            return std::all_of(a.begin(), a.end(), [&](const json::Member& member) {
                const auto match = std::find_if(
                    b.begin(), b.end(), [&](const json::Member& other) { return other.key == member.key; });
                return match != b.end() && sameDocument(member.value, match->value);
            });
        }
        case json::Kind::Null:
        case json::Kind::Bool:
        case json::Kind::Integer:
        case json::Kind::Real:
        case json::Kind::String:
            return received == expected;
    }
    return false;
}

std::string digestWithout(const json::Value& object, std::string_view key) {
    return sha(json::canonicalWithout(object, key));
}

bool isHash(const json::Value& value) {
    if (!value.isString()) return false;
    const std::u16string& text = value.asU16();
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char16_t c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
           });
}

Amount sats(const json::Value& value) {
    if (!value.isString()) mismatch();
    const std::u16string& text = value.asU16();
    if (text.empty() || text.size() > kMaxSatsDigits) mismatch();
    if (text.front() == u'0' && text.size() > 1) mismatch();
    Amount amount = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') mismatch();
        amount = amount * 10 + (c - u'0');
    }
    if (amount > kMaxSats) mismatch();
    return amount;
}

void exact(const json::Value& object, std::initializer_list<std::string_view> keys) {
    if (!object.isObject()) mismatch();
    // The object must hold every name of the set and nothing else; with all
    // names present, equal counts leave no room for another key.
    std::size_t distinct = 0;
    for (auto it = keys.begin(); it != keys.end(); ++it) {
        if (std::find(keys.begin(), it, *it) == it) ++distinct;
        if (object.find(*it) == nullptr) mismatch();
    }
    if (object.asObject().size() != distinct) mismatch();
}

// Deliberately narrower than what a URL parser accepts: "https://", a
// lowercase DNS host (see isHost) and an optional non-default port, nothing
// else. Every text accepted here is its own serialised origin; upper case,
// ":443", an empty host, a trailing dot, user information, any path
// (even "/"), a query, a fragment and IP address literals are all refused.
bool isBareHttpsOrigin(std::string_view origin) {
    if (!origin.starts_with(kHttpsPrefix)) return false;
    const std::string_view authority = origin.substr(kHttpsPrefix.size());
    const std::size_t colon = authority.find(':');
    if (colon == std::string_view::npos) return isHost(authority);
    return isHost(authority.substr(0, colon)) && isKeptPort(authority.substr(colon + 1));
}

void origin(const BuildSettings& settings) {
    if (!isBareHttpsOrigin(settings.origin)) mismatch();
}

}  // namespace order
}  // namespace qiv
