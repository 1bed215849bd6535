// Payout and withdrawal review.
//
// BM_PayoutReview reads a payout request of nearly 80000 characters: the
// largest contract a funding request can carry, indented, and white space up
// to the limit. BM_PayoutReviewLargeObject reads one of the same size whose
// contract is as large through one object of about two thousand members in
// no key order (inside the snapshot's shipping), compact, and white space up
// to the limit: the review reads that object in each of its three documents
// and writes it in key order for each hash that covers it.
// BM_PayoutCryptoWork is the cryptographic work inside that review measured
// by itself, as much of it as the review does: the funding request and the
// contract inside it are read in full once, so one order-key derivation of
// the contract and the strict signature verification of its three contract
// approvals; the verification of the three funding consents; and the PSBT
// review (key decoding, the unified digest). Six verifications and one
// derivation in all. The goal is BM_PayoutReview within three times that sum.
#include <benchmark/benchmark.h>

#include <string>

#include "protocol/escrow_signer.h"
#include "protocol/production_contract.h"
#include "protocol/production_funding.h"
#include "protocol/production_order_keys.h"
#include "protocol/production_spend.h"
#include "protocol/production_withdrawal.h"
#include "support/order_simulator.h"
#include "support/payout_simulator.h"

namespace {

using namespace qiv;

constexpr std::size_t kRequestLimit = 80000;
// This is the length asked of contractOfRequestLength, about half of kRequestLimit; indentation
// and padding make up the rest of the payout text.
constexpr std::size_t kLargestContractRequest = 39000;

// The order's contract with "snapshot.shipping.lines" an object of as many
// members as keep its contract request within kLargestContractRequest units.
json::Value contractWithLargeObject(const sim::OrderSimulator& order) {
    constexpr std::size_t kStep = 100;
    const auto requestUnits = [&](const json::Value& contract) {
        return json::utf16(
                   sim::text(sim::OrderSimulator::contractRequest(contract, order.contractChallenge(contract, "seller"))))
            .size();
    };
    json::Object lines;
    json::Value contract = order.contract();
    for (std::size_t count = kStep;; count += kStep) {
        json::Object more = lines;
        for (std::size_t i = lines.size(); i < count; ++i) {
            // Keys in a scattered order: 7919 is prime, so i -> 7919 i mod 10^5 repeats no key.
            std::string key = std::to_string(100000 + i * 7919 % 100000);
            more.emplace_back("line-" + key.substr(1), json::Value(static_cast<std::int64_t>(i)));
        }
        json::Value larger = contract;
        sim::put(larger, "snapshot.shipping.lines", json::Value(more));
        sim::sealContract(larger);
        if (requestUnits(larger) > kLargestContractRequest) return contract;
        lines = std::move(more);
        contract = std::move(larger);
    }
}

struct LargePayout {
    enum class Shape { LongText, LargeObject };
    explicit LargePayout(Shape shape)
        : payouts(order, shape == Shape::LongText ? order.contractOfRequestLength(kLargestContractRequest)
                                                  : contractWithLargeObject(order)),
          request(payouts.request(sim::Decision::release())),
          text(padded(shape == Shape::LongText ? json::indented(request) : sim::text(request))) {}

    sim::OrderSimulator order{sim::kDefaultTime, sim::payoutListing()};
    sim::PayoutSimulator payouts;
    json::Value request;
    std::string text;
    std::string contractHash = sim::at(payouts.contract(), "contractHash").asString();
    std::string termsHash = sim::at(payouts.documents().terms, "fundingTermsHash").asString();
    std::string requestHash = sim::at(request, "requestHash").asString();
    std::string sellerKey = sim::at(payouts.contract(), "keys.seller").asString();

    // Fills the text with trailing spaces to ten characters below the limit: 70000 characters gain
    // 9990 and become 79990. A text already that long is returned unchanged, and the size test
    // also keeps the unsigned subtraction from wrapping to a huge count.
    static std::string padded(std::string text) {
        if (text.size() < kRequestLimit - 10) text += std::string(kRequestLimit - 10 - text.size(), ' ');
        return text;
    }
};

const LargePayout& largePayout() {
    static const LargePayout payout(LargePayout::Shape::LongText);
    return payout;
}

void reviewPayout(benchmark::State& state, const LargePayout& p) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(ProductionSpendReview::parse(p.text, p.contractHash, p.termsHash,
                                                              sim::kMarketKey, p.requestHash, p.sellerKey,
                                                              "seller", sim::kOrigin));
    }
    state.counters["chars"] = static_cast<double>(p.text.size());
}

