// libFuzzer target for funding consent review. The request names its own
// contract hash, funding terms hash, role, reviewer key and time (the
// funding challenge's issuedAt), so that mutations reach every check.
//
// Properties of every input text:
// - parse either returns a review or throws a FormatError;
// - an accepted review is stable: the compact text of the request is
//   accepted again with the same terms and challenge;
// - its review text reads back to the terms, which carry the entered terms hash;
// - with a test identity's key it signs only when confirmed, deterministically,
//   and the signature verifies strictly over the funding message hash.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "order_fuzz.h"
#include "protocol/production_funding.h"
#include "review/display_json.h"

namespace {

using qiv::ProductionFundingReview;
using qiv::fuzz::violated;
namespace json = qiv::json;

struct Arguments {
    std::string contractHash;
    std::string termsHash;
    std::string role = "seller";
    std::string publicKey;
    std::int64_t now = 0;
};

Arguments argumentsOf(const json::Value& request) {
    Arguments arguments;
    arguments.contractHash = qiv::fuzz::textAt(request, "bundle.contract.contractHash");
    arguments.termsHash = qiv::fuzz::textAt(request, "terms.fundingTermsHash");
    if (const std::string role = qiv::fuzz::textAt(request, "challenge.role"); !role.empty())
        arguments.role = role;
    arguments.publicKey = qiv::fuzz::textAt(request, "bundle.contract.keys." + arguments.role);
    if (const json::Value* challenge = request.find("challenge")) {
        arguments.now = qiv::fuzz::integerAt(*challenge, "issuedAt");
    }
    return arguments;
}

std::optional<ProductionFundingReview> review(std::string_view text, const Arguments& a) {
    return qiv::fuzz::formatOnly([&] {
        return ProductionFundingReview::parse(text, a.contractHash, a.termsHash, qiv::fuzz::kMarketKey, a.now,
                                              a.publicKey, a.role, qiv::fuzz::kOrigin);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto [request, arguments] = qiv::fuzz::namedRequest(text, argumentsOf);
    const std::optional<ProductionFundingReview> accepted = review(text, arguments);
    if (!accepted) return 0;
    if (!request) violated("accepted text is JSON");

    const std::optional<ProductionFundingReview> again = review(json::compact(*request), arguments);
    if (!again || !(again->terms() == accepted->terms()) || !(again->challenge() == accepted->challenge())) {
        violated("accepted request is stable");
    }
    if (json::canonical(json::parse(qiv::review::indentedForDisplay(accepted->view()))) !=
        json::canonical(accepted->terms())) {
        violated("the review text shows the terms");
    }
    if (qiv::fuzz::textAt(accepted->terms(), "fundingTermsHash") != arguments.termsHash) {
        violated("terms carry the entered hash");
    }
    qiv::fuzz::checkSigning(*accepted, ProductionFundingReview::messageHash(accepted->challenge()),
                            arguments.now);
    return 0;
}
