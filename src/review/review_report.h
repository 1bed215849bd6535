// What a review command prints: for a person, the review's view as indented
// JSON with the display escapes, then a blank line and the figures to check
// it by, one a line (the screens show the same lines beside the review); for
// a program (--json), one JSON document holding the view and the figures.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/json.h"
#include "review/review_figures.h"
#include "transfer/production_transfer.h"

namespace qiv::review {

// The view (indentedForDisplay), then, for a request that has figures, a
// blank line and its figures (figures::requestLines) followed, for a request
// with an approval window, by the time left at `nowMs` (figures::expiryLine),
// each line with the display escapes (displayText). No line feed at the end.
// FormatError as requestLines.
std::string reviewReport(figures::RequestKind kind, const json::Value& view, const json::Value& request,
                         std::int64_t nowMs);

// "contract", "funding", "payout", "withdrawal".
const char* requestKindName(figures::RequestKind kind);

// The approval window's time left at `nowMs` in milliseconds (0 once it has
// closed); null for a request without a window.
json::Value timeLeftMs(const json::Value& request, std::int64_t nowMs);

// The review as one JSON value for programs: {"kind": requestKindName,
// "review": the view, "figures": figures::requestFigures, "timeLeftMs"}.
// Every text stands as received; write it with indentedForDisplay, which
// escapes each character that must not be shown raw once, as JSON.
json::Value reviewDocument(figures::RequestKind kind, const json::Value& view, const json::Value& request,
                           std::int64_t nowMs);

// A reviewed transfer as one JSON value for programs: {"kind", "code",
// "action", "title", "orderId", "role", "origin", "terms", "lines" (the
// detail lines), "figures" (figures::requestFigures of its figured request,
// null for connect), "timeLeftMs"}, every text as received, to be written as
// reviewDocument's.
json::Value transferDocument(const ProductionTransfer& transfer, const std::string& role,
                             const std::string& origin, std::int64_t nowMs);

}  // namespace qiv::review
