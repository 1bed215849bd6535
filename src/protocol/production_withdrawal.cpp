#include "protocol/production_withdrawal.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "protocol/bech32.h"
#include "protocol/crypto.h"
#include "protocol/encoding.h"
#include "protocol/errors.h"
#include "protocol/escrow_scripts.h"
#include "protocol/escrow_signer.h"
#include "protocol/production_contract.h"
#include "protocol/unified_digest.h"

namespace qiv {
namespace {

using Review = ProductionWithdrawalReview;
using Contract = ProductionContractReview;

// Five digits cap a fee text at 99999, so the sum in feeValue cannot overflow.
constexpr std::size_t kMaxFeeDigits = 5;
// 21 million bitcoin at 100000000 sats each.
constexpr Amount kMaxMoneySats = 2100000000000000;

// Raises the withdrawal mismatch unless the condition holds.
void need(bool condition) {
    if (!condition) throw FormatError(Review::kMismatch);
}

// A member that an exact key-set test has already shown to exist.
const json::Value& member(const json::Value& object, std::string_view key) {
    const json::Value* value = object.find(key);
    need(value != nullptr);
    return *value;
}

// The value of a fee text "^[1-9][0-9]{0,4}$", or nullopt.
std::optional<Amount> feeValue(std::string_view text) {
    // Allows one spelling per amount: an empty text, "0", "0250" and "100000" are all refused.
    if (text.empty() || text.size() > kMaxFeeDigits || text.front() == '0') return std::nullopt;
    Amount value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // "250" is built up as 2, 25, 250.
        value = value * 10 + (c - '0');
    }
    return value;
}

// The view is used up within this one expression, so it never outlives the string it points into.
std::optional<Amount> feeValue(const json::Value& value) {
    if (!value.isString()) return std::nullopt;
    return feeValue(std::string_view(value.asString()));
}

// "parentHex": "^(?:[a-f0-9]{2}){10,100000}$".
std::optional<Bytes> parentBytes(const json::Value& value) {
    if (!value.isString()) return std::nullopt;
    const std::string text = value.asString();
    // The limits count bytes and the text has two digits per byte, hence the factor 2. Checking
    // the length first avoids decoding an oversized text.
    if (text.size() < 2 * Review::kMinParentBytes || text.size() > 2 * Review::kMaxParentBytes)
        return std::nullopt;
    return hexDecode(text);
}

// Turns a decoding error into an empty result, so that parse reports an unreadable parent as its
// own mismatch; other exceptions pass through.
std::optional<btc::Transaction> decodeParent(const Bytes& bytes) {
    try {
        return btc::decodeTransaction(bytes);
    } catch (const FormatError&) {
        return std::nullopt;
    }
}

// 76 A9 14 <20-byte key hash> 88 AC: the P2PKH script code of a P2WPKH output.
Bytes p2pkhScriptCode(const Bytes& p2wpkhScript) {
    Bytes code = {0x76, 0xa9, 0x14};
    // Skips the version and length bytes of the 22-byte source script; the remaining 20 bytes give
    // a script code of 3 + 20 + 2 = 25 bytes. A script shorter than two bytes must not get here.
    code.insert(code.end(), p2wpkhScript.begin() + 2, p2wpkhScript.end());
    code.insert(code.end(), {0x88, 0xac});
    return code;
}

}  // namespace

// Amount and script of the spent output are kept beside the transaction because the digest needs
// them and a transaction input does not contain them.
ProductionWithdrawalReview::ProductionWithdrawalReview(json::Value request, btc::Transaction transaction,
                                                       Amount sourceSats, std::string sourceScript)
    : request_(std::move(request)),
      transaction_(std::move(transaction)),
      sourceSats_(sourceSats),
      sourceScript_(std::move(sourceScript)) {}

