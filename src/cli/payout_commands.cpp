// vellum-cli payout | withdrawal | address-script: the manual payout and
// withdrawal forms of the desktop signer. `review` shows what would be
// signed; `approve` unlocks the identity and lets the session sign, which
// reads the request again from the file at the time of the call. Request
// files, hashes and addresses are taken exactly as given (nothing is
// trimmed), like the pasted texts of the signer's forms.
#include <string>

#include "cli/cli.h"
#include "cli/review_flow.h"
#include "identity/production_session.h"
#include "protocol/errors.h"
#include "protocol/production_spend.h"
#include "protocol/production_withdrawal.h"
#include "review/step_sentences.h"

namespace qiv::cli {
namespace {

// The screens' fixed sentences of each step.
constexpr const char* kNotAnAddress = "Not a lowercase bech32 mainnet segwit version 0 address.";

constexpr const char* kPayoutHelp =
    "Usage: vellum-cli payout review  [--json] --request FILE --contract-hash HASH --terms-hash HASH "
    "--payout-hash "
    "HASH\n"
    "       vellum-cli payout approve --request FILE --contract-hash HASH --terms-hash HASH --payout-hash "
    "HASH\n"
    "                                 --confirm [--passphrase-fd N]\n"
    "\n"
    "review   replays the three funding consents, re-derives the payout of the decision and checks\n"
    "         the PSBT against it and the independently copied hashes; prints the order, the\n"
    "         decision, the deposit, the outputs and the transaction hash, then the figures to\n"
    "         check: the deposit, each output with its address, the fee and their sum.\n"
    "approve  unlocks the identity (its recovery must have been verified on this device),\n"
    "         checks the request again and prints the public payout signature as JSON.\n"
    "         --confirm states that the recipients, amounts, fee and decision were checked; the\n"
    "         signature can authorize spending together with another required signature.\n"
    "\n"
    "FILE holds the request text exactly as received (\"-\" reads standard input).\n"
    "With --json, review prints one JSON document instead: {\"kind\", \"review\", \"figures\",\n"
    "\"timeLeftMs\"}, the review above, the figures with amounts as strings of sats (and for a\n"
    "payout or withdrawal the fee rate), and the time left to approve in milliseconds (null\n"
    "without an approval window).\n"
    "Nothing is broadcast.\n";

constexpr const char* kWithdrawalHelp =
    "Usage: vellum-cli withdrawal review  [--json] --request FILE --address ADDRESS --fee-limit SATS "
    "--request-hash "
    "HASH\n"
    "       vellum-cli withdrawal approve --request FILE --address ADDRESS --fee-limit SATS --request-hash "
    "HASH\n"
    "                                     --confirm [--passphrase-fd N]\n"
    "\n"
    "review   rebuilds the withdrawal of a received refund or seller payment to ADDRESS (a\n"
    "         lowercase bc1q... address of your wallet) with a fee of at most SATS (1 to 10000)\n"
    "         and prints what would be signed, then the address in groups of four and the\n"
    "         amounts with their sum.\n"
    "approve  unlocks the identity (its recovery must have been verified on this device),\n"
    "         checks the request again and prints the withdrawal signature as JSON.\n"
    "         --confirm states that the address, amount and fee were checked; the signature\n"
    "         authorizes the transfer without another signer.\n"
    "\n"
    "FILE holds the request text exactly as received (\"-\" reads standard input).\n"
    "With --json, review prints one JSON document instead: {\"kind\", \"review\", \"figures\",\n"
    "\"timeLeftMs\"}, the review above, the figures with amounts as strings of sats (and for a\n"
    "payout or withdrawal the fee rate), and the time left to approve in milliseconds (null\n"
    "without an approval window).\n"
    "This offline tool cannot verify confirmations or whether the output is unspent.\n";

constexpr const char* kAddressHelp =
    "Usage: vellum-cli address-script ADDRESS\n"
    "\n"
    "Prints the output script (lowercase hex) that a withdrawal to ADDRESS pays: 0014... for a\n"
    "bc1q address of 42 characters, 0020... for one of 62. Any other address is refused.\n";

int runPayout(Context& context) {
    const ReviewForm form{
        {"contract-hash", "terms-hash", "payout-hash"},
        review::step_text::kPayoutReviewFailed,
        review::step_text::kPayoutSigningStopped,
        review::figures::RequestKind::payout,
        [](const std::string& request, const Arguments& args, const std::string& publicKey,
           const BuildSettings& settings, std::int64_t) {
            return ProductionSpendReview::parse(request, args.required("contract-hash"),
                                                args.required("terms-hash"), settings.marketKey,
                                                args.required("payout-hash"), publicKey, settings.role,
                                                settings.origin)
                .view();
        },
        [](const ProductionIdentitySession& session, const std::string& request, const Arguments& args) {
            return session.signSpend(request, true, args.required("contract-hash"),
                                     args.required("terms-hash"), args.required("payout-hash"));
        },
        utf8BytesOf(ProductionSpendReview::kMaxRequestUnits),
    };
    return runReviewForm(context, form);
}

int runWithdrawal(Context& context) {
    const ReviewForm form{
        {"address", "fee-limit", "request-hash"},
        review::step_text::kWithdrawalReviewFailed,
        review::step_text::kWithdrawalStopped,
        review::figures::RequestKind::withdrawal,
        [](const std::string& request, const Arguments& args, const std::string& publicKey,
           const BuildSettings& settings, std::int64_t) {
            return ProductionWithdrawalReview::parse(
                       request, args.required("address"), args.required("request-hash"),
                       args.required("fee-limit"), publicKey, settings.role, settings.origin)
                .view();
        },
        [](const ProductionIdentitySession& session, const std::string& request, const Arguments& args) {
            return session.signWithdrawal(request, true, args.required("address"),
                                          args.required("request-hash"), args.required("fee-limit"));
        },
        utf8BytesOf(ProductionWithdrawalReview::kMaxRequestUnits),
    };
    return runReviewForm(context, form);
}

// Needs neither the store nor a passphrase: the script follows from the address alone. Every word
// must be positional, as no option is declared.
int runAddressScript(Context& context) {
    const Arguments args(context.words, {}, {});
    if (args.positional().size() != 1) throw UsageError("Give one address; see --help.");
    try {
        // A 42-character address has bc1, the version character, 32 data characters and 6 of
        // checksum. The data hold 32 × 5 = 160 bits, or 20 bytes, so the script is 0014 and 40
        // hexadecimal digits. With 62 characters, 52 carry the data: 260 bits, of which 256 are
        // used, giving 0020 and 64 digits.
        context.out << ProductionWithdrawalReview::destinationScript(args.positional()[0]) << "\n";
    } catch (const FormatError& e) {
        // Only a FormatError becomes this sentence, with the precise reason as the detail that
        // --verbose shows. Other exceptions pass on to main with their own text.
        throw Refusal(kNotAnAddress, e.what());
    }
    return kOk;
}

// The first string of each registration is the word that main looks up; "review" and "approve" are
// read later, by runReviewForm.
const Registration payoutRegistration(Command{
    "payout", "review a payout request and create the public payout signature", kPayoutHelp, runPayout});
const Registration withdrawalRegistration(Command{
    "withdrawal", "review a withdrawal request and sign the withdrawal to my wallet", kWithdrawalHelp,
    runWithdrawal});
const Registration addressRegistration(Command{
    "address-script", "print the output script of a receive address", kAddressHelp, runAddressScript});

}  // namespace
}  // namespace qiv::cli
