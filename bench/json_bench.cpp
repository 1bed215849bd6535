// Reading an order document, writing its canonical text and hashing it: the
// work every review does for each sub-document it compares.
#include <benchmark/benchmark.h>

#include <string>

#include "protocol/escrow_signer.h"
#include "protocol/json.h"
#include "protocol/shared_order.h"

namespace {

using qiv::json::Array;
using qiv::json::Object;
using qiv::json::Value;

// About 80 KB of compact JSON shaped like an order snapshot: nested objects
// in no particular key order, amounts as strings, arrays of line items,
// non-ASCII and escaped text.
std::string orderDocument() {
    Array items;
    std::size_t size = 0;
    for (int i = 0; size < 80000; ++i) {
        const std::string n = std::to_string(i);
        items.push_back(Value(Object{
            {"title", Value("Hand-bound notebook \xE2\x80\x94 edition " + n + " \"caf\xC3\xA9\"\n")},
            {"sku", Value("sku-" + n)},
            {"priceSats", Value(std::to_string(15000 + 37 * i))},
            {"quantity", Value(i % 5 + 1)},
            {"weight", Value::real(0.25 + i / 8.0)},
            {"attributes", Value(Object{{"size", Value("A5")},
                                        {"colour", Value("forest green")},
                                        {"pages", Value(192)},
                                        {"recycled", Value(i % 2 == 0)}})},
            {"tags", Value(Array{Value("paper"), Value("gift"), Value("\xF0\x9F\x93\x93")})},
        }));
        size += qiv::json::compact(items.back()).size() + 1;
    }
    const Value document(Object{
        {"schema", Value("qiv-production-order-snapshot-v1")},
        {"orderId", Value("ord-7f3a9c")},
        {"chainProfile", Value(Object{{"network", Value("bitcoin")},
                                      {"checkpointHeight", Value(840000)},
                                      {"genesisHash", Value(std::string(64, 'a'))}})},
        {"totals", Value(Object{{"sellerPriceSats", Value("4200000")},
                                {"feeSats", Value("546")},
                                {"shipping", Value(nullptr)}})},
        {"items", Value(std::move(items))},
    });
    return qiv::json::compact(document);
}

const std::string& document() {
    static const std::string text = orderDocument();
    return text;
}

void BM_ParseCanonicalDigest(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) {
        const Value value = qiv::json::parse(text);
        benchmark::DoNotOptimize(qiv::order::digest(value));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["documentBytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseCanonicalDigest);

// The hashing alone that BM_ParseCanonicalDigest feeds: SHA-256 (as the
// digest writes it, 64 hex digits) of the same canonical bytes. The JSON work
// should cost no more than this: compare the medians of the two in one run
// (--benchmark_repetitions=N --benchmark_report_aggregates_only=true).
void BM_Sha256OfCanonical(benchmark::State& state) {
    const std::string canonical = qiv::json::canonical(qiv::json::parse(document()));
    for (auto _ : state) benchmark::DoNotOptimize(qiv::sha(canonical));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
    state.counters["canonicalBytes"] = static_cast<double>(canonical.size());
}
BENCHMARK(BM_Sha256OfCanonical);

void BM_Parse(benchmark::State& state) {
    const std::string& text = document();
    for (auto _ : state) benchmark::DoNotOptimize(qiv::json::parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse);

void BM_CanonicalText(benchmark::State& state) {
    const Value value = qiv::json::parse(document());
    for (auto _ : state) benchmark::DoNotOptimize(qiv::json::canonical(value));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * document().size()));
}
BENCHMARK(BM_CanonicalText);

}  // namespace
