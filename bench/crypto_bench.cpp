// Signing and strict verification cost, the two curve operations every
// approval and payout signature goes through.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "protocol/crypto.h"

namespace {

using qiv::Bytes;
using qiv::SecretBytes;
namespace crypto = qiv::crypto;

// Messages whose first RFC 6979 attempt is high-R about half of the time, so
// the measured cost includes the grinding retries as in real use.
std::vector<crypto::Hash32> messages() {
    std::vector<crypto::Hash32> out;
    for (int i = 0; i < 64; ++i) out.push_back(crypto::sha256(qiv::toBytes("message " + std::to_string(i))));
    return out;
}

void BM_SignEcdsa(benchmark::State& state) {
    const SecretBytes key = crypto::generatePrivateKey();
    const auto hashes = messages();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(crypto::signEcdsa(key, hashes[i++ % hashes.size()]));
    }
}
BENCHMARK(BM_SignEcdsa);

void BM_VerifyEcdsaStrict(benchmark::State& state) {
    const SecretBytes key = crypto::generatePrivateKey();
    const Bytes publicKey = crypto::publicKeyOf(key);
    const auto hashes = messages();
    std::vector<Bytes> signatures;
    for (const auto& hash : hashes) signatures.push_back(crypto::signEcdsa(key, hash));
    std::size_t i = 0;
    for (auto _ : state) {
        const std::size_t k = i++ % hashes.size();
        if (!crypto::verifyEcdsaStrict(publicKey, hashes[k], signatures[k]))
            state.SkipWithError("verify failed");
    }
}
BENCHMARK(BM_VerifyEcdsaStrict);

}  // namespace
