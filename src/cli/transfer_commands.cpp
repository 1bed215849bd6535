// vellum-cli transfer-code | review | approve: the guided website transfer of
// the desktop signer without its window. A request file is read exactly as
// the signer's open dialog reads a chosen file (size limit, envelope check),
// reviewed with the unlocked identity, and approved once the user has given
// the transfer code shown on the order page, which stands in for the two
// confirmations of the guided panel. Every failure ends in the panel's own
// sentence for the step.
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "cli/cli.h"
#include "cli/identity_access.h"
#include "cli/review_flow.h"
#include "identity/production_session.h"
#include "protocol/errors.h"
#include "protocol/json.h"
#include "review/display_json.h"
#include "review/refusal_causes.h"
#include "review/review_figures.h"
#include "review/review_report.h"
#include "review/transfer_lines.h"
#include "transfer/desktop_public_files.h"
#include "transfer/production_transfer.h"
#include "transfer/public_transfer.h"
#include "transfer/std_file_access.h"

namespace qiv::cli {
namespace {

namespace text = review::transfer_text;

// This and the next text are passed to Refusal as the detail behind a panel sentence, so they
// appear only with --verbose. kNotAnEnvelope is a sentence of its own and is always shown.
constexpr const char* kRecoveryRequired = "Recovery required";
constexpr const char* kReviewRequired = "Review required";
constexpr const char* kNotAnEnvelope = "The input is not a transfer envelope.";

constexpr const char* kCodeHelp =
    "Usage: vellum-cli transfer-code [FILE]\n"
    "\n"
    "Prints the transfer code of the transfer envelope in FILE (standard input when FILE is\n"
    "absent or \"-\"): the first 16 hexadecimal digits of the envelope's digest in four groups,\n"
    "as the order page shows it. Member order and white space between tokens do not change it.\n";

constexpr const char* kReviewHelp =
    "Usage: vellum-cli review FILE [--json] [--passphrase-fd N]\n"
    "\n"
    "Reads the transfer request FILE downloaded from the order page (at most 100000 bytes, an\n"
    "envelope for this build's market and role), unlocks the identity (its recovery must have\n"
    "been verified on this device), checks the request and prints what the guided transfer shows:\n"
    "  "
    "{\"kind\",\"code\",\"action\",\"title\",\"orderId\",\"role\",\"origin\",\"terms\",\"lines\",\"figures\"}"
    "\n"
    "where \"lines\" holds the amounts, outcome, outputs or receive address and what approving does,\n"
    "and \"figures\" the same amounts grouped with their BTC value, a payout's sum and recipients'\n"
    "addresses, a withdrawal address in groups of four and the time left to approve.\n"
    "With --json, every text stands as received (written as JSON escapes where a character must\n"
    "not be shown raw), \"figures\" holds the amounts as strings of sats, the sum, the fee rate, a\n"
    "payout's dispute flag and its lines, and \"timeLeftMs\" the time left in milliseconds (null\n"
    "without an approval window).\n";

constexpr const char* kApproveHelp =
    "Usage: vellum-cli approve FILE --code \"xxxx xxxx xxxx xxxx\" [--out PATH | --return-link]\n"
    "                          [--passphrase-fd N]\n"
    "\n"
    "Reviews FILE as `vellum-cli review` does, then approves it. --code is the transfer code shown\n"
    "on your signed-in order page; it must equal this request's code exactly, and giving it states\n"
    "that you checked the order, terms, recipients and amounts. The request is checked again at\n"
    "the time of approval. Prints the approval as JSON; with --out, saves the approval file to\n"
    "PATH for upload on the order page; with --return-link, prints the link to the market's return\n"
    "page that carries the approval (open it in your browser). Nothing is broadcast.\n";

// The platform of the public-file service for one command: both dialogs
// answer the path given on the command line, files are read and written
// with POSIX calls, and the "browser" keeps the link for printing.
class CommandLineFiles final : public PublicFilesPlatform {
public:
    // What the path means depends on the operation: the request file for "open", the target for
    // "save". The return link passes an empty path, as it only needs openUrl.
    explicit CommandLineFiles(std::string path) : path_(std::move(path)) {}

