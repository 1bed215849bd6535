// libFuzzer target for contract review. The request names its own contract
// hash, role, reviewer key (the contract's key of the role) and time (the
// challenge's issuedAt), so that mutations reach every check.
//
// Properties of every input text:
// - parse either returns a review or throws a FormatError;
// - an accepted review is stable: the compact text of the request it holds
//   is accepted again with the same message hash, which is the hash of the
//   fixed prefix and the challenge's canonical text;
// - its review text reads back to the contract;
// - with a test identity's key it signs only when confirmed, deterministically,
//   and the signature verifies strictly.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "order_fuzz.h"
#include "protocol/escrow_signer.h"
#include "protocol/production_contract.h"
#include "review/display_json.h"

namespace {

using qiv::ProductionContractReview;
using qiv::fuzz::violated;
namespace json = qiv::json;

struct Arguments {
    std::string contractHash;
    std::string role = "seller";
    std::string publicKey;
    std::int64_t now = 0;
};

Arguments argumentsOf(std::string_view text) {
    Arguments arguments;
    try {
        const json::Value request = json::parse(text);
        arguments.contractHash = qiv::fuzz::textAt(request, "contract.contractHash");
        if (const std::string role = qiv::fuzz::textAt(request, "challenge.role"); !role.empty()) {
            arguments.role = role;
        }
        arguments.publicKey = qiv::fuzz::textAt(request, "contract.keys." + arguments.role);
        if (const json::Value* challenge = request.find("challenge")) {
            arguments.now = qiv::fuzz::integerAt(*challenge, "issuedAt");
        }
    } catch (const qiv::FormatError&) {
    }
    return arguments;
}

std::optional<ProductionContractReview> review(std::string_view text, const Arguments& a) {
    return qiv::fuzz::formatOnly([&] {
        return ProductionContractReview::parse(text, a.contractHash, qiv::fuzz::kMarketKey, a.now,
                                               a.publicKey, a.role, qiv::fuzz::kOrigin);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Arguments arguments = argumentsOf(text);
    const std::optional<ProductionContractReview> accepted = review(text, arguments);
    if (!accepted) return 0;

    if (accepted->messageHash() !=
        qiv::sha(ProductionContractReview::kMessagePrefix + json::canonical(accepted->challenge()))) {
        violated("message hash of the challenge");
    }
    const json::Value request(json::Object{{"schema", ProductionContractReview::kRequestSchema},
                                           {"contract", accepted->contract()},
                                           {"challenge", accepted->challenge()}});
    const std::optional<ProductionContractReview> again = review(json::compact(request), arguments);
    if (!again || again->messageHash() != accepted->messageHash()) violated("accepted request is stable");
    if (json::canonical(json::parse(qiv::review::indentedForDisplay(accepted->view()))) !=
        json::canonical(accepted->contract())) {
        violated("the review text shows the contract");
    }
    qiv::fuzz::checkSigning(*accepted, accepted->messageHash(), arguments.now);
    return 0;
}
