#include "review/review_report.h"

#include <optional>
#include <vector>

#include "review/display_json.h"
#include "review/transfer_lines.h"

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

const char* requestKindName(figures::RequestKind kind) {
    switch (kind) {
        case figures::RequestKind::contract:
            return "contract";
        case figures::RequestKind::funding:
            return "funding";
        case figures::RequestKind::payout:
            return "payout";
        case figures::RequestKind::withdrawal:
            return "withdrawal";
    }
    return "";
}

json::Value timeLeftMs(const json::Value& request, std::int64_t nowMs) {
    const std::optional<ChallengeWindow> window = figures::approvalWindow(request);
    if (!window) return json::Value();
    return json::Value(figures::expired(*window, nowMs) ? std::int64_t{0} : window->expiresAt - nowMs);
}

json::Value reviewDocument(figures::RequestKind kind, const json::Value& view, const json::Value& request,
                           std::int64_t nowMs) {
    return json::Object{{"kind", requestKindName(kind)},
                        {"review", view},
                        {"figures", figures::requestFigures(kind, request)},
                        {"timeLeftMs", timeLeftMs(request, nowMs)}};
}

json::Value transferDocument(const ProductionTransfer& transfer, const std::string& role,
                             const std::string& origin, std::int64_t nowMs) {
    json::Array lines;
    for (const std::string& line : transfer_text::detailLines(transfer, transfer_text::TextForm::raw))
        lines.emplace_back(line);
    const std::optional<figures::FiguredRequest> figured = figures::figuredRequest(transfer);
    return json::Object{
        {"kind", transferKindName(transfer.kind())},
        {"code", transfer.code()},
        {"action", transfer.action()},
        {"title", transfer.title()},
        {"orderId", transfer.orderId()},
        {"role", role},
        {"origin", origin},
        {"terms", transfer.terms()},
        {"lines", std::move(lines)},
        {"figures", figured ? figures::requestFigures(figured->kind, *figured->request) : json::Value()},
        {"timeLeftMs", timeLeftMs(transfer.request(), nowMs)},
    };
}

}  // namespace qiv::review
