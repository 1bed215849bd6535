// vellum-cli contract | funding: the manual contract review and funding
// consent of the desktop signer. `review` shows what would be approved;
// `approve` unlocks the identity and lets the session sign, which reads the
// request again from the file at the time of the call. Request files are
// taken exactly as they are (nothing is trimmed), like the pasted text of the
// signer's forms.
#include <cstdint>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/review_flow.h"
#include "identity/production_session.h"
#include "protocol/production_contract.h"
#include "protocol/production_funding.h"
#include "review/step_sentences.h"

namespace qiv::cli {
namespace {

constexpr const char* kContractHelp =
    "Usage: vellum-cli contract review  [--json] --request FILE --contract-hash HASH\n"
    "       vellum-cli contract approve --request FILE --contract-hash HASH --confirm [--passphrase-fd N]\n"
    "\n"
    "review   checks the contract request against the independently copied contract hash,\n"
    "         this build's market and the stored identity's key, and prints the contract, then\n"
    "         its amounts with their sum and the time left to approve.\n"
    "approve  unlocks the identity (its recovery must have been verified on this device),\n"
    "         checks the request again and prints the public contract approval as JSON.\n"
    "         --confirm states that the terms, amounts, keys and network were checked;\n"
    "         it approves the contract review only, no payment.\n"
    "\n"
    "FILE holds the request text exactly as received (\"-\" reads standard input).\n"
    "With --json, review prints one JSON document instead: {\"kind\", \"review\", \"figures\",\n"
    "\"timeLeftMs\"}, the review above, the figures with amounts as strings of sats (and for a\n"
    "payout or withdrawal the fee rate), and the time left to approve in milliseconds (null\n"
    "without an approval window).\n";

constexpr const char* kFundingHelp =
    "Usage: vellum-cli funding review  [--json] --request FILE --contract-hash HASH --terms-hash HASH\n"
    "       vellum-cli funding approve --request FILE --contract-hash HASH --terms-hash HASH --confirm\n"
    "                                  [--passphrase-fd N]\n"
    "\n"
    "review   checks the funding request, the three contract approvals in it and the funding\n"
    "         terms against the independently copied hashes, and prints the funding terms, then\n"
    "         the contract's amounts with their sum and the time left to approve.\n"
    "approve  unlocks the identity (its recovery must have been verified on this device),\n"
    "         checks the request again and prints the public funding consent as JSON.\n"
    "         --confirm authorizes the exact deposit terms and the permanent reconciliation\n"
    "         requirement; the consent authorizes no spending.\n"
    "\n"
    "FILE holds the request text exactly as received (\"-\" reads standard input).\n"
    "With --json, review prints one JSON document instead: {\"kind\", \"review\", \"figures\",\n"
    "\"timeLeftMs\"}, the review above, the figures with amounts as strings of sats (and for a\n"
    "payout or withdrawal the fee rate), and the time left to approve in milliseconds (null\n"
    "without an approval window).\n";

int runContract(Context& context) {
    ReviewForm form;
    form.options = {"contract-hash"};
    form.requestLimit = utf8BytesOf(ProductionContractReview::kMaxRequestUnits);
    form.reviewFailed = review::step_text::kContractReviewFailed;
    form.approvalFailed = review::step_text::kApprovalStopped;
    form.kind = review::figures::RequestKind::contract;
    form.review = [](const std::string& request, const Arguments& args, const std::string& publicKey,
                     const BuildSettings& settings, std::int64_t now) {
        return ProductionContractReview::parse(request, args.required("contract-hash"), settings.marketKey,
                                               now, publicKey, settings.role, settings.origin)
            .view();
    };
    form.approve = [](const ProductionIdentitySession& session, const std::string& request,
                      const Arguments& args) {
        return session.signReview(request, true, args.required("contract-hash"), nowMs());
    };
    return runReviewForm(context, form);
}

int runFunding(Context& context) {
    ReviewForm form;
    form.options = {"contract-hash", "terms-hash"};
    form.requestLimit = utf8BytesOf(ProductionFundingReview::kMaxRequestUnits);
    form.reviewFailed = review::step_text::kFundingReviewFailed;
    form.approvalFailed = review::step_text::kFundingApprovalStopped;
    form.kind = review::figures::RequestKind::funding;
    form.review = [](const std::string& request, const Arguments& args, const std::string& publicKey,
                     const BuildSettings& settings, std::int64_t now) {
        return ProductionFundingReview::parse(request, args.required("contract-hash"),
                                              args.required("terms-hash"), settings.marketKey, now, publicKey,
                                              settings.role, settings.origin)
            .view();
    };
    form.approve = [](const ProductionIdentitySession& session, const std::string& request,
                      const Arguments& args) {
        return session.signFunding(request, true, args.required("contract-hash"), args.required("terms-hash"),
                                   nowMs());
    };
    return runReviewForm(context, form);
}

// Nothing refers to this object by name; its constructor adds the command to the table during
// static initialization. If this code is linked from a static library, the linker may leave it out
// unless something else pulls it in.
const Registration contractRegistration(Command{
    "contract", "review a contract request and create the public contract approval", kContractHelp,
    runContract});
const Registration fundingRegistration(Command{
    "funding", "review a funding request and create the public funding consent", kFundingHelp, runFunding});

}  // namespace
}  // namespace qiv::cli
