// libFuzzer target for the transfer envelope, read with an in-process
// identity session (an in-memory key store holding a fixed test identity per
// build role, unlocked with its recovery verified). The envelope's "role"
// picks the session; the time is the inner request's challenge "issuedAt",
// so that contract and funding requests are read inside their window.
//
// Properties of every input text:
// - parse either returns a transfer or throws a FormatError;
// - an accepted transfer is never a dispute resolution, carries the code of
//   the envelope it was read from (16 lowercase hex digits in four groups),
//   re-encodes its inner request compactly, validates again, and reads back
//   with the same kind and code from an indented copy of its envelope;
// - it approves, deterministically, with an approval the public-file checks
//   accept, and the guided lines end in the consequence line of its kind.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "identity/desktop_key_store.h"
#include "identity/production_session.h"
#include "order_fuzz.h"
#include "protocol/bytes.h"
#include "protocol/errors.h"
#include "protocol/json.h"
#include "review/transfer_lines.h"
#include "transfer/production_transfer.h"
#include "transfer/public_transfer.h"

namespace {

using qiv::ProductionTransfer;
namespace json = qiv::json;

constexpr const char* kPassphrase = "transfer fuzz passphrase";
// Test identities of no value, sealed under kPassphrase; the seeds in
// fuzz/corpus/transfer_fuzz/ are orders naming them.
constexpr const char* kSellerBackup =
    R"json({"schema":"qiv-production-recovery-v1","purpose":"production-escrow-identity","chainProfile":{"network":"main","genesis":"000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f","checkpointHeight":961640,"checkpointHash":"0000000000000050c1e5f69672f459293be14f46e5a494e7a8c8541396f18eeb"},"role":"seller","origin":"https://qiv.example","publicKey":"03cb50d3fff638969483e7bf749be717fc697acab3becbea8d15745ab5393aff82","kdf":{"name":"scrypt","n":32768,"r":8,"p":1,"salt":"mJYCXIlSesvgkjenSVl7Kw=="},"cipher":"aes-256-gcm","nonce":"CvlHT7gpH2czZIr+","sealed":"awRLimx6G3IKp0LfN9e7Pk0/NBmmos6XvVNYra+mJZgjyrRwodS8aGbIS2XBIULX"})json";
constexpr const char* kBuyerBackup =
    R"json({"schema":"qiv-production-recovery-v1","purpose":"production-escrow-identity","chainProfile":{"network":"main","genesis":"000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f","checkpointHeight":961640,"checkpointHash":"0000000000000050c1e5f69672f459293be14f46e5a494e7a8c8541396f18eeb"},"role":"buyer","origin":"https://qiv.example","publicKey":"0242920b801a5c9ae2f2697b28287c63f0c98e17851f81f512e8089bbe5ea29426","kdf":{"name":"scrypt","n":32768,"r":8,"p":1,"salt":"gHXfilNbM4TF/ApsmD+rUA=="},"cipher":"aes-256-gcm","nonce":"9N4IjcBW3SE/x3nj","sealed":"wxnKOUQ/tGnMG6uuLq4M/6KNsBGPgO5MiWjVutyi/OqEDBTlQdmhWfyYjEBBoDql"})json";

using qiv::fuzz::violated;

class MemoryStore final : public qiv::ProductionKeyStore {
public:
    std::optional<std::string> read(const std::string& storageNamespace) override {
        std::lock_guard<std::mutex> guard(mutex_);
        const auto found = records_.find(storageNamespace);
        if (found == records_.end()) return std::nullopt;
        return found->second;
    }
    void write(const std::string& storageNamespace, const std::string& text) override {
        std::lock_guard<std::mutex> guard(mutex_);
        const auto [found, added] = records_.emplace(storageNamespace, text);
        if (!added && found->second != text)
            throw qiv::StateError("Existing identity record cannot be replaced");
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::string> records_;
};

// A session of `role` holding the identity of `backup`, ready to sign.
struct Signer {
    Signer(const std::string& role, const char* backup)
        : session(store,
                  qiv::BuildSettings{role, "https://qiv.example",
                                     "037b9356239181e646d482b2d056cfe1c6eecbea2e4f8eda5d625a831956c7d3c6",
                                     "1.0.0+1"}) {
        std::string passphrase = kPassphrase;
        session.open().get();
        session.restoreEmpty(backup, qiv::SecretBytes::takeString(passphrase)).get();
        if (!session.verified()) violated("fuzz identity ready");
    }
    MemoryStore store;
    qiv::ProductionIdentitySession session;
};

const qiv::ProductionIdentitySession& sessionFor(const std::string& role) {
    static Signer seller("seller", kSellerBackup);
    static Signer buyer("buyer", kBuyerBackup);
    return role == "buyer" ? buyer.session : seller.session;
}

std::string textAt(const json::Value* value, std::initializer_list<std::string_view> path) {
    for (const std::string_view key : path) value = value != nullptr ? value->find(key) : nullptr;
    return value != nullptr && value->isString() ? value->asString() : std::string();
}

std::int64_t issuedAt(const json::Value& envelope) {
    const json::Value* request = envelope.find("request");
    const json::Value* challenge = request != nullptr ? request->find("challenge") : nullptr;
    const json::Value* at = challenge != nullptr ? challenge->find("issuedAt") : nullptr;
    return at != nullptr && at->isInteger() ? at->asInteger() : 0;
}

std::optional<ProductionTransfer> parse(std::string_view text, const qiv::ProductionIdentitySession& session,
                                        std::int64_t now) {
    return qiv::fuzz::formatOnly([&] { return ProductionTransfer::parse(text, session, now); });
}

bool isCode(const std::string& code) {
    if (code.size() != 19) return false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        const bool ok = i % 5 == 4 ? c == ' ' : (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (!ok) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string role = "seller";
    std::int64_t now = 0;
    try {
        const json::Value envelope = json::parse(text);
        if (textAt(&envelope, {"role"}) == "buyer") role = "buyer";
        now = issuedAt(envelope);
    } catch (const qiv::FormatError&) {
    }
    const qiv::ProductionIdentitySession& session = sessionFor(role);
    const std::optional<ProductionTransfer> transfer = parse(text, session, now);
    if (!transfer) return 0;

    if (transfer->kind() == qiv::TransferKind::resolution) violated("resolutions are refused");
    if (transfer->code() != ProductionTransfer::codeOf(json::parse(text)) || !isCode(transfer->code())) {
        violated("the code of the envelope read");
    }
    if (transfer->encoded() != json::compact(transfer->request())) violated("compact inner request");
    try {
        transfer->validate(session, now);
    } catch (...) {
        violated("an accepted transfer validates again");
    }
    const std::optional<ProductionTransfer> again = parse(json::indented(transfer->envelope()), session, now);
    if (!again || again->kind() != transfer->kind() || again->code() != transfer->code()) {
        violated("white space between tokens changes nothing");
    }

    json::Value approval;
    try {
        approval = transfer->approve(session, now);
        if (!(approval == transfer->approve(session, now))) violated("approval is deterministic");
        qiv::DesktopPublicTransfer::approval(json::compact(approval));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        violated("an accepted transfer approves with a public approval");
    }
    const std::vector<std::string> lines = qiv::review::transfer_text::detailLines(*transfer);
    if (lines.empty() || lines.back() != qiv::review::transfer_text::consequenceLine(transfer->kind())) {
        violated("lines end in the consequence");
    }
    return 0;
}
