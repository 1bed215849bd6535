#include "cli/review_flow.h"

#include <exception>
#include <optional>

#include "cli/identity_access.h"
#include "identity/desktop_key_store.h"
#include "identity/production_identity.h"
#include "protocol/errors.h"

namespace qiv::cli {
namespace {

constexpr const char* kConfirmationRequired = "Confirmation required.";

}  // namespace

std::string storedPublicKey(const BuildSettings& settings) {
    DesktopKeyStore store;
    const ProductionIdentitySession session(store, settings);
    const std::optional<std::string> record = store.read(session.identityNamespace());
    if (!record) throw StateError(ProductionIdentitySession::kNoIdentity);
    return ProductionIdentity::inspect(*record, settings).find("publicKey")->asString();
}

std::string withFigures(const std::string& reviewText, const std::vector<figures::FigureLine>& lines) {
    if (lines.empty()) return reviewText;
    std::string text = figures::linesText(lines);
    text.pop_back();  // the caller ends the output
    return reviewText + "\n\n" + text;
}

int runReviewForm(Context& context, const ReviewForm& form) {
    std::vector<std::string> valued = form.options;
    valued.insert(valued.end(), {"request", kPassphraseFdOption});
    const Arguments args(context.words, valued, {"confirm"});
    const std::vector<std::string>& words = args.positional();
    if (words.size() != 1 || (words[0] != "review" && words[0] != "approve")) {
        throw UsageError("Give 'review' or 'approve'; see --help.");
    }
    const std::string request = readInput(args.required("request"), form.requestLimit);
    for (const std::string& option : form.options) args.required(option);

    if (words[0] == "review") {
        try {
            const std::string publicKey = storedPublicKey(context.settings);
            context.out << form.review(request, args, publicKey, context.settings) << "\n";
        } catch (const std::exception& e) {
            throw Refusal(form.reviewFailed, e.what());
        }
        return kOk;
    }

    if (!args.flag("confirm")) throw Refusal(form.approvalFailed, kConfirmationRequired);
    PassphraseReader passphrases(args);
    IdentityAccess access(context.settings);
    access.unlock(passphrases.next(kPassphrasePrompt));
    try {
        context.out << json::compact(form.approve(access.session(), request, args)) << "\n";
    } catch (const std::exception& e) {
        throw Refusal(form.approvalFailed, e.what());
    }
    return kOk;
}

}  // namespace qiv::cli
