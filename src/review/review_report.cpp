#include "review/review_report.h"

#include <optional>
#include <vector>

#include "review/display_json.h"

namespace qiv::review {

std::string reviewReport(figures::RequestKind kind, const json::Value& view, const json::Value& request,
                         std::int64_t nowMs) {
    std::vector<figures::FigureLine> lines = figures::requestLines(kind, request);
    if (const std::optional<ChallengeWindow> window = figures::approvalWindow(request))
        lines.push_back({figures::expiryLine(*window, nowMs)});
    const std::string shown = indentedForDisplay(view);
    if (lines.empty()) return shown;
    std::string text = figures::linesText(lines);
    text.pop_back();  // the caller ends the output
    return shown + "\n\n" + text;
}

}  // namespace qiv::review
