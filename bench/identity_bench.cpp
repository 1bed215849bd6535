// Identity session cost against the scrypt derivations it cannot avoid.
//
// Unlock derives once; recovery verification derives twice (the stored record
// and the pasted backup). Everything else (store round trips, JSON, AES-GCM,
// the recovery marker's signature and verification, the worker thread) should
// be small beside that. Each operation benchmark also times a bare
// EVP_PBE_scrypt call with the same parameters in every iteration and reports
// the ratio of the two as the counter "vs_bare_scrypt"; goals: unlock within
// 1.25, recovery verification within 2.5. Run with repetitions to read
// medians, e.g. --benchmark_repetitions=5 --benchmark_report_aggregates_only.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "identity/desktop_key_store.h"
#include "identity/production_session.h"
#include "protocol/crypto.h"

namespace {

using qiv::BuildSettings;
using qiv::ProductionIdentity;
using qiv::ProductionIdentitySession;
using qiv::SecretBytes;
using Clock = std::chrono::steady_clock;

const BuildSettings kSettings{"seller", "https://qiv.example",
                              "037b9356239181e646d482b2d056cfe1c6eecbea2e4f8eda5d625a831956c7d3c6",
                              "1.0.0+1"};
const std::string kPassphrase = "a benchmark passphrase";

SecretBytes passphrase() {
    std::string text = kPassphrase;
    return SecretBytes::takeString(text);
}

// A protection that only copies, so the store's own work is measured
// without the platform service.
class CopyProtection final : public qiv::DataProtection {
public:
    qiv::Bytes protect(const SecretBytes& plaintext) override {
        return qiv::Bytes(plaintext.secretView().begin(), plaintext.secretView().end());
    }
    SecretBytes unprotect(qiv::ByteView sealed) override { return SecretBytes(sealed); }
};

// scrypt exactly as OpenSSL offers it, with the backup's parameters.
double bareScryptSeconds() {
    static const qiv::Bytes salt = qiv::crypto::randomBytes(16);
    unsigned char key[32];
    const auto start = Clock::now();
    if (EVP_PBE_scrypt(kPassphrase.data(), kPassphrase.size(), salt.data(), salt.size(),
                       ProductionIdentity::kScryptN, ProductionIdentity::kScryptR,
                       ProductionIdentity::kScryptP, 64u << 20, key, sizeof key) != 1) {
        throw std::runtime_error("scrypt failed");
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    benchmark::DoNotOptimize(key);
    return seconds;
}

// A real store in a temporary folder holding one identity and its recovery
// marker, and an opened session over it.
class Fixture {
public:
    Fixture() {
        char name[] = "/tmp/qiv-identity-bench-XXXXXX";
        if (::mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp failed");
        folder_ = name;
        store_ = std::make_unique<qiv::DesktopKeyStore>(std::make_shared<CopyProtection>(), folder_);
        session_ = std::make_unique<ProductionIdentitySession>(*store_, kSettings);
        session_->open().get();
        backup_ = ProductionIdentity::generate(kSettings).backup(passphrase());
        session_->restoreEmpty(backup_, passphrase()).get();
        session_->lock();
    }
    ~Fixture() {
        session_.reset();
        store_.reset();
        std::filesystem::remove_all(folder_);
    }

    ProductionIdentitySession& session() { return *session_; }
    const std::string& backup() const { return backup_; }

private:
    std::string folder_;
    std::unique_ptr<qiv::DesktopKeyStore> store_;
    std::unique_ptr<ProductionIdentitySession> session_;
    std::string backup_;
};

// Times `operation` manually per iteration beside one bare scrypt call.
template <class Operation>
void againstBareScrypt(benchmark::State& state, Operation operation) {
    double operationSeconds = 0;
    double scryptSeconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        operation();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        operationSeconds += seconds;
        scryptSeconds += bareScryptSeconds();
    }
    state.counters["vs_bare_scrypt"] = operationSeconds / scryptSeconds;
}

void BM_BareScrypt(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(bareScryptSeconds());
}
BENCHMARK(BM_BareScrypt)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Unlock(benchmark::State& state) {
    Fixture fixture;
    againstBareScrypt(state, [&] {
        fixture.session().unlock(passphrase()).get();
        if (!fixture.session().verified()) throw std::logic_error("unlock did not reach ready");
    });
}
BENCHMARK(BM_Unlock)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_VerifyRecovery(benchmark::State& state) {
    Fixture fixture;
    againstBareScrypt(state, [&] { fixture.session().verifyRecovery(fixture.backup(), passphrase()).get(); });
}
BENCHMARK(BM_VerifyRecovery)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
