#include "protocol/production_funding.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <optional>
#include <string>

#include "protocol/crypto.h"
#include "protocol/encoding.h"
#include "protocol/errors.h"
#include "support/order_simulator.h"
#include "support/vectors.h"

namespace qiv {
namespace {

using Funding = ProductionFundingReview;
using sim::at;
using sim::failureOf;
using sim::put;

// Refusals are compared by exact text, so a case shows which of the two kinds of mismatch was
// reported and not just that parsing failed.
constexpr const char* kContractMismatch = "Production contract review mismatch.";
constexpr const char* kFundingMismatch = "Production funding consent mismatch.";

// The arguments of one Funding::parse call. The two hashes are held apart from the request, so
// changing the request alone leaves them at their old values. When text is set it replaces the
// serialized request, which lets a test pass broken or padded JSON.
struct Attempt {
    json::Value request;
    std::optional<std::string> text;
    std::string contractHash;
    std::string termsHash;
    std::string marketKey = sim::kMarketKey;
    std::int64_t now = 0;
    std::string publicKey;
    std::string role;

    std::string requestText() const { return text ? *text : sim::text(request); }
    Funding parse() const {
        return Funding::parse(requestText(), contractHash, termsHash, marketKey, now, publicKey, role,
                              sim::kOrigin);
    }
    // Recomputes the receipt, the terms and the challenge's hashes and takes
    // the new hashes as the entered ones.
    void reseal(unsigned parts = sim::fundingSeal::all) {
        // Sealing comes first because the next two lines read the hashes it writes. The terms hash
        // is read from the challenge and not from the terms, so sealing just the challenge still
        // updates the entered value.
        sim::sealFundingRequest(request, parts);
        contractHash = at(request, "bundle.contract.contractHash").asString();
        termsHash = at(request, "challenge.fundingTermsHash").asString();
    }
};

std::string upper(std::string text) {
    // toupper is undefined for negative values other than EOF, hence the cast through unsigned
    // char.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The secp256k1 group order, and n - s for a 32-byte s.
const Bytes kOrder = *hexDecode("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141");

// Subtracts byte by byte from the least significant end and carries a borrow upwards. The last
// byte of n is 0x41 = 65, so an s ending in 0x42 = 66 gives d = -1, which is stored as 255 with a
// borrow of 1 for the next byte. The input must have 32 bytes and be no larger than n, since a
// borrow left at the end is dropped.
Bytes negate(const Bytes& s32) {
    Bytes out(32);
    int borrow = 0;
    for (int i = 31; i >= 0; --i) {
        int d = kOrder[i] - s32[i] - borrow;
        borrow = d < 0;
        out[i] = static_cast<std::uint8_t>(d + (borrow ? 256 : 0));
    }
    return out;
}

// DER of two big-endian unsigned numbers, minimally encoded.
Bytes der(Bytes r, Bytes s) {
    // Encodes one INTEGER. DER integers are signed, so a leading 00 is dropped when the next byte
    // is below 0x80 and added when the first byte is 0x80 or more: 00 12 becomes 12, while 80
    // becomes 00 80. The input must not be empty, but a single zero byte stays and encodes the
    // number 0.
    const auto integer = [](Bytes v) {
        while (v.size() > 1 && v[0] == 0 && v[1] < 0x80) v.erase(v.begin());
        if (v[0] >= 0x80) v.insert(v.begin(), 0);
        Bytes out = {0x02, static_cast<std::uint8_t>(v.size())};
        out.insert(out.end(), v.begin(), v.end());
        return out;
    };
    Bytes body = integer(std::move(r));
    const Bytes second = integer(std::move(s));
    body.insert(body.end(), second.begin(), second.end());
    // Lengths are written as one byte, which DER allows up to 127. Two 32-byte numbers need at
    // most 2 * (2 + 33) = 70, so this holds for signatures.
    Bytes out = {0x30, static_cast<std::uint8_t>(body.size())};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// r and s of a DER signature, each left-padded to 32 bytes.
std::pair<Bytes, Bytes> splitDer(const Bytes& signature) {
    // Here at is the offset of an INTEGER's tag, not the JSON helper of that name. The length
    // follows at at + 1 and the content at at + 2, and the second result is where the next tag
    // starts. With a 33-byte r, read(2) takes bytes 4 to 36 and returns 37. The input has to be
    // well-formed DER, because no offset is checked.
    const auto read = [&](std::size_t at) {
        const std::size_t length = signature[at + 1];
        Bytes v(signature.begin() + at + 2, signature.begin() + at + 2 + length);
        while (v.size() > 32) v.erase(v.begin());
        // Minimal DER drops leading zeros, so a short number is filled up again: 31 content bytes
        // get one zero in front. negate relies on the fixed width of 32.
        v.insert(v.begin(), 32 - v.size(), 0);
        return std::make_pair(v, at + 2 + length);
    };
    const auto [r, next] = read(2);
    const auto [s, end] = read(next);
    (void)end;
    return {r, s};
}

// The same signature with s replaced by n - s (valid ECDSA, high S).
std::string highS(const std::string& base64) {
    const auto [r, s] = splitDer(*base64Decode(base64));
    return base64Encode(der(r, negate(s)));
}

class FundingReviewTest : public ::testing::Test {
protected:
    // The entered hashes come from the documents and not from the request made of them, so they
    // are the values a party would have from elsewhere. The documents are a parameter so that the
    // size test can pass padded ones.
    Attempt attemptFor(const std::string& role, const sim::OrderDocuments& documents) const {
        Attempt attempt;
        attempt.request = sim::OrderSimulator::fundingRequest(documents, role);
        attempt.contractHash = at(documents.contract, "contractHash").asString();
        attempt.termsHash = at(documents.terms, "fundingTermsHash").asString();
        attempt.now = simulator.now();
        attempt.publicKey = simulator.party(role).publicKey;
        attempt.role = role;
        return attempt;
    }
    Attempt attemptFor(const std::string& role) const { return attemptFor(role, documents); }

    sim::OrderSimulator simulator;
    // Must stay below simulator, as members are initialized in the order of their declaration and
    // this one is built from it.
    sim::OrderDocuments documents = simulator.documents();
};

TEST_F(FundingReviewTest, ReviewsAndSignsForEveryRole) {
    for (const char* role : sim::kRoles) {
        SCOPED_TRACE(role);
        const Attempt attempt = attemptFor(role);
        const Funding review = attempt.parse();
        EXPECT_EQ(review.terms(), documents.terms);
        EXPECT_EQ(json::indented(review.view()), json::indented(documents.terms));
        EXPECT_EQ(review.challenge(), at(documents.fundingChallenges, role));

        const json::Value consent = review.sign(simulator.party(role).privateKey, true, attempt.now);
        ASSERT_EQ(consent.asObject().size(), 3u);
        EXPECT_EQ(consent.asObject()[0].key, u"schema");
        EXPECT_EQ(consent.asObject()[1].key, u"challenge");
        EXPECT_EQ(consent.asObject()[2].key, u"signature");
        EXPECT_TRUE(at(consent, "schema").isString("qiv-production-funding-proof-v1"));
        EXPECT_EQ(at(consent, "challenge"), at(documents.fundingChallenges, role));
        const std::string hash = sim::fundingMessageHash(at(consent, "challenge"));
        EXPECT_EQ(Funding::messageHash(at(consent, "challenge")), hash);
        EXPECT_NO_THROW(Funding::verify(simulator.party(role).publicKey, hash, at(consent, "signature")));
        EXPECT_EQ(consent, review.sign(simulator.party(role).privateKey, true, attempt.now));
    }
}

// Damages the approval of one party after another while the request is always the seller's. When
// the party is the buyer or the market, the seller's own approval is intact and the refusal has to
// come from checking the others.
TEST_F(FundingReviewTest, AnyBadApprovalIsRefusedEvenWhenMineIsValid) {
    struct Case {
        const char* name;
        std::function<void(Attempt&, const std::string& party)> change;
        const char* message;
    };
    const sim::OrderSimulator& parties = simulator;
    const Case cases[] = {
        {"missing", [](Attempt& a, const std::string& p) { sim::drop(a.request, "bundle.proofs." + p); },
         kContractMismatch},
        {"signed by another party",
         [](Attempt& a, const std::string& p) {
             // Picks a signature that is never the party's own: the market gets the buyer's, the
             // others get the market's. It is a real signature in good form, so it fails because
             // it does not belong to this key and message.
             const std::string other = p == "market" ? "buyer" : "market";
             put(a.request, "bundle.proofs." + p + ".signature",
                 at(a.request, "bundle.proofs." + other + ".signature"));
             a.reseal();
         },
         kFundingMismatch},
        {"high S",
         [](Attempt& a, const std::string& p) {
             const std::string path = "bundle.proofs." + p + ".signature";
             put(a.request, path, highS(at(a.request, path).asString()));
             a.reseal();
         },
         kFundingMismatch},
        {"challenge issued after its acceptance",
         [&parties](Attempt& a, const std::string& p) {
             // Moves the whole window to start one unit after the acceptance and keeps its length
             // at 900000, so the lifetime is not what fails. The changed challenge is signed again
             // before resealing, which leaves the order of the two times as the defect.
             const std::string path = "bundle.proofs." + p + ".challenge.";
             const std::int64_t accepted = at(a.request, "bundle.acceptedAt." + p).asInteger();
             put(a.request, path + "issuedAt", accepted + 1);
             put(a.request, path + "expiresAt", accepted + 1 + 900000);
             parties.resignApproval(a.request, p);
             a.reseal();
         },
         kContractMismatch},
        {"challenge naming another role",
         [&parties](Attempt& a, const std::string& p) {
             put(a.request, "bundle.proofs." + p + ".challenge.role", p == "buyer" ? "seller" : "buyer");
             parties.resignApproval(a.request, p);
             a.reseal();
         },
         kContractMismatch},
        {"accepted after its challenge expired",
         [](Attempt& a, const std::string& p) {
             // The acceptance time equals expiresAt exactly, so this pins the window's end as
             // exclusive. The challenge itself is unchanged and needs no new signature.
             put(a.request, "bundle.acceptedAt." + p,
                 at(a.request, "bundle.proofs." + p + ".challenge.expiresAt"));
             a.reseal();
         },
         kContractMismatch},
        {"approval of another schema",
         [](Attempt& a, const std::string& p) {
             // This is the schema that a funding consent carries, so a consent cannot stand in for
             // a contract approval.
             put(a.request, "bundle.proofs." + p + ".schema", "qiv-production-funding-proof-v1");
             a.reseal();
         },
         kFundingMismatch},
        {"extra approval member",
         [](Attempt& a, const std::string& p) {
             put(a.request, "bundle.proofs." + p + ".note", "x");
             a.reseal();
         },
         kContractMismatch},
        {"acceptance time as text",
         [](Attempt& a, const std::string& p) {
             put(a.request, "bundle.acceptedAt." + p, "0");
             a.reseal();
         },
         kFundingMismatch},
    };
    for (const Case& c : cases) {
        for (const char* party : sim::kRoles) {
            // A fresh attempt for each pair of case and party keeps one change from leaking into
            // the next.
            Attempt attempt = attemptFor("seller");
            c.change(attempt, party);
            EXPECT_EQ(failureOf([&] { attempt.parse(); }), c.message) << c.name << " (" << party << ")";
        }
    }
}

TEST_F(FundingReviewTest, ChallengeMayNotPrecedeTheLatestAcceptance) {
    const std::int64_t issuedAt = simulator.fundingIssuedAt();
    // Tests both sides of the boundary: a buyer's acceptance at the very moment the funding
    // challenge is issued passes, one unit later is refused. Resealing makes the receipt fit the
    // new time, so the comparison of times decides.
    for (const std::int64_t latest : {issuedAt, issuedAt + 1}) {
        Attempt attempt = attemptFor("seller");
        put(attempt.request, "bundle.acceptedAt.buyer", latest);
        attempt.reseal();
        const auto failure = failureOf([&] { attempt.parse(); });
        if (latest == issuedAt) {
            EXPECT_EQ(failure, std::nullopt);
        } else {
            EXPECT_EQ(failure, kFundingMismatch);
        }
    }
}

TEST_F(FundingReviewTest, MemberOrderChangesNeitherReceiptNorTerms) {
    Attempt attempt = attemptFor("seller");
    put(attempt.request, "terms", sim::reversed(at(attempt.request, "terms")));
    for (const char* party : sim::kRoles) {
        const std::string path = std::string("bundle.proofs.") + party;
        put(attempt.request, path, sim::reversed(at(attempt.request, path)));
    }
    put(attempt.request, "bundle.contract", sim::reversed(at(attempt.request, "bundle.contract")));
    put(attempt.request, "bundle.receipt", sim::reversed(at(attempt.request, "bundle.receipt")));
    EXPECT_EQ(failureOf([&] { attempt.parse(); }), std::nullopt);
    EXPECT_EQ(json::indented(attempt.parse().view()), json::indented(at(attempt.request, "terms")));
}

TEST_F(FundingReviewTest, SizeLimitsOfTheRequestAndOfEachRebuiltContractRequest) {
    Attempt attempt = attemptFor("seller");
    const std::string compact = sim::text(attempt.request);
    // Line breaks after a JSON value are plain whitespace, so the padding changes the length and
    // nothing else. The text is exactly 50000 long here and passes; the space added below makes it
    // 50001.
    attempt.text = compact + std::string(50000 - compact.size(), '\n');
    EXPECT_EQ(failureOf([&] { attempt.parse(); }), std::nullopt);
    attempt.text = *attempt.text + " ";
    EXPECT_EQ(failureOf([&] { attempt.parse(); }), kFundingMismatch);

    // The buyer's rebuilt request is one unit shorter than the seller's and
    // the market's ("buyer" has five letters).
    for (const std::size_t units : {std::size_t{40000}, std::size_t{40001}}) {
        // The length is set for the seller's rebuilt request, but the attempt is the buyer's. At
        // 40001 units for the seller the buyer's own request has 40000 and would still fit, so the
        // refusal shows that the other parties' requests are measured too.
        const sim::OrderDocuments padded =
            simulator.documents(simulator.contractOfRequestLength(units, "seller"));
        const Attempt big = attemptFor("buyer", padded);
        // Keeps the whole request under its own limit of 50000, so that a refusal below can be put
        // down to the rebuilt contract request.
        ASSERT_LT(big.requestText().size(), 50000u);
        const auto failure = failureOf([&] { big.parse(); });
        if (units == 40000) {
            EXPECT_EQ(failure, std::nullopt);
        } else {
            EXPECT_EQ(failure, kContractMismatch);
        }
    }
}

TEST_F(FundingReviewTest, RefusesEveryFailedCheck) {
    struct Case {
        const char* name;
        std::function<void(Attempt&)> change;
        const char* message;
    };
    // Each case changes a fresh seller attempt. A null message means that any failure text will
    // do, as for broken JSON. Cases that do not reseal leave the entered hashes at their old
    // values.
    const Case cases[] = {
        {"not JSON", [](Attempt& a) { a.text = "{"; }, nullptr},
        {"request schema", [](Attempt& a) { put(a.request, "schema", "qiv-production-funding-request-v2"); },
         kFundingMismatch},
        {"extra request member", [](Attempt& a) { put(a.request, "note", 1); }, kContractMismatch},
        {"extra bundle member", [](Attempt& a) { put(a.request, "bundle.note", 1); }, kContractMismatch},
        {"contract not an object", [](Attempt& a) { put(a.request, "bundle.contract", "x"); },
         kContractMismatch},
        {"extra acceptance time", [](Attempt& a) { put(a.request, "bundle.acceptedAt.agent", 1); },
         kContractMismatch},
        {"unknown role", [](Attempt& a) { a.role = "agent"; }, kFundingMismatch},
        {"not my key", [](Attempt& a) { a.publicKey = sim::testParty("stranger").publicKey; },
         kFundingMismatch},
        {"market key differs", [](Attempt& a) { a.marketKey = sim::testParty("stranger").publicKey; },
         kContractMismatch},
        {"entered contract hash in upper case", [](Attempt& a) { a.contractHash = upper(a.contractHash); },
         kContractMismatch},
        // Receipt.
        {"receipt without fundingEnabled",
         [](Attempt& a) {
             // The old receiptHash is erased before the digest is taken, because the hash covers
             // the receipt without that member. The shortened receipt is then consistent with
             // itself, and the absent fundingEnabled is what remains to be refused.
             json::Value& receipt = at(a.request, "bundle.receipt");
             receipt.erase("fundingEnabled");
             receipt.erase("receiptHash");
             receipt.set("receiptHash", sim::digestOf(receipt));
             // Leaves out the receipt part, since sealing it would recompute the receipt that was
             // just altered by hand.
             a.reseal(sim::fundingSeal::terms | sim::fundingSeal::challenge);
         },
         kFundingMismatch},
        {"stale receipt hash",
         [](Attempt& a) { put(a.request, "bundle.receipt.receiptHash", std::string(64, 'a')); },
         kFundingMismatch},
        {"receipt of other acceptance times",
         [](Attempt& a) {
             // The order is reversed on purpose: the receipt is sealed first and the acceptance
             // time moved by one afterwards, so a receipt with a good hash describes other times.
             a.reseal();
             put(a.request, "bundle.acceptedAt.seller",
                 at(a.request, "bundle.acceptedAt.seller").asInteger() + 1);
         },
         kFundingMismatch},
        // Terms.
        {"entered terms hash in upper case", [](Attempt& a) { a.termsHash = upper(a.termsHash); },
         kFundingMismatch},
        {"entered terms hash of other terms", [](Attempt& a) { a.termsHash = std::string(64, 'a'); },
         kFundingMismatch},
        {"terms without fundingTermsHash", [](Attempt& a) { sim::drop(a.request, "terms.fundingTermsHash"); },
         kFundingMismatch},
        {"terms with an extra member", [](Attempt& a) { put(a.request, "terms.note", "x"); },
         kFundingMismatch},
        {"confirmations as text",
         [](Attempt& a) {
             // The terms are hashed by hand without their own hash member, then just the challenge
             // is sealed, which also updates the entered terms hash. All hashes agree, so the
             // refusal rests on the confirmations being text instead of a number.
             json::Value& terms = at(a.request, "terms");
             terms.erase("fundingTermsHash");
             terms.set("minimumConfirmations", "3");
             terms.set("fundingTermsHash", sim::digestOf(terms));
             a.reseal(sim::fundingSeal::challenge);
         },
         kFundingMismatch},
        {"spending authorized",
         [](Attempt& a) {
             // Same steps as for the confirmations. Even terms whose hashes all agree are refused
             // when they authorize spending.
             json::Value& terms = at(a.request, "terms");
             terms.erase("fundingTermsHash");
             terms.set("spendingAuthorized", true);
             terms.set("fundingTermsHash", sim::digestOf(terms));
             a.reseal(sim::fundingSeal::challenge);
         },
         kFundingMismatch},
        // Challenge.
        {"extra challenge member", [](Attempt& a) { put(a.request, "challenge.note", 1); },
         kContractMismatch},
        {"challenge schema",
         [](Attempt& a) { put(a.request, "challenge.schema", "qiv-production-contract-challenge-v1"); },
         kFundingMismatch},
        {"challenge purpose", [](Attempt& a) { put(a.request, "challenge.purpose", "authorize-spending"); },
         kFundingMismatch},
        {"challenge origin", [](Attempt& a) { put(a.request, "challenge.origin", "https://other.example"); },
         kFundingMismatch},
        {"challenge of another order",
         [](Attempt& a) { put(a.request, "challenge.orderId", "00000000-0000-0000-0000-000000000000"); },
         kFundingMismatch},
        {"challenge of another contract",
         [](Attempt& a) { put(a.request, "challenge.contractHash", std::string(64, 'a')); },
         kFundingMismatch},
        {"challenge of other terms",
         [](Attempt& a) { put(a.request, "challenge.fundingTermsHash", std::string(64, 'a')); },
         kFundingMismatch},
        {"challenge for another role", [](Attempt& a) { put(a.request, "challenge.role", "buyer"); },
         kFundingMismatch},
        {"challenge for another key",
         [](Attempt& a) { put(a.request, "challenge.publicKey", sim::testParty("buyer").publicKey); },
         kFundingMismatch},
        {"short nonce", [](Attempt& a) { put(a.request, "challenge.nonce", std::string(63, 'a')); },
         kFundingMismatch},
        {"lifetime 900001",
         [](Attempt& a) {
             // One unit beyond a lifetime of 900000. The two cases after it set the clock to the
             // ends of the window: now equal to expiresAt is already too late, and now one below
             // issuedAt is too early.
             put(a.request, "challenge.expiresAt", at(a.request, "challenge.issuedAt").asInteger() + 900001);
         },
         kFundingMismatch},
        {"now = expiresAt", [](Attempt& a) { a.now = at(a.request, "challenge.expiresAt").asInteger(); },
         kFundingMismatch},
        {"now before issuedAt",
         [](Attempt& a) { a.now = at(a.request, "challenge.issuedAt").asInteger() - 1; }, kFundingMismatch},
    };
    for (const Case& c : cases) {
        Attempt attempt = attemptFor("seller");
        c.change(attempt);
        const auto failure = failureOf([&] { attempt.parse(); });
        // Has to be an ASSERT, because the optional is dereferenced below and must hold a value by
        // then.
        ASSERT_TRUE(failure.has_value()) << c.name << " was accepted";
        if (c.message != nullptr) {
            EXPECT_EQ(*failure, c.message) << c.name;
        }
    }
}

TEST_F(FundingReviewTest, SignRefusesWithoutConfirmationWithAnotherKeyAndAfterExpiry) {
    const Attempt attempt = attemptFor("seller");
    const Funding review = attempt.parse();
    const SecretBytes& mine = simulator.party("seller").privateKey;
    EXPECT_EQ(failureOf([&] { review.sign(mine, false, attempt.now); }), kFundingMismatch);
    EXPECT_EQ(failureOf([&] { review.sign(simulator.party("market").privateKey, true, attempt.now); }),
              kFundingMismatch);
    // The time is checked again when signing, so a review parsed in time cannot be signed late. At
    // expiresAt signing is refused, one unit before it still works.
    EXPECT_EQ(failureOf([&] { review.sign(mine, true, review.window().expiresAt); }), kFundingMismatch);
    EXPECT_EQ(failureOf([&] { review.sign(mine, true, review.window().expiresAt - 1); }), std::nullopt);
}

TEST(FundingVerify, AgreesWithTheStrictVerdictOfTheStandardVectors) {
    const json::Value vectors = test::loadVectors("ecdsa_secp256k1_sha256.json");
    int checked = 0;
    for (const json::Value& c : test::vectorCases(vectors)) {
        const bool valid = at(c, "strict").isString("valid");
        const auto failure = failureOf([&] {
            Funding::verify(at(c, "pubKey").asString(), at(c, "msgHash").asString(), at(c, "sigB64"));
        });
        // The verdict must match in both directions: accepting a bad vector fails the test just as
        // refusing a good one does.
        EXPECT_EQ(!failure.has_value(), valid)
            << "tcId " << at(c, "tcId").asInteger() << ": " << at(c, "comment").asString();
        if (failure) {
            EXPECT_EQ(*failure, kFundingMismatch);
        }
        ++checked;
    }
    // Guards against a shortened or empty vector file, with which the loop would pass without
    // testing anything.
    EXPECT_EQ(checked, 939);
}

TEST(FundingVerify, RefusesNonCanonicalTextAndDer) {
    const sim::Party& signer = sim::testParty("seller");
    // A signature whose Base64 has padding and a character of the standard
    // alphabet that the URL-safe one spells differently.
    std::string hash;
    std::string good;
    // Tries hashes of 0, 1, 2 and so on until the signature suits the cases below. Padding depends
    // on the DER length: 71 bytes leave a remainder of 2 when divided by 3 and end in one =, while
    // 72 bytes would have none. Without padding or a + or /, the unpadded or URL-safe variant
    // would equal the good text.
    for (int i = 0; good.empty() || good.back() != '=' || good.find_first_of("+/") == std::string::npos;
         ++i) {
        hash = sim::digestOf(json::Value(i));
        good = sim::signHash(signer, hash);
    }
    const Bytes goodDer = *base64Decode(good);
    const auto [r, s] = splitDer(goodDer);

    const auto withDer = [](Bytes bytes) { return base64Encode(bytes); };
    Bytes leadingZero = goodDer;  // r with a superfluous 00
    // Offset 4 is the first content byte of r, after the outer tag and length and the tag and
    // length of r. Both lengths grow by one, so the structure stays consistent and the extra zero
    // is the defect.
    leadingZero.insert(leadingZero.begin() + 4, 0x00);
    leadingZero[1] += 1;
    leadingZero[3] += 1;
    Bytes trailing = goodDer;
    trailing.push_back(0x00);
    // The outer length includes the added byte, so it lies inside the sequence after s and the
    // total length still fits.
    trailing[1] += 1;
    // The smallest s that counts as high, as n is odd and n/2 is rounded down. The hex ends in a1,
    // where the largest low value ends in a0.
    Bytes halfOrderPlusOne = *hexDecode("7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a1");

    std::string unpadded = good;
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
    std::string urlSafe = good;
    for (char& c : urlSafe) c = c == '+' ? '-' : c == '/' ? '_' : c;

    struct Case {
        const char* name;
        json::Value signature;
    };
    // The cases spoil type, length, Base64 text, DER form or number range. The 104 characters are
    // a multiple of four and thus well-formed Base64. The last case is valid ECDSA for this key
    // and hash, so the rule against high S alone can refuse it.
    const Case cases[] = {
        {"not a text", json::Value(1)},
        {"longer than 100", json::Value(std::string(104, 'A'))},
        {"with a line break", json::Value(good.substr(0, 20) + "\n" + good.substr(20))},
        {"superfluous leading zero in r", json::Value(withDer(leadingZero))},
        {"trailing byte", json::Value(withDer(trailing))},
        {"r = 0", json::Value(withDer(der(Bytes{0}, s)))},
        {"s = n/2 + 1", json::Value(withDer(der(r, halfOrderPlusOne)))},
        {"high S", json::Value(withDer(der(r, negate(s))))},
    };
    // Shows that the unmodified signature verifies. Without this the refusals that follow would
    // prove nothing.
    ASSERT_NO_THROW(Funding::verify(signer.publicKey, hash, json::Value(good)));
    for (const Case& c : cases) {
        EXPECT_EQ(failureOf([&] { Funding::verify(signer.publicKey, hash, c.signature); }), kFundingMismatch)
            << c.name;
    }
    EXPECT_EQ(failureOf([&] { Funding::verify(signer.publicKey, hash, json::Value(unpadded)); }),
              kFundingMismatch);
    EXPECT_EQ(failureOf([&] { Funding::verify(signer.publicKey, hash, json::Value(urlSafe)); }),
              kFundingMismatch);
    // The same key in another spelling is refused: public keys are accepted in lower-case hex.
    EXPECT_EQ(failureOf([&] { Funding::verify(upper(signer.publicKey), hash, json::Value(good)); }),
              kFundingMismatch);
    EXPECT_EQ(failureOf([&] { Funding::verify(sim::testParty("buyer").publicKey, hash, json::Value(good)); }),
              kFundingMismatch);

    // A 72-byte signature of two 33-byte INTEGERs has the strict form (and is
    // then refused only by the arithmetic).
    Bytes wide(32, 0xff);
    EXPECT_TRUE(crypto::isStrictDer(der(wide, wide)));
    // Each number of 32 bytes ff gets a 00 in front, so the size is 2 + 2 * (2 + 33) = 72.
    EXPECT_EQ(der(wide, wide).size(), 72u);
}

}  // namespace
}  // namespace qiv
