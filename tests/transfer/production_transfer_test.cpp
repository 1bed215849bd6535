/*
 * Checks ProductionTransfer from envelope text to approval. TransferSimulator builds a valid
 * envelope, parse reads it against a signer's session and a time, and approve signs it; approvals
 * are compared with ones put together from the simulator's keys and hashes. Refusal tests mostly
 * change one thing in a valid envelope and expect the message of the check that catches it. All
 * but the market test run once for the seller and once for the buyer on signers shared by the
 * whole program, so a signer that gets locked must be unlocked again.
 */
#include "transfer/production_transfer.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "identity/production_session.h"
#include "protocol/errors.h"
#include "protocol/json.h"
#include "protocol/production_contract.h"
#include "protocol/production_funding.h"
#include "protocol/production_spend.h"
#include "protocol/production_withdrawal.h"
#include "support/order_simulator.h"
#include "support/payout_simulator.h"
#include "support/transfer_simulator.h"

namespace qiv {
namespace {

using sim::at;
using sim::put;
using Transfer = ProductionTransfer;

// Written out as text, so the wording itself is pinned. Besides a failed contract review, a wrong
// key set in the envelope, in a connect request or in a withdrawal request ends in this message
// too.
constexpr const char* kMismatch = "Production contract review mismatch.";

// The other participant role.
std::string otherRole(const std::string& role) { return role == "seller" ? "buyer" : "seller"; }

// The test parameter is the build's role. The signer and the order come from the same shared pair,
// so the order names this signer's key for that role.
class TransferTest : public testing::TestWithParam<std::string> {
protected:
    // Runs after a failed fatal assertion as well, so a test that stops between lock() and
    // unlock() does not make later tests fail through the shared signer.
    void TearDown() override {
        // A test that locked leaves the shared signer ready again.
        if (!signer().session().verified()) signer().unlock();
    }

    const std::string& role() const { return GetParam(); }
    sim::TestSigner& signer() const { return sim::shared(role()).signer; }
    const ProductionIdentitySession& session() const { return signer().session(); }
    const sim::TransferSimulator& order() const { return sim::shared(role()).order; }
    std::int64_t now() const { return order().now(); }

