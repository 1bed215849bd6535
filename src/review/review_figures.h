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
// separated by commas.
std::string groupedSats(Amount sats);
// "50,000 sats = 0.00050000 BTC": the amount and its value in BTC with all
// eight decimal places (1 BTC = 100,000,000 sats).
std::string satsAndBtc(Amount sats);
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
    // Outputs and fee together.
    Amount total() const;
};
PayoutFigures readPayout(const json::Value& payoutRequest);

// The dispute line, the deposit, each output with its recipient's address,
// the fee, and the sum: "2,000 + 50,000 + 1,000 = 53,000 sats deposited".
std::vector<FigureLine> payoutLines(const json::Value& payoutRequest);
// A contract's item price, buyer fee reserve and deposit, and their sum.
std::vector<FigureLine> contractLines(const json::Value& contract);
// A withdrawal request's destination in groups of four, the amount received,
// the fee, and the sum of the two that the spent output holds.
std::vector<FigureLine> withdrawalLines(const json::Value& withdrawalRequest);
// The kinds of request that a review shows figures for.
enum class RequestKind { contract, funding, payout, withdrawal };
// The figures a reviewed request of the kind shows, read from the request as
// received: a contract request's and a funding request's the contract's
// (contractLines of its "contract" and of its "bundle"."contract"), a payout
// request's the payout's, a withdrawal request's the withdrawal's. Every
// screen and vellum-cli choose a kind's figures here.
std::vector<FigureLine> requestLines(RequestKind kind, const json::Value& request);
// The figures of a reviewed transfer by kind (requestLines of its inner
// request; a withdrawal transfer's of its "withdrawal"); connect none.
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
// "This request expires in 4 min." (whole minutes left, rounded down, from
// one minute on), "This request expires in 40 s." (seconds left, rounded up,
// below a minute), "This request expired." once `now` reaches "expiresAt".
std::string expiryLine(const ChallengeWindow& window, std::int64_t now);
// True once `now` lies at or after the window's end.
inline bool expired(const ChallengeWindow& window, std::int64_t now) { return now >= window.expiresAt; }

}  // namespace qiv::review::figures
