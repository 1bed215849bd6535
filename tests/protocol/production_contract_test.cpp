#include "protocol/production_contract.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>

#include "protocol/crypto.h"
#include "protocol/encoding.h"
#include "protocol/errors.h"
#include "support/order_simulator.h"

namespace qiv {
namespace {

using Review = ProductionContractReview;
using sim::at;
using sim::failureOf;
using sim::put;

// The same message is expected from nearly every refusal, so it cannot tell which check fired. A
// refusal case must therefore leave everything else in the request consistent, or it may pass
// because of a different check.
constexpr const char* kMismatch = "Production contract review mismatch.";

// One call of parse, with every argument open to a test's change.
struct Attempt {
    // Edits go here, and the request becomes text when parse runs. Once text is set, later edits
    // of request no longer reach the parser.
    json::Value request;
    std::optional<std::string> text;  // replaces the compact request text when set
    // Stands for the hash entered by the caller, apart from the copies in the contract and the
    // challenge. It has to be updated whenever the contract hash is recomputed.
    std::string contractHash;
    std::string marketKey = sim::kMarketKey;
    std::int64_t now = 0;
    std::string publicKey;
    std::string role;
    std::string origin = sim::kOrigin;

    std::string requestText() const { return text ? *text : sim::text(request); }
    // Makes a new review from the current values, so a test may change an attempt and parse it
    // again. A refusal leaves as an exception, which the tests turn into a message with failureOf;
    // nullopt there means the call succeeded.
    Review parse() const {
        return Review::parse(requestText(), contractHash, marketKey, now, publicKey, role, origin);
    }
};

// Reseals the request after an edit and takes its new contract hash.
void reseal(Attempt& attempt) {
    sim::sealContractRequest(attempt.request);
    // Read after sealing, because the hash in the contract is still the old one before that step.
    attempt.contractHash = at(attempt.request, "contract.contractHash").asString();
}

// Seals every part of the contract but `stale`, then the contract hash, so
// that exactly the parts left out are stale.
void resealExcept(Attempt& attempt, unsigned stale) {
    // The mask clears the stale parts and also the contract hash, which must wait until the other
    // parts have their final values. For snapshotHash, for example, the preflight and contract
    // hashes are renewed while the snapshot hash keeps its old value.
    sim::sealContract(at(attempt.request, "contract"), sim::seal::all & ~stale & ~sim::seal::contractHash);
    sim::sealContract(at(attempt.request, "contract"), sim::seal::contractHash);
    // The challenge carries its own copy of the contract hash. Without this update the refusal
    // could come from the challenge comparison instead of from the stale part under test.
    put(attempt.request, "challenge.contractHash", at(attempt.request, "contract.contractHash"));
    attempt.contractHash = at(attempt.request, "contract.contractHash").asString();
}

class ContractReviewTest : public ::testing::Test {
protected:
    // Gives the starting point that parse accepts: request, entered hash, time, key and role
    // belong together. The challenge is made for the same role whose public key is passed, since
    // the two are compared.
    Attempt attemptFor(const std::string& role, const json::Value& contract) const {
        Attempt attempt;
        attempt.request =
            sim::OrderSimulator::contractRequest(contract, simulator.contractChallenge(contract, role));
        attempt.contractHash = at(contract, "contractHash").asString();
        attempt.now = simulator.now();
        attempt.publicKey = simulator.party(role).publicKey;
        attempt.role = role;
        return attempt;
    }
    Attempt attemptFor(const std::string& role) const { return attemptFor(role, simulator.contract()); }

