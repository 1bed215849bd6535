#include "protocol/production_spend.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <functional>
#include <map>
#include <memory>

#include "protocol/crypto.h"
#include "protocol/encoding.h"
#include "protocol/errors.h"
#include "protocol/escrow_signer.h"
#include "protocol/unified_digest.h"
#include "support/payout_simulator.h"

namespace qiv {
namespace {

using Review = ProductionSpendReview;
using sim::Decision;
using sim::refusal;
constexpr const char* kMismatch = "Production payout mismatch.";
// Several checks share this message. Besides a wrong set of keys, the cases below expect it for a
// malformed amount, such as a fee of 01000 or an award given as a number, and for a contract hash
// other than the expected one.
constexpr const char* kKeySet = "Production contract review mismatch.";

// The payout simulator of a listing, built once per listing (the funding
// documents carry nine signatures).
const sim::PayoutSimulator& simulator(const std::string& price = "50000",
                                      const std::string& reserve = "3000") {
    static std::map<std::string, std::unique_ptr<sim::PayoutSimulator>> cache;
    // A new key inserts a null entry, which the branch below fills; a later call with the same
    // price and reserve finds it filled. The simulator sits behind a unique_ptr and no entry is
    // erased, so the returned reference, which Payout keeps, stays valid.
    auto& entry = cache[price + "/" + reserve];
    if (!entry) {
        sim::Listing listing = sim::payoutListing();
        listing.sellerPriceSats = price;
        listing.buyerFeeReserveSats = reserve;
        const Amount sats = std::stoll(price);
        // Writes the price in sats as a decimal with eight places. The remainder is padded with
        // zeros on the left, so 50000 gives 0.00050000 and 546 gives 0.00000546; without the
        // padding 546 would read as 0.546.
        std::string btc =
            std::to_string(static_cast<long long>(sats / 100000000)) + "." +
            std::string(8 - std::to_string(static_cast<long long>(sats % 100000000)).size(), '0') +
            std::to_string(static_cast<long long>(sats % 100000000));
        listing.totalQiv = btc;
        entry = std::make_unique<sim::PayoutSimulator>(sim::OrderSimulator(sim::kDefaultTime, listing));
    }
    return *entry;
}

// One payout request and everything the signer is given with it.
struct Payout {
    // Declared first because members are initialised in declaration order and the defaults of
    // contractHash and termsHash read it. It is a reference, so the simulator must outlive the
    // payout.
    const sim::PayoutSimulator& payouts;
    sim::PayoutPlan plan;
    json::Value request;
    std::string text;
    std::string contractHash = sim::at(payouts.contract(), "contractHash").asString();
    std::string termsHash = sim::at(payouts.documents().terms, "fundingTermsHash").asString();
    std::string requestHash;
    // Changing the role also changes the key handed to the parser, because signerKey() looks the
    // key up when it is called.
    std::string signerRole = "seller";

