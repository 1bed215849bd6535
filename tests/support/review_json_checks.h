// Checks of the figures object of `vellum-cli ... review --json` against the
// request it was read from, member by member.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "protocol/json.h"
#include "review/review_figures.h"
#include "support/order_simulator.h"

namespace qiv::test {

inline void expectFeeRate(const json::Value& rate, const std::string& fee, const std::string& spent) {
    const double vsize = static_cast<double>(sim::at(rate, "virtualSize").asInteger());
    const double feeSats = std::stod(fee);
    ASSERT_GT(vsize, 0);
    EXPECT_NEAR(std::stod(sim::at(rate, "satPerVbyte").asString()), feeSats / vsize, 0.05 + 1e-9);
    EXPECT_NEAR(std::stod(sim::at(rate, "percentOfSpent").asString()), 100 * feeSats / std::stod(spent),
                0.05 + 1e-9);
    EXPECT_EQ(sim::at(rate, "aboveATenth").asBool(), feeSats * 10 > std::stod(spent));
}

// The figures of a request of `kind`: every amount a string of sats equal to
// the request's own, the sum, the fee rate and the lines a person is shown.
inline void expectFigures(review::figures::RequestKind kind, const json::Value& request,
                          const json::Value& figures) {
    using review::figures::RequestKind;
    json::Array lines;
    for (const review::figures::FigureLine& line : review::figures::requestLines(kind, request))
        lines.emplace_back(line.text);
    EXPECT_EQ(sim::at(figures, "lines"), json::Value(lines));
    switch (kind) {
        case RequestKind::contract:
        case RequestKind::funding: {
            const json::Value& contract =
                sim::at(request, kind == RequestKind::contract ? "contract" : "bundle.contract");
            EXPECT_EQ(sim::at(figures, "itemPriceSats"), sim::at(contract, "sellerPriceSats"));
            EXPECT_EQ(sim::at(figures, "buyerFeeReserveSats"), sim::at(contract, "buyerFeeReserveSats"));
            EXPECT_EQ(sim::at(figures, "depositSats"), sim::at(contract, "totalDepositSats"));
            EXPECT_EQ(sim::at(figures, "sumSats"), sim::at(contract, "totalDepositSats"));
            break;
        }
        case RequestKind::payout: {
            EXPECT_EQ(sim::at(figures, "disputed"), sim::at(request, "decision.disputed"));
            EXPECT_EQ(sim::at(figures, "depositSats"), sim::at(request, "deposit.valueSats"));
            EXPECT_EQ(sim::at(figures, "feeSats"), sim::at(request, "decision.networkFeeSats"));
            EXPECT_EQ(sim::at(figures, "sumSats"), sim::at(request, "deposit.valueSats"));
            const json::Array& outputs = sim::at(request, "transaction.outputs").asArray();
            const json::Array& shown = sim::at(figures, "outputs").asArray();
            ASSERT_EQ(shown.size(), outputs.size());
            for (std::size_t i = 0; i < outputs.size(); ++i) {
                EXPECT_EQ(sim::at(shown[i], "role"), sim::at(outputs[i], "role"));
                EXPECT_EQ(sim::at(shown[i], "sats"), sim::at(outputs[i], "sats"));
                EXPECT_EQ(sim::at(shown[i], "script"), sim::at(outputs[i], "scriptPubKey"));
                EXPECT_TRUE(sim::at(shown[i], "address").isString());
            }
            expectFeeRate(sim::at(figures, "feeRate"), sim::at(request, "decision.networkFeeSats").asString(),
                          sim::at(request, "deposit.valueSats").asString());
            break;
        }
        case RequestKind::withdrawal:
            EXPECT_EQ(sim::at(figures, "destination"), sim::at(request, "destination"));
            EXPECT_EQ(sim::at(figures, "receiveSats"), sim::at(request, "outputSats"));
            EXPECT_EQ(sim::at(figures, "feeSats"), sim::at(request, "feeSats"));
            EXPECT_EQ(sim::at(figures, "spentSats"), sim::at(request, "parent.valueSats"));
            EXPECT_EQ(sim::at(figures, "sumSats"), sim::at(request, "parent.valueSats"));
            expectFeeRate(sim::at(figures, "feeRate"), sim::at(request, "feeSats").asString(),
                          sim::at(request, "parent.valueSats").asString());
            break;
    }
}

// The time left of a document read between `before` and `after` (ms since
// the epoch) for a request whose window ends at `expiresAt`.
inline void expectTimeLeft(const json::Value& timeLeft, std::int64_t expiresAt, std::int64_t before,
                           std::int64_t after) {
    ASSERT_TRUE(timeLeft.isInteger());
    EXPECT_LE(timeLeft.asInteger(), expiresAt - before);
    EXPECT_GE(timeLeft.asInteger(), expiresAt - after);
}

}  // namespace qiv::test