    // The test framework constructs a new fixture for each test, so the tests share no simulator.
    // Within one test, attemptFor is const and returns independent attempts by value.
    sim::OrderSimulator simulator;
};

TEST_F(ContractReviewTest, ReviewsAndSignsForEveryRole) {
    for (const char* role : sim::kRoles) {
        SCOPED_TRACE(role);
        const Attempt attempt = attemptFor(role);
        const Review review = attempt.parse();

        EXPECT_EQ(review.contract(), at(attempt.request, "contract"));
        EXPECT_EQ(review.challenge(), at(attempt.request, "challenge"));
        EXPECT_EQ(review.publicKey(), simulator.party(role).publicKey);
        EXPECT_EQ(json::indented(review.view()), json::indented(at(attempt.request, "contract")));
        EXPECT_EQ(review.messageHash(), sim::contractMessageHash(at(attempt.request, "challenge")));

        const json::Value approval = review.sign(simulator.party(role).privateKey, true, attempt.now);
        ASSERT_TRUE(approval.isObject());
        ASSERT_EQ(approval.asObject().size(), 3u);
        EXPECT_EQ(approval.asObject()[0].key, u"schema");
        EXPECT_EQ(approval.asObject()[1].key, u"challenge");
        EXPECT_EQ(approval.asObject()[2].key, u"signature");
        EXPECT_TRUE(at(approval, "schema").isString("qiv-production-contract-proof-v1"));
        EXPECT_EQ(at(approval, "challenge"), at(attempt.request, "challenge"));

        const auto der = base64Decode(at(approval, "signature").asString());
        ASSERT_TRUE(der.has_value());
        const auto key = hexDecode(simulator.party(role).publicKey);
        const auto hash = hexDecode(review.messageHash());
        crypto::Hash32 digest{};
        std::copy(hash->begin(), hash->end(), digest.begin());
        EXPECT_TRUE(crypto::verifyEcdsaStrict(*key, digest, *der));
    }
}

TEST_F(ContractReviewTest, SignaturesAreDeterministicLowSAndLowR) {
    // Many challenges, so that some first RFC 6979 attempts have a high r and
    // the signer must grind.
    std::set<std::string> signatures;
    for (int i = 0; i < 24; ++i) {
        Attempt attempt = attemptFor("seller");
        const std::int64_t issuedAt = simulator.now() - 1000 * i;
        // Both times move together so that the lifetime stays at 900000. At i = 23 the challenge
        // was issued 23000 before now, which is still well inside the window. The contract hash
        // does not cover the challenge, so no resealing is needed.
        put(attempt.request, "challenge.issuedAt", issuedAt);
        put(attempt.request, "challenge.expiresAt", issuedAt + 900000);
        const Review review = attempt.parse();
        const json::Value first = review.sign(simulator.party("seller").privateKey, true, attempt.now);
        // Signs the same review one unit later. An equal result shows that neither the time of
        // signing nor any randomness enters the proof.
        const json::Value second = review.sign(simulator.party("seller").privateKey, true, attempt.now + 1);
        EXPECT_EQ(first, second);
        const std::string signature = at(first, "signature").asString();
        signatures.insert(signature);

        const Bytes der = *base64Decode(signature);
        // Makes sure that der[3] exists. In a DER signature that byte is the length of r, after
        // the sequence tag, the total length and the integer tag.
        ASSERT_GE(der.size(), 8u);
        EXPECT_LE(der[3], 32) << "r needs 33 bytes: " << signature;  // low R: r < 2^255
        // With r and s both at most 32 bytes, the largest encoding is 2 + 2 + 32 + 2 + 32 = 70
        // bytes. A high r or s would need a leading zero byte and could exceed this.
        EXPECT_LE(der.size(), 70u);
    }
    // Each round changes the challenge times, so a repeated signature would mean that the times
    // are not covered by the signed hash.
    EXPECT_EQ(signatures.size(), 24u);
}

TEST_F(ContractReviewTest, MemberOrderChangesNoHashAndTheApprovalKeepsTheReceivedOrder) {
    const Attempt ordered = attemptFor("seller");
    Attempt shuffled = ordered;
    shuffled.request = sim::reversed(ordered.request);
    ASSERT_NE(sim::text(shuffled.request), sim::text(ordered.request));

    const Review review = shuffled.parse();
    EXPECT_EQ(review.messageHash(), ordered.parse().messageHash());
    const json::Value approval = review.sign(simulator.party("seller").privateKey, true, shuffled.now);
    EXPECT_EQ(sim::text(at(approval, "challenge")), sim::text(at(shuffled.request, "challenge")));
    EXPECT_EQ(json::indented(review.view()), json::indented(at(shuffled.request, "contract")));
}

// Requests that must be read: the boundaries of every range.
TEST_F(ContractReviewTest, AcceptsEveryBoundaryValue) {
    struct Case {
        const char* name;
        std::function<void(Attempt&)> change;
    };
    // Sets one price in every place that states it, since these must agree: totalQiv times
    // 100000000 equals the price, and price plus reserve equals the deposit. For example, 1.5
    // gives 150000000, and a reserve of 1000 makes 150001000. Resealing comes last so that the
    // hashes cover the new amounts.
    const auto price = [](const char* sats, const char* qiv, const char* reserve, const char* total) {
        return [=](Attempt& a) {
            put(a.request, "contract.sellerPriceSats", sats);
            put(a.request, "contract.preflight.sellerPriceSats", sats);
            put(a.request, "contract.snapshot.totalQiv", qiv);
            put(a.request, "contract.buyerFeeReserveSats", reserve);
            put(a.request, "contract.totalDepositSats", total);
            reseal(a);
        };
    };
    // These are the accepted sides of the limits; the table of refusals holds neighbours just
    // outside many of them. The time window is half open: now may equal issuedAt but must stay
    // below expiresAt.
    const Case cases[] = {
        {"now = issuedAt", [](Attempt& a) { a.now = at(a.request, "challenge.issuedAt").asInteger(); }},
        {"now = expiresAt - 1",
         [](Attempt& a) { a.now = at(a.request, "challenge.expiresAt").asInteger() - 1; }},
        {"whole bitcoin", price("100000000", "1", "20000", "100020000")},
        {"dust limit", price("546", "0.00000546", "20000", "20546")},
        {"fee reserve 1000", price("150000000", "1.5", "1000", "150001000")},
        {"fee reserve 100000", price("150000000", "1.50000000", "100000", "150100000")},
        {"largest deposit", price("2099999999900000", "20999999.999", "100000", "2100000000000000")},
        {"direct payment",
         [](Attempt& a) { put(a.request, "contract.preflight.paymentMode", "direct"), reseal(a); }},
        {"largest revision",
         [](Attempt& a) { put(a.request, "contract.revision", Review::kMaxSafeInteger), reseal(a); }},
        {"10000-unit title",
         [](Attempt& a) {
             // This character takes two bytes in UTF-8 but one UTF-16 code unit. The title is
             // 20000 bytes long and still within a limit of 10000 units, so a limit counted in
             // bytes would fail here.
             put(a.request, "contract.snapshot.title", std::u16string(10000, u'\u00e9')), reseal(a);
         }},
        {"latest challenge",
         [](Attempt& a) {
             // The end of the window sits on the largest allowed integer and the lifetime is kept
             // at 900000. The last usable moment is then one below that integer.
             put(a.request, "challenge.expiresAt", Review::kMaxSafeInteger);
             put(a.request, "challenge.issuedAt", Review::kMaxSafeInteger - 900000);
             a.now = Review::kMaxSafeInteger - 1;
         }},
        {"challenge at time 0",
         [](Attempt& a) {
             put(a.request, "challenge.issuedAt", 0);
             put(a.request, "challenge.expiresAt", 900000);
             a.now = 0;
         }},
    };
    for (const Case& c : cases) {
        Attempt attempt = attemptFor("seller");
        c.change(attempt);
        // An expectation, not an assertion, so one refused boundary does not hide the results of
        // the cases after it.
        EXPECT_EQ(failureOf([&] { attempt.parse(); }), std::nullopt) << c.name;
    }
}

TEST_F(ContractReviewTest, LengthIsCountedInUtf16CodeUnitsUpTo40000) {
    // Two-byte characters make the text longer in bytes than in code units;
    // characters outside the BMP count as two units (a surrogate pair).
    sim::Listing listing;
    listing.title = std::string(3000, 'a') + "\xc3\xa9\xc3\xa9";
    // Each of the two outer characters is four bytes but two code units, so this text has 30 bytes
    // and 26 units.
    listing.description = "\xf0\x9f\x98\x80 four-byte characters \xf0\x9f\x98\x80";
    const sim::OrderSimulator wide(sim::kDefaultTime, listing);
    for (const std::size_t units : {std::size_t{40000}, std::size_t{40001}}) {
        // The contract comes from the wide simulator, while attemptFor takes the challenge, time
        // and key from the fixture's own simulator.
        const json::Value contract = wide.contractOfRequestLength(units, "seller");
        Attempt attempt = attemptFor("seller", contract);
        // Checks the helper first: a request of another length would make the result below say
        // nothing about the limit.
        ASSERT_EQ(json::utf16(attempt.requestText()).size(), units);
        const auto failure = failureOf([&] { attempt.parse(); });
        if (units == 40000) {
            EXPECT_EQ(failure, std::nullopt);
        } else {
            EXPECT_EQ(failure, kMismatch);
        }
    }
    // White space counts too, and the limit holds before the text is read.
    Attempt padded = attemptFor("seller");
    const std::string compact = sim::text(padded.request);
    // Trailing spaces are valid JSON white space, so exactly 40000 units are accepted. The
    // subtraction is unsigned and needs a compact text no longer than the limit.
    padded.text = compact + std::string(40000 - compact.size(), ' ');
    EXPECT_EQ(failureOf([&] { padded.parse(); }), std::nullopt);
    padded.text = *padded.text + " ";
    EXPECT_EQ(failureOf([&] { padded.parse(); }), kMismatch);
    // These braces are not valid JSON either, yet the message expected is the one of the length
    // check.
    padded.text = std::string(40001, '{');
    EXPECT_EQ(failureOf([&] { padded.parse(); }), kMismatch);
}

struct RefusalCase {
    const char* name;
    std::function<void(Attempt&)> change;
    // Set for edits inside the contract, so that the refusal comes from the edited value and not
    // from an old hash. It stays false for edits of the challenge or the arguments, for replaced
    // text, and for changes that have already called resealExcept, whose stale part a full reseal
    // would repair.
    bool reseal = false;              // recompute every hash after the change
    const char* message = kMismatch;  // nullptr: any FormatError
};

std::string upper(std::string text) {
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, and char may be signed.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The form of an uncompressed key: 04, x and a y (here x again; the form
// alone must refuse it).
std::string uncompressed(const std::string& compressed) {
    // Drops the two-digit prefix and uses the 64 digits of x twice, which turns 66 digits into
    // 130.
    return "04" + compressed.substr(2) + compressed.substr(2);
}

// The text with the integer of the first (or last) member `key` written
// with a fraction ("1" becomes "1.0"). The compact writer spells a whole real
// as an integer, so a real has to be made in the text.
std::string spelledAsReal(std::string text, const std::string& key, bool last) {
    // Quotes and colon are part of the search, so a longer member name that contains the key does
    // not match. This relies on the compact form, which has no space after the name.
    const std::string label = "\"" + key + "\":";
    const std::size_t at = last ? text.rfind(label) : text.find(label);
    // Finds the first character after the digits, where the fraction is inserted: "revision":1,
    // becomes "revision":1.0, in the text. The key must be present and its value an integer
    // without a sign.
    const std::size_t end = text.find_first_not_of("0123456789", at + label.size());
    text.insert(end, ".0");
    return text;
}

std::string p2wpkh(const std::string& publicKey) {
    // The script is version 0 (00), a push of 20 bytes (14) and the hash of the key, 44
    // hexadecimal digits in all. The key must be valid hexadecimal, since the decoded result is
    // used unchecked.
    return "0014" + hexEncode(crypto::hash160(*hexDecode(publicKey)));
}

// Each change starts from a fresh, valid seller attempt. Where a value appears in several places,
// a case changes all of them unless the disagreement is what it tests.
const RefusalCase kRefusals[] = {
    // Text and origin.
    {"not JSON", [](Attempt& a) { a.text = "{\"schema\":"; }, false, nullptr},
    {"top level is an array", [](Attempt& a) { a.text = "[]"; }},
    {"build origin with a slash", [](Attempt& a) { a.origin = "https://qiv.example/"; }},
    {"build origin over http",
     [](Attempt& a) {
         // Build, contract and challenge all name the same origin, so the comparisons between them
         // hold and the scheme is left as the reason to refuse.
         a.origin = "http://qiv.example";
         put(a.request, "contract.origin", "http://qiv.example");
         put(a.request, "challenge.origin", "http://qiv.example");
     },
     true},
    {"contract of another origin",
     [](Attempt& a) { put(a.request, "contract.origin", "https://qiv.example.org"); }, true},
    {"contract origin with a slash",
     [](Attempt& a) { put(a.request, "contract.origin", "https://qiv.example/"); }, true},
    // Schemas and fixed values.
    {"request schema", [](Attempt& a) { put(a.request, "schema", "qiv-production-contract-request-v2"); }},
    {"contract schema",
     [](Attempt& a) { put(a.request, "contract.schema", "qiv-production-contract-review-v2"); }, true},
    {"preflight schema",
     [](Attempt& a) { put(a.request, "contract.preflight.schema", "qiv-escrow-order-v1"); }, true},
    {"fundingEnabled as text", [](Attempt& a) { put(a.request, "contract.fundingEnabled", "false"); }, true},
    {"fundingEnabled true", [](Attempt& a) { put(a.request, "contract.fundingEnabled", true); }, true},
    {"fundingEnabled missing", [](Attempt& a) { sim::drop(a.request, "contract.fundingEnabled"); }, true},
    {"preflight fundingEnabled",
     [](Attempt& a) { put(a.request, "contract.preflight.fundingEnabled", true); }, true},
    {"preflight signingEnabled", [](Attempt& a) { put(a.request, "contract.preflight.signingEnabled", 0); },
     true},
    {"payment mode", [](Attempt& a) { put(a.request, "contract.preflight.paymentMode", "card"); }, true},
    {"delivery", [](Attempt& a) { put(a.request, "contract.snapshot.delivery", "pickup"); }, true},
    // Exact member sets.
    {"extra request member", [](Attempt& a) { put(a.request, "note", "x"); }},
    {"missing challenge", [](Attempt& a) { sim::drop(a.request, "challenge"); }},
    {"extra contract member", [](Attempt& a) { put(a.request, "contract.note", "x"); }, true},
    {"missing contract member", [](Attempt& a) { sim::drop(a.request, "contract.buyerFeeReserveSats"); },
     true},
    {"extra preflight member", [](Attempt& a) { put(a.request, "contract.preflight.note", "x"); }, true},
    {"extra snapshot member", [](Attempt& a) { put(a.request, "contract.snapshot.note", "x"); }, true},
    {"missing snapshot member", [](Attempt& a) { sim::drop(a.request, "contract.snapshot.shipping"); }, true},
    {"extra keys member",
     [](Attempt& a) { put(a.request, "contract.keys.agent", sim::testParty("stranger").publicKey); }, true},
    {"extra challenge member", [](Attempt& a) { put(a.request, "challenge.note", "x"); }},
    {"missing challenge member", [](Attempt& a) { sim::drop(a.request, "challenge.nonce"); }},
    {"contract is an array", [](Attempt& a) { put(a.request, "contract", json::Value(json::Array{})); }},
    // Revision.
    {"revision 0", [](Attempt& a) { put(a.request, "contract.revision", 0); }, true},
    {"negative revision", [](Attempt& a) { put(a.request, "contract.revision", -1); }, true},
    {"revision 1.0", [](Attempt& a) { a.text = spelledAsReal(sim::text(a.request), "revision", false); }},
    {"challenge revision 1.0",
     [](Attempt& a) { a.text = spelledAsReal(sim::text(a.request), "revision", true); }},
    {"revision as text", [](Attempt& a) { put(a.request, "contract.revision", "1"); }, true},
    {"revision 2^53", [](Attempt& a) { put(a.request, "contract.revision", Review::kMaxSafeInteger + 1); },
     true},
    // Chain profile and fee policy, by digest.
    {"chain profile height as text",
     [](Attempt& a) { put(a.request, "contract.chainProfile.checkpointHeight", "961640"); }, true},
    {"test network", [](Attempt& a) { put(a.request, "contract.chainProfile.network", "test"); }, true},
    {"extra chain profile member", [](Attempt& a) { put(a.request, "contract.chainProfile.note", "x"); },
     true},
    {"minimum output as a number",
     [](Attempt& a) { put(a.request, "contract.feePolicy.minimumOutputSats", 546); }, true},
    {"fee policy replacement",
     [](Attempt& a) { put(a.request, "contract.feePolicy.replacement", "authorized"); }, true},
    {"extra fee policy member", [](Attempt& a) { put(a.request, "contract.feePolicy.note", "x"); }, true},
    // Preflight and snapshot hashes.
    {"stale snapshot hash",
     [](Attempt& a) {
         // The preflight still holds the hash of the old title, while its own hash and the
         // contract hash are renewed. Only comparing the snapshot with its recorded hash can
         // reveal the edit.
         put(a.request, "contract.snapshot.title", "Another notebook");
         resealExcept(a, sim::seal::snapshotHash);
     }},
    {"stale preflight hash",
     [](Attempt& a) {
         // The new value has the correct form of 64 lower-case digits, so the form check passes
         // and the old preflight hash has to give the edit away.
         put(a.request, "contract.preflight.accountBindingHash", std::string(64, 'b'));
         resealExcept(a, sim::seal::preflightHash);
     }},
    {"upper-case account binding hash",
     [](Attempt& a) { put(a.request, "contract.preflight.accountBindingHash", std::string(64, 'B')); }, true},
    {"short snapshot hash",
     [](Attempt& a) {
         // Cuts the hash from 64 to 63 digits. A full reseal would write the complete hash back,
         // so this part is left out.
         put(a.request, "contract.preflight.snapshotHash",
             at(a.request, "contract.preflight.snapshotHash").asString().substr(1));
         resealExcept(a, sim::seal::snapshotHash);
     }},
    // Order id.
    {"upper-case order id",
     [](Attempt& a) {
         // The same id goes into both places, so they agree with each other and the case of the
         // letters is what must be refused.
         const std::string id = "3F2B8C1E-5D4A-4B6F-9E21-7A0C8D9E1F23";
         put(a.request, "contract.preflight.orderId", id);
         put(a.request, "contract.snapshot.orderId", id);
     },
     true},
    {"order id without dashes",
     [](Attempt& a) {
         // A zero stands in place of each dash, which keeps the length at 36. A check of length
         // and hexadecimal digits alone would let this through.
         const std::string id = "3f2b8c1e05d4a04b6f09e2107a0c8d9e1f23";
         put(a.request, "contract.preflight.orderId", id);
         put(a.request, "contract.snapshot.orderId", id);
     },
     true},
    {"snapshot of another order",
     [](Attempt& a) { put(a.request, "contract.snapshot.orderId", "00000000-0000-0000-0000-000000000000"); },
     true},
    // Listing texts.
    {"empty title", [](Attempt& a) { put(a.request, "contract.snapshot.title", ""); }, true},
    {"10001-unit description",
     [](Attempt& a) { put(a.request, "contract.snapshot.description", std::string(10001, 'd')); }, true},
    {"terms not a text", [](Attempt& a) { put(a.request, "contract.snapshot.terms", 7); }, true},
    // totalQiv forms.
    {"totalQiv 1.", [](Attempt& a) { put(a.request, "contract.snapshot.totalQiv", "1."); }, true},
    {"totalQiv .5", [](Attempt& a) { put(a.request, "contract.snapshot.totalQiv", ".5"); }, true},
    {"totalQiv 01.5", [](Attempt& a) { put(a.request, "contract.snapshot.totalQiv", "01.5"); }, true},
    {"totalQiv nine decimals",
     [](Attempt& a) { put(a.request, "contract.snapshot.totalQiv", "1.500000000"); }, true},
    {"totalQiv eleven whole digits",
     [](Attempt& a) { put(a.request, "contract.snapshot.totalQiv", "10000000001"); }, true},
    {"totalQiv as a number",
     [](Attempt& a) { put(a.request, "contract.snapshot.totalQiv", json::Value::real(1.5)); }, true},
    {"totalQiv with a sign", [](Attempt& a) { put(a.request, "contract.snapshot.totalQiv", "+1.5"); }, true},
    {"totalQiv off by a satoshi",
     [](Attempt& a) { put(a.request, "contract.snapshot.totalQiv", "1.50000001"); }, true},
    // Amounts.
    {"price below the dust limit",
     [](Attempt& a) {
         // All amounts agree: 545 + 20000 = 20545, and 0.00000545 is 545 satoshis. What remains is
         // the price, one below the accepted limit of 546.
         put(a.request, "contract.sellerPriceSats", "545");
         put(a.request, "contract.preflight.sellerPriceSats", "545");
         put(a.request, "contract.snapshot.totalQiv", "0.00000545");
         put(a.request, "contract.totalDepositSats", "20545");
     },
     true},
    {"price as a number", [](Attempt& a) { put(a.request, "contract.sellerPriceSats", 150000000); }, true},
    {"price with a leading zero",
     [](Attempt& a) {
         // Both prices are changed alike and their numeric value is unchanged, so the sums still
         // hold and only the spelling differs.
         put(a.request, "contract.sellerPriceSats", "0150000000");
         put(a.request, "contract.preflight.sellerPriceSats", "0150000000");
     },
     true},
    {"preflight price differs",
     [](Attempt& a) { put(a.request, "contract.preflight.sellerPriceSats", "150000001"); }, true},
    {"preflight price as a number",
     [](Attempt& a) { put(a.request, "contract.preflight.sellerPriceSats", 150000000); }, true},
    {"fee reserve 999",
     [](Attempt& a) {
         // The deposit follows the reserve, 150000000 + 999 = 150000999, so the sum is right and
         // the lower limit of 1000 must refuse it.
         put(a.request, "contract.buyerFeeReserveSats", "999");
         put(a.request, "contract.totalDepositSats", "150000999");
     },
     true},
    {"fee reserve 100001",
     [](Attempt& a) {
         put(a.request, "contract.buyerFeeReserveSats", "100001");
         put(a.request, "contract.totalDepositSats", "150100001");
     },
     true},
    {"total one above", [](Attempt& a) { put(a.request, "contract.totalDepositSats", "150020001"); }, true},
    {"total one below", [](Attempt& a) { put(a.request, "contract.totalDepositSats", "150019999"); }, true},
    {"total above the money supply",
     [](Attempt& a) { put(a.request, "contract.totalDepositSats", "2100000000000001"); }, true},
    // Identity keys.
    {"upper-case key",
     [](Attempt& a) { put(a.request, "contract.keys.buyer", upper(sim::testParty("buyer").publicKey)); },
     true},
    {"uncompressed key",
     [](Attempt& a) {
         // Longer than the compressed form and with a prefix of its own; resealing makes the
         // contract hash fit the altered key.
         put(a.request, "contract.keys.buyer", uncompressed(sim::testParty("buyer").publicKey));
     },
     true},
    {"key off the curve",
     [](Attempt& a) { put(a.request, "contract.keys.buyer", "02" + std::string(64, 'f')); }, true},
    {"key not a text", [](Attempt& a) { put(a.request, "contract.keys.buyer", 2); }, true},
    {"same key for two roles",
     [](Attempt& a) { put(a.request, "contract.keys.buyer", sim::testParty("seller").publicKey); }, true},
    {"market key is not the build's",
     [](Attempt& a) { put(a.request, "contract.keys.market", sim::testParty("stranger").publicKey); }, true},
    {"build market key differs", [](Attempt& a) { a.marketKey = sim::testParty("stranger").publicKey; }},
    {"key of my role is not mine", [](Attempt& a) { a.publicKey = sim::testParty("stranger").publicKey; }},
    {"my key under another role",
     [](Attempt& a) {
         // Argument and challenge both say buyer, so they agree. The seller's key is still passed,
         // and it is not the one the contract lists for the buyer.
         a.role = "buyer";
         put(a.request, "challenge.role", "buyer");
     }},
    {"unknown role",
     [](Attempt& a) {
         // The role is again changed in both places, which leaves the name itself as the thing to
         // refuse.
         a.role = "agent";
         put(a.request, "challenge.role", "agent");
     }},
    // Derived order keys and scripts.
    {"order keys swapped",
     [](Attempt& a) {
         json::Value keys = at(a.request, "contract.orderKeys");
         // A copy is taken before the next line overwrites this member; otherwise both roles would
         // end up with the seller's key.
         const json::Value buyer = at(keys, "buyer");
         put(keys, "buyer", at(keys, "seller"));
         put(keys, "seller", buyer);
         put(a.request, "contract.orderKeys", keys);
         // The scripts part is left out wherever order keys or scripts are edited. Sealing it
         // would derive these values again and undo the edit, while the contract hash must still
         // fit the edited contract.
         resealExcept(a, sim::seal::scripts);
     }},
    {"identity keys as order keys",
     [](Attempt& a) {
         // Valid keys of the right people, but not the ones derived for this order.
         put(a.request, "contract.orderKeys", at(a.request, "contract.keys"));
         resealExcept(a, sim::seal::scripts);
     }},
    {"extra order keys member",
     [](Attempt& a) {
         put(a.request, "contract.orderKeys.agent", sim::testParty("stranger").publicKey);
         resealExcept(a, sim::seal::scripts);
     }},
    {"witness script 3-of-3",
     [](Attempt& a) {
         std::string script = at(a.request, "contract.witnessScript").asString();
         // Replaces the first byte, the number of signatures needed, with 53, the opcode that
         // pushes 3. The keys in the script and the output script stay as they were.
         script.replace(0, 2, "53");
         put(a.request, "contract.witnessScript", script);
         resealExcept(a, sim::seal::scripts);
     }},
    {"output script of another script",
     [](Attempt& a) {
         // Has the proper form of a version 0 output with a 32-byte program, so it has to be
         // refused by comparison with the hash of the witness script.
         put(a.request, "contract.scriptPubKey", "0020" + std::string(64, '0'));
         resealExcept(a, sim::seal::scripts);
     }},
    {"payout to an order key",
     [](Attempt& a) {
         // A well-formed payout script for a key that does belong to the buyer in this contract,
         // but in the wrong set of keys.
         put(a.request, "contract.payoutScripts.buyer",
             p2wpkh(at(a.request, "contract.orderKeys.buyer").asString()));
         resealExcept(a, sim::seal::scripts);
     }},
    {"extra payout script",
     [](Attempt& a) {
         // The added script is well formed; it is the additional member that must be refused.
         put(a.request, "contract.payoutScripts.market", "0014" + std::string(40, '0'));
         resealExcept(a, sim::seal::scripts);
     }},
    // Contract hash.
    {"entered hash in upper case", [](Attempt& a) { a.contractHash = upper(a.contractHash); }},
    {"entered hash with a space", [](Attempt& a) { a.contractHash = " " + a.contractHash; }},
    {"entered hash of another contract", [](Attempt& a) { a.contractHash = std::string(64, 'a'); }},
    {"stale contract hash",
     [](Attempt& a) {
         // The new reserve is within range and the sum holds, 150000000 + 30000 = 150030000.
         // Nothing is resealed, so the contract hash is what no longer fits.
         put(a.request, "contract.buyerFeeReserveSats", "30000");
         put(a.request, "contract.totalDepositSats", "150030000");
     }},
    // Challenge fields, in the order they are compared.
    {"challenge schema",
     [](Attempt& a) { put(a.request, "challenge.schema", "qiv-production-funding-challenge-v1"); }},
    {"challenge purpose", [](Attempt& a) { put(a.request, "challenge.purpose", "payment"); }},
    {"challenge origin", [](Attempt& a) { put(a.request, "challenge.origin", "https://qiv.example:8443"); }},
    {"challenge of another contract",
     [](Attempt& a) { put(a.request, "challenge.contractHash", std::string(64, 'a')); }},
    {"challenge of another order",
     [](Attempt& a) { put(a.request, "challenge.orderId", "00000000-0000-0000-0000-000000000000"); }},
    {"challenge of another revision", [](Attempt& a) { put(a.request, "challenge.revision", 2); }},
    {"challenge revision as text", [](Attempt& a) { put(a.request, "challenge.revision", "1"); }},
    {"challenge for another role", [](Attempt& a) { put(a.request, "challenge.role", "buyer"); }},
    {"challenge for another key",
     [](Attempt& a) { put(a.request, "challenge.publicKey", sim::testParty("buyer").publicKey); }},
    {"upper-case nonce", [](Attempt& a) { put(a.request, "challenge.nonce", std::string(64, 'A')); }},
    {"short nonce", [](Attempt& a) { put(a.request, "challenge.nonce", std::string(63, 'a')); }},
    {"issuedAt as a real",
     [](Attempt& a) { a.text = spelledAsReal(sim::text(a.request), "issuedAt", true); }},
    {"negative issuedAt",
     [](Attempt& a) {
         // The lifetime is still 900000 and now lies inside the window, which leaves the sign of
         // issuedAt as the reason to refuse.
         put(a.request, "challenge.issuedAt", -1);
         put(a.request, "challenge.expiresAt", 899999);
         a.now = 0;
     }},
    {"expiresAt beyond 2^53 - 1",
     [](Attempt& a) {
         // The difference is exactly 900000 and now is inside the window, so only the upper limit
         // on expiresAt is broken.
         put(a.request, "challenge.issuedAt", Review::kMaxSafeInteger - 899999);
         put(a.request, "challenge.expiresAt", Review::kMaxSafeInteger + 1);
         a.now = Review::kMaxSafeInteger - 1;
     }},
    {"lifetime 899999",
     [](Attempt& a) {
         // One below the required lifetime; with the case after it, this shows that the lifetime
         // must be exact and is not merely a maximum.
         put(a.request, "challenge.expiresAt", at(a.request, "challenge.issuedAt").asInteger() + 899999);
     }},
    {"lifetime 900001",
     [](Attempt& a) {
         put(a.request, "challenge.expiresAt", at(a.request, "challenge.issuedAt").asInteger() + 900001);
     }},
    {"times far apart",
     [](Attempt& a) {
         // Here expiresAt is the lowest 64-bit value. Subtracting it from issuedAt would overflow,
         // since 0 + 2^63 does not fit in a signed 64-bit integer.
         put(a.request, "challenge.issuedAt", 0);
         put(a.request, "challenge.expiresAt", std::numeric_limits<std::int64_t>::min());
     }},
    // Window.
    {"now = expiresAt", [](Attempt& a) { a.now = at(a.request, "challenge.expiresAt").asInteger(); }},
    {"now before issuedAt", [](Attempt& a) { a.now = at(a.request, "challenge.issuedAt").asInteger() - 1; }},
};

TEST_F(ContractReviewTest, RefusesEveryFailedCheck) {
    for (const RefusalCase& c : kRefusals) {
        Attempt attempt = attemptFor("seller");
        c.change(attempt);
        // Must follow the change, because sealing hashes the values present at that moment.
        if (c.reseal) reseal(attempt);
        const auto failure = failureOf([&] { attempt.parse(); });
        // Stops the whole test at the first accepted case, since the message is read from the
        // optional below. The name identifies the case in the table.
        ASSERT_TRUE(failure.has_value()) << c.name << " was accepted";
        if (c.message != nullptr) {
            EXPECT_EQ(*failure, c.message) << c.name;
        }
    }
}

TEST_F(ContractReviewTest, SignRefusesWithoutConfirmationWithAnotherKeyAndAfterExpiry) {
    const Attempt attempt = attemptFor("seller");
    const Review review = attempt.parse();
    const std::int64_t expiresAt = review.window().expiresAt;
    const SecretBytes& mine = simulator.party("seller").privateKey;

    EXPECT_EQ(failureOf([&] { review.sign(mine, false, attempt.now); }), kMismatch);
    // A usable private key, but of a different party: signing must compare it with the public key
    // that was reviewed.
    EXPECT_EQ(failureOf([&] { review.sign(simulator.party("buyer").privateKey, true, attempt.now); }),
              kMismatch);
    EXPECT_EQ(failureOf([&] { review.sign(SecretBytes(32), true, attempt.now); }), kMismatch);
    // The review was parsed inside the window, yet that is not enough; signing applies the same
    // half-open limits to its own time.
    EXPECT_EQ(failureOf([&] { review.sign(mine, true, expiresAt); }), kMismatch);
    EXPECT_EQ(failureOf([&] { review.sign(mine, true, review.window().issuedAt - 1); }), kMismatch);
    // The last moment of the window still works, which also shows that the refused calls before it
    // did not spoil the review.
    EXPECT_EQ(failureOf([&] { review.sign(mine, true, expiresAt - 1); }), std::nullopt);
}

TEST(ContractValidators, ForwardToTheSharedRules) {
    EXPECT_TRUE(Review::hex(json::Value(std::string(64, 'a'))));
    EXPECT_FALSE(Review::hex(json::Value(std::string(64, 'A'))));
    // The largest amount is itself accepted; the table of refusals has the value one above it.
    // Amounts are text, so the plain number on the next line is refused.
    EXPECT_EQ(Review::sats(json::Value("2100000000000000")), Amount{2100000000000000});
    EXPECT_THROW(Review::sats(json::Value(5)), FormatError);
    // The object lacks b, which shows that a missing member is refused just as an additional one
    // is.
    EXPECT_THROW(Review::exact(json::Value(json::Object{{"a", 1}}), {"a", "b"}), FormatError);
    EXPECT_NO_THROW(Review::origin(sim::testSettings()));
    // A changed copy of settings that were just accepted, so the query mark in the origin is the
    // sole difference.
    BuildSettings bad = sim::testSettings();
    bad.origin = "https://qiv.example?x";
    EXPECT_THROW(Review::origin(bad), FormatError);
    // Ties the chain profile built into the reviewer to the one the simulator writes. If they
    // drifted apart, valid simulated contracts would be refused throughout these tests.
    EXPECT_EQ(Review::digest(Review::mainnetProfile()),
              sim::digestOf(at(sim::OrderSimulator().contract(), "chainProfile")));
}

}  // namespace
}  // namespace qiv
