#include "support/transfer_simulator.h"

#include <map>
#include <stdexcept>
#include <utility>

#include "identity/production_identity.h"

namespace qiv::sim {
namespace {

SecretBytes passphrase() {
    std::string text = kTestPassphrase;
    return SecretBytes::takeString(text);
}

}  // namespace

// The generated identity is local and serves only to supply the keys and a backup. The session
// gets the same identity by restoring that backup into its empty store, which must follow open().
// Each get() waits for its step to finish.
TestSigner::TestSigner(const BuildSettings& settings) {
    const ProductionIdentity identity = ProductionIdentity::generate(settings);
    privateKey_ = identity.privateKey();
    publicKey_ = identity.publicKey();
    backup_ = identity.backup(passphrase());
    session_ = std::make_unique<ProductionIdentitySession>(store_, settings);
    session_->open().get();
    session_->restoreEmpty(backup_, passphrase()).get();
    if (!session_->verified()) throw std::logic_error("test signer not ready");
}

TestSigner::~TestSigner() = default;

// Works with the passphrase the constructor restored under, and expects the session to be verified
// again without another recovery check.
void TestSigner::unlock() {
    session_->unlock(passphrase()).get();
    if (!session_->verified()) throw std::logic_error("test signer not ready after unlock");
}

// The order reads the signer's private key, so `signer` must be declared before `order` in the
// class.
SignerAndOrder::SignerAndOrder(const std::string& role)
    : signer(testSettings(role)), order(role, signer.privateKey()) {}

// One instance per role is created on first use and kept until the program exits, so session state
// left by one test is seen by the next.
SignerAndOrder& shared(const std::string& role) {
    static std::map<std::string, std::unique_ptr<SignerAndOrder>> all;
    std::unique_ptr<SignerAndOrder>& entry = all[role];
    if (!entry) entry = std::make_unique<SignerAndOrder>(role);
    return *entry;
}

// The user's key is set before the order reaches a PayoutSimulator, which prepares its documents
// on construction.
OrderSimulator orderFor(const std::string& role, const SecretBytes& userKey, std::int64_t now) {
    OrderSimulator order(now, payoutListing());
    order.setParty(role, userKey);
    return order;
}

TransferSimulator::TransferSimulator(const std::string& role, const SecretBytes& userKey, std::int64_t now)
    : TransferSimulator(orderFor(role, userKey, now), role) {}

TransferSimulator::TransferSimulator(const OrderSimulator& order, std::string role)
    : role_(std::move(role)), payouts_(order) {}

json::Value TransferSimulator::envelope(json::Value request) const {
    return json::Object{{"schema", "qiv-signer-transfer-v1"},
                        {"origin", order().listing().origin},
                        {"role", role_},
                        {"request", std::move(request)}};
}

json::Value TransferSimulator::connectRequest() const {
    return json::Object{{"schema", "qiv-signer-connect-request-v1"},
                        {"origin", order().listing().origin},
                        {"role", role_},
                        {"orderId", order().listing().orderId},
                        {"expectedPreflightHash", at(contract(), "preflight.preflightHash")},
                        {roleKey(role_, "Id"), kPartyId}};
}

json::Value TransferSimulator::contractRequest() const { return order().contractRequest(role_); }

json::Value TransferSimulator::fundingRequest() const {
    return OrderSimulator::fundingRequest(payouts_.documents(), role_);
}

json::Value TransferSimulator::spendRequest(const Decision& decision) const {
    return payouts_.request(decision);
}

// Wraps the same payout request that spendRequest returns bare.
json::Value TransferSimulator::resolutionRequest(const Decision& decision) const {
    return json::Object{{"schema", "qiv-production-resolution-request-v1"},
                        {"payoutRequest", payouts_.request(decision)}};
}

WithdrawalPlan TransferSimulator::withdrawalPlan(const json::Value& payoutRequest) const {
    WithdrawalPlan plan;
    plan.role = role_;
    plan.origin = order().listing().origin;
    plan.publicKey = order().party(role_).publicKey;
    plan.parent = unhex(at(payoutRequest, "transaction.unsignedHex").asString());
    const json::Array& outputs = at(payoutRequest, "transaction.outputs").asArray();
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (at(outputs[i], "role").isString(role_)) plan.vout = static_cast<std::int64_t>(i);
    }
    return plan;
}

// Taking the plan separately lets a test alter it first. The sim:: prefix is needed because this
// member hides the free function of the same name.
json::Value TransferSimulator::withdrawalRequest(const json::Value& payoutRequest,
                                                 const WithdrawalPlan& plan) {
    return json::Object{{"schema", "qiv-order-withdrawal-request-v1"},
                        {"payoutRequest", payoutRequest},
                        {"withdrawal", sim::withdrawalRequest(plan)}};
}

// The payout is built once, so the withdrawal spends exactly the transaction embedded beside it.
json::Value TransferSimulator::withdrawalRequest(const Decision& decision) const {
    const json::Value payout = payouts_.request(decision);
    return withdrawalRequest(payout, withdrawalPlan(payout));
}

// Returns the bare request, without the envelope; kinds that depend on a decision use the default
// one.
json::Value TransferSimulator::request(std::string_view kind) const {
    if (kind == "connect") return connectRequest();
    if (kind == "contract") return contractRequest();
    if (kind == "funding") return fundingRequest();
    if (kind == "resolution") return resolutionRequest();
    if (kind == "withdrawal") return withdrawalRequest();
    if (kind == "spend") return spendRequest();
    throw std::invalid_argument("unknown transfer kind " + std::string(kind));
}

json::Value TransferSimulator::returnEnvelope(const json::Value& approval, json::Value partyId) const {
    return json::Object{
        {"schema", "qiv-signer-return-v1"}, {"result", approval}, {roleKey(role_, "Id"), std::move(partyId)}};
}

}  // namespace qiv::sim
