// What a review command prints for a person: the review's view as indented
// JSON with the display escapes, then a blank line and the figures to check
// it by, one a line (the screens show the same lines beside the review).
#pragma once

#include <cstdint>
#include <string>

#include "protocol/json.h"
#include "review/review_figures.h"

namespace qiv::review {

// The view (indentedForDisplay), then, for a request that has figures, a
// blank line and its figures (figures::requestLines) followed, for a request
// with an approval window, by the time left at `nowMs` (figures::expiryLine),
// each line with the display escapes (displayText). No line feed at the end.
// FormatError as requestLines.
std::string reviewReport(figures::RequestKind kind, const json::Value& view, const json::Value& request,
                         std::int64_t nowMs);

}  // namespace qiv::review