    // Holds no value until openUrl has been called.
    const std::optional<std::string>& link() const { return link_; }

    // Answers at once, before openDialog returns; the null second argument says that no error
    // occurred. invoke depends on this immediate answer.
    void openDialog(const PublicFileType&, PathChosen done) override { done(path_, nullptr); }
    void saveDialog(const PublicFileType&, const std::string&, PathChosen done) override {
        done(path_, nullptr);
    }
    // Reports success without starting a browser: keeping the link counts as having opened it, and
    // approve prints it later.
    void openUrl(const std::string& url, UrlOpened done) override {
        link_ = url;
        done(true);
    }
    // endBound is passed through unchanged, so the size limit is set by the caller and not here.
    void readStream(const std::string& path, std::size_t endBound, ChunkHandler onChunk,
                    StreamEnd onEnd) override {
        files_.readStream(path, endBound, std::move(onChunk), std::move(onEnd));
    }
    void writeFile(const std::string& path, std::string bytes, WriteDone done) override {
        files_.writeFile(path, std::move(bytes), std::move(done));
    }

private:
    std::string path_;
    std::optional<std::string> link_;
    StdFileAccess files_;
};

// Runs one operation of the public-file service; with CommandLineFiles it
// answers before invokeMethod returns. Its failure is rethrown.
json::Value invoke(DesktopPublicFiles& files, const std::string& operation, const json::Value& arguments) {
    // The callback writes into these two locals by reference, so it has to run before this
    // function returns.
    std::optional<json::Value> answer;
    std::exception_ptr failure;
    files.invokeMethod(operation, arguments, [&](json::Value value, std::exception_ptr error) {
        answer = std::move(value);
        failure = std::move(error);
    });
    // Checked before answer, because the callback assigns both: after a failure, answer holds a
    // value too, but one that must not be used.
    if (failure) std::rethrow_exception(failure);
    // Catches a service that returned without calling back, so the next line does not dereference
    // an empty optional.
    if (!answer) throw StateError("The public file operation did not finish.");
    // *answer is not the name of a local variable, so without std::move the value would be copied.
    return std::move(*answer);
}

// The request text of FILE, read and checked as the open dialog's choice.
std::string openRequest(const BuildSettings& settings, const std::string& path) {
    try {
        CommandLineFiles platform(path);
        DesktopPublicFiles files(settings, platform);
        return invoke(files, "open", json::Value()).asString();
    } catch (const std::exception& e) {
        const review::refusal::OpenCause cause = review::refusal::ofOpenFailure(std::current_exception());
        throw Refusal(text::kOpenFailed, e.what(), review::refusal::sentence(cause.cause, settings, cause.statedRole));
    }
}

// The transfer of FILE, reviewed with the unlocked, recovery-verified identity.
ProductionTransfer reviewRequest(const Context& context, const Arguments& args, IdentityAccess& access) {
    if (args.positional().size() != 1) throw UsageError("Give exactly one request FILE.");
    const std::string request = openRequest(context.settings, args.positional()[0]);
    PassphraseReader passphrases(args);
    access.unlock(passphrases.next(kPassphrasePrompt));
    if (!access.session().verified()) throw Refusal(text::kReviewFailed, kRecoveryRequired);
    try {
        return ProductionTransfer::parse(request, access.session(), nowMs());
    } catch (const std::exception& e) {
        const review::refusal::Cause cause =
            review::refusal::ofReviewFailure(request, nowMs(), std::current_exception());
        throw Refusal(text::kReviewFailed, e.what(), review::refusal::sentence(cause, context.settings));
    }
}

int transferCode(Context& context) {
    const Arguments args(context.words, {}, {});
    if (args.positional().size() > 1) throw UsageError("Give at most one FILE.");
    const std::string input = readInput(args.positional().empty() ? "" : args.positional()[0],
                                        DesktopPublicFiles::kMaxRequestBytes);
    json::Value envelope;
    try {
        envelope = json::parse(input);
    } catch (const FormatError& e) {
        throw Refusal(kNotAnEnvelope, e.what());
    }
    if (!envelope.isObject()) throw Refusal(kNotAnEnvelope);
    context.out << ProductionTransfer::codeOf(envelope) << "\n";
    return kOk;
}

int review(Context& context) {
    const Arguments args(context.words, {kPassphraseFdOption}, {"json"});
    IdentityAccess access(context.settings);
    const ProductionTransfer transfer = reviewRequest(context, args, access);
    if (args.flag("json")) {
        context.out << review::indentedForDisplay(review::transferDocument(
                           transfer, access.session().settings().role, context.settings.origin, nowMs()))
                    << "\n";
        return kOk;
    }
    const json::Value shown =
        transferReview(transfer, access.session().settings().role, context.settings.origin, nowMs());
    context.out << review::compactForDisplay(shown) << "\n";
    return kOk;
}

// Command-line errors come first, then the review, the code comparison, the signing and last the
// delivery. Each later step relies on the earlier ones, so signing cannot be reached with a wrong
// code.
int approve(Context& context) {
    const Arguments args(context.words, {"code", "out", kPassphraseFdOption}, {"return-link"});
    const std::string code = args.required("code");
    const std::optional<std::string> out = args.option("out");
    const bool returnLink = args.flag("return-link");
    // Stands before the file is read and the passphrase asked for, so this mistake costs the user
    // no input.
    if (out && returnLink) throw UsageError("Give --out or --return-link, not both.");

    IdentityAccess access(context.settings);
    const ProductionTransfer transfer = reviewRequest(context, args, access);
    // Compares the text exactly, blanks included: "0123456789abcdef" does not match "0123 4567
    // 89ab cdef". The expected code is computed from the file being approved, so a code copied
    // from another order stops here, before anything is signed.
    if (code != transfer.code()) throw Refusal(text::kApprovalStopped, kReviewRequired);
    std::string approvalText;
    json::Value approval;
    try {
        // Takes a new time instead of the one used for the review, so the approval is judged by
        // the moment of signing.
        approval = transfer.approve(access.session(), nowMs());
        // The text is made right away, inside the try, so that a failure here still counts as a
        // stopped approval. It serves both the saved file and the printed output.
        approvalText = json::compact(approval);
    } catch (const std::exception& e) {
        throw Refusal(text::kApprovalStopped, e.what());
    }

    if (out) {
        try {
            // A second platform object, as the one in openRequest answered its dialog with the
            // request file; this one answers with the path from --out.
            CommandLineFiles platform(*out);
            DesktopPublicFiles files(context.settings, platform);
            invoke(files, "save", json::Value(json::Object{{"content", approvalText}}));
        } catch (const std::exception& e) {
            throw Refusal(text::kSaveFailed, e.what());
        }
        // Only the confirmation is printed; the approval itself is in the file.
        context.out << text::kSaved << "\n";
    } else if (returnLink) {
        // Lives outside the try because the link is read from it afterwards, while the service
        // that fills it is needed only inside.
        CommandLineFiles platform("");
        try {
            DesktopPublicFiles files(context.settings, platform);
            // approval is moved into the envelope, so it is empty or unspecified afterwards. The
            // name of the third member depends on the build settings, and its value is the
            // transfer's party id.
            const json::Value envelope(
                json::Object{{"schema", DesktopPublicTransfer::kReturnSchema},
                             {"result", std::move(approval)},
                             {DesktopPublicTransfer::returnIdKey(context.settings), transfer.partyId()}});
            invoke(files, "returnApproval", json::Value(json::Object{{"content", json::compact(envelope)}}));
        } catch (const std::exception& e) {
            throw Refusal(text::kReturnFailed, e.what());
        }
        // Only openUrl sets the link, so this line relies on a successful returnApproval having
        // called it.
        context.out << *platform.link() << "\n";
    } else {
        context.out << approvalText << "\n";
    }
    return kOk;
}

const Registration codeRegistration(Command{"transfer-code", "print the transfer code of a website request",
                                            kCodeHelp, transferCode});
// The top-level names review and approve belong to the website transfer; "payout review" and
// "withdrawal approve" reach other code, because main looks only at the first word.
const Registration reviewRegistration(Command{"review", "review a website transfer request with the identity",
                                              kReviewHelp, review});
const Registration approveRegistration(Command{
    "approve", "approve a website transfer request and save or return the approval", kApproveHelp, approve});

}  // namespace
}  // namespace qiv::cli
