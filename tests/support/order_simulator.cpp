#include "support/order_simulator.h"

#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>
#include <vector>

#include "protocol/crypto.h"
#include "protocol/encoding.h"
#include "protocol/errors.h"

namespace qiv::sim {
namespace {

// Hashed in front of the challenge JSON. Because the two prefixes differ, a signature over a
// contract challenge cannot pass as one over a funding challenge, even for identical JSON.
constexpr const char* kContractMessagePrefix =
    "QIV Market: production contract review only, NOT a payment or funding authorization. v1\n";
constexpr const char* kFundingMessagePrefix =
    "QIV Market: authorize this exact production escrow deposit; no spending permission. v1\n";

std::string sha256Hex(std::string_view text) {
    return hexEncode(
        crypto::sha256(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
}

// The length check comes before the copy because the target array has a fixed size; text that is
// not hex and hex of another length are refused alike.
crypto::Hash32 hashBytes(const std::string& hex) {
    const auto bytes = hexDecode(hex);
    if (!bytes || bytes->size() != 32) throw std::invalid_argument("not a 32-byte hash: " + hex);
    crypto::Hash32 hash{};
    std::copy(bytes->begin(), bytes->end(), hash.begin());
    return hash;
}

// The same index selects the entry of parties_ and the offset of the acceptance times, so the
// order of kRoles has to match the order in which the constructor fills parties_.
std::size_t roleIndex(std::string_view role) {
    for (std::size_t i = 0; i < kRoles.size(); ++i) {
        if (role == kRoles[i]) return i;
    }
    throw std::invalid_argument("unknown role " + std::string(role));
}

// Splits at each dot: "preflight.orderId" gives "preflight" and "orderId", and an empty path gives
// one empty segment. The views point into the caller's text, which must outlive them.
std::vector<std::string_view> segments(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = path.find('.', start);
        parts.push_back(path.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

// An object looks the segment up as a name, an array takes it as a zero-based index. The digits
// check keeps signs and letters away from stoul; a missing member, an index past the end or a
// scalar parent gives nullptr.
json::Value* child(json::Value& value, std::string_view segment) {
    if (value.isObject()) return value.find(segment);
    if (value.isArray() && !segment.empty() &&
        std::all_of(segment.begin(), segment.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const std::size_t index = std::stoul(std::string(segment));
        return index < value.asArray().size() ? &value.asArray()[index] : nullptr;
    }
    return nullptr;
}

// Follows only the first count segments, so put and drop can stop at the parent of the last one.
// The full path serves the error text alone.
json::Value& walk(json::Value& root, const std::vector<std::string_view>& parts, std::size_t count,
                  std::string_view path) {
    json::Value* current = &root;
    for (std::size_t i = 0; i < count; ++i) {
        current = child(*current, parts[i]);
        if (current == nullptr) throw std::out_of_range("no member " + std::string(path));
    }
    return *current;
}

// Works on a copy, so the caller's document keeps the member. Used to hash a document without its
// own hash, since a hash cannot cover itself.
json::Value without(const json::Value& object, std::string_view key) {
    json::Value copy = object;
    copy.erase(key);
    return copy;
}

std::string stringAt(const json::Value& root, std::string_view path) { return at(root, path).asString(); }

json::Value chainProfile() {
    return json::Value(json::Object{
        {"network", "main"},
        {"genesis", "000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f"},
        {"checkpointHeight", std::int64_t{961640}},
        {"checkpointHash", "0000000000000050c1e5f69672f459293be14f46e5a494e7a8c8541396f18eeb"},
    });
}

json::Value feePolicy() {
    return json::Value(json::Object{
        {"version", "buyer-reserve-review-v1"},
        {"payer", "buyer"},
        {"unusedReserve", "buyer"},
        {"minimumOutputSats", "546"},
        {"platformFeeIncluded", false},
        {"replacement", "not-authorized"},
    });
}

// Order keys, witness script, P2WSH output and payout scripts of a contract.
// Leaves the contract unchanged when a key is not a compressed point.
void sealScripts(json::Value& contract) {
    const json::Value& keys = at(contract, "keys");
    std::vector<std::string> orderKeys;
    json::Object orderKeyObject;
    try {
        for (const char* role : kRoles) {
            // The role is the one member that differs between the inputs, so each party gets its
            // own tweak; changing the preflight hash, the revision or one party's key changes the
            // tweak of all roles.
            const json::Value input(json::Object{
                {"domain", "qiv-production-order-key-v3"},
                {"chainProfile", at(contract, "chainProfile")},
                {"origin", at(contract, "origin")},
                {"orderId", at(contract, "preflight.orderId")},
                {"revision", at(contract, "revision")},
                {"preflightHash", at(contract, "preflight.preflightHash")},
                {"keys", keys},
                {"role", role},
            });
            const crypto::Hash32 tweak = crypto::sha256(toBytes(json::canonical(input)));
            const auto identity = hexDecode(at(keys, role).asString());
            // Nothing has been written to the contract yet. Leaving here, or through the catch
            // after a missing key or a failed tweak, therefore keeps the old script members
            // together instead of half updated.
            if (!identity || !crypto::isCompressedPublicKey(*identity)) return;
            const std::string key = hexEncode(crypto::publicKeyTweakAdd(*identity, tweak));
            orderKeys.push_back(key);
            orderKeyObject.emplace_back(role, key);
        }
    } catch (const std::exception&) {
        return;
    }
    // Sorting makes the script independent of the role order. Hex texts of equal length sort like
    // the bytes they stand for.
    std::vector<std::string> sorted = orderKeys;
    std::sort(sorted.begin(), sorted.end());
    // Script bytes in hex: 52 is OP_2, 21 pushes a 33-byte key, 53 is OP_3 and ae is
    // OP_CHECKMULTISIG, so two of the three keys must sign. The length is 1 + 3 * 34 + 2 = 105
    // bytes, or 210 hex digits.
    std::string script = "52";
    for (const std::string& key : sorted) script += "21" + key;
    script += "53ae";

    json::Object payouts;
    // Payouts use the parties' own keys, not the tweaked order keys: version 0 and a 20-byte key
    // hash, which is a P2WPKH script. The decoded value can be dereferenced because the loop above
    // has already decoded the same keys.
    for (const char* role : {"buyer", "seller"}) {
        payouts.emplace_back(role,
                             "0014" + hexEncode(crypto::hash160(*hexDecode(at(keys, role).asString()))));
    }
    put(contract, "orderKeys", json::Value(std::move(orderKeyObject)));
    put(contract, "witnessScript", script);
    // Version 0 and the 32-byte SHA-256 of the script. The hash covers the script bytes, so the
    // hex text is decoded first.
    put(contract, "scriptPubKey", "0020" + hexEncode(crypto::sha256(*hexDecode(script))));
    put(contract, "payoutScripts", json::Value(std::move(payouts)));
}

// Depends on its arguments alone, so the same kind, role and time repeat the nonce, while the
// contract and funding challenges of one role issued at the same moment still differ.
std::string nonce(std::string_view kind, std::string_view role, std::int64_t issuedAt) {
    return sha256Hex("qiv-test-nonce/" + std::string(kind) + "/" + std::string(role) + "/" +
                     std::to_string(issuedAt));
}

json::Value perRole(const std::function<json::Value(const char*)>& make) {
    json::Object object;
    for (const char* role : kRoles) object.emplace_back(role, make(role));
    return json::Value(std::move(object));
}

}  // namespace

Party makeParty(const std::string& role, const SecretBytes& privateKey) {
    return Party{role, privateKey, hexEncode(crypto::publicKeyOf(privateKey))};
}

const Party& testParty(std::string_view name) {
    // Built once, on the first call, and kept until the program ends, so returned references stay
    // valid. std::less<> lets find take a string_view without building a string.
    static const std::map<std::string, Party, std::less<>> parties = [] {
        std::map<std::string, Party, std::less<>> all;
        for (const char* label : {"buyer", "seller", "market", "stranger"}) {
            // Hashing a fixed label gives each party the same private key in every run.
            const crypto::Hash32 seed = crypto::sha256(toBytes("qiv-test-" + std::string(label) + "-key-v1"));
            all.emplace(label, makeParty(label, SecretBytes(seed.data(), seed.size())));
        }
        return all;
    }();
    const auto found = parties.find(name);
    if (found == parties.end()) throw std::invalid_argument("unknown party " + std::string(name));
    return found->second;
}

BuildSettings testSettings(const std::string& role) {
    return BuildSettings{role, kOrigin, kMarketKey, "1.0.0+1"};
}

// The reference points into root, so writing through it changes the document; it must not be used
// after its parent has been replaced or erased.
json::Value& at(json::Value& root, std::string_view path) {
    const auto parts = segments(path);
    return walk(root, parts, parts.size(), path);
}

// The cast only lets both overloads share walk, which does not modify the document; the result is
// const again.
const json::Value& at(const json::Value& root, std::string_view path) {
    return at(const_cast<json::Value&>(root), path);
}

// The parent must already exist. An object gains or replaces the member, while an array only has
// an existing element replaced and does not grow. The value is a parameter of its own, so it may
// be copied from the same document.
void put(json::Value& root, std::string_view path, json::Value value) {
    const auto parts = segments(path);
    json::Value& parent = walk(root, parts, parts.size() - 1, path);
    if (parent.isArray()) {
        json::Value* element = child(parent, parts.back());
        if (element == nullptr) throw std::out_of_range("no element " + std::string(path));
        *element = std::move(value);
        return;
    }
    if (!parent.isObject()) throw std::out_of_range("no object at " + std::string(path));
    parent.set(parts.back(), std::move(value));
}

void drop(json::Value& root, std::string_view path) {
    const auto parts = segments(path);
    json::Value& parent = walk(root, parts, parts.size() - 1, path);
    // A missing member throws, so a mistyped path cannot pass for a removal.
    if (!parent.erase(parts.back())) throw std::out_of_range("no member " + std::string(path));
}

// Turns the member order round at every depth but keeps array elements in place: {"a":1,"b":[2,3]}
// becomes {"b":[2,3],"a":1}.
json::Value reversed(const json::Value& value) {
    if (value.isArray()) {
        json::Array elements;
        for (const json::Value& element : value.asArray()) elements.push_back(reversed(element));
        return json::Value(std::move(elements));
    }
    if (!value.isObject()) return value;
    json::Object members;
    const json::Object& object = value.asObject();
    for (auto it = object.rbegin(); it != object.rend(); ++it)
        members.emplace_back(it->key, reversed(it->value));
    return json::Value(std::move(members));
}

std::string text(const json::Value& document) { return json::compact(document); }

std::string digestOf(const json::Value& value) { return sha256Hex(json::canonical(value)); }

// Returns the message of a FormatError, or nullopt when the call succeeds. Exceptions of other
// types pass through to the test.
std::optional<std::string> failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const FormatError& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

// The order matters: the preflight hash covers the snapshot hash, the order-key tweaks use the
// preflight hash, and the contract hash covers all of them. A bit left out of parts keeps that
// stage's present value, while later stages are computed over it.
void sealContract(json::Value& contract, unsigned parts) {
    if (parts & seal::snapshotHash)
        put(contract, "preflight.snapshotHash", digestOf(at(contract, "snapshot")));
    if (parts & seal::preflightHash) {
        put(contract, "preflight.preflightHash",
            digestOf(without(at(contract, "preflight"), "preflightHash")));
    }
    if (parts & seal::scripts) sealScripts(contract);
    if (parts & seal::contractHash)
        put(contract, "contractHash", digestOf(without(contract, "contractHash")));
}

void sealContractRequest(json::Value& request) {
    // The contract is sealed first because the challenge copies its new hash. The challenge's
    // role, public key, nonce and times stay as they are.
    json::Value& contract = at(request, "contract");
    sealContract(contract);
    put(request, "challenge.contractHash", at(contract, "contractHash"));
    put(request, "challenge.orderId", at(contract, "preflight.orderId"));
    put(request, "challenge.revision", at(contract, "revision"));
}

json::Value reviewReceipt(const std::string& contractHash, const json::Value& proofs,
                          const json::Value& acceptedAt) {
    json::Object proofHashes;
    for (const char* role : kRoles) {
        // Roles without a proof are left out. The digest covers the whole proof, signature
        // included, so signing again with a different result changes the receipt.
        if (const json::Value* proof = proofs.find(role)) proofHashes.emplace_back(role, digestOf(*proof));
    }
    json::Value receipt(json::Object{
        {"schema", "qiv-production-contract-review-receipt-v1"},
        {"contractHash", contractHash},
        {"proofHashes", json::Value(std::move(proofHashes))},
        {"acceptedAt", acceptedAt},
        {"fundingEnabled", false},
    });
    // The argument is computed before the member is added, so the hash covers the other five
    // members only.
    receipt.set("receiptHash", digestOf(receipt));
    return receipt;
}

// The terms carry the receipt hash, and the receipt hashes the proofs, so the terms hash changes
// with the contract as well as with each approval of it.
json::Value fundingTerms(const json::Value& contract, const std::string& receiptHash) {
    json::Value terms(json::Object{
        {"schema", "qiv-production-funding-terms-v1"},
        {"chainProfile", at(contract, "chainProfile")},
        {"origin", at(contract, "origin")},
        {"orderId", at(contract, "preflight.orderId")},
        {"contractHash", at(contract, "contractHash")},
        {"reviewReceiptHash", receiptHash},
        {"scriptPubKey", at(contract, "scriptPubKey")},
        {"valueSats", at(contract, "totalDepositSats")},
        {"minimumConfirmations", 3},
        {"depositPolicy", "one-exact-output-other-outputs-require-review"},
        {"lateDepositPolicy", "permanent-monitoring-no-automatic-unlock"},
        {"replacementPolicy", "not-authorized"},
        {"spendingAuthorized", false},
    });
    terms.set("fundingTermsHash", digestOf(terms));
    return terms;
}

// Runs from receipt to terms to challenge, since each stage reads the hash written by the one
// before. A stage that is skipped leaves its old values for the next to use. The contract and the
// proofs inside the bundle are not resealed here.
void sealFundingRequest(json::Value& request, unsigned parts) {
    json::Value& bundle = at(request, "bundle");
    if (parts & fundingSeal::receipt) {
        put(bundle, "receipt",
            reviewReceipt(stringAt(bundle, "contract.contractHash"), at(bundle, "proofs"),
                          at(bundle, "acceptedAt")));
    }
    if (parts & fundingSeal::terms) {
        put(request, "terms", fundingTerms(at(bundle, "contract"), stringAt(bundle, "receipt.receiptHash")));
    }
    if (parts & fundingSeal::challenge) {
        put(request, "challenge.orderId", at(request, "terms.orderId"));
        put(request, "challenge.contractHash", at(bundle, "contract.contractHash"));
        put(request, "challenge.fundingTermsHash", at(request, "terms.fundingTermsHash"));
    }
}

std::string contractMessageHash(const json::Value& challenge) {
    return sha256Hex(kContractMessagePrefix + json::canonical(challenge));
}

std::string fundingMessageHash(const json::Value& challenge) {
    return sha256Hex(kFundingMessagePrefix + json::canonical(challenge));
}

// The hex text is turned back into 32 bytes and those are signed, without hashing them again; the
// signature is returned as base64.
std::string signHash(const Party& signer, const std::string& messageHash) {
    return base64Encode(crypto::signEcdsa(signer.privateKey, hashBytes(messageHash)));
}

OrderSimulator::OrderSimulator(std::int64_t now, Listing listing)
    : now_(now),
      listing_(std::move(listing)),
      parties_{testParty("buyer"), testParty("seller"), testParty("market")} {}

const Party& OrderSimulator::party(std::string_view role) const { return parties_[roleIndex(role)]; }

// Affects only documents built afterwards. A contract made earlier still holds the old public key,
// while new challenges and signatures for the role use the new one.
void OrderSimulator::setParty(const std::string& role, const SecretBytes& privateKey) {
    parties_[roleIndex(role)] = makeParty(role, privateKey);
}

// Role indexes 0, 1 and 2 give now_ - 50000, now_ - 40000 and now_ - 30000, so the acceptances lie
// ten seconds apart and in the past.
std::int64_t OrderSimulator::contractAcceptedAt(std::string_view role) const {
    return now_ - 50000 + 10000 * static_cast<std::int64_t>(roleIndex(role));
}

// Gives now_ - 9000, now_ - 8000 and now_ - 7000 for the three indexes, each later than the last
// contract acceptance at now_ - 30000.
std::int64_t OrderSimulator::fundingAcceptedAt(std::string_view role) const {
    return now_ - 9000 + 1000 * static_cast<std::int64_t>(roleIndex(role));
}

json::Value OrderSimulator::snapshot() const {
    return json::Value(json::Object{
        {"orderId", listing_.orderId},
        {"listingId", "listing-0042"},
        {"sellerProfileId", "seller-profile-7"},
        {"title", listing_.title},
        {"description", listing_.description},
        {"terms", listing_.terms},
        {"totalQiv", listing_.totalQiv},
        {"destinationCountry", "DE"},
        {"shipping", json::Value(json::Object{{"carrier", "tracked-post"}, {"notes", ""}})},
        {"delivery", "shipping"},
        {"platformFeePolicy", json::Value(json::Object{{"version", "included-v1"}, {"rateBasisPoints", 0}})},
    });
}

json::Value OrderSimulator::contract() const {
    const long long total = std::stoll(listing_.sellerPriceSats) + std::stoll(listing_.buyerFeeReserveSats);
    json::Value preflight(json::Object{
        {"schema", "qiv-escrow-order-preflight-v1"},
        {"orderId", listing_.orderId},
        {"snapshotHash", ""},
        {"accountBindingHash", sha256Hex("qiv-test-account-binding")},
        {"paymentMode", listing_.paymentMode},
        {"sellerPriceSats", listing_.sellerPriceSats},
        {"fundingEnabled", false},
        {"signingEnabled", false},
        {"preflightHash", ""},
    });
    json::Value contract(json::Object{
        {"schema", "qiv-production-contract-review-v3"},
        {"chainProfile", chainProfile()},
        {"origin", listing_.origin},
        {"revision", listing_.revision},
        {"preflight", std::move(preflight)},
        {"snapshot", snapshot()},
        {"keys", perRole([this](const char* role) { return json::Value(party(role).publicKey); })},
        {"sellerPriceSats", listing_.sellerPriceSats},
        {"buyerFeeReserveSats", listing_.buyerFeeReserveSats},
        {"totalDepositSats", std::to_string(total)},
        {"feePolicy", feePolicy()},
        {"orderKeys", json::Value(json::Object{})},
        {"witnessScript", ""},
        {"scriptPubKey", ""},
        {"payoutScripts", json::Value(json::Object{})},
        {"fundingEnabled", false},
        {"contractHash", ""},
    });
    sealContract(contract);
    return contract;
}

// Pads the shipping notes until the compact request has the wanted number of UTF-16 units. Each x
// adds one unit: a bare request of 5000 units needs 1000 of them to reach 6000.
json::Value OrderSimulator::contractOfRequestLength(std::size_t units, std::string_view role) const {
    json::Value padded = contract();
    const auto length = [&] {
        return json::utf16(text(contractRequest(padded, contractChallenge(padded, role)))).size();
    };
    const std::size_t bare = length();
    if (bare > units) throw std::invalid_argument("request longer than " + std::to_string(units));
    put(padded, "snapshot.shipping.notes", std::string(units - bare, 'x'));
    // The notes belong to the snapshot, so its hash and those built on it must be renewed. The new
    // values have the same length as the old, which keeps the padding exact; the check below
    // confirms it.
    sealContract(padded);
    if (length() != units) throw std::logic_error("padding missed the requested length");
    return padded;
}

json::Value OrderSimulator::contractChallenge(const json::Value& contract, std::string_view role) const {
    return contractChallenge(contract, role, contractIssuedAt());
}

json::Value OrderSimulator::contractChallenge(const json::Value& contract, std::string_view role,
                                              std::int64_t issuedAt) const {
    return json::Value(json::Object{
        {"schema", "qiv-production-contract-challenge-v1"},
        {"purpose", "review-production-contract-not-payment"},
        {"origin", listing_.origin},
        {"contractHash", at(contract, "contractHash")},
        {"orderId", at(contract, "preflight.orderId")},
        {"revision", at(contract, "revision")},
        {"role", role},
        {"publicKey", party(role).publicKey},
        {"nonce", nonce("contract", role, issuedAt)},
        {"issuedAt", issuedAt},
        {"expiresAt", issuedAt + kChallengeLifetimeMs},
    });
}

json::Value OrderSimulator::contractRequest(const json::Value& contract, const json::Value& challenge) {
    return json::Value(json::Object{
        {"schema", "qiv-production-contract-request-v1"},
        {"contract", contract},
        {"challenge", challenge},
    });
}

json::Value OrderSimulator::contractRequest(std::string_view role) const {
    const json::Value sealed = contract();
    return contractRequest(sealed, contractChallenge(sealed, role));
}

// Only the challenge is signed. It contains the contract hash, which is what ties the signature to
// one contract.
json::Value OrderSimulator::contractApproval(const json::Value& challenge, std::string_view role) const {
    return json::Value(json::Object{
        {"schema", "qiv-production-contract-proof-v1"},
        {"challenge", challenge},
        {"signature", signHash(party(role), contractMessageHash(challenge))},
    });
}

OrderDocuments OrderSimulator::documents() const { return documents(contract()); }

// Each step needs the one before: proofs sign the challenges, the receipt hashes the proofs, the
// terms carry the receipt hash and the funding challenges carry the terms hash. The contract is
// taken as given and not resealed, so a deliberately altered one runs through the whole chain.
OrderDocuments OrderSimulator::documents(const json::Value& contract) const {
    OrderDocuments docs;
    docs.contract = contract;
    docs.contractChallenges = perRole([&](const char* role) { return contractChallenge(contract, role); });
    docs.contractProofs =
        perRole([&](const char* role) { return contractApproval(at(docs.contractChallenges, role), role); });
    docs.contractAcceptedAt =
        perRole([&](const char* role) { return json::Value(contractAcceptedAt(role)); });
    docs.receipt =
        reviewReceipt(stringAt(contract, "contractHash"), docs.contractProofs, docs.contractAcceptedAt);
    docs.bundle = json::Value(json::Object{
        {"contract", contract},
        {"proofs", docs.contractProofs},
        {"acceptedAt", docs.contractAcceptedAt},
        {"receipt", docs.receipt},
    });
    docs.terms = fundingTerms(contract, stringAt(docs.receipt, "receiptHash"));
    docs.fundingChallenges =
        perRole([&](const char* role) { return fundingChallenge(docs.terms, role, fundingIssuedAt()); });
    docs.fundingProofs =
        perRole([&](const char* role) { return fundingConsent(at(docs.fundingChallenges, role), role); });
    docs.fundingAcceptedAt = perRole([&](const char* role) { return json::Value(fundingAcceptedAt(role)); });
    return docs;
}

json::Value OrderSimulator::fundingChallenge(const json::Value& terms, std::string_view role,
                                             std::int64_t issuedAt) const {
    return json::Value(json::Object{
        {"schema", "qiv-production-funding-challenge-v1"},
        {"purpose", "authorize-exact-escrow-deposit"},
        {"origin", listing_.origin},
        {"orderId", at(terms, "orderId")},
        {"contractHash", at(terms, "contractHash")},
        {"fundingTermsHash", at(terms, "fundingTermsHash")},
        {"role", role},
        {"publicKey", party(role).publicKey},
        {"nonce", nonce("funding", role, issuedAt)},
        {"issuedAt", issuedAt},
        {"expiresAt", issuedAt + kChallengeLifetimeMs},
    });
}

// Bundle and terms are the same for the three roles; only the challenge is picked by role.
json::Value OrderSimulator::fundingRequest(const OrderDocuments& documents, std::string_view role) {
    return json::Value(json::Object{
        {"schema", "qiv-production-funding-request-v1"},
        {"bundle", documents.bundle},
        {"terms", documents.terms},
        {"challenge", at(documents.fundingChallenges, role)},
    });
}

json::Value OrderSimulator::fundingRequest(std::string_view role) const {
    return fundingRequest(documents(), role);
}

json::Value OrderSimulator::fundingConsent(const json::Value& challenge, std::string_view role) const {
    return json::Value(json::Object{
        {"schema", "qiv-production-funding-proof-v1"},
        {"challenge", challenge},
        {"signature", signHash(party(role), fundingMessageHash(challenge))},
    });
}

void OrderSimulator::resignApproval(json::Value& fundingRequest, std::string_view role) const {
    json::Value& proof = at(fundingRequest, "bundle.proofs." + std::string(role));
    // Signs the challenge as it now stands in the bundle. The receipt still holds the digest of
    // the former proof until sealFundingRequest renews the receipt, and with it the terms and the
    // challenge.
    put(proof, "signature", signHash(party(role), contractMessageHash(at(proof, "challenge"))));
}

}  // namespace qiv::sim
