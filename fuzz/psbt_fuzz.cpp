// libFuzzer target for the escrow PSBT reader, reviewer and signer. The
// input is the Base64 text; the review is given the facts the PSBT claims
// for itself (its witness script, its witness UTXO amount for its outpoint, a
// fee ceiling of its own fee), so that mutations reach every check.
//
// Properties of every input text:
// - parse, review and sign either succeed or throw a FormatError;
// - an accepted PSBT serialises back to exactly the input text;
// - a review record adds up: input = outputs + fee, fee >= 0, and its
//   transaction hash is the SHA-256 of the unsigned transaction;
// - with a key of the fuzz escrow (the seeds' keys) signing is deterministic,
//   adds this key's entry and the sighash entry, the result passes review,
//   and signing the result again changes nothing.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "order_fuzz.h"
#include "protocol/crypto.h"
#include "protocol/encoding.h"
#include "protocol/escrow_signer.h"

namespace {

using qiv::EscrowPsbt;
using qiv::fuzz::formatOnly;
using qiv::fuzz::violated;

// The fuzz escrow's keys: SHA-256 of "psbt-fuzz-0", "psbt-fuzz-1", "psbt-fuzz-2".
std::vector<qiv::SecretBytes> fuzzKeys() {
    std::vector<qiv::SecretBytes> keys;
    for (int i = 0; i < 3; ++i) {
        const qiv::crypto::Hash32 seed = qiv::crypto::sha256(qiv::toBytes("psbt-fuzz-" + std::to_string(i)));
        keys.emplace_back(seed.data(), seed.size());
    }
    return keys;
}

struct Facts {
    qiv::FundingMap funding;
    std::string witnessScript;
};

// What the PSBT's first input claims: its witness script and the amount of
// its witness UTXO for its outpoint.
Facts claimedFacts(const EscrowPsbt& psbt) {
    Facts facts;
    const qiv::PsbtMap& input = psbt.inputMaps().front();
    if (const qiv::Bytes* script = input.find(qiv::psbtKey(qiv::kPsbtInWitnessScript))) {
        facts.witnessScript = qiv::hexEncode(*script);
    }
    const qiv::Bytes* utxo = input.find(qiv::psbtKey(qiv::kPsbtInWitnessUtxo));
    if (utxo != nullptr && utxo->size() >= 8) {
        std::uint64_t amount = 0;
        for (int i = 0; i < 8; ++i) amount |= static_cast<std::uint64_t>((*utxo)[i]) << (8 * i);
        facts.funding[qiv::outpointText(psbt.transaction().inputs.front())] = std::to_string(amount);
    }
    return facts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::optional<EscrowPsbt> psbt = formatOnly([&] { return EscrowPsbt::parse(text); });
    if (!psbt) return 0;
    if (psbt->serialize() != text) violated("serialize(parse(x)) == x");

    const Facts facts = claimedFacts(*psbt);
    constexpr qiv::Amount kAnyFee = qiv::Amount(1) << 64;
    const auto record = formatOnly([&] { return psbt->review(facts.funding, kAnyFee, facts.witnessScript); });
    if (!record) return 0;
    qiv::Amount outputs = 0;
    for (const auto& output : record->outputs) outputs += output.sats;
    if (record->feeSats < 0 || record->inputSats != outputs + record->feeSats) violated("review adds up");
    if (record->transactionHash != qiv::sha(psbt->unsignedTx())) violated("transaction hash");

    for (const qiv::SecretBytes& key : fuzzKeys()) {
        const std::string publicKey = qiv::hexEncode(qiv::crypto::publicKeyOf(key));
        if (std::find(record->keys.begin(), record->keys.end(), publicKey) == record->keys.end()) continue;
        const auto sign = [&](const std::string& from) {
            EscrowPsbt copy = EscrowPsbt::parse(from);
            return copy.sign(record->transactionHash, facts.funding, record->feeSats, key,
                             facts.witnessScript);
        };
        const std::optional<std::string> signed_ = formatOnly([&] { return sign(text); });
        if (!signed_) violated("a reviewed PSBT can be signed by its participants");
        if (sign(text) != *signed_) violated("signing is deterministic");
        if (sign(*signed_) != *signed_) violated("re-signing replaces in place");
        const EscrowPsbt result = EscrowPsbt::parse(*signed_);
        const qiv::PsbtMap& input = result.inputMaps().front();
        if (!input.contains(qiv::psbtKey(qiv::kPsbtInPartialSig, *qiv::hexDecode(publicKey))) ||
            !input.contains(qiv::psbtKey(qiv::kPsbtInSighashType))) {
            violated("signing adds the signature and the sighash type");
        }
        if (!formatOnly([&] { return result.review(facts.funding, record->feeSats, facts.witnessScript); })) {
            violated("a signed PSBT passes review");
        }
    }
    return 0;
}
