// Whole transfer envelopes for tests: on top of the order and payout
// simulators, the website's envelope around each of the six request kinds for
// a buyer or a seller build, the return envelope around an approval, and a
// test signer (an identity session over an in-memory store, ready to sign)
// whose identity the simulated order names for the build's role.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "identity/production_session.h"
#include "protocol/bytes.h"
#include "protocol/json.h"
#include "support/fake_key_store.h"
#include "support/order_simulator.h"
#include "support/payout_simulator.h"

namespace qiv::sim {

inline constexpr const char* kTestPassphrase = "transfer test passphrase";
// The identifier the market knows the user by in connect requests.
inline constexpr const char* kPartyId = "6a1d2c3b-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
// The six request kinds, in the order of the kind table.
inline constexpr std::array<const char*, 6> kKinds = {"connect",    "contract",   "funding",
                                                      "resolution", "withdrawal", "spend"};

// An identity session for `settings` over an in-memory key store, holding a
// freshly generated identity that is unlocked with its recovery verified.
class TestSigner {
public:
    explicit TestSigner(const BuildSettings& settings);
    ~TestSigner();
    TestSigner(const TestSigner&) = delete;
    TestSigner& operator=(const TestSigner&) = delete;

    ProductionIdentitySession& session() { return *session_; }
    const ProductionIdentitySession& session() const { return *session_; }
    const std::string& role() const { return session_->settings().role; }
    const SecretBytes& privateKey() const { return privateKey_; }
    const std::string& publicKey() const { return publicKey_; }
    // The identity's recovery backup, sealed under kTestPassphrase.
    const std::string& backup() const { return backup_; }

    // Unlocks again after a lock; ready at once, since the recovery check is remembered.
    void unlock();

private:
    test::FakeKeyStore store_;
    std::unique_ptr<ProductionIdentitySession> session_;
    SecretBytes privateKey_;
    std::string publicKey_;
    std::string backup_;
};

class TransferSimulator {
public:
    // The envelopes of one order (the payout listing, documents valid at
    // `now`) for a build of `role`, in which the party of `role` holds
    // `userKey`: the identity of the session under test.
    TransferSimulator(const std::string& role, const SecretBytes& userKey, std::int64_t now = kDefaultTime);
    // As above with the order given; its party of `role` is the user.
    TransferSimulator(const OrderSimulator& order, std::string role);

    const std::string& role() const { return role_; }
    const OrderSimulator& order() const { return payouts_.order(); }
    const PayoutSimulator& payouts() const { return payouts_; }
    const json::Value& contract() const { return payouts_.contract(); }
    std::int64_t now() const { return order().now(); }
    // Build settings of this build.
    BuildSettings settings() const { return testSettings(role_); }

    // {"schema": "qiv-signer-transfer-v1", "origin", "role", "request"}.
    json::Value envelope(json::Value request) const;

    // {"schema", "origin", "role", "orderId", "expectedPreflightHash", "<role>Id"}.
    json::Value connectRequest() const;
    // The user's contract request.
    json::Value contractRequest() const;
    // The user's funding request.
    json::Value fundingRequest() const;
    // A payout request of the decision, to be signed by the user.
    json::Value spendRequest(const Decision& decision = Decision::release()) const;
    // {"schema": "qiv-production-resolution-request-v1", "payoutRequest"}.
    json::Value resolutionRequest(const Decision& decision = Decision::refund()) const;
    // {"schema": "qiv-order-withdrawal-request-v1", "payoutRequest", "withdrawal"}:
    // a withdrawal of the user's output of the payout of `decision`.
    json::Value withdrawalRequest(const Decision& decision = Decision::release()) const;
    // The same around a given payout request and withdrawal plan.
    static json::Value withdrawalRequest(const json::Value& payoutRequest, const WithdrawalPlan& plan);
    // The plan of a withdrawal of the user's output of a payout request, to
    // kP2wpkhAddress with a fee of 1000.
    WithdrawalPlan withdrawalPlan(const json::Value& payoutRequest) const;

    // The inner request of a kind named in kKinds, with the default decisions.
    json::Value request(std::string_view kind) const;

    // {"schema": "qiv-signer-return-v1", "result": approval, "<role>Id": partyId}.
    json::Value returnEnvelope(const json::Value& approval, json::Value partyId) const;

private:
    std::string role_;
    PayoutSimulator payouts_;
};

// A test signer of a build and the order that names it as the party of the
// build's role.
struct SignerAndOrder {
    explicit SignerAndOrder(const std::string& role);
    TestSigner signer;
    TransferSimulator order;
};

// One SignerAndOrder per role for the whole test program, made on first use:
// each signer costs two key derivations. A test that locks the signer calls
// unlock() before it ends.
SignerAndOrder& shared(const std::string& role);

// An order of the payout listing at `now` whose party of `role` holds `userKey`.
OrderSimulator orderFor(const std::string& role, const SecretBytes& userKey, std::int64_t now = kDefaultTime);

}  // namespace qiv::sim
