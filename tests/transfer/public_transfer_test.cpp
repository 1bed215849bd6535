/*
 * Exercises the checks on three kinds of public transfer text: a request envelope, a signed
 * approval, and a return envelope that is turned into a link. The helpers build a small valid JSON
 * value; a test alters it, serialises it with sim::text and compares the resulting failure message
 * with a constant of DesktopPublicTransfer. The size tests first compute padding that lands
 * exactly on a limit, expect success there, and then add one byte or character to expect the
 * failure. The last test decodes a link with its own decoder, so the encoder is not checked
 * against itself.
 */
#include "transfer/public_transfer.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "protocol/errors.h"
#include "protocol/json.h"
#include "support/order_simulator.h"

namespace qiv {
namespace {

using Transfer = DesktopPublicTransfer;
using sim::put;

// The same text is judged by the settings it meets: a seller envelope passes with kSeller and is
// refused with kBuyer.
const BuildSettings kSeller = sim::testSettings("seller");
const BuildSettings kBuyer = sim::testSettings("buyer");

// Exactly these four keys form a valid envelope. The inner request carries nothing but its schema
// and must still be accepted, so the tests depend on the outer shape only.
json::Value envelope(const std::string& role = "seller") {
    return json::Object{{"schema", "qiv-signer-transfer-v1"},
                        {"origin", sim::kOrigin},
                        {"role", role},
                        {"request", json::Object{{"schema", "qiv-production-contract-request-v1"}}}};
}

json::Value approvalOf(const std::string& schema) {
    return json::Object{
        {"schema", schema}, {"challenge", json::Object{{"nonce", "n"}}}, {"signature", "c2ln"}};
}

// The key name is a parameter because a seller build expects "sellerId" and a buyer build
// "buyerId". The id is a JSON value, not a string, so that null, a number or an object can be
// tried too.
json::Value returnEnvelope(json::Value result, json::Value id, const std::string& idKey = "sellerId") {
    return json::Object{
        {"schema", "qiv-signer-return-v1"}, {"result", std::move(result)}, {idKey, std::move(id)}};
}

// RFC 3986 percent-decoding: "%" and two hex digits give one byte; nullopt
// for a broken escape.
std::optional<std::string> percentDecode(const std::string& text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            bytes.push_back(text[i]);
            continue;
        }
        // Two characters must follow the "%". For "%4" at index 0, 0 + 2 >= 2 refuses it; for
        // "%41" the size is 3 and decoding goes on.
        if (i + 2 >= text.size()) return std::nullopt;
        const std::string digits = text.substr(i + 1, 2);
        // Checked before std::stoi, which by itself would take "+4" as 4 and would stop quietly at
        // the "g" of "4g".
        if (digits.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos) return std::nullopt;
        bytes.push_back(static_cast<char>(std::stoi(digits, nullptr, 16)));
        // Skips the two digits; the loop's own increment then passes the "%" itself.
        i += 2;
    }
    return bytes;
}

TEST(PublicTransferRequest, AcceptsTheEnvelopeOfThisMarketAndRoleOnly) {
    const std::string text = sim::text(envelope());
    // The accepted text comes back unchanged, not as a re-serialised copy.
    EXPECT_EQ(Transfer::request(text, kSeller), text);
    EXPECT_EQ(Transfer::request(sim::text(envelope("buyer")), kBuyer), sim::text(envelope("buyer")));

    struct Case {
        const char* name;
        std::function<void(json::Value&)> change;
        const char* message;
    };
    // Each change breaks one rule of an otherwise valid envelope. Wrapping it in an array is
    // refused with a different message, because the top level is then no object at all.
    const std::vector<Case> cases = {
        {"fifth key", [](json::Value& e) { put(e, "extra", 1); }, Transfer::kWrongRequest},
        {"no request", [](json::Value& e) { sim::drop(e, "request"); }, Transfer::kWrongRequest},
        {"schema", [](json::Value& e) { put(e, "schema", "qiv-signer-transfer-v2"); },
         Transfer::kWrongRequest},
        {"origin", [](json::Value& e) { put(e, "origin", "https://qiv.example.org"); },
         Transfer::kWrongRequest},
        {"role", [](json::Value& e) { put(e, "role", "buyer"); }, Transfer::kWrongRequest},
        {"request text", [](json::Value& e) { put(e, "request", "{}"); }, Transfer::kWrongRequest},
        {"request array", [](json::Value& e) { put(e, "request", json::Array{}); }, Transfer::kWrongRequest},
        {"not an object", [](json::Value& e) { e = json::Array{envelope()}; }, Transfer::kNotAnObject},
    };
    for (const Case& c : cases) {
        // A fresh envelope for each case keeps one change from leaking into the next.
        json::Value changed = envelope();
        c.change(changed);
        EXPECT_EQ(sim::failureOf([&] { Transfer::request(sim::text(changed), kSeller); }), c.message)
            << c.name;
    }
    EXPECT_EQ(sim::failureOf([&] { Transfer::request(text, kBuyer); }), Transfer::kWrongRequest);
    // Without its opening brace the text no longer parses, so the JSON error appears instead of an
    // envelope error.
    EXPECT_EQ(sim::failureOf([&] { Transfer::request(text.substr(1), kSeller); }), "Invalid JSON.");
}