void BM_PayoutReview(benchmark::State& state) { reviewPayout(state, largePayout()); }
BENCHMARK(BM_PayoutReview)->Unit(benchmark::kMillisecond);

void BM_PayoutReviewLargeObject(benchmark::State& state) {
    static const LargePayout payout(LargePayout::Shape::LargeObject);
    reviewPayout(state, payout);
    state.counters["members"] =
        static_cast<double>(sim::at(payout.payouts.contract(), "snapshot.shipping.lines").asObject().size());
}
BENCHMARK(BM_PayoutReviewLargeObject)->Unit(benchmark::kMillisecond);

void BM_PayoutCryptoWork(benchmark::State& state) {
    const LargePayout& p = largePayout();
    const json::Value& contract = p.payouts.contract();
    const json::Value& authorization = sim::at(p.request, "authorization");
    const std::string psbtText = sim::at(p.request, "transaction.psbt").asString();
    const EscrowPsbt psbt = EscrowPsbt::parse(psbtText);
    const FundingMap funding = {{sim::at(p.request, "deposit.txid").asString() + ":" +
                                     std::to_string(sim::at(p.request, "deposit.vout").asInteger()),
                                 sim::at(p.request, "deposit.valueSats").asString()}};
    const std::string witnessScript = sim::at(contract, "witnessScript").asString();
    for (auto _ : state) {
        benchmark::DoNotOptimize(ProductionOrderKeys::derive(contract));
        for (const char* role : sim::kRoles) {
            const json::Value& proof = sim::at(authorization, std::string("bundle.proofs.") + role);
            ProductionFundingReview::verify(sim::at(contract, std::string("keys.") + role).asString(),
                                            sim::contractMessageHash(sim::at(proof, "challenge")),
                                            sim::at(proof, "signature"));
        }
        for (const char* role : sim::kRoles) {
            const json::Value& proof = sim::at(authorization, std::string("proofs.") + role);
            ProductionFundingReview::verify(sim::at(contract, std::string("keys.") + role).asString(),
                                            ProductionFundingReview::messageHash(sim::at(proof, "challenge")),
                                            sim::at(proof, "signature"));
        }
        benchmark::DoNotOptimize(psbt.review(funding, 1000, witnessScript));
    }
}
BENCHMARK(BM_PayoutCryptoWork)->Unit(benchmark::kMillisecond);

void BM_PsbtParseAndReview(benchmark::State& state) {
    const LargePayout& p = largePayout();
    const std::string psbtText = sim::at(p.request, "transaction.psbt").asString();
    const FundingMap funding = {{sim::at(p.request, "deposit.txid").asString() + ":" +
                                     std::to_string(sim::at(p.request, "deposit.vout").asInteger()),
                                 sim::at(p.request, "deposit.valueSats").asString()}};
    const std::string witnessScript = sim::at(p.payouts.contract(), "witnessScript").asString();
    for (auto _ : state) {
        // Parsing sits inside the loop, so each iteration starts from the PSBT text, while the
        // funding map and witness script are prepared once.
        benchmark::DoNotOptimize(EscrowPsbt::parse(psbtText).review(funding, 1000, witnessScript));
    }
}
BENCHMARK(BM_PsbtParseAndReview)->Unit(benchmark::kMicrosecond);

void BM_WithdrawalReview(benchmark::State& state) {
    const LargePayout& p = largePayout();
    sim::WithdrawalPlan plan;
    plan.publicKey = p.sellerKey;
    // The withdrawal spends from the unsigned transaction of the release payout, taking the output
    // at index 1, and names the seller's key as its owner. These fields must be set before
    // withdrawalRequest builds the request from the plan.
    plan.parent = p.payouts.plan(sim::Decision::release()).spend.unsignedTx();
    plan.vout = 1;
    const json::Value request = sim::withdrawalRequest(plan);
    const std::string text = sim::text(request);
    const std::string hash = sim::at(request, "requestHash").asString();
    for (auto _ : state) {
        // The destination is read back from the plan and the hash from the finished request, so
        // both agree with the text under review. That text is not padded, unlike the payout's, so
        // this time reflects a request of its natural size.
        benchmark::DoNotOptimize(ProductionWithdrawalReview::parse(text, plan.destination, hash, "1000",
                                                                   p.sellerKey, "seller", sim::kOrigin));
    }
}
BENCHMARK(BM_WithdrawalReview)->Unit(benchmark::kMicrosecond);

}  // namespace
