// vellum-cli practice [KIND]: the practice order without a window. Needs no
// input and no stored identity: each practice request is printed, reviewed
// and approved by the in-memory practice identity, under the practice mark.
// Nothing is read from or written to the device's store, and the approvals
// name the practice origin, which no website serves.
#include <string>

#include "cli/cli.h"
#include "cli/review_flow.h"
#include "practice/practice_order.h"
#include "review/display_json.h"

namespace qiv::cli {
namespace {

constexpr const char* kPracticeHelp =
    "Usage: vellum-cli practice [KIND]\n"
    "\n"
    "Walks through a practice order that is not real money, with no input and no stored identity:\n"
    "for KIND (connect, contract, funding, payout or withdrawal; all five in this order when KIND\n"
    "is absent) it prints the practice request as the website would hand it over, its review as\n"
    "`vellum-cli review` prints it, and the approval a practice identity held in memory signs.\n"
    "The practice requests come from a practice market that real reviews never accept, and the\n"
    "approvals cannot be returned to the real website.\n";

int practice(Context& context) {
    const Arguments args(context.words, {}, {});
    if (args.positional().size() > 1) throw UsageError("Give at most one KIND; see --help.");
    std::vector<std::string> kinds;
    for (const std::string& kind : practice::practiceKinds()) {
        if (args.positional().empty() || args.positional()[0] == practice::kindLabel(kind))
            kinds.push_back(kind);
    }
    if (kinds.empty()) throw UsageError("Unknown KIND " + args.positional()[0] + "; see --help.");

    const practice::PracticeSigner signer(context.settings);
    for (const std::string& kind : kinds) {
        const ProductionTransfer transfer = signer.review(kind);
        context.out << practice::kPracticeMark << "\n"
                    << "Practice request (" << practice::kindLabel(kind) << "):\n"
                    << review::compactForDisplay(
                           json::parse(practice::practiceEnvelope(context.settings.role, kind)))
                    << "\n"
                    << "Review:\n"
                    << review::compactForDisplay(transferReview(transfer, signer.settings().role,
                                                                signer.settings().origin,
                                                                practice::kPracticeTime))
                    << "\n"
                    << "Practice approval:\n"
                    << json::compact(signer.approve(transfer)) << "\n\n";
    }
    return kOk;
}

const Registration practiceRegistration(Command{
    "practice", "walk through a practice order (not real money) without input or identity", kPracticeHelp,
    practice});

}  // namespace
}  // namespace qiv::cli
