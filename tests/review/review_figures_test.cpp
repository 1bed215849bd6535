// The figures shown beside the reviews: grouping, BTC values, addresses of
// payout scripts, the payout's sum for every decision of the simulated order,
// the withdrawal's grouped destination and sum, and the approval window.
#include "review/review_figures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "protocol/bech32.h"
#include "protocol/bitcoin_tx.h"
#include "protocol/encoding.h"
#include "protocol/errors.h"
#include "protocol/production_spend.h"
#include "protocol/production_withdrawal.h"
#include "support/payout_simulator.h"

namespace qiv::review::figures {
namespace {

const sim::PayoutSimulator& payouts() {
    static const auto simulator =
        std::make_unique<sim::PayoutSimulator>(sim::OrderSimulator(sim::kDefaultTime, sim::payoutListing()));
    return *simulator;
}

std::vector<std::string> texts(const std::vector<FigureLine>& lines) {
    std::vector<std::string> out;
    for (const FigureLine& line : lines) out.push_back(line.text);
    return out;
}

// The virtual size of the unsigned transaction `unsignedHex` once each input
// carries `witness`, from the whole serialisations as a node weighs them:
// three units per byte without witness data, one per byte with.
std::uint64_t signedVirtualSize(const std::string& unsignedHex, const std::vector<Bytes>& witness) {
    btc::Transaction tx = btc::decodeTransaction(*hexDecode(unsignedHex));
    for (btc::TxIn& input : tx.inputs) input.witness = witness;
    const std::uint64_t weight =
        3 * btc::encodeTransaction(tx, false).size() + btc::encodeTransaction(tx, true).size();
    return (weight + 3) / 4;
}

// "about 4.5 sat/vB, 1.9 %" worked out in floating point.
std::string rateAndShare(Amount fee, std::uint64_t vsize, Amount spent) {
    char text[64];
    std::snprintf(text, sizeof text, "about %.1f sat/vB, %.1f %%",
                  std::floor(double(fee) * 10 / double(vsize) + 0.5) / 10,
                  std::floor(double(fee) * 1000 / double(spent) + 0.5) / 10);
    return text;
}

TEST(ReviewFigures, AmountsAreGroupedAndValuedInBtc) {
    const std::vector<std::pair<Amount, std::string>> cases = {
        {0, "0 sats = 0.00000000 BTC"},
        {1, "1 sat = 0.00000001 BTC"},
        {2, "2 sats = 0.00000002 BTC"},
        {546, "546 sats = 0.00000546 BTC"},
        {1000, "1,000 sats = 0.00001000 BTC"},
        {50000, "50,000 sats = 0.00050000 BTC"},
        {100000000, "100,000,000 sats = 1.00000000 BTC"},
        {123456789, "123,456,789 sats = 1.23456789 BTC"},
        {2100000000000000, "2,100,000,000,000,000 sats = 21,000,000.00000000 BTC"},
    };
    for (const auto& [sats, text] : cases) EXPECT_EQ(satsAndBtc(sats), text);
    EXPECT_EQ(groupedSats(999), "999");
    EXPECT_EQ(groupedSats(100000), "100,000");
    // A negative amount is refused, never printed as a broken figure.
    EXPECT_THROW(groupedSats(-1), FormatError);
    EXPECT_THROW(satsAndBtc(-1), FormatError);
    EXPECT_THROW(satsAndBtc(-100000001), FormatError);
}

TEST(ReviewFigures, AddressesOfVersionZeroScriptsOnly) {
    EXPECT_EQ(scriptAddress(sim::kP2wpkhAddressScript), sim::kP2wpkhAddress);
    EXPECT_EQ(scriptAddress(sim::kP2wshAddressScript), sim::kP2wshAddress);
    const std::string program = std::string(sim::kP2wpkhAddressScript).substr(4);
    const std::vector<std::string> others = {
        "0013" + program.substr(2),            // length byte and program disagree
        "0014" + program + "00",               // a byte too many
        "5114" + program,                      // witness version 1
        "76a914" + program + "88ac",           // pay-to-public-key-hash
        "0014" + std::string(40, 'A'),         // upper-case hex
        "0014" + program.substr(0, 39) + "g",  // not hex
        "",
    };
    for (const std::string& script : others) EXPECT_EQ(scriptAddress(script), std::nullopt) << script;
    EXPECT_EQ(inGroupsOfFour("bc1qw508d6qe"), "bc1q w508 d6qe");
    EXPECT_EQ(inGroupsOfFour("bc1qw"), "bc1q w");
    EXPECT_EQ(inGroupsOfFour(""), "");
}

struct PayoutCase {
    const char* name;
    sim::Decision decision;
    std::string disputeLine;
    std::string sumLine;
    bool highFee = false;
};

TEST(ReviewFigures, PayoutsAddUpAndNameEachRecipientsAddress) {
    // Price 50000, reserve 3000, fee 1000: 53000 sats deposited.
    const std::vector<PayoutCase> cases = {
        {"release", sim::Decision::release(), "No dispute: the buyer released the payment.",
         "2,000 + 50,000 + 1,000 = 53,000 sats deposited"},
        {"disputed refund", sim::Decision::refund(), "Decided by the market after a dispute.",
         "52,000 + 1,000 = 53,000 sats deposited"},
        {"split refund", sim::Decision::splitRefund("20000", "1500"),
         "Decided by the market after a dispute.", "31,500 + 20,000 + 1,500 = 53,000 sats deposited"},
        {"disputed release", sim::Decision::disputedRelease(), "Decided by the market after a dispute.",
         "2,000 + 50,000 + 1,000 = 53,000 sats deposited"},
        {"split refund with a fee above a tenth", sim::Decision::splitRefund("20000", "5301"),
         "Decided by the market after a dispute.", "27,699 + 20,000 + 5,301 = 53,000 sats deposited", true},
        {"split refund with a fee of a tenth", sim::Decision::splitRefund("20000", "5300"),
         "Decided by the market after a dispute.", "27,700 + 20,000 + 5,300 = 53,000 sats deposited"},
    };
    for (const PayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const json::Value request = payouts().request(c.decision);
        const std::vector<FigureLine> lines = payoutLines(request);
        const auto [buyer, seller] = payouts().amounts(c.decision);
        const Amount fee = std::stoll(c.decision.networkFeeSats);

        std::vector<std::string> expected = {c.disputeLine, "Deposit: 53,000 sats = 0.00053000 BTC"};
        for (const auto& [role, sats] :
             {std::pair<std::string, Amount>{"buyer", buyer}, {"seller", seller}}) {
            if (sats == 0) continue;
            const std::optional<std::string> address = scriptAddress(payouts().payoutScript(role));
            ASSERT_TRUE(address.has_value());
            // The address names exactly the contract's payout script.
            EXPECT_EQ(ProductionWithdrawalReview::destinationScript(*address), payouts().payoutScript(role));
            expected.push_back(role + " receives " + satsAndBtc(sats) + " at " + *address);
        }
        expected.push_back("Network fee: " + satsAndBtc(fee));
        // The fee rate of the transaction signed with the largest witness of
        // the 2-of-3 script: two signatures of 72 DER bytes and the hash type.
        const Bytes script = *hexDecode(sim::at(payouts().contract(), "witnessScript").asString());
        const std::uint64_t vsize = signedVirtualSize(sim::at(request, "transaction.unsignedHex").asString(),
                                                      {Bytes{}, Bytes(73, 0x30), Bytes(73, 0x30), script});
        EXPECT_EQ(payoutVirtualSize(request), vsize);
        expected.push_back("Fee rate and share: " + satsText(fee) + " (" + rateAndShare(fee, vsize, 53000) +
                           " of the deposit)");
        if (c.highFee) expected.push_back("Warning: the network fee is more than a tenth of the deposit.");
        expected.push_back(c.sumLine);
        EXPECT_EQ(texts(lines), expected);

        const PayoutFigures figures = readPayout(request);
        EXPECT_EQ(figures.total(), figures.deposit);
    }
}

TEST(ReviewFigures, APayoutThatDoesNotAddUpSaysSo) {
    json::Value request = payouts().request(sim::Decision::release());
    json::Value& outputs = *request.find("transaction")->find("outputs");
    outputs.asArray()[0].set("sats", json::Value("2001"));
    EXPECT_EQ(payoutLines(request).back().text,
              "2,001 + 50,000 + 1,000 = 53,001 sats, not the 53,000 sats deposited");
    // A missing amount is never made up.
    request.find("decision")->erase("networkFeeSats");
    EXPECT_THROW(payoutLines(request), FormatError);
}

TEST(ReviewFigures, ContractFiguresAddUpToTheDeposit) {
    EXPECT_EQ(
        texts(contractLines(payouts().contract())),
        (std::vector<std::string>{
            "Item price: 50,000 sats = 0.00050000 BTC", "Buyer fee reserve: 3,000 sats = 0.00003000 BTC",
            "Exact deposit: 53,000 sats = 0.00053000 BTC", "50,000 + 3,000 = 53,000 sats deposited"}));
}

TEST(ReviewFigures, WithdrawalDestinationInGroupsAndItsSum) {
    const sim::Party& seller = sim::testParty("seller");
    sim::WithdrawalPlan plan;
    plan.publicKey = seller.publicKey;
    plan.parent = sim::parentPaying(seller.publicKey, 50000, 0);
    plan.destination = sim::kP2wshAddress;
    plan.destinationScript = sim::kP2wshAddressScript;
    const json::Value request = sim::withdrawalRequest(plan);
    const std::vector<FigureLine> lines = withdrawalLines(request);
    ASSERT_EQ(lines.size(), 6U);
    EXPECT_EQ(lines[0], (FigureLine{"Receive address in groups of four:", false}));
    EXPECT_TRUE(lines[1].machine);
    std::string joined = lines[1].text;
    std::erase(joined, ' ');
    EXPECT_EQ(joined, sim::kP2wshAddress);
    EXPECT_EQ(lines[1].text.substr(0, 15), "bc1q rp33 g0q5 ");
    EXPECT_EQ(lines[2].text, "Receive amount: 49,000 sats = 0.00049000 BTC");
    EXPECT_EQ(lines[3].text, "Network fee: 1,000 sats = 0.00001000 BTC");
    // Signed with the largest P2WPKH witness: a signature of 72 DER bytes and
    // the hash type, and the compressed key.
    const std::uint64_t vsize =
        signedVirtualSize(sim::at(request, "unsignedHex").asString(), {Bytes(73, 0x30), Bytes(33, 0x02)});
    EXPECT_EQ(withdrawalVirtualSize(request), vsize);
    EXPECT_EQ(lines[4].text, "Fee rate and share: 1,000 sats (" + rateAndShare(1000, vsize, 50000) +
                                 " of the spent output)");
    EXPECT_EQ(lines[5].text, "49,000 + 1,000 = 50,000 sats from the spent output");
}

TEST(ReviewFigures, ApprovalWindowCountsDown) {
    const sim::OrderSimulator& order = payouts().order();
    const std::optional<ChallengeWindow> window = approvalWindow(order.contractRequest("seller"));
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(window->issuedAt, order.contractIssuedAt());
    EXPECT_EQ(window->expiresAt, order.contractIssuedAt() + sim::kChallengeLifetimeMs);
    EXPECT_EQ(approvalWindow(payouts().request(sim::Decision::release())), std::nullopt);

    const std::int64_t end = window->expiresAt;
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {window->issuedAt, "This request expires in 15 min."},
        {window->issuedAt + 1, "This request expires in 14 min."},
        {end - 60000, "This request expires in 1 min."},
        {end - 59999, "This request expires in 59 s."},
        {end - 1000, "This request expires in 1 s."},
        {end - 1, "This request expires in 0 s."},
        {end, "This request expired."},
        {end + 3600000, "This request expired."},
    };
    for (const auto& [now, text] : cases) {
        EXPECT_EQ(expiryLine(*window, now), text) << now - window->issuedAt;
        EXPECT_EQ(expired(*window, now), now >= end);
    }
    // Both units round down: the time shown is never more than what is left,
    // so it never goes up as time passes ("1 min", then "59 s").
    const auto shownSeconds = [&](std::int64_t now) {
        int amount = 0;
        char unit[4] = {};
        if (std::sscanf(expiryLine(*window, now).c_str(), "This request expires in %d %3s", &amount, unit) !=
            2)
            return 0;
        return unit[0] == 'm' ? amount * 60 : amount;
    };
    for (std::int64_t now = end - 125000, last = shownSeconds(now); now < end; now += 250) {
        EXPECT_LE(std::int64_t{shownSeconds(now)} * 1000, end - now) << end - now;
        EXPECT_LE(shownSeconds(now), last) << end - now;
        last = shownSeconds(now);
    }
}

}  // namespace
}  // namespace qiv::review::figures
