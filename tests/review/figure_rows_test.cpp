#include "review/figure_rows.h"

#include <gtest/gtest.h>

#include <string>

#include "support/payout_simulator.h"
#include "support/transfer_simulator.h"

namespace qiv {
namespace {

TEST(FigureRows, EachLineCarriesTheFiguresThatCheckItAndTheUsersShareIsMarked) {
    sim::SignerAndOrder& build = sim::shared("seller");
    const ProductionTransfer transfer = ProductionTransfer::parse(
        sim::text(build.order.envelope(build.order.spendRequest(sim::Decision::splitRefund("30000")))),
        build.signer.session(), build.order.now());
    const review::FigureTable table = review::figureRows(transfer, "seller");
    ASSERT_EQ(table.rows.size(), 7u);  // price, reserve, outcome, reason, fee, two outputs
    EXPECT_EQ(table.rows[0].line.text, "Item price: 50000 sats");
    EXPECT_TRUE(table.rows[0].figures.empty());
    ASSERT_EQ(table.rows[2].figures.size(), 1u);
    EXPECT_EQ(table.rows[2].figures[0].text, "Decided by the market after a dispute.");
    EXPECT_STREQ(table.rows[3].line.quotedAs, review::transfer_text::kReasonLabel);
    ASSERT_GE(table.rows[4].figures.size(), 2u);
    EXPECT_EQ(table.rows[4].figures[0].text, "1,000 sats = 0.00001000 BTC");  // "Network fee: " left out
    EXPECT_EQ(table.rows[4].figures[1].text.rfind("Fee rate and share: ", 0), 0u);
    EXPECT_EQ(table.rows[5].line.text, "buyer receives 22000 sats to the agreed signer identity.");
    ASSERT_EQ(table.rows[5].figures.size(), 1u);
    EXPECT_EQ(table.rows[5].figures[0].text.rfind("22,000 sats = 0.00022000 BTC at bc1q", 0), 0u);
    EXPECT_FALSE(table.rows[5].ownShare);
    EXPECT_TRUE(table.rows[6].ownShare);
    ASSERT_EQ(table.totals.size(), 2u);
    EXPECT_EQ(table.totals[0].text, "Deposit: 53,000 sats = 0.00053000 BTC");
    EXPECT_EQ(table.totals[1].text, "22,000 + 30,000 + 1,000 = 53,000 sats deposited");

    const review::FigureTable buyers = review::figureRows(transfer, "buyer");
    EXPECT_TRUE(buyers.rows[5].ownShare);
    EXPECT_FALSE(buyers.rows[6].ownShare);
}

}  // namespace
}  // namespace qiv
