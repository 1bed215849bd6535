// The practice order: one order of each kind of request this build signs,
// made by a market key of its own for a web origin of its own, so that a
// newcomer can review and approve every step without the market website.
//
// What keeps practice apart from real orders:
//   - the practice market key and origin are not the build's: every check of
//     a real review compares a request with the build's key and origin, so a
//     practice request is refused there, and a practice approval names an
//     origin no real website serves (".invalid" never resolves);
//   - the practice identity is derived from a fixed text and held by an
//     in-memory key store that dies with the PracticeSigner: nothing of it
//     reaches the device's store;
//   - reviews run at the practice order's own time, so the requests never
//     expire and never depend on the clock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "identity/production_session.h"
#include "protocol/build_settings.h"
#include "protocol/json.h"
#include "transfer/production_transfer.h"

namespace qiv::practice {

// Shown on every screen and printed above every output of the practice order.
inline constexpr const char* kPracticeMark = "Practice \u2014 not real money";

inline constexpr const char* kPracticeOrigin = "https://practice.invalid";
// The practice market's key: the private key is the SHA-256 of
// "qiv-practice-market-key-v1".
inline constexpr const char* kPracticeMarketKey =
    "03351b4896da5d92c07de669b07b9243bb61e0435662670780a8ab8a4180a28a89";
// 2026-01-01T00:00:00Z in milliseconds: the time the practice order was
// made at and is reviewed and approved at.
inline constexpr std::int64_t kPracticeTime = 1767225600000;
// The passphrase the practice identity's backup is sealed under.
inline constexpr const char* kPracticePassphrase = "practice passphrase, not a secret";

// The request kinds of the practice order, in the order of an order:
// "connect", "contract", "funding", "spend" (the payout), "withdrawal".
const std::vector<std::string>& practiceKinds();
// "connect" ... "payout" ... "withdrawal": the names vellum-cli practice takes.
std::string kindLabel(std::string_view kind);

// The settings of the practice build of `role`: the role and version of
// `build`, the practice origin and market key. std::logic_error when the
// build's own key or origin is the practice market's.
BuildSettings practiceSettings(const BuildSettings& build);

// The transfer envelope of the practice request of `kind` for a build of
// `role` ("buyer" or "seller"), as the website would hand it over.
// std::invalid_argument for another role or kind.
std::string practiceEnvelope(const std::string& role, std::string_view kind);
// The practice identity's backup of `role`, sealed under kPracticePassphrase.
std::string practiceBackup(const std::string& role);

// An unlocked, recovery-verified practice identity of the build's role in a
// key store of its own in memory. Restoring it costs the backup's key
// derivation, so a signer is made once per practice order.
class PracticeSigner {
public:
    explicit PracticeSigner(const BuildSettings& build);
    ~PracticeSigner();
    PracticeSigner(const PracticeSigner&) = delete;
    PracticeSigner& operator=(const PracticeSigner&) = delete;

    ProductionIdentitySession& session() { return *session_; }
    const BuildSettings& settings() const { return session_->settings(); }

    // The practice request of `kind`, reviewed at kPracticeTime.
    ProductionTransfer review(std::string_view kind) const;
    // Its approval, signed at kPracticeTime.
    json::Value approve(const ProductionTransfer& transfer) const;

private:
    class MemoryStore;
    std::unique_ptr<MemoryStore> store_;
    std::unique_ptr<ProductionIdentitySession> session_;
};

}  // namespace qiv::practice
