// Order-key derivation of one contract: three tweaks (canonical text and
// SHA-256 each) and three point additions.
#include <benchmark/benchmark.h>

#include "protocol/crypto.h"
#include "protocol/encoding.h"
#include "protocol/production_order_keys.h"

namespace {

// The private key is the SHA-256 of the seed, so a seed gives the same public key on every run and
// a caller can rebuild the private half from the seed alone.
std::string keyHex(const std::string& seed) {
    const qiv::crypto::Hash32 h = qiv::crypto::sha256(qiv::toBytes(seed));
    return qiv::hexEncode(qiv::crypto::publicKeyOf(qiv::SecretBytes(h.data(), h.size())));
}

// The three key seeds "b", "s" and "m" differ, which gives each role its own key; BM_SigningKey
// relies on the seller's seed being "s".
qiv::json::Value contract() {
    using qiv::json::Object;
    using qiv::json::Value;
    return Value(Object{
        {"chainProfile",
         Value(Object{{"network", "bitcoin"},
                      {"genesisHash", "000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f"},
                      {"checkpointHeight", 840000},
                      {"checkpointHash", std::string(64, '0')}})},
        {"origin", "https://qiv.example"},
        {"revision", 1},
        {"preflight", Value(Object{{"orderId", "order-123"}, {"preflightHash", std::string(64, 'a')}})},
        {"keys", Value(Object{{"buyer", keyHex("b")}, {"seller", keyHex("s")}, {"market", keyHex("m")}})},
    });
}

void BM_DeriveOrderKeys(benchmark::State& state) {
    const qiv::json::Value c = contract();
    // The contract is built before the loop, so the three public keys computed for it stay out of
    // the measured time.
    for (auto _ : state) benchmark::DoNotOptimize(qiv::ProductionOrderKeys::derive(c));
}
BENCHMARK(BM_DeriveOrderKeys);

void BM_SigningKey(benchmark::State& state) {
    const qiv::json::Value c = contract();
    // This must be the seed behind keys.seller in contract(), so that the identity passed to
    // signingKey is the private half of that public key.
    const qiv::crypto::Hash32 h = qiv::crypto::sha256(qiv::toBytes(std::string("s")));
    const qiv::SecretBytes identity(h.data(), h.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(qiv::ProductionOrderKeys::signingKey(c, "seller", identity));
}
BENCHMARK(BM_SigningKey);

}  // namespace
