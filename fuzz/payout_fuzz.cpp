// libFuzzer target for payout review. The request names its own contract
// hash, funding terms hash and request hash; the signer is the seller for an
// undisputed decision and the market for a disputed one (both may sign a
// release, and the market every disputed decision), with the contract's key
// of that role, so that mutations reach every check.
//
// Properties of every input text:
// - parse either returns a review or throws a FormatError;
// - an accepted review is stable: the compact text of the request is
//   accepted again;
// - its review text shows the request's outputs and transaction hash and no
//   replacement authorization;
// - with a test identity's key it signs only when confirmed, deterministically,
//   and the signed PSBT adds exactly the signer's order key entry to the
//   request's PSBT and passes the PSBT review.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "order_fuzz.h"
#include "protocol/encoding.h"
#include "protocol/escrow_signer.h"
#include "protocol/production_contract.h"
#include "protocol/production_spend.h"
#include "review/display_json.h"

namespace {

using qiv::ProductionSpendReview;
using qiv::fuzz::textAt;
using qiv::fuzz::violated;
namespace json = qiv::json;

struct Arguments {
    std::string contractHash;
    std::string termsHash;
    std::string requestHash;
    std::string role = "seller";
    std::string publicKey;
};

Arguments argumentsOf(const json::Value& request) {
    Arguments arguments;
    arguments.contractHash = textAt(request, "authorization.bundle.contract.contractHash");
    arguments.termsHash = textAt(request, "authorization.terms.fundingTermsHash");
    arguments.requestHash = textAt(request, "requestHash");
    const json::Value* decision = request.find("decision");
    const json::Value* disputed = decision != nullptr ? decision->find("disputed") : nullptr;
    if (disputed != nullptr && disputed->isBool() && disputed->asBool()) arguments.role = "market";
    arguments.publicKey = textAt(request, "authorization.bundle.contract.keys." + arguments.role);
    return arguments;
}

std::optional<ProductionSpendReview> review(std::string_view text, const Arguments& a) {
    return qiv::fuzz::formatOnly([&] {
        return ProductionSpendReview::parse(text, a.contractHash, a.termsHash, qiv::fuzz::kMarketKey,
                                            a.requestHash, a.publicKey, a.role, qiv::fuzz::kOrigin);
    });
}

void checkSigning(const ProductionSpendReview& accepted, const json::Value& request) {
    const qiv::SecretBytes key = qiv::fuzz::testKeyOf(accepted.signerPublicKey());
    if (key.empty()) return;
    const json::Value signed_ = qiv::fuzz::signsOnlyWhenConfirmed(
        [&](bool confirmed) { return accepted.sign(key, confirmed, true); });
    const std::string orderKey = textAt(signed_, "orderPublicKey");
    if (orderKey != textAt(request, "authorization.bundle.contract.orderKeys." + accepted.signerRole())) {
        violated("signed with the role's order key");
    }
    const qiv::EscrowPsbt before = qiv::EscrowPsbt::parse(textAt(request, "transaction.psbt"));
    const qiv::EscrowPsbt after = qiv::EscrowPsbt::parse(textAt(signed_, "psbt"));
    const auto& entries = after.inputMaps().front().entries();
    if (entries.size() != 4 ||
        entries.back().first != qiv::psbtKey(qiv::kPsbtInPartialSig, *qiv::hexDecode(orderKey)) ||
        !std::equal(entries.begin(), entries.end() - 1, before.inputMaps().front().entries().begin())) {
        violated("signing appends exactly the order key's signature");
    }
    const std::string funding = textAt(request, "deposit.txid") + ":" +
                                std::to_string(qiv::fuzz::integerAt(*request.find("deposit"), "vout"));
    try {
        after.review(
            {{funding, textAt(request, "deposit.valueSats")}},
            qiv::ProductionContractReview::sats(json::Value(textAt(request, "decision.networkFeeSats"))),
            textAt(request, "authorization.bundle.contract.witnessScript"));
    } catch (const qiv::FormatError&) {
        violated("the signed PSBT passes review");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto [request, arguments] = qiv::fuzz::namedRequest(text, argumentsOf);
    const std::optional<ProductionSpendReview> accepted = review(text, arguments);
    if (!accepted) return 0;
    if (!request) violated("accepted text is JSON");
    if (!review(json::compact(*request), arguments)) violated("accepted request is stable");

    const json::Value shown = json::parse(qiv::review::indentedForDisplay(accepted->view()));
    const json::Value* transaction = request->find("transaction");
    if (!(*shown.find("outputs") == *transaction->find("outputs")) ||
        !(*shown.find("transactionHash") == *transaction->find("transactionHash")) ||
        !(*shown.find("replacementAuthorized") == json::Value(false))) {
        violated("the review text shows the payout");
    }
    checkSigning(*accepted, *request);
    return 0;
}
