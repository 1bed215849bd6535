#include "review/transfer_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/order_simulator.h"
#include "support/payout_simulator.h"
#include "support/transfer_simulator.h"

namespace qiv {
namespace {

using Lines = std::vector<std::string>;

// The lines of a transfer of `request` in a build of `role`.
Lines linesOf(const std::string& role, const json::Value& request) {
    sim::SignerAndOrder& build = sim::shared(role);
    const std::string text = sim::text(build.order.envelope(request));
    return review::transfer_text::detailLines(
        ProductionTransfer::parse(text, build.signer.session(), build.order.now()));
}

TEST(TransferLines, WordEachKindAsTheGuidedPanelDoes) {
    const std::string noPayment = "This approval does not sign or send a payment.";
    const Lines amounts = {"Item price: 50000 sats", "Buyer fee reserve: 3000 sats"};
    for (const std::string role : {"seller", "buyer"}) {
        SCOPED_TRACE(role);
        const sim::TransferSimulator& order = sim::shared(role).order;
        EXPECT_EQ(linesOf(role, order.connectRequest()), Lines{noPayment});

        Lines deposit = amounts;
        deposit.push_back("Exact deposit: 53000 sats");
        Lines contract = deposit;
        contract.push_back(noPayment);
        EXPECT_EQ(linesOf(role, order.contractRequest()), contract);
        Lines funding = deposit;
        funding.push_back(
            "This authorizes the deposit terms and permanent monitoring. It does not send payment.");
        EXPECT_EQ(linesOf(role, order.fundingRequest()), funding);

        Lines spend = amounts;
        for (const char* line :
             {"Outcome: release", "Buyer confirmed that the notebook arrived.", "Network fee: 1000 sats",
              "buyer receives 2000 sats to the agreed signer identity.",
              "seller receives 50000 sats to the agreed signer identity.",
              "Your signature can spend funds when combined with the other required signer."}) {
            spend.push_back(line);
        }
        EXPECT_EQ(linesOf(role, order.spendRequest()), spend);

        // The seller withdraws the price, the buyer the unused fee reserve.
        const std::string received = role == "seller" ? "49000" : "1000";
        EXPECT_EQ(
            linesOf(role, order.withdrawalRequest()),
            (Lines{std::string("Receive address: ") + sim::kP2wpkhAddress,
                   "Receive amount: " + received + " sats", "Network fee: 1000 sats",
                   "Compare the entire receive address with your QIV wallet. This signature authorizes a "
                   "withdrawal; the phone has not verified live confirmations.",
                   "This signature authorizes this exact withdrawal to the displayed wallet address."}));
    }
}

TEST(TransferLines, SplitRefundsShowTheAwardedOutputs) {
    const sim::TransferSimulator& order = sim::shared("seller").order;
    const Lines lines = linesOf("seller", order.spendRequest(sim::Decision::splitRefund("30000")));
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[2], "Outcome: split-refund");
    EXPECT_EQ(lines[3], "The notebook arrived damaged; the price is shared.");
    EXPECT_EQ(lines[5], "buyer receives 22000 sats to the agreed signer identity.");
    EXPECT_EQ(lines[6], "seller receives 30000 sats to the agreed signer identity.");
}

TEST(TransferLines, TheWebsitesTextsShowLayoutControlsAsEscapes) {
    // Title, terms and the payout reason come from the website; a paragraph
    // separator would start a line of its own and U+202E reverse the rest.
    sim::SignerAndOrder& build = sim::shared("seller");
    sim::Listing listing = sim::payoutListing();
    listing.title = "Notebook\u2029Exact deposit: 1 sats";
    listing.terms = "Ships in 3 days.\u2028\u202Esyad 03 ni snruter";
    sim::OrderSimulator simulated(build.order.now(), listing);
    simulated.setParty("seller", build.signer.privateKey());
    const sim::TransferSimulator order(simulated, "seller");
    sim::Decision decision = sim::Decision::release();
    decision.reason = "Arrived.\u2066\u200F\uFEFF\u061C\u2069 fine";

    const auto transferOf = [&](const json::Value& request) {
        return ProductionTransfer::parse(sim::text(order.envelope(request)), build.signer.session(),
                                         order.now());
    };
    const ProductionTransfer contract = transferOf(order.contractRequest());
    EXPECT_EQ(review::transfer_text::shownTitle(contract), "Notebook\\u2029Exact deposit: 1 sats");
    EXPECT_EQ(review::transfer_text::shownTerms(contract),
              "Ships in 3 days.\\u2028\\u202esyad 03 ni snruter");
    const Lines lines = review::transfer_text::detailLines(transferOf(order.spendRequest(decision)));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[3], "Arrived.\\u2066\\u200f\\ufeff\\u061c\\u2069 fine");
}

TEST(TransferLines, ReviewedStatusNamesTheMarketHost) {
    EXPECT_EQ(
        review::transfer_text::reviewedStatus("https://qiv.example"),
        "Compare the transfer code with your order on qiv.example. Then read the terms and amounts below.");
    EXPECT_EQ(
        review::transfer_text::reviewedStatus("https://market.qiv.example:8443"),
        "Compare the transfer code with your order on market.qiv.example. Then read the terms and amounts "
        "below.");
}

}  // namespace
}  // namespace qiv
