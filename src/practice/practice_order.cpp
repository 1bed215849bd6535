#include "practice/practice_order.h"

#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "identity/desktop_key_store.h"
#include "practice_data.h"
#include "protocol/bytes.h"

namespace qiv::practice {

// The practice identity's records, kept for the signer's lifetime only.
class PracticeSigner::MemoryStore final : public ProductionKeyStore {
public:
    std::optional<std::string> read(const std::string& storageNamespace) override {
        const std::lock_guard lock(mutex_);
        const auto found = records_.find(storageNamespace);
        if (found == records_.end()) return std::nullopt;
        return found->second;
    }
    void write(const std::string& storageNamespace, const std::string& text) override {
        const std::lock_guard lock(mutex_);
        records_[storageNamespace] = text;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::string> records_;
};

const std::vector<std::string>& practiceKinds() {
    static const std::vector<std::string> kinds = {"connect", "contract", "funding", "spend", "withdrawal"};
    return kinds;
}

std::string kindLabel(std::string_view kind) { return kind == "spend" ? "payout" : std::string(kind); }

BuildSettings practiceSettings(const BuildSettings& build) {
    if (build.marketKey == kPracticeMarketKey || build.origin == kPracticeOrigin)
        throw std::logic_error("This build's market is the practice market.");
    return BuildSettings{build.role, kPracticeOrigin, kPracticeMarketKey, build.version};
}

std::string practiceEnvelope(const std::string& role, std::string_view kind) {
    for (const data::Document& document : data::kEnvelopes) {
        if (role == document.role && kind == document.kind) return document.text;
    }
    throw std::invalid_argument("There is no practice request of kind " + std::string(kind) + " for role " +
                                role + ".");
}

std::string practiceBackup(const std::string& role) {
    if (role == "buyer") return data::kBuyerBackup;
    if (role == "seller") return data::kSellerBackup;
    throw std::invalid_argument("There is no practice identity for role " + role + ".");
}

PracticeSigner::PracticeSigner(const BuildSettings& build)
    : store_(std::make_unique<MemoryStore>()),
      session_(std::make_unique<ProductionIdentitySession>(*store_, practiceSettings(build))) {
    std::string passphrase = kPracticePassphrase;
    session_->open().get();
    session_->restoreEmpty(practiceBackup(build.role), SecretBytes::takeString(passphrase)).get();
    if (!session_->verified()) throw std::logic_error("The practice identity could not be restored.");
}

PracticeSigner::~PracticeSigner() = default;

ProductionTransfer PracticeSigner::review(std::string_view kind) const {
    return ProductionTransfer::parse(practiceEnvelope(settings().role, kind), *session_, kPracticeTime);
}

json::Value PracticeSigner::approve(const ProductionTransfer& transfer) const {
    return transfer.approve(*session_, kPracticeTime);
}

}  // namespace qiv::practice