    explicit Payout(const Decision& decision = Decision::release(),
                    const sim::PayoutSimulator& simulator_ = simulator())
        : payouts(simulator_), plan(simulator_.plan(decision)) {
        build();
    }
    // Starts again from the plan, so edits made directly to request are lost here and have to come
    // after this call.
    void build() {
        request = payouts.request(plan);
        update();
    }
    // Rebuilds the PSBT after a change of plan.spend, then the request.
    void respend() {
        // Replaces the whole PSBT. An edit of plan.psbt itself must be followed by build()
        // instead, or this line would discard it.
        plan.psbt = plan.spend.psbt();
        build();
    }
    // Copies the hash that the request carries and computes nothing. After an edit without
    // resealing, the text and requestHash agree with each other but not with the content.
    void update() {
        text = sim::text(request);
        requestHash = request.find("requestHash")->asString();
    }
    // Seals the edited request again before copying its text and hash, so that a refusal comes
    // from the edited field and not from a stale hash.
    void reseal() {
        sim::sealPayoutRequest(request);
        update();
    }
    // The hash covers the request without its own requestHash member, so that member is removed
    // from a copy first. The authorization hash stays as edited, which lets a stale one arrive
    // under a matching request hash.
    void resealRequestHashOnly() {
        json::Value unhashed = request;
        unhashed.erase("requestHash");
        sim::put(request, "requestHash", sim::digestOf(unhashed));
        update();
    }
    std::string signerKey() const { return sim::at(payouts.contract(), "keys." + signerRole).asString(); }
    Review parse() const {
        return Review::parse(text, contractHash, termsHash, sim::kMarketKey, requestHash, signerKey(),
                             signerRole, sim::kOrigin);
    }
};

// The deposit is the price of 50000 plus the reserve of 3000, so 53000. The seller gets the full
// price and the buyer gets the reserve less the network fee of 1000: 53000 - 50000 - 1000 = 2000.
// The fee is not an output but what the outputs leave over.
TEST(ProductionSpend, ReleasePaysTheBuyerTheRestThenTheSeller) {
    const Payout p;
    const Review review = p.parse();
    EXPECT_EQ(review.signerRole(), "seller");
    const json::Value& outputs = *p.request.find("transaction")->find("outputs");
    ASSERT_EQ(outputs.asArray().size(), 2u);
    EXPECT_EQ(sim::at(outputs, "0.role").asString(), "buyer");
    EXPECT_EQ(sim::at(outputs, "0.sats").asString(), "2000");
    EXPECT_EQ(sim::at(outputs, "1.role").asString(), "seller");
    EXPECT_EQ(sim::at(outputs, "1.sats").asString(), "50000");
    EXPECT_EQ(sim::at(p.payouts.contract(), "totalDepositSats").asString(), "53000");

    // The output list is a description beside the transaction, so amounts and scripts are read
    // once more from the PSBT, which is what gets signed.
    const EscrowPsbt psbt = EscrowPsbt::parse(sim::at(p.request, "transaction.psbt").asString());
    EXPECT_EQ(psbt.transaction().outputs[0].amount, 2000u);
    EXPECT_EQ(hexEncode(psbt.transaction().outputs[0].script), p.payouts.payoutScript("buyer"));
    EXPECT_EQ(psbt.transaction().outputs[1].amount, 50000u);
    EXPECT_EQ(hexEncode(psbt.transaction().outputs[1].script), p.payouts.payoutScript("seller"));
}

TEST(ProductionSpend, ReadsARequestOfAtMost80000Units) {
    // The largest contract a funding request can carry, and white space up
    // to the limit (the hashes cover the canonical text only).
    const sim::OrderSimulator order(sim::kDefaultTime, sim::payoutListing());
    const sim::PayoutSimulator large(order, order.contractOfRequestLength(39000));
    Payout p(Decision::release(), large);
    p.text = json::indented(p.request);
    // Must hold before the padding, because the subtraction below is unsigned and would wrap to a
    // huge length if the text were already longer than 80000.
    ASSERT_LT(p.text.size(), 80000u);
    // Brings the text to exactly 80000 units, which is accepted; the single space added afterwards
    // makes 80001 and is refused. The text is changed directly, so requestHash keeps its value.
    p.text += std::string(80000 - p.text.size(), ' ');
    EXPECT_EQ(refusal([&] { p.parse(); }), sim::kAccepted);
    p.text += " ";
    EXPECT_EQ(refusal([&] { p.parse(); }), kMismatch);
}

TEST(ProductionSpend, ViewShowsOrderDecisionDepositAndOutputs) {
    const Payout p;
    EXPECT_EQ(json::indented(p.parse().view()),
              json::indented(json::Object{
                  {"order", sim::at(p.payouts.contract(), "snapshot")},
                  {"decision", *p.request.find("decision")},
                  {"deposit", *p.request.find("deposit")},
                  {"outputs", sim::at(p.request, "transaction.outputs")},
                  {"transactionHash", sim::at(p.request, "transaction.transactionHash")},
                  {"replacementAuthorized", false},
              }));
}

TEST(ProductionSpend, SignerRoleTable) {
    struct Case {
        Decision decision;
        std::array<bool, 3> allowed;  // buyer, seller, market
    };
    // An undisputed release is open to the buyer and the seller but not to the market. In a
    // dispute the market may sign, while a release is closed to the buyer and a refund to the
    // seller. A split is open to the three roles.
    const Case cases[] = {
        {Decision::release(), {true, true, false}},
        {Decision::disputedRelease(), {false, true, true}},
        {Decision::refund(), {true, false, true}},
        {Decision::splitRefund("20000"), {true, true, true}},
    };
    for (const Case& c : cases) {
        for (std::size_t r = 0; r < 3; ++r) {
            Payout p(c.decision);
            // The key follows the role through signerKey(), so a refusal here is due to the role
            // and not to a key that belongs to another party.
            p.signerRole = sim::kRoles[r];
            EXPECT_EQ(refusal([&] { p.parse(); }), c.allowed[r] ? sim::kAccepted : kMismatch)
                << c.decision.scenario << (c.decision.disputed ? " disputed, " : ", ") << p.signerRole;
        }
    }
}

TEST(ProductionSpend, AmountsAndDustBoundaries) {
    struct Case {
        const char* name;
        Decision decision;
        std::string price = "50000";
        std::string reserve = "3000";
        const char* message = sim::kAccepted;
        // Zero means that the number of outputs is not checked, as in the refused cases.
        std::size_t outputs = 0;
    };
    // The fee must be at least 1000 and at most the reserve, and an output is either left out at
    // zero or holds at least 546. With an award of 50000, a fee of 2454 leaves the buyer 53000 -
    // 50000 - 2454 = 546, which passes; 2455 leaves 545, which is refused; 3000 leaves 0, which
    // drops the output. The smallest refund has a deposit of 546 + 1000 = 1546, and a fee of 1000
    // leaves exactly 546.
    const Case cases[] = {
        {"fee 999", Decision::release("999"), "50000", "3000", kMismatch},
        {"fee 1000", Decision::release("1000"), "50000", "3000", sim::kAccepted, 2},
        {"fee equal to the reserve", Decision::release("3000"), "50000", "3000", sim::kAccepted, 1},
        {"fee above the reserve", Decision::release("3001"), "50000", "3000", kMismatch},
        {"refund", Decision::refund(), "50000", "3000", sim::kAccepted, 1},
        {"refund of exactly 546", Decision::refund(), "546", "1000", sim::kAccepted, 1},
        {"split, seller gets the price", Decision::splitRefund("50000"), "50000", "3000", sim::kAccepted, 2},
        {"split, buyer left 546", Decision::splitRefund("50000", "2454"), "50000", "3000", sim::kAccepted, 2},
        {"split, buyer left 545", Decision::splitRefund("50000", "2455"), "50000", "3000", kMismatch},
        {"split, buyer left 0", Decision::splitRefund("50000", "3000"), "50000", "3000", sim::kAccepted, 1},
        {"split, award above the price", Decision::splitRefund("50001"), "50000", "3000", kMismatch},
        {"split, award 0", Decision::splitRefund("0"), "50000", "3000", sim::kAccepted, 1},
        {"split, seller award of 545", Decision::splitRefund("545"), "50000", "3000", kMismatch},
    };
    for (const Case& c : cases) {
        Payout p(c.decision, simulator(c.price, c.reserve));
        // Picks a role that SignerRoleTable shows as allowed for the decision; otherwise the role
        // would be refused before the amounts mattered.
        p.signerRole = c.decision.disputed ? "market" : "buyer";
        EXPECT_EQ(refusal([&] { p.parse(); }), c.message) << c.name;
        if (c.outputs != 0) {
            EXPECT_EQ(sim::at(p.request, "transaction.outputs").asArray().size(), c.outputs) << c.name;
        }
    }
}

struct RefusalCase {
    // Also becomes the name of the generated test, so it must be unique in the list and contain no
    // spaces or punctuation.
    const char* name;
    std::function<void(Payout&)> change;
    const char* message;
};

// Lets GoogleTest print a case by its name rather than as raw bytes.
std::ostream& operator<<(std::ostream& out, const RefusalCase& c) { return out << c.name; }

class SpendRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Starts from a payout that parses as it is, so the change made to it is what gets refused.
// Comparing the message, and not just the failure, shows which check answered.
TEST_P(SpendRefusal, IsRefused) {
    Payout p;
    GetParam().change(p);
    EXPECT_EQ(refusal([&] { p.parse(); }), GetParam().message);
}

// A PSBT input entry added to the plan's PSBT.
void addInputEntry(Payout& p, sim::RawEntry entry) {
    // Calls build() and not respend(), which would make a new PSBT from plan.spend and drop the
    // added entry.
    p.plan.psbt.inputs[0].push_back(std::move(entry));
    p.build();
}

// Edits a party's funding challenge and signs it again as that party, so
// that only the replayed funding review can refuse it.
void editConsent(Payout& p, const std::string& role, const std::function<void(json::Value&)>& edit) {
    // Works on a copy, and the newly signed consent then replaces the role's whole proof, so
    // challenge and signature still belong together.
    json::Value challenge = sim::at(p.request, "authorization.proofs." + role + ".challenge");
    edit(challenge);
    sim::put(p.request, "authorization.proofs." + role, p.payouts.order().fundingConsent(challenge, role));
    p.reseal();
}

// Edits of the request end in reseal() and edits of the plan in build() or respend(). Changes to
// text, requestHash, contractHash and termsHash need no further step, because parse() reads those
// members as they are.
const RefusalCase kRefusals[] = {
    // ---- the request ----
    {"TextOver80000Units", [](Payout& p) { p.text += std::string(80001 - p.text.size(), ' '); }, kMismatch},
    {"ExtraTopLevelKey", [](Payout& p) { p.request.set("note", "x"), p.reseal(); }, kKeySet},
    {"WithoutSellerAward", [](Payout& p) { sim::drop(p.request, "decision.sellerAwardSats"), p.reseal(); },
     kKeySet},
    {"Schema",
     [](Payout& p) { sim::put(p.request, "schema", "qiv-production-spend-request-v2"), p.reseal(); },
     kMismatch},
    {"RequestHashUpperCase",
     [](Payout& p) {
         for (char& c : p.requestHash) c = static_cast<char>(std::toupper(c));
     },
     kMismatch},
    {"RequestHashWithSpace", [](Payout& p) { p.requestHash += " "; }, kMismatch},
    {"StaleRequestHash",
     [](Payout& p) { sim::put(p.request, "decision.reason", "Changed after hashing."), p.update(); },
     kMismatch},
    // ---- the authorization ----
    {"AuthorizationExtraKey", [](Payout& p) { sim::put(p.request, "authorization.note", 1), p.reseal(); },
     kKeySet},
    {"AuthorizationSchema",
     [](Payout& p) {
         sim::put(p.request, "authorization.schema", "qiv-production-funding-terms-v1"), p.reseal();
     },
     kMismatch},
    {"SpendingAuthorized",
     [](Payout& p) { sim::put(p.request, "authorization.spendingAuthorized", true), p.reseal(); }, kMismatch},
    {"StaleAuthorizationHash",
     [](Payout& p) {
         // The zeros survive because just the request hash is computed again. The authorization
         // hash therefore has to be checked by itself and is not covered by a matching request
         // hash.
         sim::put(p.request, "authorization.authorizationHash", std::string(64, '0'));
         p.resealRequestHashOnly();
     },
     kMismatch},
    {"ProofsWithoutMarket",
     [](Payout& p) { sim::drop(p.request, "authorization.proofs.market"), p.reseal(); }, kKeySet},
    {"AcceptedAtAsText",
     [](Payout& p) { sim::put(p.request, "authorization.acceptedAt.seller", "1"), p.reseal(); }, kMismatch},
    {"ConsentOfAnotherParty",
     [](Payout& p) {
         // The signature is genuine but belongs to the seller's consent, so it does not count as
         // the buyer's.
         sim::put(p.request, "authorization.proofs.buyer.signature",
                  sim::at(p.request, "authorization.proofs.seller.signature"));
         p.reseal();
     },
     "Production funding consent mismatch."},
    {"ConsentAcceptedAfterItsWindow",
     [](Payout& p) {
         const std::int64_t issued =
             sim::at(p.request, "authorization.proofs.market.challenge.issuedAt").asInteger();
         // An acceptance exactly 900000 after the issue is already too late, so the window
         // excludes its end.
         sim::put(p.request, "authorization.acceptedAt.market", issued + 900000);
         p.reseal();
     },
     "Production funding consent mismatch."},
    // The seller's and the market's consents are replayed after the buyer's
    // over the same bundle and terms; each of their own checks still applies.
    {"SellerConsentRequestOver50000Units",
     [](Payout& p) {
         // The note alone has 50000 characters, which puts the consent over the limit together
         // with its other members. The short note in the next case gets the key-set message
         // instead, so the length is checked before the members are.
         editConsent(p, "seller", [](json::Value& c) { c.set("note", std::string(50000, 'x')); });
     },
     "Production funding consent mismatch."},
    {"SellerConsentWithExtraMember",
     [](Payout& p) { editConsent(p, "seller", [](json::Value& c) { c.set("note", "x"); }); }, kKeySet},
    {"MarketConsentNamesTheSeller",
     [](Payout& p) { editConsent(p, "market", [](json::Value& c) { c.set("role", "seller"); }); },
     "Production funding consent mismatch."},
    {"SellerConsentNamesTheBuyersKey",
     [](Payout& p) {
         // The consent is still signed as the seller, so the key it names is not that of the party
         // it speaks for.
         const json::Value buyerKey = sim::at(p.payouts.contract(), "keys.buyer");
         editConsent(p, "seller", [&](json::Value& c) { c.set("publicKey", buyerKey); });
     },
     "Production funding consent mismatch."},
    {"MarketConsentOfOtherTerms",
     [](Payout& p) {
         editConsent(p, "market", [](json::Value& c) { c.set("fundingTermsHash", std::string(64, 'a')); });
     },
     "Production funding consent mismatch."},
    {"SellerConsentIssuedBeforeTheLastApproval",
     [](Payout& p) {
         // One unit before the market accepted the contract. The expiry moves with the start and
         // keeps the window at 900000, so the early start is what is refused.
         const std::int64_t issuedAt = p.payouts.order().contractAcceptedAt("market") - 1;
         editConsent(p, "seller", [&](json::Value& c) {
             c.set("issuedAt", issuedAt);
             c.set("expiresAt", issuedAt + 900000);
         });
     },
     "Production funding consent mismatch."},
    {"OtherContractHash", [](Payout& p) { p.contractHash = std::string(64, 'a'); }, kKeySet},
    {"OtherTermsHash", [](Payout& p) { p.termsHash = std::string(64, 'a'); },
     "Production funding consent mismatch."},
    // ---- the deposit ----
    {"VoutAsText", [](Payout& p) { sim::put(p.request, "deposit.vout", "1"), p.reseal(); }, kMismatch},
    {"VoutAbove32Bits",
     [](Payout& p) { sim::put(p.request, "deposit.vout", std::int64_t{4294967296}), p.reseal(); }, kMismatch},
    {"DepositTxidUpperCase",
     [](Payout& p) { sim::put(p.request, "deposit.txid", std::string(64, 'A')), p.reseal(); }, kMismatch},
    {"BlockHashShort",
     [](Payout& p) { sim::put(p.request, "deposit.fundingBlockHash", std::string(63, 'a')), p.reseal(); },
     kMismatch},
    {"DepositValueDiffers", [](Payout& p) { sim::put(p.request, "deposit.valueSats", "53001"), p.reseal(); },
     kMismatch},
    {"DepositScriptDiffers",
     [](Payout& p) {
         // A well-formed script, but the one that pays the buyer and not the one the deposit is
         // locked to.
         sim::put(p.request, "deposit.scriptPubKey", p.payouts.payoutScript("buyer")), p.reseal();
     },
     kMismatch},
    // ---- the decision ----
    {"ReleaseByMarketWithoutDispute",
     [](Payout& p) { sim::put(p.request, "decision.by", "market"), p.reseal(); }, kMismatch},
    {"DisputedAsText", [](Payout& p) { sim::put(p.request, "decision.disputed", "false"), p.reseal(); },
     kMismatch},
    {"RefundWithoutDispute",
     [](Payout& p) {
         // A refund comes out of Decision::refund() as disputed, so the flag is cleared before the
         // plan is made from it.
         Decision d = Decision::refund();
         d.disputed = false;
         p.plan = p.payouts.plan(d);
         p.build();
     },
     kMismatch},
    {"UnknownScenario",
     [](Payout& p) {
         // Exchanges the decision alone. The outputs and the PSBT stay those of the release the
         // payout was built with.
         Decision d = Decision::disputedRelease();
         d.scenario = "partial-release";
         p.plan.decision = d;
         p.build();
     },
     kMismatch},
    {"ReasonOf9Units", [](Payout& p) { p.plan.decision.reason = "Too short", p.build(); }, kMismatch},
    {"ReasonWithLineFeed", [](Payout& p) { p.plan.decision.reason = "Delivered\nand confirmed.", p.build(); },
     kMismatch},
    {"ReasonWithDelete", [](Payout& p) { p.plan.decision.reason = "Delivered and confirmed\x7f", p.build(); },
     kMismatch},
    {"AwardOnARelease", [](Payout& p) { p.plan.decision.sellerAwardSats = "50000", p.build(); }, kMismatch},
    {"AwardAsNumber",
     [](Payout& p) {
         // A split with an award of 0 given as text is accepted in AmountsAndDustBoundaries, so
         // the number in place of the text is the difference tested here.
         p.plan = p.payouts.plan(Decision::splitRefund("0"));
         p.build();
         sim::put(p.request, "decision.sellerAwardSats", 0), p.reseal();
     },
     kKeySet},
    {"FeeWithLeadingZero",
     [](Payout& p) { sim::put(p.request, "decision.networkFeeSats", "01000"), p.reseal(); }, kKeySet},
    // ---- the payout list and the PSBT ----
    {"OutputsSellerFirst",
     [](Payout& p) {
         // Swaps the list in the request while the PSBT still pays the buyer first. The next case
         // does the reverse, so the two orders are compared in both directions.
         json::Array& list = p.plan.outputs.asArray();
         std::swap(list[0], list[1]);
         p.build();
     },
     kMismatch},
    {"PsbtPaysSellerFirst",
     [](Payout& p) {
         std::swap(p.plan.spend.outputs[0], p.plan.spend.outputs[1]);
         p.respend();
     },
     kMismatch},
    {"PsbtPaysOneSatoshiLessToTheBuyer",
     [](Payout& p) {
         // The buyer's 2000 becomes 1999, so the transaction leaves a fee of 1001 against the 1000
         // of the decision. A check on the totals refuses this with its own message.
         p.plan.spend.outputs[0].sats -= 1;
         p.respend();
     },
     "Invalid outputs or excessive network fee"},
    {"PsbtMovesOneSatoshiToTheSeller",
     [](Payout& p) {
         // 1999 and 50001 still add up to 52000, so the fee stays at 1000 and the check on the
         // totals passes. The comparison of the single outputs has to find the shift.
         p.plan.spend.outputs[0].sats -= 1;
         p.plan.spend.outputs[1].sats += 1;
         p.respend();
     },
     kMismatch},
    {"PsbtNotCanonicalBase64",
     [](Payout& p) {
         // Needs a PSBT whose length leaves padding at the end; without a trailing equals sign the
         // loop would change nothing.
         std::string psbt = sim::at(p.request, "transaction.psbt").asString();
         while (!psbt.empty() && psbt.back() == '=') psbt.pop_back();
         sim::put(p.request, "transaction.psbt", psbt), p.reseal();
     },
     "Invalid Base64."},
    {"PsbtCarriesAPartialSignature",
     [](Payout& p) {
         // In the PSBT format an input key made of type 0x02 and a public key holds a partial
         // signature. The value is filler and not a real signature, as the request has to arrive
         // without such an entry.
         Bytes key = {0x02};
         append(key, sim::unhex(sim::at(p.payouts.contract(), "orderKeys.buyer").asString()));
         addInputEntry(p, {key, Bytes(71, 0x30)});
     },
     kMismatch},
    {"PsbtCarriesADerivation",
     [](Payout& p) {
         // Key type 0x06 stands for a key derivation in an input map.
         addInputEntry(p, {{0x06, 0x02}, {1, 2, 3, 4}});
     },
     kMismatch},
    {"PsbtWithoutSighashType",
     [](Payout& p) {
         // Entry 1 of the input map is the sighash type. If the plan listed its entries in another
         // order, this case and PsbtSighashAll would edit the wrong one.
         p.plan.psbt.inputs[0].erase(p.plan.psbt.inputs[0].begin() + 1);
         p.build();
     },
     kMismatch},
    {"PsbtOutputMapNotEmpty",
     [](Payout& p) {
         // An extra entry in an output map leaves the transaction itself unchanged and is still
         // refused.
         p.plan.psbt.outputs[1].push_back({{0x02}, {0x00}});
         p.build();
     },
     kMismatch},
    {"PsbtSighashAll",
     [](Payout& p) {
         // The type is a 32-bit little-endian number, here 1 for SIGHASH_ALL.
         // SignsWithThePerOrderKey expects 0x21 at the end of the signature.
         p.plan.psbt.inputs[0][1].second = {0x01, 0x00, 0x00, 0x00};
         p.build();
     },
     kMismatch},
    {"Version1",
     [](Payout& p) {
         p.plan.spend.version = 1;
         p.respend();
     },
     kMismatch},
    {"NonZeroLockTime",
     [](Payout& p) {
         p.plan.spend.lockTime = 900000;
         p.respend();
     },
     kMismatch},
    {"FinalSequence",
     [](Payout& p) {
         p.plan.spend.sequence = 0xffffffff;
         p.respend();
     },
     kMismatch},
    {"PsbtSpendsAnotherOutpoint",
     [](Payout& p) {
         // The check of the spent outpoint against the deposit answers here, with a message of its
         // own.
         p.plan.spend.vout = 0;
         p.respend();
     },
     "Funding amount/outpoint not independently verified"},
    {"TransactionHashIsTheTxid",
     [](Payout& p) {
         // The transaction hash and the txid are different values. This case and
         // TxidIsTheTransactionHash show that neither is accepted in place of the other.
         sim::put(p.request, "transaction.transactionHash", sim::at(p.request, "transaction.txid")),
             p.reseal();
     },
     kMismatch},
    {"UnsignedHexDiffers",
     [](Payout& p) {
         // Keeps the original hex as a prefix and adds one zero byte, so a comparison that stopped
         // at the end of the transaction would miss it.
         sim::put(p.request, "transaction.unsignedHex",
                  sim::at(p.request, "transaction.unsignedHex").asString() + "00");
         p.reseal();
     },
     kMismatch},
    {"TxidIsTheTransactionHash",
     [](Payout& p) {
         sim::put(p.request, "transaction.txid", sim::at(p.request, "transaction.transactionHash")),
             p.reseal();
     },
     kMismatch},
};

INSTANTIATE_TEST_SUITE_P(Each, SpendRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// The lower bound includes the moment itself: a consent issued when the market accepted passes,
// while one issued a unit earlier is refused in SellerConsentIssuedBeforeTheLastApproval.
TEST(ProductionSpend, AReplayedConsentMayBeIssuedWhenTheLastApprovalWasAccepted) {
    Payout p;
    const std::int64_t issuedAt = p.payouts.order().contractAcceptedAt("market");
    editConsent(p, "seller", [&](json::Value& c) {
        c.set("issuedAt", issuedAt);
        c.set("expiresAt", issuedAt + 900000);
    });
    EXPECT_EQ(refusal([&] { p.parse(); }), sim::kAccepted);
}

TEST(ProductionSpend, SignsWithThePerOrderKey) {
    const Payout p;
    const sim::Party& seller = sim::testParty("seller");
    // The identity key of the seller is what goes in, but the signature that comes out belongs to
    // the seller's order key.
    const json::Value signed_ = p.parse().sign(seller.privateKey, true, true);
    const json::Value& contract = p.payouts.contract();
    // The psbt value is taken from the result itself, so this comparison settles the other members
    // and leaves the PSBT to the checks below.
    EXPECT_EQ(json::compact(signed_),
              json::compact(json::Object{
                  {"schema", "qiv-production-spend-signed-v2"},
                  {"orderId", sim::at(contract, "preflight.orderId")},
                  {"contractHash", sim::at(contract, "contractHash")},
                  {"fundingTermsHash", p.termsHash},
                  {"requestHash", p.requestHash},
                  {"transactionHash", sim::at(p.request, "transaction.transactionHash")},
                  {"signerRole", "seller"},
                  {"signerPublicKey", seller.publicKey},
                  {"orderPublicKey", sim::at(contract, "orderKeys.seller")},
                  {"psbt", signed_.find("psbt")->asString()},
              }));
    // Two signatures of the same request are the same text.
    EXPECT_EQ(json::compact(signed_), json::compact(p.parse().sign(seller.privateKey, true, true)));

    // The new entry is the order key's signature over the unified digest.
    const EscrowPsbt psbt = EscrowPsbt::parse(signed_.find("psbt")->asString());
    const std::string orderKey = sim::at(contract, "orderKeys.seller").asString();
    const auto& entries = psbt.inputMaps()[0].entries();
    // The request's input map has three entries, and signing appends the signature as the fourth.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[3].first, "02" + orderKey);
    const Bytes& signature = entries[3].second;
    // The last byte is the sighash type. It is not part of the DER encoding, so it is cut off
    // before the strict verification.
    ASSERT_EQ(signature.back(), 0x21);
    const Bytes witnessScript = sim::unhex(sim::at(contract, "witnessScript").asString());
    // Computes the digest again with the deposit's amount of 53000 and its script as the spent
    // output, so a signature made over another amount or script would not verify.
    const crypto::Hash32 digest = escrowDigest(psbt.transaction(), 0, witnessScript, {53000},
                                               {sim::unhex(sim::at(contract, "scriptPubKey").asString())});
    EXPECT_TRUE(crypto::verifyEcdsaStrict(sim::unhex(orderKey), digest,
                                          Bytes(signature.begin(), signature.end() - 1)));
}

TEST(ProductionSpend, SignRefusals) {
    // The Payout is a temporary and is gone after this statement, so the review must itself hold
    // what it needs for signing.
    const Review review = Payout().parse();
    const SecretBytes& seller = sim::testParty("seller").privateKey;
    // The two flags are cleared one at a time, so one of them being true is not enough. The
    // buyer's key is a valid key, but the review was made for the seller.
    EXPECT_EQ(refusal([&] { review.sign(seller, false, true); }), kMismatch);
    EXPECT_EQ(refusal([&] { review.sign(seller, true, false); }), kMismatch);
    EXPECT_EQ(refusal([&] { review.sign(sim::testParty("buyer").privateKey, true, true); }), kMismatch);
}

TEST(ProductionSpend, TheMarketSignsADisputedRefund) {
    Payout p(Decision::refund());
    // The seller, the default role, may not sign a refund, so the role has to change before
    // parse() is called.
    p.signerRole = "market";
    const json::Value signed_ = p.parse().sign(sim::testParty("market").privateKey, true, true);
    EXPECT_EQ(signed_.find("orderPublicKey")->asString(),
              sim::at(p.payouts.contract(), "orderKeys.market").asString());
}

}  // namespace
}  // namespace qiv
