// vellum-cli contract | funding: the manual contract review and funding
// consent of the desktop signer. `review` shows what would be approved;
// `approve` unlocks the identity and lets the session sign, which reads the
// request again from the file at the time of the call. Request files are
// taken exactly as they are (nothing is trimmed), like the pasted text of the
// signer's forms.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "cli/cli.h"
#include "cli/identity_access.h"
#include "identity/desktop_key_store.h"
#include "identity/production_identity.h"
#include "identity/production_session.h"
#include "protocol/errors.h"
#include "protocol/json.h"
#include "protocol/production_contract.h"
#include "protocol/production_funding.h"

namespace qiv::cli {
namespace {

// The screens' fixed sentences of each step.
constexpr const char* kContractReviewFailed =
    "Request could not be reviewed. Check the independently copied hash, role, origin, keys and expiry.";
constexpr const char* kContractApprovalFailed = "Approval stopped. Review the current request again.";
constexpr const char* kFundingReviewFailed =
    "Funding request could not be reviewed. Check the independent hashes, keys, origin and expiry.";
constexpr const char* kFundingApprovalFailed = "Funding approval stopped. Review the current request again.";

constexpr const char* kPrompt = "Recovery passphrase: ";
constexpr const char* kConfirmationRequired = "Confirmation required.";

constexpr const char* kContractHelp =
    "Usage: vellum-cli contract review  --request FILE --contract-hash HASH\n"
    "       vellum-cli contract approve --request FILE --contract-hash HASH --confirm [--passphrase-fd N]\n"
    "\n"
    "review   checks the contract request against the independently copied contract hash,\n"
    "         this build's market and the stored identity's key, and prints the contract.\n"
    "approve  unlocks the identity (its recovery must have been verified on this device),\n"
    "         checks the request again and prints the public contract approval as JSON.\n"
    "         --confirm states that the terms, amounts, keys and network were checked;\n"
    "         it approves the contract review only, no payment.\n"
    "\n"
    "FILE holds the request text exactly as received (\"-\" reads standard input).\n";

constexpr const char* kFundingHelp =
    "Usage: vellum-cli funding review  --request FILE --contract-hash HASH --terms-hash HASH\n"
    "       vellum-cli funding approve --request FILE --contract-hash HASH --terms-hash HASH --confirm\n"
    "                                  [--passphrase-fd N]\n"
    "\n"
    "review   checks the funding request, the three contract approvals in it and the funding\n"
    "         terms against the independently copied hashes, and prints the funding terms.\n"
    "approve  unlocks the identity (its recovery must have been verified on this device),\n"
    "         checks the request again and prints the public funding consent as JSON.\n"
    "         --confirm authorizes the exact deposit terms and the permanent reconciliation\n"
    "         requirement; the consent authorizes no spending.\n"
    "\n"
    "FILE holds the request text exactly as received (\"-\" reads standard input).\n";

// The public key of the stored identity, read from its record without the
// passphrase: a review needs only the key, not the identity's secret.
std::string storedPublicKey(const BuildSettings& settings) {
    DesktopKeyStore store;
    const ProductionIdentitySession session(store, settings);
    const std::optional<std::string> record = store.read(session.identityNamespace());
    if (!record) throw StateError(ProductionIdentitySession::kNoIdentity);
    const json::Value backup = ProductionIdentity::inspect(*record, settings);
    return backup.find("publicKey")->asString();
}

// One document kind: its options and how it is reviewed and signed.
struct Step {
    bool needsTerms = false;
    const char* reviewFailed = nullptr;
    const char* approvalFailed = nullptr;
    // The review's display text.
    std::function<std::string(const std::string& request, const Arguments& args, std::int64_t now,
                              const std::string& publicKey, const BuildSettings& settings)>
        review;
    // The approval, signed by the session.
    std::function<json::Value(const ProductionIdentitySession& session, const std::string& request,
                              const Arguments& args, std::int64_t now)>
        approve;
};

int runStep(Context& context, const Step& step) {
    std::vector<std::string> valued = {"request", "contract-hash", kPassphraseFdOption};
    if (step.needsTerms) valued.push_back("terms-hash");
    const Arguments args(context.words, valued, {"confirm"});
    const std::vector<std::string>& words = args.positional();
    if (words.size() != 1 || (words[0] != "review" && words[0] != "approve")) {
        throw UsageError("Give 'review' or 'approve'; see --help.");
    }
    const std::string request = readInput(args.required("request"));
    args.required("contract-hash");
    if (step.needsTerms) args.required("terms-hash");

    if (words[0] == "review") {
        try {
            const std::string publicKey = storedPublicKey(context.settings);
            context.out << step.review(request, args, nowMs(), publicKey, context.settings) << "\n";
        } catch (const std::exception& e) {
            throw Refusal(step.reviewFailed, e.what());
        }
        return kOk;
    }

    if (!args.flag("confirm")) throw Refusal(step.approvalFailed, kConfirmationRequired);
    PassphraseReader passphrases(args);
    IdentityAccess access(context.settings);
    access.unlock(passphrases.next(kPrompt));
    try {
        const json::Value approval = step.approve(access.session(), request, args, nowMs());
        context.out << json::compact(approval) << "\n";
    } catch (const std::exception& e) {
        throw Refusal(step.approvalFailed, e.what());
    }
    return kOk;
}

int runContract(Context& context) {
    Step step;
    step.reviewFailed = kContractReviewFailed;
    step.approvalFailed = kContractApprovalFailed;
    step.review = [](const std::string& request, const Arguments& args, std::int64_t now,
                     const std::string& publicKey, const BuildSettings& settings) {
        return ProductionContractReview::parse(request, args.required("contract-hash"), settings.marketKey,
                                               now, publicKey, settings.role, settings.origin)
            .reviewJson();
    };
    step.approve = [](const ProductionIdentitySession& session, const std::string& request,
                      const Arguments& args, std::int64_t now) {
        return session.signReview(request, true, args.required("contract-hash"), now);
    };
    return runStep(context, step);
}

int runFunding(Context& context) {
    Step step;
    step.needsTerms = true;
    step.reviewFailed = kFundingReviewFailed;
    step.approvalFailed = kFundingApprovalFailed;
    step.review = [](const std::string& request, const Arguments& args, std::int64_t now,
                     const std::string& publicKey, const BuildSettings& settings) {
        return ProductionFundingReview::parse(request, args.required("contract-hash"),
                                              args.required("terms-hash"), settings.marketKey, now, publicKey,
                                              settings.role, settings.origin)
            .reviewJson();
    };
    step.approve = [](const ProductionIdentitySession& session, const std::string& request,
                      const Arguments& args, std::int64_t now) {
        return session.signFunding(request, true, args.required("contract-hash"), args.required("terms-hash"),
                                   now);
    };
    return runStep(context, step);
}

const Registration contractRegistration(Command{
    "contract", "review a contract request and create the public contract approval", kContractHelp,
    runContract});
const Registration fundingRegistration(Command{
    "funding", "review a funding request and create the public funding consent", kFundingHelp, runFunding});

}  // namespace
}  // namespace qiv::cli
