#include "support/practice_documents.h"

#include "practice/practice_order.h"
#include "protocol/crypto.h"
#include "support/payout_simulator.h"
#include "support/transfer_simulator.h"

namespace qiv::sim {
namespace {

SecretBytes keyOf(const std::string& label) {
    const crypto::Hash32 seed = crypto::sha256(toBytes(label));
    return SecretBytes(seed.data(), seed.size());
}

}  // namespace

SecretBytes practiceMarketPrivateKey() { return keyOf("qiv-practice-market-key-v1"); }

SecretBytes practiceIdentityKey(const std::string& role) {
    return keyOf("qiv-practice-" + role + "-identity-v1");
}

json::Value practiceEnvelope(const std::string& role, const std::string& kind) {
    Listing listing = payoutListing();
    listing.origin = practice::kPracticeOrigin;
    listing.title = "Practice notebook";
    OrderSimulator order(practice::kPracticeTime, listing);
    order.setParty(role, practiceIdentityKey(role));
    order.setParty("market", practiceMarketPrivateKey());
    const TransferSimulator transfers(order, role);
    return transfers.envelope(transfers.request(kind));
}

}  // namespace qiv::sim