TEST(PublicTransferRequest, LimitsTheFileTo100000Bytes) {
    std::string text = sim::text(envelope());
    // Multi-byte white space does not exist in JSON, so the bytes are padded
    // with spaces after the object.
    text.resize(Transfer::kMaxRequestBytes, ' ');
    EXPECT_EQ(Transfer::request(text, kSeller), text);
    // The added space leaves the JSON valid, so size is the sole reason for refusal.
    EXPECT_EQ(sim::failureOf([&] { Transfer::request(text + " ", kSeller); }), Transfer::kTooLarge);
    // The limit counts UTF-8 bytes, not characters: two-byte characters reach
    // it at about half as many characters.
    json::Value wide = envelope();
    // The note has to land inside "request", since a fifth top-level key would be refused. It is
    // put in empty first so that the base size already counts its key and quotes.
    put(wide, "request.note", std::string(""));
    std::string base = sim::text(wide);
    const std::size_t room = Transfer::kMaxRequestBytes - base.size();
    std::string note;
    // Each character takes two bytes. With a room of 5 the loop adds two characters, 4 bytes, and
    // the resize below fills the odd byte with a space.
    for (std::size_t i = 0; i + 2 <= room; i += 2) note += "\xc3\xa9";
    put(wide, "request.note", note);
    std::string wideText = sim::text(wide);
    // This pads only if the serialiser writes the characters as raw UTF-8. Longer escapes would
    // push the text past the limit, and resize would then cut the JSON short.
    wideText.resize(Transfer::kMaxRequestBytes, ' ');
    EXPECT_EQ(Transfer::request(wideText, kSeller), wideText);
    EXPECT_EQ(sim::failureOf([&] { Transfer::request(wideText + " ", kSeller); }), Transfer::kTooLarge);
}

TEST(PublicTransferApproval, AcceptsTheSixApprovalSchemasOnly) {
    for (const char* schema : Transfer::kApprovalSchemas) {
        const std::string text = sim::text(approvalOf(schema));
        EXPECT_EQ(Transfer::approval(text), text) << schema;
    }
    // Near misses: another version, other letter case, a number and null. The schema must match
    // exactly, and a wrong type gives the same message as an unknown name.
    for (const json::Value& schema :
         {json::Value("qiv-production-spend-signed-v1"), json::Value("QIV-SIGNER-SELECTION-V1"),
          json::Value(1), json::Value()}) {
        EXPECT_EQ(sim::failureOf([&] {
                      Transfer::approval(sim::text(json::Object{{"schema", schema}}));
                  }),
                  Transfer::kNotApproval)
            << json::compact(schema);
    }
    EXPECT_EQ(sim::failureOf([&] { Transfer::approval(R"({"challenge":{}})"); }), Transfer::kNotApproval);
    // A bare string that spells a known schema is still refused, because the top level must be an
    // object.
    EXPECT_EQ(sim::failureOf([&] { Transfer::approval(R"("qiv-signer-selection-v1")"); }),
              Transfer::kNotAnObject);

    json::Value large = approvalOf("qiv-production-spend-signed-v2");
    put(large, "psbt", std::string());
    // The empty "psbt" put in before is already part of the measured size, and each "A" adds one
    // byte without escaping, so the text ends exactly on the limit.
    put(large, "psbt", std::string(Transfer::kMaxApprovalBytes - sim::text(large).size(), 'A'));
    EXPECT_EQ(sim::text(large).size(), Transfer::kMaxApprovalBytes);
    EXPECT_NO_THROW(Transfer::approval(sim::text(large)));
    EXPECT_EQ(sim::failureOf([&] { Transfer::approval(sim::text(large) + " "); }), Transfer::kTooLarge);
}

