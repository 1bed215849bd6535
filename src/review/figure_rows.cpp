#include "review/figure_rows.h"

#include <cstddef>

#include "protocol/errors.h"

namespace qiv::review {
namespace {

using figures::FigureLine;

// The figure without the words before the line's amount, when it repeats them.
FigureLine besideLine(const std::string& line, FigureLine figure) {
    const std::size_t digit = line.find_first_of("0123456789");
    if (digit == std::string::npos || digit == 0) return figure;
    const std::string words = line.substr(0, digit);
    if (figure.text.rfind(words, 0) == 0) figure.text.erase(0, words.size());
    return figure;
}

}  // namespace

FigureTable figureRows(const ProductionTransfer& transfer, const std::string& userRole) {
    FigureTable table;
    std::vector<transfer_text::DetailLine> lines = transfer_text::labelledDetailLines(transfer);
    lines.pop_back();  // the consequence stands after the figures
    for (transfer_text::DetailLine& line : lines) table.rows.push_back({std::move(line), {}, false});
    std::vector<FigureLine> checks;
    try {
        checks = figures::transferLines(transfer);
    } catch (const FormatError&) {
        return table;  // a reviewed transfer has every figure; without them the lines stand alone
    }
    std::vector<FigureRow>& rows = table.rows;
    const auto put = [&](std::size_t row, std::size_t check) {
        rows.at(row).figures.push_back(besideLine(rows.at(row).line.text, checks.at(check)));
    };
    switch (transfer.kind()) {
        case TransferKind::contract:
        case TransferKind::funding:
            // price, reserve, deposit | the sum
            for (std::size_t i = 0; i < 3; ++i) put(i, i);
            table.totals = {checks.begin() + 3, checks.end()};
            break;
        case TransferKind::spend: {
            // lines: price, reserve, outcome, reason, fee, outputs...
            // figures: dispute, deposit, outputs..., fee, fee rate, [warning], sum
            const std::size_t outputs = rows.size() - 5;
            put(2, 0);
            const json::Value* roles = transfer.request().find("transaction");
            for (std::size_t k = 0; k < outputs; ++k) {
                put(5 + k, 2 + k);
                const json::Value& output = roles->find("outputs")->asArray().at(k);
                const json::Value* role = output.find("role");
                rows[5 + k].ownShare = role != nullptr && role->isString() && role->asString() == userRole;
            }
            for (std::size_t i = 2 + outputs; i + 1 < checks.size(); ++i) put(4, i);
            table.totals = {checks[1], checks.back()};
            break;
        }
        case TransferKind::withdrawal:
            // lines: address, amount, fee, wallet warning
            // figures: grouped address (two lines), amount, fee, fee rate, [warning], sum
            put(0, 0);
            put(0, 1);
            put(1, 2);
            for (std::size_t i = 3; i + 1 < checks.size(); ++i) put(2, i);
            table.totals = {checks.back()};
            break;
        case TransferKind::connect:
        case TransferKind::resolution:
            table.totals = checks;
            break;
    }
    return table;
}

}  // namespace qiv::review
