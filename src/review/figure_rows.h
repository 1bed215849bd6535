// The guided transfer's lines and the figures that check them, one row per
// line: each of the document's lines as it stands, beside it the figures
// that check it (the amount in grouped digits and in BTC, the recipient's
// address, the fee as a rate), and the figures that check no single line
// (the deposit, the sum) after the rows. A payout output to the user's own
// role is marked as the user's share.
#pragma once

#include <string>
#include <vector>

#include "review/review_figures.h"
#include "review/transfer_lines.h"
#include "transfer/production_transfer.h"

namespace qiv::review {

struct FigureRow {
    transfer_text::DetailLine line;              // as detailLines shows it
    std::vector<figures::FigureLine> figures;    // beside it; may be none
    bool ownShare = false;                       // a payout output to `userRole`
};

struct FigureTable {
    std::vector<FigureRow> rows;              // every detail line but the consequence
    std::vector<figures::FigureLine> totals;  // after the rows
};

// A figure beside an amount line leaves out the words the line already says
// before its amount ("Item price: ", "buyer receives "), so that the row
// reads "Item price: 50000 sats" beside "50,000 sats = 0.00050000 BTC".
// Figures that cannot be read (a FormatError) leave the rows without them.
FigureTable figureRows(const ProductionTransfer& transfer, const std::string& userRole);

}  // namespace qiv::review