TEST(PublicTransferReturn, ChecksTheReturnEnvelope) {
    const json::Value approval = approvalOf("qiv-signer-selection-v1");
    // Both a string and null are valid identifiers; the cases below show that leaving the key out
    // is not.
    for (const json::Value& id : {json::Value("seller-profile-7"), json::Value()}) {
        const std::string text = sim::text(returnEnvelope(approval, id));
        EXPECT_EQ(Transfer::returnUri(text, kSeller),
                  std::string(sim::kOrigin) + "/market/signer-return#" + Transfer::percentEncode(text));
    }
    // The buyer build's identifier key.
    EXPECT_NO_THROW(Transfer::returnUri(sim::text(returnEnvelope(approval, "b", "buyerId")), kBuyer));

    struct Case {
        const char* name;
        json::Value envelope;
        const char* message;
    };
    json::Value extra = returnEnvelope(approval, json::Value());
    put(extra, "extra", true);
    json::Value noId = returnEnvelope(approval, json::Value());
    sim::drop(noId, "sellerId");
    json::Value wrongSchema = returnEnvelope(approval, json::Value());
    put(wrongSchema, "schema", "qiv-signer-return-v2");
    // The result must be an object, so an approval passed as serialised text is refused as a wrong
    // return. An object with an unknown schema gets the approval's message instead, which shows
    // that the result's schema is checked as well.
    const std::vector<Case> cases = {
        {"numeric id", returnEnvelope(approval, 7), Transfer::kWrongReturn},
        {"object id", returnEnvelope(approval, json::Object{}), Transfer::kWrongReturn},
        {"buyer's key in a seller build", returnEnvelope(approval, "b", "buyerId"), Transfer::kWrongReturn},
        {"fourth key", extra, Transfer::kWrongReturn},
        {"no id", noId, Transfer::kWrongReturn},
        {"schema", wrongSchema, Transfer::kWrongReturn},
        {"result text", returnEnvelope(sim::text(approval), json::Value()), Transfer::kWrongReturn},
        {"unknown approval", returnEnvelope(approvalOf("qiv-unknown-v1"), json::Value()),
         Transfer::kNotApproval},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sim::failureOf([&] { Transfer::returnUri(sim::text(c.envelope), kSeller); }), c.message)
            << c.name;
    }
}

TEST(PublicTransferReturn, LimitsTheLinkTo32000Characters) {
    // Spaces take three characters in the link and one byte in the text, so
    // the link can reach its limit while the text stays within 24000 bytes.
    const auto envelopeWith = [](std::size_t spaces, std::size_t letters) {
        json::Value approval = approvalOf("qiv-production-contract-proof-v1");
        put(approval, "pad", std::string(spaces, ' ') + std::string(letters, 'a'));
        return sim::text(returnEnvelope(approval, "seller-profile-7"));
    };
    const std::size_t base = Transfer::returnUri(envelopeWith(0, 0), kSeller).size();
    // A space adds three characters to the link ("%20"), a letter one. If the base were 501,
    // 31,499 would remain: 10,499 spaces fill 31,497 and 2 letters the rest, giving 32,000.
    const std::size_t spaces = (Transfer::kMaxReturnLinkChars - base) / 3;
    const std::size_t letters = (Transfer::kMaxReturnLinkChars - base) % 3;
    const std::string exact = envelopeWith(spaces, letters);
    // If the text itself were too long, the calls below would fail with kTooLarge and say nothing
    // about the link limit.
    ASSERT_LE(exact.size(), Transfer::kMaxReturnBytes);
    EXPECT_EQ(Transfer::returnUri(exact, kSeller).size(), Transfer::kMaxReturnLinkChars);
    EXPECT_EQ(sim::failureOf([&] { Transfer::returnUri(envelopeWith(spaces, letters + 1), kSeller); }),
              Transfer::kReturnTooLarge);
    // The text limit comes first.
    EXPECT_EQ(
        sim::failureOf([&] { Transfer::returnUri(envelopeWith(0, Transfer::kMaxReturnBytes), kSeller); }),
        Transfer::kTooLarge);
}

TEST(PublicTransferReturn, TheFragmentDecodesToTheExactEnvelopeText) {
    json::Value approval = approvalOf("qiv-order-withdrawal-signed-v1");
    // Mixes URL separators, characters that JSON escapes, UTF-8 sequences of two, three and four
    // bytes, and the punctuation that stays plain.
    put(approval, "note",
        "a b+c/d?e=f&g#h%i\"j\\k:l,m;n@o [] {} \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \t-_.!~*'()");
    // White space between tokens is kept as given, not re-serialised.
    const std::string text = "{ \"schema\" : \"qiv-signer-return-v1\",\n \"result\": " + sim::text(approval) +
                             ", \"sellerId\": \"seller/7\" }";
    const std::string link = Transfer::returnUri(text, kSeller);
    const std::string prefix = std::string(sim::kOrigin) + "/market/signer-return#";
    // Searching from position 0 only makes this a starts-with test; the substr below relies on it.
    ASSERT_EQ(link.rfind(prefix, 0), 0u);
    const std::string fragment = link.substr(prefix.size());
    // "%" is left out of the set because the escapes themselves contain it.
    EXPECT_EQ(fragment.find_first_of("{}\":,#/?&=+ \\"), std::string::npos) << fragment;
    // A broken escape yields nullopt, which never equals the text, so it fails here too.
    EXPECT_EQ(percentDecode(fragment), text);
    // Exactly the unreserved characters of encodeURIComponent stay plain;
    // escapes use upper-case hex digits.
    EXPECT_EQ(Transfer::percentEncode("AZaz09-_.!~*'()"), "AZaz09-_.!~*'()");
    // Encoding goes byte by byte: the two bytes of one character become two escapes, a newline
    // keeps its leading zero as "%0A", and "%" itself becomes "%25" so that decoding stays
    // unambiguous.
    EXPECT_EQ(Transfer::percentEncode("\xc3\xa9 \n%\x7f"), "%C3%A9%20%0A%25%7F");
}

}  // namespace
}  // namespace qiv