    json::Value envelope(std::string_view kind) const { return order().envelope(order().request(kind)); }
    // Goes through text, as a pasted or opened envelope would, and uses the simulator's time, at
    // which its documents are valid.
    Transfer parse(const json::Value& envelope) const {
        return Transfer::parse(sim::text(envelope), session(), now());
    }
    // Empty when the envelope is accepted, otherwise the message of the failure.
    std::optional<std::string> parseFailure(const json::Value& envelope) const {
        return sim::failureOf([&] { parse(envelope); });
    }
};

INSTANTIATE_TEST_SUITE_P(Roles, TransferTest, testing::Values("seller", "buyer"));

TEST_P(TransferTest, ApprovesEveryKindAsTheTableSays) {
    const sim::Party& user = order().order().party(role());
    const json::Value& contract = order().contract();
    const std::string orderId = order().order().listing().orderId;
    const std::string contractHash = at(contract, "contractHash").asString();

    // The sixth kind, resolution, is missing because seller and buyer builds refuse it;
    // RefusesWithTheMessageOfTheFailedStep covers that.
    for (const char* kind : {"connect", "contract", "funding", "spend", "withdrawal"}) {
        SCOPED_TRACE(kind);
        const json::Value sent = envelope(kind);
        const json::Value& request = at(sent, "request");
        const Transfer transfer = parse(sent);
        EXPECT_STREQ(transferKindName(transfer.kind()), kind);
        EXPECT_EQ(transfer.envelope(), sent);
        EXPECT_EQ(transfer.request(), request);
        EXPECT_EQ(transfer.encoded(), json::compact(request));
        EXPECT_EQ(transfer.code(), Transfer::codeOf(sent));
        EXPECT_EQ(transfer.orderId(), orderId);
        // A connect request carries no contract. The transfer then shows an empty object and fixed
        // wording where the other kinds show the contract, its title and its terms.
        const bool connect = std::string(kind) == "connect";
        EXPECT_EQ(transfer.contract(), connect ? json::Value(json::Object{}) : contract);
        EXPECT_EQ(transfer.title(), connect ? "Connect my signer" : "Hand-bound notebook");
        EXPECT_EQ(transfer.terms(),
                  connect ? Transfer::kConnectTerms : "Ships within 3 days. No returns after delivery.");
        // Funding terms come after the agreement, so connect and contract transfers have no hash
        // of them.
        const bool hasTerms = !connect && std::string(kind) != "contract";
        EXPECT_EQ(transfer.fundingTermsHash().has_value(), hasTerms);
        if (hasTerms) {
            EXPECT_EQ(*transfer.fundingTermsHash(),
                      at(order().payouts().documents().terms, "fundingTermsHash").asString());
        }

        const json::Value approval = transfer.approve(session(), now());
        // Connecting signs nothing of the order: the approval repeats the order id and the
        // preflight hash and adds the session's enrollment. The party id comes from the request
        // itself, as there is no contract to take a profile from.
        if (connect) {
            EXPECT_STREQ(transfer.action(), "Connect signer for this order");
            EXPECT_EQ(approval, json::Value(json::Object{
                                    {"schema", "qiv-signer-selection-v1"},
                                    {"orderId", orderId},
                                    {"expectedPreflightHash", at(contract, "preflight.preflightHash")},
                                    {"enrollment", session().enrollment()}}));
            EXPECT_EQ(transfer.partyId(), json::Value(sim::kPartyId));
            continue;
        }
        // Every other kind names the role's profile of the contract, if any.
        const json::Value* profile = at(contract, "snapshot").find(roleKey(role(), "ProfileId"));
        EXPECT_EQ(transfer.partyId(), profile != nullptr ? *profile : json::Value());

        if (std::string(kind) == "contract") {
            EXPECT_STREQ(transfer.action(), "Approve agreement");
            const json::Value& challenge = at(request, "challenge");
            // The expected signature is made separately, with the simulator's copy of the user's
            // key over the challenge it sent. Comparing whole documents like this needs signing to
            // be deterministic.
            EXPECT_EQ(approval,
                      json::Value(json::Object{
                          {"schema", "qiv-production-contract-proof-v1"},
                          {"challenge", challenge},
                          {"signature", sim::signHash(user, sim::contractMessageHash(challenge))}}));
        } else if (std::string(kind) == "funding") {
            EXPECT_STREQ(transfer.action(), "Authorize deposit terms");
            const json::Value& challenge = at(request, "challenge");
            EXPECT_EQ(approval, json::Value(json::Object{
                                    {"schema", "qiv-production-funding-proof-v1"},
                                    {"challenge", challenge},
                                    {"signature", sim::signHash(user, sim::fundingMessageHash(challenge))}}));
        } else if (std::string(kind) == "spend") {
            EXPECT_STREQ(transfer.action(), "Sign exact payout");
            // The psbt is copied from the approval, so this comparison covers only the other
            // members. The two checks after it cover the psbt: it must differ from the one in the
            // request, and it must be what the session makes when asked directly.
            const json::Value expected =
                json::Object{{"schema", "qiv-production-spend-signed-v2"},
                             {"orderId", orderId},
                             {"contractHash", contractHash},
                             {"fundingTermsHash", *transfer.fundingTermsHash()},
                             {"requestHash", at(request, "requestHash")},
                             {"transactionHash", at(request, "transaction.transactionHash")},
                             {"signerRole", role()},
                             {"signerPublicKey", user.publicKey},
                             {"orderPublicKey", at(contract, "orderKeys." + role())},
                             {"psbt", at(approval, "psbt")}};
            EXPECT_EQ(approval, expected);
            EXPECT_NE(at(approval, "psbt"), at(request, "transaction.psbt"));
            EXPECT_EQ(approval, session().signSpend(json::compact(request), true, contractHash,
                                                    *transfer.fundingTermsHash(),
                                                    at(request, "requestHash").asString()));
        } else {
            EXPECT_STREQ(transfer.action(), "Sign withdrawal to my wallet");
            const json::Value& withdrawal = at(request, "withdrawal");
            // Signs the inner withdrawal directly through the session, confirming its own
            // destination, request hash and fee. The transfer must give the same result, wrapped
            // with the order id and the request hash.
            const json::Value signedWithdrawal = session().signWithdrawal(
                json::compact(withdrawal), true, at(withdrawal, "destination").asString(),
                at(withdrawal, "requestHash").asString(), at(withdrawal, "feeSats").asString());
            EXPECT_EQ(at(signedWithdrawal, "schema"), json::Value("qiv-production-withdrawal-signed-v1"));
            EXPECT_EQ(approval, json::Value(json::Object{{"schema", "qiv-order-withdrawal-signed-v1"},
                                                         {"orderId", orderId},
                                                         {"requestHash", at(withdrawal, "requestHash")},
                                                         {"result", signedWithdrawal}}));
        }
    }
}

TEST_P(TransferTest, RefusesWithTheMessageOfTheFailedStep) {
    // The member that holds the party id is named after the role, for example "sellerId" in a
    // seller build.
    const std::string idKey = roleKey(role(), "Id");
    const json::Value badOrigin = "https://qiv.example.org";
    // Each case takes a fresh valid envelope of its kind, applies the change and names the message
    // expected from parse.
    struct Case {
        const char* name;
        const char* kind;
        std::function<void(json::Value&)> change;
        const char* message;
    };
    // Where one edit could trip several checks, the expected message also pins which of them comes
    // first. Reordering the checks in parse can therefore fail a case although the envelope is
    // still refused.
    const std::vector<Case> cases = {
        // The key set is looked at before the origin.
        {"fifth key", "contract",
         [&](json::Value& e) {
             put(e, "extra", 1);
             put(e, "origin", badOrigin);
         },
         kMismatch},
        {"no request", "contract",
         [&](json::Value& e) {
             sim::drop(e, "request");
             put(e, "origin", badOrigin);
         },
         kMismatch},
        {"schema", "contract", [](json::Value& e) { put(e, "schema", "qiv-signer-transfer-v2"); },
         Transfer::kWrongOriginOrSigner},
        {"origin", "contract", [&](json::Value& e) { put(e, "origin", badOrigin); },
         Transfer::kWrongOriginOrSigner},
        {"origin case", "contract", [](json::Value& e) { put(e, "origin", "https://QIV.example"); },
         Transfer::kWrongOriginOrSigner},
        {"role", "contract", [&](json::Value& e) { put(e, "role", otherRole(role())); },
         Transfer::kWrongOriginOrSigner},
        {"market role", "contract", [](json::Value& e) { put(e, "role", "market"); },
         Transfer::kWrongOriginOrSigner},
        {"request text", "contract", [](json::Value& e) { put(e, "request", "{}"); }, Transfer::kNotAnObject},
        {"inner schema", "contract",
         [](json::Value& e) { put(e, "request.schema", "qiv-production-contract-request-v2"); },
         Transfer::kUnsupported},
        {"no inner schema", "contract", [](json::Value& e) { sim::drop(e, "request.schema"); },
         Transfer::kUnsupported},
        {"funding without contract", "funding",
         [](json::Value& e) { sim::drop(e, "request.bundle.contract"); }, Transfer::kNotAnObject},
        {"funding terms hash number", "funding",
         [](json::Value& e) { put(e, "request.terms.fundingTermsHash", 1); }, Transfer::kNotAString},
        {"spend contract text", "spend",
         [](json::Value& e) { put(e, "request.authorization.bundle.contract", "{}"); },
         Transfer::kNotAnObject},
        {"contract hash number", "contract",
         [](json::Value& e) { put(e, "request.contract.contractHash", 7); }, Transfer::kNotAString},
        {"contract changed", "contract",
         [](json::Value& e) { put(e, "request.contract.snapshot.title", "Another notebook"); }, kMismatch},
        {"payout changed", "spend",
         [](json::Value& e) { put(e, "request.decision.reason", "Someone changed the reason text."); },
         "Production payout mismatch."},
        {"resolution", "resolution", [](json::Value&) {}, Transfer::kMediatorRequired},
        {"connect order id upper case", "connect",
         [](json::Value& e) { put(e, "request.orderId", "3F2B8C1E-5D4A-4B6F-9E21-7A0C8D9E1F23"); },
         Transfer::kInvalidConnection},
        {"connect order id short", "connect",
         [](json::Value& e) { put(e, "request.orderId", "3f2b8c1e-5d4a-4b6f-9e21-7a0c8d9e1f2"); },
         Transfer::kInvalidConnection},
        {"connect preflight hash upper case", "connect",
         [](json::Value& e) { put(e, "request.expectedPreflightHash", std::string(64, 'A')); },
         Transfer::kInvalidConnection},
        {"connect party id", "connect", [&](json::Value& e) { put(e, "request." + idKey, "seller-7"); },
         Transfer::kInvalidConnection},
        {"connect origin", "connect", [&](json::Value& e) { put(e, "request.origin", badOrigin); },
         Transfer::kInvalidConnection},
        {"connect role", "connect", [&](json::Value& e) { put(e, "request.role", otherRole(role())); },
         Transfer::kInvalidConnection},
        {"connect extra key", "connect", [](json::Value& e) { put(e, "request.note", "x"); }, kMismatch},
        {"connect other role's id key", "connect",
         [&](json::Value& e) {
             // Moving the id to the other role's key keeps the number of keys the same, so a check
             // that only counted them would miss this.
             const json::Value id = at(e, "request." + idKey);
             sim::drop(e, "request." + idKey);
             put(e, "request." + roleKey(otherRole(role()), "Id"), id);
         },
         kMismatch},
        {"withdrawal extra key", "withdrawal", [](json::Value& e) { put(e, "request.note", "x"); },
         kMismatch},
        {"withdrawal text", "withdrawal", [](json::Value& e) { put(e, "request.withdrawal", "{}"); },
         Transfer::kNotAnObject},
        {"withdrawal parent one byte off", "withdrawal",
         [](json::Value& e) {
             // The reference points into the envelope, so the edits below change the envelope
             // itself.
             json::Value& withdrawal = at(e, "request.withdrawal");
             std::string parent = at(withdrawal, "parentHex").asString();
             // Changes the last hex digit and keeps the text valid hex of the same length: an
             // ending of "0" becomes "1", and any other ending becomes "0".
             parent[parent.size() - 1] = parent.back() == '0' ? '1' : '0';
             put(withdrawal, "parentHex", parent);
             // Sealed again after the edit, so that the refusal comes from comparing the parent
             // with the payout. The fee edit in the last case is not sealed again and ends in the
             // withdrawal review's own message.
             sim::sealWithdrawalRequest(withdrawal);
         },
         Transfer::kPayoutChanged},
        {"withdrawal parent txid", "withdrawal",
         [](json::Value& e) {
             json::Value& withdrawal = at(e, "request.withdrawal");
             // Here the parent's bytes stay as they were and only the transaction id stated for
             // them is wrong. Both have to agree with the payout.
             put(withdrawal, "parent.txid", std::string(64, 'b'));
             sim::sealWithdrawalRequest(withdrawal);
         },
         Transfer::kPayoutChanged},
        {"withdrawal changed", "withdrawal",
         [](json::Value& e) { put(e, "request.withdrawal.feeSats", "999"); }, "Withdrawal review mismatch."},
    };
    for (const Case& c : cases) {
        // Built anew for every case, so no edit carries over into the next one.
        json::Value changed = envelope(c.kind);
        c.change(changed);
        EXPECT_EQ(parseFailure(changed), c.message) << c.name;
    }
}

TEST_P(TransferTest, WithdrawalsNeedTheUsersKeyAndTheRoleThatSignedThePayout) {
    // Undisputed: the user's own role signed the payout. Disputed: the
    // market did, and the payout is checked against the contract's market
    // key. A disputed release may not be signed by the buyer, and an
    // undisputed one not by the market, so a payout checked against the
    // wrong role fails.
    const sim::Decision decisions[] = {sim::Decision::release(), sim::Decision::disputedRelease(),
                                       sim::Decision::splitRefund("30000")};
    for (const sim::Decision& decision : decisions) {
        // The withdrawal spends the user's output of the payout that this decision leads to, so
        // each round checks the payout's signature under the role that made it.
        const Transfer transfer = parse(order().envelope(order().withdrawalRequest(decision)));
        EXPECT_NO_THROW(transfer.validate(session(), now())) << decision.scenario;
        EXPECT_NO_THROW(transfer.approve(session(), now())) << decision.scenario;
    }

    // The same order with someone else's key for the user's role.
    const sim::TransferSimulator stranger(sim::OrderSimulator(now(), sim::payoutListing()), role());
    // The stranger's envelope is complete and consistent in itself. Only the comparison of the
    // contract's key for this role with the session's key can refuse it.
    EXPECT_EQ(parseFailure(stranger.envelope(stranger.withdrawalRequest())),
              Transfer::kParticipantKeyChanged);
}

TEST_P(TransferTest, ChecksTheEnvelopeSizeBeforeReadingIt) {
    std::string text = sim::text(envelope("contract"));
    // If the text were longer than the limit, the resize below would cut it instead of padding it.
    ASSERT_LT(text.size(), Transfer::kMaxEnvelopeUnits);
    // White space after the value counts towards the size but not towards the content, so this
    // text is exactly at the limit and still the same request.
    text.resize(Transfer::kMaxEnvelopeUnits, ' ');
    EXPECT_EQ(Transfer::parse(text, session(), now()).kind(), TransferKind::contract);
    EXPECT_EQ(sim::failureOf([&] { Transfer::parse(text + " ", session(), now()); }), Transfer::kTooLarge);
    // An oversized run of opening brackets is not valid JSON. Getting the size message shows that
    // the text is refused before the parser has to follow the nesting.
    EXPECT_EQ(sim::failureOf([&] {
                  Transfer::parse(std::string(Transfer::kMaxEnvelopeUnits + 1, '['), session(), now());
              }),
              Transfer::kTooLarge);
    // Well-formed JSON that is no object and text that is no JSON have different messages.
    EXPECT_EQ(sim::failureOf([&] { Transfer::parse("[]", session(), now()); }), Transfer::kNotAnObject);
    EXPECT_EQ(sim::failureOf([&] { Transfer::parse("{", session(), now()); }), "Invalid JSON.");
}

TEST_P(TransferTest, FollowsTheIdentityAndTheClock) {
    const json::Value sent = envelope("contract");
    signer().session().lock();
    // A locked session has no signer to match the envelope against, and the message is the same as
    // for a wrong origin or role.
    EXPECT_EQ(parseFailure(sent), Transfer::kWrongOriginOrSigner);
    signer().unlock();

    // Parsed while the signer is ready and locked only afterwards, so the next two checks show
    // that the session is looked at again at each step and not just once in parse.
    const Transfer transfer = parse(sent);
    signer().session().lock();
    EXPECT_EQ(sim::failureOf([&] { transfer.validate(session(), now()); }), Transfer::kSignerChanged);
    EXPECT_EQ(sim::failureOf([&] { transfer.approve(session(), now()); }), Transfer::kSignerChanged);
    signer().unlock();
    // The same transfer works again once the identity is back: the refused attempts above left no
    // mark on it.
    EXPECT_NO_THROW(transfer.approve(session(), now()));

    // Approval validates again with its own time: the contract challenge ends
    // 14 minutes after the simulator's now.
    const std::int64_t expiry = order().order().contractIssuedAt() + sim::kChallengeLifetimeMs;
    // The end is exclusive. One millisecond before the expiry the approval still goes through, and
    // at the expiry itself the contract review refuses it.
    EXPECT_NO_THROW(transfer.approve(session(), expiry - 1));
    EXPECT_EQ(sim::failureOf([&] { transfer.approve(session(), expiry); }), kMismatch);
}

TEST_P(TransferTest, TheCodeCoversEveryValueButNotTheLayout) {
    const json::Value sent = envelope("contract");
    const std::string code = Transfer::codeOf(sent);
    EXPECT_TRUE(std::regex_match(code, std::regex("^[0-9a-f]{4} [0-9a-f]{4} [0-9a-f]{4} [0-9a-f]{4}$")))
        << code;
    // The code is the first 16 hex digits of the envelope's digest in groups of four: a digest
    // starting 0123456789abcdef gives "0123 4567 89ab cdef".
    const std::string digest = sim::digestOf(sent);
    EXPECT_EQ(code, digest.substr(0, 4) + " " + digest.substr(4, 4) + " " + digest.substr(8, 4) + " " +
                        digest.substr(12, 4));

    // Member order and white space between tokens do not count.
    EXPECT_EQ(parse(sent).code(), code);
    // Reverses the members and indents the text at once. The result must still pass the whole
    // review, not just give the same code.
    EXPECT_EQ(Transfer::parse(json::indented(sim::reversed(sent)), session(), now()).code(), code);

    // Every value does, white space inside strings too.
    const std::vector<std::function<void(json::Value&)>> changes = {
        [](json::Value& e) { put(e, "request.contract.snapshot.title", "Hand-bound notebook "); },
        [](json::Value& e) { put(e, "request.contract.snapshot.title", "Hand-bound  notebook"); },
        [](json::Value& e) {
            // A single millisecond is enough to change the code.
            put(e, "request.challenge.issuedAt", at(e, "request.challenge.issuedAt").asInteger() + 1);
        },
        [](json::Value& e) { put(e, "request.contract.fundingEnabled", true); },
        [](json::Value& e) { put(e, "origin", "https://qiv.example/"); },
        [](json::Value& e) { put(e, "request.note", json::Value()); },
    };
    // codeOf is called directly because parse would refuse many of these envelopes. The last
    // change adds a member whose value is null, which has to count as well.
    for (std::size_t i = 0; i < changes.size(); ++i) {
        json::Value changed = sent;
        changes[i](changed);
        EXPECT_NE(Transfer::codeOf(changed), code) << i;
    }
}

// ---- number kinds ----

// Every member path of a document that holds an integer, as dotted paths.
void integerPaths(const json::Value& value, const std::string& path, std::vector<std::string>& out) {
    // Reals are not collected, so every path found can later be read with asInteger() and turned
    // into a real.
    if (value.isInteger()) out.push_back(path);
    // The root has an empty path, so its members get no leading dot. For {"a":[{"b":1},2]} the
    // result is "a.0.b" and "a.1".
    const auto below = [&](const std::string& step) { return path.empty() ? step : path + "." + step; };
    if (value.isArray()) {
        // Array elements are named by their index, the form in which at() is given the path later.
        for (std::size_t i = 0; i < value.asArray().size(); ++i)
            integerPaths(value.asArray()[i], below(std::to_string(i)), out);
    }
    if (value.isObject()) {
        for (const json::Member& member : value.asObject())
            integerPaths(member.value, below(json::utf8(member.key)), out);
    }
}

// The manual review of the kind's inner request, as the manual forms read it:
// the request text exactly as the website wrote it. A withdrawal request is
// two manual reviews, the payout's (members under "payoutRequest") and the
// withdrawal's.
void manualReview(const sim::TransferSimulator& order, const std::string& publicKey, const std::string& kind,
                  const std::string& member, const json::Value& request) {
    const BuildSettings settings = order.settings();
    const std::string contractHash = at(order.contract(), "contractHash").asString();
    // The terms hash is read from the terms that the request itself carries, so it matches them.
    const auto termsHash = [&](const json::Value& parent) {
        return at(parent, "fundingTermsHash").asString();
    };
    // Shared by the spend request and the payout request inside a withdrawal, which have the same
    // form.
    const auto payout = [&](const json::Value& payoutRequest, const std::string& signerKey) {
        // The expected hashes, key, role and origin all agree with the request, so none of them
        // can cause a refusal. compactKeepingKinds matters here: compact() would write a
        // whole-number real like an integer and hide the difference under test.
        ProductionSpendReview::parse(json::compactKeepingKinds(payoutRequest), contractHash,
                                     termsHash(at(payoutRequest, "authorization.terms")), settings.marketKey,
                                     at(payoutRequest, "requestHash").asString(), signerKey, settings.role,
                                     settings.origin);
    };
    if (kind == "contract") {
        ProductionContractReview::parse(json::compactKeepingKinds(request), contractHash, settings.marketKey,
                                        order.now(), publicKey, settings.role, settings.origin);
    } else if (kind == "funding") {
        ProductionFundingReview::parse(json::compactKeepingKinds(request), contractHash,
                                       termsHash(at(request, "terms")), settings.marketKey, order.now(),
                                       publicKey, settings.role, settings.origin);
    } else if (kind == "spend") {
        payout(request, publicKey);
    } else if (member.starts_with("payoutRequest.")) {
        // The path of the changed member picks the review: one under "payoutRequest." belongs to
        // the payout form, and any other is in the withdrawal and goes to the withdrawal form.
        payout(at(request, "payoutRequest"), publicKey);
    } else {
        const json::Value& withdrawal = at(request, "withdrawal");
        ProductionWithdrawalReview::parse(
            json::compactKeepingKinds(withdrawal), at(withdrawal, "destination").asString(),
            at(withdrawal, "requestHash").asString(), at(withdrawal, "feeSats").asString(), publicKey,
            settings.role, settings.origin);
    }
}

TEST_P(TransferTest, EveryIntegerMemberSentAsAWholeNumberRealIsRefusedOnEveryPath) {
    // Each integer member of each kind's request, sent as a whole-number real
    // ("issuedAt": 1767225660000.0). Its canonical text is the integer's, so
    // every hash and signature over the request still matches: only the kind
    // differs. The first rule whose prefix the member's path starts with
    // gives the message that every path must end in; no message means the
    // member is free text of the order whose kind no rule fixes, and every
    // path accepts it. Every integer member of the simulated requests must
    // meet a rule.
    constexpr const char* kFunding = ProductionFundingReview::kMismatch;
    constexpr const char* kPayout = ProductionSpendReview::kMismatch;
    constexpr const char* kWithdrawal = ProductionWithdrawalReview::kMismatch;
    // An empty message means that the changed request must be accepted.
    struct Rule {
        const char* kind;
        const char* prefix;
        std::optional<std::string> message;
    };
    // A payout request holds the funding authorization, whose bundle holds
    // the contract and its approvals: members there end in the message of
    // the review that reads them.
    const std::vector<Rule> rules = {
        {"contract", "contract.snapshot.", std::nullopt},
        {"contract", "", kMismatch},
        {"funding", "bundle.contract.snapshot.", std::nullopt},
        {"funding", "bundle.contract.", kMismatch},
        {"funding", "bundle.proofs.", kMismatch},
        {"funding", "", kFunding},  // acceptedAt, receipt, terms, challenge
        {"spend", "authorization.bundle.contract.snapshot.", std::nullopt},
        {"spend", "authorization.bundle.contract.", kMismatch},
        {"spend", "authorization.bundle.proofs.", kMismatch},
        {"spend", "authorization.bundle.", kFunding},
        {"spend", "authorization.terms.", kFunding},
        {"spend", "authorization.proofs.", kFunding},
        {"spend", "", kPayout},  // authorization.acceptedAt, deposit.vout
        {"withdrawal", "payoutRequest.authorization.bundle.contract.snapshot.", std::nullopt},
        {"withdrawal", "payoutRequest.authorization.bundle.contract.", kMismatch},
        {"withdrawal", "payoutRequest.authorization.bundle.proofs.", kMismatch},
        {"withdrawal", "payoutRequest.authorization.bundle.", kFunding},
        {"withdrawal", "payoutRequest.authorization.terms.", kFunding},
        {"withdrawal", "payoutRequest.authorization.proofs.", kFunding},
        {"withdrawal", "payoutRequest.", kPayout},
        {"withdrawal", "withdrawal.", kWithdrawal},
    };
    // Takes the first match, so a narrow prefix has to stand above the wider one that contains it.
    // For a spend, "authorization.terms.x" passes over the four bundle rules and stops at the
    // terms rule, while "deposit.vout" falls through to the empty prefix.
    const auto ruleFor = [&](const std::string& kind, const std::string& path) -> const Rule* {
        for (const Rule& rule : rules)
            if (kind == rule.kind && path.starts_with(rule.prefix)) return &rule;
        // Reached only by kinds without an empty prefix. An integer in a withdrawal request
        // outside "payoutRequest." and "withdrawal." gets no rule and fails the test, so a new
        // member cannot slip in unnoticed.
        return nullptr;
    };

    // Connect is left out because its members are all strings, and resolution because these builds
    // refuse the kind as a whole.
    for (const std::string kind : {"contract", "funding", "spend", "withdrawal"}) {
        std::vector<std::string> members;
        integerPaths(order().request(kind), "", members);
        // Without this, a request in which no integer is found would pass with nothing checked.
        ASSERT_FALSE(members.empty()) << kind;
        for (const std::string& member : members) {
            SCOPED_TRACE(kind + " " + member);
            const Rule* rule = ruleFor(kind, member);
            ASSERT_NE(rule, nullptr);
            // A fresh envelope for each member, so exactly one number in it is a real.
            json::Value sent = envelope(kind);
            // The paths were collected from the inner request, so the envelope's "request." goes
            // in front. The reference lets the next line replace the number in place.
            json::Value& number = at(sent, "request." + member);
            // Times in milliseconds are far below 2^53, so the conversion to double is exact and
            // the value stays the same.
            number = json::Value::real(static_cast<double>(number.asInteger()));
            // The website's text keeps the real's form.
            const std::string text = json::compactKeepingKinds(sent);
            // Guards the test itself: if the text held a plain integer again, the refusals
            // expected below would have no cause.
            ASSERT_NE(text.find(".0"), std::string::npos);

            // For a member without a message both sides are empty, which means that parsing went
            // through.
            EXPECT_EQ(sim::failureOf([&] { Transfer::parse(text, session(), now()); }), rule->message)
                << "guided review";
            // Refused members already fail in parse here. What this adds is for the accepted ones:
            // they must get through approval as well.
            EXPECT_EQ(
                sim::failureOf([&] { Transfer::parse(text, session(), now()).approve(session(), now()); }),
                rule->message)
                << "guided approve";
            // The manual forms get only the inner request, which holds the same changed number,
            // and must come to the same result as the guided path.
            EXPECT_EQ(sim::failureOf([&] {
                          manualReview(order(), signer().publicKey(), kind, member, at(sent, "request"));
                      }),
                      rule->message)
                << "manual review";
        }
    }
}

TEST(TransferParticipant, AMarketBuildCannotConnectOrWithdraw) {
    // A signer of its own, since the shared fixture is only run for the seller and the buyer.
    sim::TestSigner market(sim::testSettings("market"));
    // The order names this signer's key as the market's, so a wrong key cannot be the reason for
    // the refusals below.
    const sim::TransferSimulator order("market", market.privateKey());
    const auto refusal = [&](const json::Value& request) {
        return sim::failureOf(
            [&] { Transfer::parse(sim::text(order.envelope(request)), market.session(), order.now()); });
    };
    // The request names the build's own role and origin. It is refused because a market build has
    // no party to connect.
    EXPECT_EQ(refusal(order.connectRequest()), Transfer::kInvalidConnection);
    // A withdrawal in a market build, whatever it spends.
    const json::Value payout = order.spendRequest(sim::Decision::disputedRelease());
    // The market may sign the payout of a disputed release, so the payout is a fitting one for
    // this build. The refusal is about the withdrawal, which only a buyer or a seller can make.
    EXPECT_EQ(refusal(sim::TransferSimulator::withdrawalRequest(payout, order.withdrawalPlan(payout))),
              Transfer::kParticipantRequired);
}

}  // namespace
}  // namespace qiv
