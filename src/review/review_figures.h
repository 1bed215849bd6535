// Figures a person can check by eye, shown beside the fixed lines of every
// review (the guided transfer, the manual forms and vellum-cli alike):
// amounts with digit grouping and their value in BTC, the payout's deposit,
// outputs and fee with the sum they make, each payout recipient's address,
// whether a dispute decided the payout, the withdrawal's destination in groups
// of four, and how long a request's approval window has left.
//
// The figures read documents that a review has already accepted; they check
// nothing themselves and decide nothing. A member that is missing or is not
// an amount text raises FormatError, so a figure is never made up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json.h"
#include "protocol/production_contract.h"
#include "protocol/shared_order.h"
#include "transfer/production_transfer.h"

namespace qiv::review::figures {

// One line of figures. Machine lines (an address in groups) are shown in the
// fixed-width font.
struct FigureLine {
    std::string text;
    bool machine = false;
    bool operator==(const FigureLine&) const = default;
};

// "50,000": the decimal digits of a non-negative amount, in groups of three
// separated by commas. FormatError for a negative amount.
std::string groupedSats(Amount sats);
// "50,000 sats", "1 sat".
std::string satsText(Amount sats);
// "50,000 sats = 0.00050000 BTC", "1 sat = 0.00000001 BTC": the amount and
// its value in BTC with all eight decimal places (1 BTC = 100,000,000 sats).
// FormatError for a negative amount.
std::string satsAndBtc(Amount sats);
// "sat" for the amount text "1", "sats" for any other.
const char* satsUnit(std::string_view amountText);
// The lowercase bech32 mainnet address of a version 0 witness output script
// (00 14 <20 bytes> or 00 20 <32 bytes>, lowercase hex); nullopt for any
// other script.
std::optional<std::string> scriptAddress(std::string_view scriptHex);
// The text in groups of four characters separated by single spaces.
std::string inGroupsOfFour(std::string_view text);

// The payout of a payout request ("qiv-production-spend-request-v1").
struct PayoutFigures {
    struct Output {
        std::string role;
        Amount sats = 0;
        std::string script;
        std::optional<std::string> address;  // of the script
    };
    Amount deposit = 0;
    std::vector<Output> outputs;  // in the transaction's order
    Amount fee = 0;
    bool disputed = false;
    // The largest virtual size the payout transaction can have once signed
    // (payoutVirtualSize).
    std::uint64_t virtualSize = 0;
    // Outputs and fee together.
    Amount total() const;
};
PayoutFigures readPayout(const json::Value& payoutRequest);

// ---- the fee as a rate ----

// The most witness bytes one input can carry: a 2-of-3 P2WSH spend of
// `witnessScriptBytes` (the item count, the empty item CHECKMULTISIG
// consumes, two signatures of at most 72 DER bytes and the hash type, and the
// script), and a P2WPKH spend (the item count, one such signature and a
// compressed key).
std::size_t largestMultisigWitness(std::size_t witnessScriptBytes);
inline constexpr std::size_t kLargestKeyHashWitness = 1 + (1 + 73) + (1 + 33);
// The virtual size of a transaction whose unsigned serialisation (without
// witness data) takes `unsignedBytes` and each of whose `inputs` carries
// `witnessBytes` of witness: the weight, four units per byte of the
// unsigned serialisation and one per byte of the marker, flag and
// witnesses, divided by four and rounded up.
std::uint64_t virtualSize(std::size_t unsignedBytes, std::size_t inputs, std::size_t witnessBytes);
// The virtual size of a payout request's unsigned transaction
// ("transaction"."unsignedHex") signed with the largest witnesses of the
// contract's 2-of-3 "witnessScript".
std::uint64_t payoutVirtualSize(const json::Value& payoutRequest);
// The same for a withdrawal request's "unsignedHex", whose one input spends a
// P2WPKH output.
std::uint64_t withdrawalVirtualSize(const json::Value& withdrawalRequest);
// "1,000 sats (about 4.5 sat/vB, 1.9 % of the deposit)": the fee, the fee per
// virtual byte and the fee's share of `spent`, each to one decimal place
// (halves rounded up), `spentName` naming what is spent.
std::string feeRateText(Amount fee, std::uint64_t virtualSize, Amount spent, const std::string& spentName);
// True when the fee is more than a tenth of what is spent.
inline bool feeIsHigh(Amount fee, Amount spent) { return fee * 10 > spent; }

// The dispute line, the deposit, each output with its recipient's address,
// the fee, the fee as a rate and a share of the deposit (with a warning when
// it is more than a tenth of it), and the sum: "2,000 + 50,000 + 1,000 =
// 53,000 sats deposited".
std::vector<FigureLine> payoutLines(const json::Value& payoutRequest);
// A contract's item price, buyer fee reserve and deposit, and their sum.
std::vector<FigureLine> contractLines(const json::Value& contract);
// A withdrawal request's destination in groups of four, the amount received,
// the fee, the fee as a rate and a share of the spent output (with a warning
// when it is more than a tenth of it), and the sum of the amount and the fee
// that the spent output holds.
std::vector<FigureLine> withdrawalLines(const json::Value& withdrawalRequest);
// The kinds of request that a review shows figures for.
enum class RequestKind { contract, funding, payout, withdrawal };
// The figures a reviewed request of the kind shows, read from the request as
// received: a contract request's and a funding request's the contract's
// (contractLines of its "contract" and of its "bundle"."contract"), a payout
// request's the payout's, a withdrawal request's the withdrawal's. Every
// screen and vellum-cli choose a kind's figures here.
std::vector<FigureLine> requestLines(RequestKind kind, const json::Value& request);
// The figures of requestLines as a JSON object for programs: amounts as
// decimal strings of sats ("...Sats"), "sumSats" the sum the figures add up,
// and for a payout or withdrawal the fee rate {"virtualSize",
// "satPerVbyte": "4.5", "percentOfSpent": "1.9", "aboveATenth"}; beside them
// "lines", the figure lines as text.
//   contract, funding: {"itemPriceSats", "buyerFeeReserveSats", "depositSats", "sumSats", "lines"}
//   payout: {"disputed", "depositSats", "outputs": [{"role", "sats", "script",
//            "address" (null for a script without one)}], "feeSats", "sumSats", "feeRate", "lines"}
//   withdrawal: {"destination", "receiveSats", "feeSats", "spentSats", "sumSats", "feeRate", "lines"}
json::Value requestFigures(RequestKind kind, const json::Value& request);

// The kind and the request whose figures a transfer shows: its inner request,
// a withdrawal transfer's "withdrawal"; nullopt for connect and resolution.
struct FiguredRequest {
    RequestKind kind;
    const json::Value* request;
};
std::optional<FiguredRequest> figuredRequest(const ProductionTransfer& transfer);
// The figures of a reviewed transfer (requestLines of figuredRequest); none
// for connect and resolution.
std::vector<FigureLine> transferLines(const ProductionTransfer& transfer);

// The lines one below the other with the display escapes (displayText), each
// ended by a line feed; what vellum-cli prints after a review's JSON.
std::string linesText(const std::vector<FigureLine>& lines);

// ---- the approval window ----

// Said beside an approval or review that failed once the window had closed.
inline constexpr const char* kExpiredNote =
    "The request expired. Return to your order and open a fresh request.";

// The window of a request that carries a time-limited "challenge" (contract
// and funding requests); nullopt for a request without one.
std::optional<ChallengeWindow> approvalWindow(const json::Value& request);
// "This request expires in 4 min." (whole minutes left, from one minute on),
// "This request expires in 40 s." (whole seconds left, below a minute), both
// rounded down so that the time shown never goes up as time passes; "This
// request expired." once `now` reaches "expiresAt".
std::string expiryLine(const ChallengeWindow& window, std::int64_t now);
// True once `now` lies at or after the window's end.
inline bool expired(const ChallengeWindow& window, std::int64_t now) { return now >= window.expiresAt; }

}  // namespace qiv::review::figures
