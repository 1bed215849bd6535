#include "cli/review_flow.h"

#include <exception>
#include <optional>

#include "cli/identity_access.h"
#include "identity/desktop_key_store.h"
#include "identity/production_identity.h"
#include "protocol/errors.h"
#include "review/display_json.h"
#include "review/review_report.h"
#include "review/transfer_lines.h"

namespace qiv::cli {
namespace {

constexpr const char* kConfirmationRequired = "Confirmation required.";

}  // namespace

std::string storedPublicKey(const BuildSettings& settings) {
    DesktopKeyStore store;
    // This session is neither opened nor unlocked; it only supplies the namespace under which the
    // record is stored.
    const ProductionIdentitySession session(store, settings);
    const std::optional<std::string> record = store.read(session.identityNamespace());
    if (!record) throw StateError(ProductionIdentitySession::kNoIdentity);
    return ProductionIdentity::inspect(*record, settings).find("publicKey")->asString();
}

json::Value transferReview(const ProductionTransfer& transfer, const std::string& role,
                           const std::string& origin, std::int64_t nowMs) {
    namespace text = review::transfer_text;
    json::Array lines;
    for (const std::string& line : text::detailLines(transfer)) lines.emplace_back(line);
    // The figures to check the lines by, and the approval window's time left.
    json::Array checks;
    for (const review::figures::FigureLine& line : review::figures::transferLines(transfer))
        checks.emplace_back(line.text);
    if (const std::optional<ChallengeWindow> window = review::figures::approvalWindow(transfer.request())) {
        checks.emplace_back(review::figures::expiryLine(*window, nowMs));
    }
    return json::Object{{"kind", transferKindName(transfer.kind())},
                        {"code", transfer.code()},
                        {"action", transfer.action()},
                        {"title", text::shownTitle(transfer)},
                        {"orderId", transfer.orderId()},
                        {"role", role},
                        {"origin", origin},
                        {"terms", text::shownTerms(transfer)},
                        {"lines", std::move(lines)},
                        {"figures", std::move(checks)}};
}

int runReviewForm(Context& context, const ReviewForm& form) {
    std::vector<std::string> valued = form.options;
    valued.insert(valued.end(), {"request", kPassphraseFdOption});
    const Arguments args(context.words, valued, {"confirm", "json"});
    const std::vector<std::string>& words = args.positional();
    if (words.size() != 1 || (words[0] != "review" && words[0] != "approve")) {
        throw UsageError("Give 'review' or 'approve'; see --help.");
    }
    if (words[0] != "review" && args.flag("json"))
        throw UsageError("--json belongs to 'review'; see --help.");
    const std::string request = readInput(args.required("request"), form.requestLimit);
    for (const std::string& option : form.options) args.required(option);

    if (words[0] == "review") {
        try {
            const std::string publicKey = storedPublicKey(context.settings);
            const std::int64_t now = nowMs();
            const json::Value view = form.review(request, args, publicKey, context.settings, now);
            const json::Value document = json::parse(request);
            context.out << (args.flag("json") ? review::indentedForDisplay(
                                                    review::reviewDocument(form.kind, view, document, now))
                                              : review::reviewReport(form.kind, view, document, now))
                        << "\n";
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
