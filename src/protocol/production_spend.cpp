#include "protocol/production_spend.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "protocol/crypto.h"
#include "protocol/encoding.h"
#include "protocol/errors.h"
#include "protocol/escrow_signer.h"
#include "protocol/production_contract.h"
#include "protocol/production_funding.h"
#include "protocol/production_order_keys.h"

namespace qiv {
namespace {

using Review = ProductionSpendReview;
using Contract = ProductionContractReview;

constexpr std::array<const char*, 3> kRoles = {"buyer", "seller", "market"};
constexpr const char* kFundingRequestSchema = "qiv-production-funding-request-v1";
constexpr const char* kFundingProofSchema = "qiv-production-funding-proof-v1";
// An output index is an unsigned 32-bit number; the constant is 64 bits wide so that it compares
// correctly with a signed JSON integer.
constexpr std::int64_t kMaxOutputIndex = 0xffffffff;
// The 32-bit value 0x21, least significant byte first, as a PSBT input stores its sighash type.
const Bytes kSighashTypeValue = {0x21, 0x00, 0x00, 0x00};

void check(bool condition) {
    if (!condition) throw FormatError(Review::kMismatch);
}

// A member that an exact key-set test has already shown to exist, or that
// must exist.
const json::Value& member(const json::Value& object, std::string_view key) {
    const json::Value* value = object.find(key);
    check(value != nullptr);
    return *value;
}

// Demands the boolean itself, so null, 0 or the string "false" does not pass.
bool isFalse(const json::Value& value) { return value.isBool() && !value.asBool(); }

// 10 to 1000 UTF-16 code units, none of them U+0000..U+001F or U+007F.
bool isReason(const json::Value& value) {
    if (!value.isString()) return false;
    const std::u16string& text = value.asU16();
    // Counts UTF-16 units, so a character beyond U+FFFF counts as two.
    if (text.size() < Review::kMinReasonUnits || text.size() > Review::kMaxReasonUnits) return false;
    return std::none_of(text.begin(), text.end(), [](char16_t c) { return c < 0x20 || c == 0x7f; });
}

// Without a dispute, buyer and seller sign a release. In a dispute the market can sign any of the
// three scenarios, joined by the party that the outcome pays: the seller for a release, the buyer
// for a refund, either for a split. The last line does not look at the role, so the caller must
// already have limited it to the three known ones.
bool signerAllowed(bool disputed, const std::string& scenario, std::string_view role) {
    if (!disputed) return scenario == "release" && (role == "buyer" || role == "seller");
    if (scenario == "release") return role == "seller" || role == "market";
    if (scenario == "refund") return role == "buyer" || role == "market";
    return scenario == "split-refund";
}

// The one-entry funding map of the deposit: "<txid>:<vout>" -> "valueSats".
FundingMap depositFunding(const json::Value& deposit) {
    return {{member(deposit, "txid").asString() + ":" + std::to_string(member(deposit, "vout").asInteger()),
             member(deposit, "valueSats").asString()}};
}

const json::Value& contractOf(const json::Value& request) {
    return member(member(member(request, "authorization"), "bundle"), "contract");
}

}  // namespace

// Private, so a review is built from a request only at the end of parse. The sign method relies on
// this and does not repeat the rules on decision and amounts.
ProductionSpendReview::ProductionSpendReview(json::Value request, std::string signerRole,
                                             std::string signerPublicKey)
    : request_(std::move(request)),
      signerRole_(std::move(signerRole)),
      signerPublicKey_(std::move(signerPublicKey)) {}

ProductionSpendReview ProductionSpendReview::parse(std::string_view request, std::string_view contractHash,
                                                   std::string_view termsHash, std::string_view marketKey,
                                                   std::string_view requestHash,
                                                   std::string_view signerPublicKey,
                                                   std::string_view signerRole,
                                                   std::string_view marketOrigin) {
    // 1-4. The text, the key set, the schema and the request hash.
    check(utf16Units(request) <= kMaxRequestUnits);
    json::Value top = json::parse(request);
    check(top.isObject());
    Contract::exact(top, {"schema", "authorization", "deposit", "decision", "transaction", "requestHash"});
    check(member(top, "schema").isString(kRequestSchema));
    check(Contract::isHashText(requestHash));
    check(member(top, "requestHash").isString(requestHash));
    check(order::digestWithout(top, "requestHash") == requestHash);

    // 5-6. The funding authorization.
    const json::Value& authorization = member(top, "authorization");
    Contract::exact(authorization, {"schema", "bundle", "terms", "proofs", "acceptedAt", "spendingAuthorized",
                                    "authorizationHash"});
    check(member(authorization, "schema").isString(kAuthorizationSchema));
    check(isFalse(member(authorization, "spendingAuthorized")));
    check(member(authorization, "authorizationHash")
              .isString(order::digestWithout(authorization, "authorizationHash")));
    const json::Value& proofs = member(authorization, "proofs");
    const json::Value& acceptedAt = member(authorization, "acceptedAt");
    const json::Value& bundle = member(authorization, "bundle");
    const json::Value& terms = member(authorization, "terms");
    const json::Value& contract = member(bundle, "contract");
    Contract::exact(proofs, {"buyer", "seller", "market"});
    Contract::exact(acceptedAt, {"buyer", "seller", "market"});

    // 7. The signer.
    const json::Value& keys = member(contract, "keys");
    check(std::find(kRoles.begin(), kRoles.end(), signerRole) != kRoles.end());
    check(member(keys, signerRole).isString(signerPublicKey));

    // 8. Every party's funding consent, judged at the moment it was accepted.
    // The rebuilt funding request is the compact text of {"schema", "bundle",
    // "terms", "challenge"}, every number of the kind it was received with; all but the challenge are the
    // same for every party. The first party's request is read in full; the bundle and terms, being the same
    // text read with the same hashes, market key and origin, then pass the same checks for the others (among
    // them the three contract approvals), so only their size, key, role, challenge and acceptance time are
    // checked again.
    const std::string fundingPrefix = std::string("{\"schema\":\"") + kFundingRequestSchema +
                                      "\",\"bundle\":" + json::compactKeepingKinds(bundle) +
                                      ",\"terms\":" + json::compactKeepingKinds(terms) + ",\"challenge\":";
    const std::size_t prefixUnits = utf16Units(fundingPrefix);
    std::optional<ProductionFundingReview> first;
    for (const char* role : kRoles) {
        const json::Value& proof = member(proofs, role);
        Contract::exact(proof, {"schema", "challenge", "signature"});
        check(member(proof, "schema").isString(kFundingProofSchema));
        const json::Value& accepted = member(acceptedAt, role);
        check(accepted.isInteger());
        const json::Value& challenge = member(proof, "challenge");
        const std::string challengeText = json::compactKeepingKinds(challenge);
        const json::Value& roleKey = member(keys, role);
        check(roleKey.isString());
        const std::string roleKeyText = roleKey.asString();
        // The challenge as the full reading would see it: its compact text read back.
        const ProductionFundingReview consent =
            first ? first->forChallenge(prefixUnits + utf16Units(challengeText) + 1,
                                        json::parse(challengeText), accepted.asInteger(), roleKeyText, role,
                                        marketOrigin)
                  : ProductionFundingReview::parse(fundingPrefix + challengeText + "}", contractHash,
                                                   termsHash, marketKey, accepted.asInteger(), roleKeyText,
                                                   role, marketOrigin);
        ProductionFundingReview::verify(roleKeyText, ProductionFundingReview::messageHash(challenge),
                                        member(proof, "signature"));
        if (!first) first.emplace(consent);
    }

    // 9. The deposit.
    const json::Value& deposit = member(top, "deposit");
    Contract::exact(deposit, {"txid", "vout", "fundingBlockHash", "valueSats", "scriptPubKey"});
    check(Contract::hex(member(deposit, "txid")));
    check(Contract::hex(member(deposit, "fundingBlockHash")));
    const json::Value& vout = member(deposit, "vout");
    check(vout.isInteger() && vout.asInteger() >= 0 && vout.asInteger() <= kMaxOutputIndex);
    check(member(deposit, "valueSats") == member(contract, "totalDepositSats"));
    check(member(deposit, "scriptPubKey") == member(contract, "scriptPubKey"));

    // 10. The decision.
    const json::Value& decision = member(top, "decision");
    Contract::exact(decision, {"scenario", "by", "disputed", "reason", "networkFeeSats", "sellerAwardSats"});
    const json::Value& disputedValue = member(decision, "disputed");
    check(disputedValue.isBool());
    const bool disputed = disputedValue.asBool();
    check(member(decision, "by").isString(disputed ? "market" : "buyer"));
    const json::Value& scenarioValue = member(decision, "scenario");
    check(scenarioValue.isString());
    const std::string scenario = scenarioValue.asString();
    check(disputed || scenario == "release");
    check(isReason(member(decision, "reason")));

    // 11. Amounts and the fee.
    const Amount price = Contract::sats(member(contract, "sellerPriceSats"));
    const Amount reserve = Contract::sats(member(contract, "buyerFeeReserveSats"));
    const Amount fee = Contract::sats(member(decision, "networkFeeSats"));
    check(fee >= kMinNetworkFeeSats && fee <= reserve);

    // 12. Who may sign this decision.
    check(scenario == "release" || scenario == "refund" || scenario == "split-refund");
    check(signerAllowed(disputed, scenario, signerRole));

    // 13-14. Who gets what.
    const json::Value& award = member(decision, "sellerAwardSats");
    Amount sellerSats = price;
    if (scenario == "refund") sellerSats = 0;
    if (scenario == "split-refund") {
        sellerSats = Contract::sats(award);
    } else {
        check(award.isNull());
    }
    check(sellerSats <= price);
    const Amount buyerSats = price - sellerSats + reserve - fee;

    // 15. The expected payout list: buyer first, no dust, nothing left over.
    const json::Value& payoutScripts = member(contract, "payoutScripts");
    json::Array expected;
    json::Array expectedOutputs;
    Amount paid = 0;
    for (const auto& [role, sats] :
         {std::pair<const char*, Amount>{"buyer", buyerSats}, {"seller", sellerSats}}) {
        if (sats <= 0) continue;
        check(sats >= kMinOutputSats);
        const json::Value& script = member(payoutScripts, role);
        expected.emplace_back(
            json::Object{{"role", role}, {"sats", amountText(sats)}, {"scriptPubKey", script}});
        expectedOutputs.emplace_back(json::Object{{"script", script}, {"sats", amountText(sats)}});
        paid += sats;
    }
    check(!expected.empty());
    check(fee + paid == Contract::sats(member(contract, "totalDepositSats")));

    // 16. The payout list of the request.
    const json::Value& transaction = member(top, "transaction");
    Contract::exact(transaction, {"unsignedHex", "transactionHash", "txid", "outputs", "psbt"});
    check(order::sameDocument(member(transaction, "outputs"), json::Value(expected)));

    // 17. The PSBT, exactly as its canonical Base64.
    const json::Value& psbtText = member(transaction, "psbt");
    check(psbtText.isString());
    const std::string psbtBase64 = psbtText.asString();
    const EscrowPsbt psbt = EscrowPsbt::parse(psbtBase64);
    check(psbt.serialize() == psbtBase64);

    // 18. Nothing signed or derived yet: witness UTXO, sighash type and
    // witness script only.
    check(psbt.inputMaps().size() == 1);
    const PsbtMap& input = psbt.inputMaps()[0];
    check(input.size() == 3);
    for (const auto& [key, value] : input.entries()) {
        check(key == psbtKey(kPsbtInWitnessUtxo) || key == psbtKey(kPsbtInSighashType) ||
              key == psbtKey(kPsbtInWitnessScript));
    }
    check(std::all_of(psbt.outputMaps().begin(), psbt.outputMaps().end(),
                      [](const PsbtMap& map) { return map.empty(); }));
    const Bytes* sighashType = input.find(psbtKey(kPsbtInSighashType));
    check(sighashType != nullptr && *sighashType == kSighashTypeValue);

    // 19. Fixed version, lock time and sequence.
    const btc::Transaction& tx = psbt.transaction();
    check(tx.version == kVersion && tx.lockTime == kLockTime && tx.inputs[0].sequence == kSequence);

    // 20-22. The PSBT review against the deposit, the fee and the escrow.
    const json::Value& witnessScript = member(contract, "witnessScript");
    check(witnessScript.isString());
    const PsbtReview record = psbt.review(depositFunding(deposit), fee, witnessScript.asString());
    check(amountText(record.feeSats) == member(decision, "networkFeeSats").asString());
    check(member(transaction, "transactionHash").isString(record.transactionHash));
    check(member(transaction, "unsignedHex").isString(hex(psbt.unsignedTx())));
    check(member(transaction, "txid").isString(btc::txidToDisplayHex(btc::hash256(psbt.unsignedTx()))));
    check(Contract::digest(*record.toJson().find("outputs")) == Contract::digest(expectedOutputs));

    return ProductionSpendReview(std::move(top), std::string(signerRole), std::string(signerPublicKey));
}

// Repeats the key checks, derives the order key and signs a fresh copy of the PSBT. The stored
// request stays unchanged, so a second call again starts from the unsigned PSBT.
json::Value ProductionSpendReview::sign(const SecretBytes& identityKey, bool confirmed,
                                        bool recoveryVerified) const {
    check(confirmed && recoveryVerified);
    check(crypto::isValidPrivateKey(identityKey.secretView()));
    // The identity key must be the one whose public half parse matched to the signer's role.
    check(hex(crypto::publicKeyOf(identityKey)) == signerPublicKey_);

    const json::Value& transaction = member(request_, "transaction");
    const json::Value& contract = contractOf(request_);
    EscrowPsbt psbt = EscrowPsbt::parse(member(transaction, "psbt").asString());
    // The PSBT is signed with the key derived for this order, not with the identity key itself.
    const SecretBytes orderKey = ProductionOrderKeys::signingKey(contract, signerRole_, identityKey);
    const std::string signedPsbt = psbt.sign(
        member(transaction, "transactionHash").asString(), depositFunding(member(request_, "deposit")),
        Contract::sats(member(member(request_, "decision"), "networkFeeSats")), orderKey,
        member(contract, "witnessScript").asString());

    // The result repeats the hashes of contract, terms and request, so a receiver can match the
    // signature to the payout without opening the PSBT.
    return json::Object{
        {"schema", kSignedSchema},
        {"orderId", member(member(contract, "preflight"), "orderId")},
        {"contractHash", member(contract, "contractHash")},
        {"fundingTermsHash", member(member(member(request_, "authorization"), "terms"), "fundingTermsHash")},
        {"requestHash", member(request_, "requestHash")},
        {"transactionHash", member(transaction, "transactionHash")},
        {"signerRole", signerRole_},
        {"signerPublicKey", signerPublicKey_},
        {"orderPublicKey", member(member(contract, "orderKeys"), signerRole_)},
        {"psbt", signedPsbt},
    };
}

json::Value ProductionSpendReview::view() const {
    const json::Value& transaction = member(request_, "transaction");
    return json::Value(json::Object{
        {"order", member(contractOf(request_), "snapshot")},
        {"decision", member(request_, "decision")},
        {"deposit", member(request_, "deposit")},
        {"outputs", member(transaction, "outputs")},
        {"transactionHash", member(transaction, "transactionHash")},
        {"replacementAuthorized", false},
    });
}

}  // namespace qiv
