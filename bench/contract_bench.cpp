// Contract review of a request close to the 40000-unit limit, and funding
// review of a request whose contract is as large: three contract re-checks
// and three strict signature verifications on top of the funding checks.
// Goal: a funding review costs no more than four contract reviews (compare
// the medians).
#include <benchmark/benchmark.h>

#include <string>

#include "protocol/production_contract.h"
#include "protocol/production_funding.h"
#include "support/order_simulator.h"

namespace {

using qiv::sim::at;

constexpr std::size_t kRequestUnits = 39990;

const qiv::sim::OrderSimulator& simulator() {
    static const qiv::sim::OrderSimulator instance;
    return instance;
}

const qiv::json::Value& largeContract() {
    static const qiv::json::Value contract = simulator().contractOfRequestLength(kRequestUnits, "seller");
    return contract;
}

void BM_ContractReview(benchmark::State& state) {
    const qiv::sim::OrderSimulator& sim = simulator();
    const qiv::json::Value& contract = largeContract();
    const std::string request = qiv::sim::text(
        qiv::sim::OrderSimulator::contractRequest(contract, sim.contractChallenge(contract, "seller")));
    const std::string contractHash = at(contract, "contractHash").asString();
    const std::string& publicKey = sim.party("seller").publicKey;
    for (auto _ : state) {
        const auto review = qiv::ProductionContractReview::parse(
            request, contractHash, qiv::sim::kMarketKey, sim.now(), publicKey, "seller", qiv::sim::kOrigin);
        benchmark::DoNotOptimize(review.messageHash());
    }
    state.SetLabel(std::to_string(request.size()) + " bytes");
}

void BM_FundingReview(benchmark::State& state) {
    const qiv::sim::OrderSimulator& sim = simulator();
    const qiv::sim::OrderDocuments documents = sim.documents(largeContract());
    const std::string request = qiv::sim::text(qiv::sim::OrderSimulator::fundingRequest(documents, "seller"));
    const std::string contractHash = at(documents.contract, "contractHash").asString();
    const std::string termsHash = at(documents.terms, "fundingTermsHash").asString();
    const std::string& publicKey = sim.party("seller").publicKey;
    for (auto _ : state) {
        const auto review =
            qiv::ProductionFundingReview::parse(request, contractHash, termsHash, qiv::sim::kMarketKey,
                                                sim.now(), publicKey, "seller", qiv::sim::kOrigin);
        benchmark::DoNotOptimize(review.terms());
    }
    state.SetLabel(std::to_string(request.size()) + " bytes");
}

BENCHMARK(BM_ContractReview)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_FundingReview)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace
