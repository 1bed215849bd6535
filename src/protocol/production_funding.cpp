#include "protocol/production_funding.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "protocol/crypto.h"
#include "protocol/encoding.h"
#include "protocol/errors.h"
#include "protocol/escrow_signer.h"

namespace qiv {
namespace {

using Contract = ProductionContractReview;
using Funding = ProductionFundingReview;

constexpr const char* kRoles[] = {"buyer", "seller", "market"};
constexpr std::size_t kPublicKeyBytes = 33;

[[noreturn]] void mismatch() { throw FormatError(Funding::kMismatch); }
void require(bool ok) {
    if (!ok) mismatch();
}
// Key-set and object-kind failures report the contract review's message.
void requireShape(bool ok) {
    if (!ok) throw FormatError(Contract::kMismatch);
}

// A member that an exact key-set test has already shown to exist.
const json::Value& member(const json::Value& object, std::string_view key) {
    const json::Value* value = object.find(key);
    requireShape(value != nullptr);
    return *value;
}

bool isRole(std::string_view role) { return role == "buyer" || role == "seller" || role == "market"; }

// The contract's identity key of a role as text; empty when it is not a
// string, which then fails the contract review of that role.
std::string identityKey(const json::Value& contract, std::string_view role) {
    const json::Value* keys = contract.find("keys");
    const json::Value* key = keys == nullptr ? nullptr : keys->find(role);
    return key != nullptr && key->isString() ? key->asString() : std::string();
}

// The reviewer's role, and its key in the contract.
void requireReviewer(const json::Value& contract, std::string_view reviewerPublicKey, std::string_view role) {
    require(isRole(role));
    require(identityKey(contract, role) == reviewerPublicKey);
}

// The review receipt without its "receiptHash".
json::Value reviewReceipt(std::string_view contractHash, const json::Value& proofs,
                          const json::Value& acceptedAt) {
    json::Object proofHashes;
    for (const char* role : kRoles) proofHashes.emplace_back(role, Contract::digest(member(proofs, role)));
    return json::Value(json::Object{
        {"schema", Funding::kReceiptSchema},
        {"contractHash", contractHash},
        {"proofHashes", json::Value(std::move(proofHashes))},
        {"acceptedAt", acceptedAt},
        {"fundingEnabled", false},
    });
}

// The funding terms without their "fundingTermsHash".
json::Value fundingTerms(const json::Value& contract, std::string_view contractHash,
                         const std::string& receiptHash) {
    return json::Value(json::Object{
        {"schema", Funding::kTermsSchema},
        {"chainProfile", member(contract, "chainProfile")},
        {"origin", member(contract, "origin")},
        {"orderId", member(member(contract, "preflight"), "orderId")},
        {"contractHash", contractHash},
        {"reviewReceiptHash", receiptHash},
        {"scriptPubKey", member(contract, "scriptPubKey")},
        {"valueSats", member(contract, "totalDepositSats")},
        {"minimumConfirmations", Funding::kMinimumConfirmations},
        {"depositPolicy", Funding::kDepositPolicy},
        {"lateDepositPolicy", Funding::kLateDepositPolicy},
        {"replacementPolicy", Funding::kReplacementPolicy},
        {"spendingAuthorized", false},
    });
}

}  // namespace

ProductionFundingReview::ProductionFundingReview(std::shared_ptr<const Approved> approved,
                                                 json::Value challenge, std::string publicKey,
                                                 ChallengeWindow window, std::string messageHash)
    : approved_(std::move(approved)),
      challenge_(std::move(challenge)),
      publicKey_(std::move(publicKey)),
      window_(window),
      messageHash_(std::move(messageHash)) {}

ProductionFundingReview ProductionFundingReview::parse(std::string_view request,
                                                       std::string_view contractHash,
                                                       std::string_view termsHash, std::string_view marketKey,
                                                       std::int64_t now, std::string_view reviewerPublicKey,
                                                       std::string_view role, std::string_view marketOrigin) {
    // 1. Size, before anything is read.
    require(utf16Units(request) <= kMaxRequestUnits);

    // 2. The request. The bundle and the terms are kept for the reviews that
    // forChallenge makes.
    json::Value top = json::parse(request);
    Contract::exact(top, {"schema", "bundle", "terms", "challenge"});
    require(member(top, "schema").isString(kRequestSchema));
    auto approved = std::make_shared<Approved>();
    approved->bundle = std::move(*top.find("bundle"));
    approved->terms = std::move(*top.find("terms"));
    approved->contractHash = contractHash;
    approved->termsHash = termsHash;

    // 3. The approval bundle.
    const json::Value& bundle = approved->bundle;
    Contract::exact(bundle, {"contract", "proofs", "acceptedAt", "receipt"});
    const json::Value& contract = member(bundle, "contract");
    const json::Value& proofs = member(bundle, "proofs");
    const json::Value& acceptedAt = member(bundle, "acceptedAt");
    requireShape(contract.isObject() && proofs.isObject() && acceptedAt.isObject());
    Contract::exact(proofs, {"buyer", "seller", "market"});
    Contract::exact(acceptedAt, {"buyer", "seller", "market"});

    // 4. The reviewer's role and key in the contract.
    requireReviewer(contract, reviewerPublicKey, role);

    // 5. Each party's contract approval, re-read at its acceptance time as
    // the request {"schema", "contract", "challenge"} rebuilt as compact text
    // with each object in its received member order and every number of the
    // kind it was received with. The first party's
    // request is read in full; the contract, being the same text, then
    // passes the same checks for the others, so only their size, key, role,
    // challenge and window are checked again.
    const std::string contractText = json::compactKeepingKinds(contract);
    const std::string requestPrefix = std::string("{\"schema\":\"") + Contract::kRequestSchema +
                                      "\",\"contract\":" + contractText + ",\"challenge\":";
    const std::size_t prefixUnits = utf16Units(requestPrefix);
    std::optional<Contract> first;
    for (const char* party : kRoles) {
        const json::Value& approval = member(proofs, party);
        Contract::exact(approval, {"schema", "challenge", "signature"});
        require(member(approval, "schema").isString(Contract::kProofSchema));
        const json::Value& accepted = member(acceptedAt, party);
        require(accepted.isInteger());

        const std::string challengeText = json::compactKeepingKinds(member(approval, "challenge"));
        const std::string partyKey = identityKey(contract, party);
        const Contract review =
            first ? first->forChallenge(prefixUnits + utf16Units(challengeText) + 1,
                                        json::parse(challengeText), accepted.asInteger(), partyKey, party,
                                        marketOrigin)
                  : Contract::parse(requestPrefix + challengeText + "}", contractHash, marketKey,
                                    accepted.asInteger(), partyKey, party, marketOrigin);
        verify(partyKey, review.messageHash(), member(approval, "signature"));
        if (!first) first.emplace(review);
    }

    // 6. The review receipt.
    json::Value receipt = reviewReceipt(contractHash, proofs, acceptedAt);
    const std::string receiptHash = Contract::digest(receipt);
    receipt.set("receiptHash", receiptHash);
    require(order::sameDocument(member(bundle, "receipt"), receipt));

    // 7. The funding terms, against the independently copied hash.
    json::Value terms = fundingTerms(contract, contractHash, receiptHash);
    require(Contract::isHashText(termsHash));
    require(Contract::digest(terms) == termsHash);

    // 8. The request's terms.
    terms.set("fundingTermsHash", termsHash);
    require(order::sameDocument(approved->terms, terms));

    // 9-11. The funding challenge and its window.
    json::Value& challenge = *top.find("challenge");
    const ChallengeWindow window =
        readChallenge(*approved, challenge, now, reviewerPublicKey, role, marketOrigin);

    // 12. The review.
    require(approved->terms.isObject());
    std::string hash = messageHash(challenge);
    return ProductionFundingReview(std::move(approved), std::move(challenge), std::string(reviewerPublicKey),
                                   window, std::move(hash));
}

ProductionFundingReview ProductionFundingReview::forChallenge(std::size_t requestUnits, json::Value challenge,
                                                              std::int64_t now,
                                                              std::string_view reviewerPublicKey,
                                                              std::string_view role,
                                                              std::string_view marketOrigin) const {
    // Steps 2-3 and 5-8 read only the bundle, the terms, the two hashes, the
    // market key and the origin, which are the same as when this review was
    // read, so they pass again; 12 passed with the same terms.
    // 1. Size of the whole request.
    require(requestUnits <= kMaxRequestUnits);
    // 4.
    requireReviewer(member(approved_->bundle, "contract"), reviewerPublicKey, role);
    // 9-11.
    const ChallengeWindow window =
        readChallenge(*approved_, challenge, now, reviewerPublicKey, role, marketOrigin);

    std::string hash = messageHash(challenge);
    return ProductionFundingReview(approved_, std::move(challenge), std::string(reviewerPublicKey), window,
                                   std::move(hash));
}

ChallengeWindow ProductionFundingReview::readChallenge(const Approved& approved, const json::Value& challenge,
                                                       std::int64_t now, std::string_view reviewerPublicKey,
                                                       std::string_view role, std::string_view marketOrigin) {
    const json::Value& contract = member(approved.bundle, "contract");
    const json::Value& acceptedAt = member(approved.bundle, "acceptedAt");

    // 9. The funding challenge. Its "orderId" is compared with the contract's,
    // which the built terms carry.
    Contract::exact(challenge, {"schema", "purpose", "origin", "orderId", "contractHash", "fundingTermsHash",
                                "role", "publicKey", "nonce", "issuedAt", "expiresAt"});
    require(member(challenge, "schema").isString(kChallengeSchema));
    require(member(challenge, "purpose").isString(kChallengePurpose));
    require(member(challenge, "origin").isString(marketOrigin));
    require(member(challenge, "orderId") == member(member(contract, "preflight"), "orderId"));
    require(member(challenge, "contractHash").isString(approved.contractHash));
    require(member(challenge, "fundingTermsHash").isString(approved.termsHash));
    require(member(challenge, "role").isString(role));
    require(member(challenge, "publicKey").isString(reviewerPublicKey));
    const ChallengeWindow window = Contract::readWindow(challenge, kMismatch);

    // 10. The time window.
    require(window.contains(now));

    // 11. The challenge was issued after every contract approval was accepted.
    for (const char* party : kRoles) require(member(acceptedAt, party).asInteger() <= window.issuedAt);
    return window;
}

std::string ProductionFundingReview::messageHash(const json::Value& challenge) {
    return sha(kMessagePrefix + json::canonical(challenge));
}

void ProductionFundingReview::verify(std::string_view publicKey, std::string_view messageHash,
                                     const json::Value& signature) {
    require(signature.isString() && signature.asU16().size() <= kMaxSignatureUnits);
    const std::string text = signature.asString();
    const std::optional<Bytes> der = base64Decode(text);
    require(der.has_value() && base64Encode(*der) == text);

    const std::optional<Bytes> key = hexDecode(publicKey);
    require(key.has_value() && key->size() == kPublicKeyBytes);
    const std::optional<Bytes> hashBytes = hexDecode(messageHash);
    crypto::Hash32 hash{};
    require(hashBytes.has_value() && hashBytes->size() == hash.size());
    std::copy(hashBytes->begin(), hashBytes->end(), hash.begin());

    require(crypto::verifyEcdsaStrict(*key, hash, *der));
}

const json::Value& ProductionFundingReview::view() const { return approved_->terms; }

json::Value ProductionFundingReview::sign(const SecretBytes& identityKey, bool confirmed,
                                          std::int64_t now) const {
    return Contract::signChallenge(identityKey, confirmed, now, publicKey_, window_, messageHash_,
                                   kProofSchema, challenge_, kMismatch);
}

}  // namespace qiv
