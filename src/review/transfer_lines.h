// The words the guided transfer shows for a reviewed transfer, and the fixed
// sentences its steps end in. The guided panel and vellum-cli both take them
// from here, so the two always word a request alike.
#pragma once

#include <string>
#include <vector>

#include "review/step_sentences.h"
#include "transfer/production_transfer.h"

namespace qiv::review::transfer_text {

// The status sentences of the guided transfer's steps.
inline constexpr const char* kOpenFailed = "Could not open the public request file.";
inline constexpr const char* kNoFileSelected = "No file selected.";
inline constexpr const char* kRequestLoaded =
    "Request loaded. Unlock, then review this order. A first-time backup check may be required.";
// The same once the identity's recovery was verified on this device: no
// check can be required any more.
inline constexpr const char* kRequestLoadedUnlock = "Request loaded. Unlock, then review this order.";
inline constexpr const char* kReviewFailed =
    "Request could not be reviewed. Check the account role, recovery, order and expiry. Return to your order "
    "and open a fresh request if it expired.";
inline constexpr const char* kApprovalCreated =
    "Approval created. Tap Return approval to website to save it to your order. Nothing was broadcast.";
inline constexpr const char* kApprovalStopped = step_text::kApprovalStopped;
inline constexpr const char* kSaved = "Return to your order and choose the saved approval file.";
inline constexpr const char* kSaveCancelled = "Save cancelled. Review again if the app locked.";
inline constexpr const char* kSaveFailed =
    "Approval could not be saved. Review and approve again if the app locked.";
inline constexpr const char* kReturnFailed = "Could not open the website. Save the approval file instead.";

// "Compare the transfer code with your order on " + the origin's host name +
// ". Then read the terms and amounts below."
std::string reviewedStatus(const std::string& marketOrigin);

// The transfer's title and terms as shown: the website's text with every
// control and invisible character written as an escape and a backslash
// doubled; the title on one line, long runs of white space collapsed
// (oneLineText), the terms keeping their paragraphs (paragraphText).
std::string shownTitle(const ProductionTransfer& transfer);
std::string shownTerms(const ProductionTransfer& transfer);

// The labels of the blocks in which a review shows a text that the request
// supplies, set apart from the signer's own lines, so that such a text can
// never pass for one of them.
inline constexpr const char* kListingTitleLabel = "From the listing (title):";
inline constexpr const char* kListingTermsLabel = "From the listing (terms):";
inline constexpr const char* kReasonLabel = "Reason given:";

// True when the transfer's title and terms come from the request (the
// contract's listing); a connect transfer's are the signer's own.
bool titleAndTermsQuoted(const ProductionTransfer& transfer);

// The lines shown between the terms and the confirmation, in order: the
// kind's amounts (withdrawal: receive address, amount, network fee and the
// wallet warning; contract and funding: item price, fee reserve and exact
// deposit; spend: item price, fee reserve, outcome, reason, network fee and
// one line per payout output), then the consequence line. Values are shown
// as they stand in the JSON, with every control and invisible character
// written as an escape and a backslash doubled (displayText), so a website's
// text cannot break, reorder or hide part of a line.
// With TextForm::raw, the values stand exactly as received, for a writer
// that escapes them itself (the JSON of `vellum-cli review --json`).
// The payout reason is shown on one line (oneLineText).
enum class TextForm { shown, raw };
std::vector<std::string> detailLines(const ProductionTransfer& transfer, TextForm form = TextForm::shown);

// The detail lines, each with the label of the block it is shown in when it
// is a text the request supplies (the payout reason: kReasonLabel), else
// with none.
struct DetailLine {
    std::string text;
    const char* quotedAs = nullptr;
};
std::vector<DetailLine> labelledDetailLines(const ProductionTransfer& transfer,
                                            TextForm form = TextForm::shown);

// What approving does, by kind.
const char* consequenceLine(TransferKind kind);

}  // namespace qiv::review::transfer_text