ProductionWithdrawalReview ProductionWithdrawalReview::parse(
    std::string_view request, std::string_view destination, std::string_view requestHash,
    std::string_view maxFee, std::string_view identityPublicKey, std::string_view buildRole,
    std::string_view marketOrigin) {
    // 1-3. The text, the key set and the schema.
    need(utf16Units(request) <= kMaxRequestUnits);
    json::Value top = json::parse(request);
    Contract::exact(top, {"schema", "chainProfile", "origin", "role", "publicKey", "parentHex", "vout",
                          "parent", "destination", "feeSats", "outputSats", "unsignedHex", "requestHash"});
    need(member(top, "schema").isString(kRequestSchema));

    // 4-6. Chain, role, key, origin and the typed address.
    need(order::sameDocument(member(top, "chainProfile"), Contract::mainnetProfile()));
    need(buildRole == "buyer" || buildRole == "seller");
    need(member(top, "role").isString(buildRole));
    need(member(top, "publicKey").isString(identityPublicKey));
    need(member(top, "origin").isString(marketOrigin));
    need(member(top, "destination").isString(destination));

    // 7. The independently copied request hash.
    need(Contract::isHashText(requestHash));
    need(member(top, "requestHash").isString(requestHash));
    need(order::digestWithout(top, "requestHash") == requestHash);

    // 8. The fee and its ceiling.
    const std::optional<Amount> ceiling = feeValue(maxFee);
    const std::optional<Amount> fee = feeValue(member(top, "feeSats"));
    need(ceiling && fee && *ceiling <= kMaxFeeCeilingSats && *fee <= *ceiling);

    // 9-10. The parent and the spent output.
    const std::optional<Bytes> parentRaw = parentBytes(member(top, "parentHex"));
    need(parentRaw.has_value());
    const std::optional<btc::Transaction> parent = decodeParent(*parentRaw);
    need(parent && btc::encodeTransaction(*parent) == *parentRaw);
    need(!parent->inputs.empty() && parent->inputs.size() <= kMaxParentInputs);
    need(!parent->outputs.empty() && parent->outputs.size() <= kMaxParentOutputs);
    const json::Value& vout = member(top, "vout");
    need(vout.isInteger() && vout.asInteger() >= 0 &&
         static_cast<std::uint64_t>(vout.asInteger()) < parent->outputs.size());
    const btc::TxOut& spent = parent->outputs[static_cast<std::size_t>(vout.asInteger())];

    // 11. The parent's transaction id: over the serialisation without witness
    // data, also when "parentHex" is in the witness layout (its hash would then
    // be the witness id, naming an outpoint that does not exist).
    const std::array<std::uint8_t, 32> parentId = btc::txid(*parent);

    // 12-13. The spent output belongs to the identity key.
    const std::string sourceScript = p2wpkhScriptHex(std::string(identityPublicKey));
    const json::Value& parentSummary = member(top, "parent");
    Contract::exact(parentSummary, {"txid", "valueSats", "scriptPubKey"});
    need(member(parentSummary, "txid").isString(btc::txidToDisplayHex(parentId)));
    need(hex(spent.script) == sourceScript);
    need(member(parentSummary, "scriptPubKey").isString(sourceScript));
    const Amount amount = spent.amount;
    need(member(parentSummary, "valueSats").isString(amountText(amount)));

    // 14. What arrives.
    need(amount <= kMaxMoneySats);
    const Amount received = amount - *fee;
    need(received >= kMinOutputSats);
    need(member(top, "outputSats").isString(amountText(received)));

    // 15. Never back to the same script.
    const std::string destinationHex = destinationScript(destination);
    need(destinationHex != sourceScript);

    // 16. The withdrawal transaction, byte for byte.
    btc::Transaction withdrawal;
    withdrawal.version = kVersion;
    btc::TxIn input;
    input.prevTxid = parentId;
    input.prevIndex = static_cast<std::uint32_t>(vout.asInteger());
    input.sequence = kSequence;
    withdrawal.inputs.push_back(std::move(input));
    withdrawal.outputs.push_back({static_cast<std::uint64_t>(received), *hexDecode(destinationHex)});
    withdrawal.lockTime = kLockTime;
    need(member(top, "unsignedHex").isString(hex(btc::encodeTransaction(withdrawal, false))));

    return ProductionWithdrawalReview(std::move(top), std::move(withdrawal), amount, sourceScript);
}

// Builds version 0, the program length and the program. A 20-byte program gives a 22-byte script
// beginning 0014, a 32-byte program a 34-byte script beginning 0020.
std::string ProductionWithdrawalReview::destinationScript(std::string_view address) {
    const std::optional<Bytes> program = bech32::decodeMainnetV0(address);
    need(program.has_value());
    Bytes script = {0x00, static_cast<std::uint8_t>(program->size())};
    append(script, *program);
    return hex(script);
}

json::Value ProductionWithdrawalReview::sign(const SecretBytes& identityKey, bool confirmed,
                                             bool recoveryVerified) const {
    need(confirmed && recoveryVerified);
    const std::string publicKey = member(request_, "publicKey").asString();
    need(crypto::isValidPrivateKey(identityKey.secretView()));
    const Bytes derived = crypto::publicKeyOf(identityKey);
    // Ties the private key to the key in the request, which parse matched to the identity key and
    // to the owner of the spent output.
    need(hex(derived) == publicKey);

    const Bytes sourceScript = *hexDecode(sourceScript_);
    // Index 0 is the only input. The amount and script passed along must be those of the output
    // being spent, or the signature would not match the digest computed by others.
    const crypto::Hash32 digest = escrowDigest(transaction_, 0, p2pkhScriptCode(sourceScript),
                                               {static_cast<std::uint64_t>(sourceSats_)}, {sourceScript});
    const Bytes signature = crypto::signEcdsa(identityKey, digest);
    // Checks the new signature against the same digest and key before it leaves, so a failed
    // signing shows up here and not at broadcast.
    need(crypto::verifyEcdsaStrict(derived, digest, signature));

    // Returns the bare signature and not a finished transaction; the request hash tells the
    // receiver which withdrawal it belongs to.
    return json::Object{{"schema", kSignedSchema},
                        {"requestHash", member(request_, "requestHash")},
                        {"publicKey", publicKey},
                        {"signature", base64Encode(signature)}};
}

json::Value ProductionWithdrawalReview::view() const {
    const json::Value& parent = member(request_, "parent");
    return json::Value(json::Object{{"network", kNetworkLabel},
                                    {"role", member(request_, "role")},
                                    {"sourceTxid", member(parent, "txid")},
                                    {"sourceOutput", member(request_, "vout")},
                                    {"inputSats", member(parent, "valueSats")},
                                    {"destination", member(request_, "destination")},
                                    {"receiveSats", member(request_, "outputSats")},
                                    {"feeSats", member(request_, "feeSats")},
                                    {"requestHash", member(request_, "requestHash")},
                                    {"liveConfirmationsVerifiedByPhone", false}});
}

}  // namespace qiv
