#include "protocol/production_contract.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "protocol/crypto.h"
#include "protocol/encoding.h"
#include "protocol/errors.h"
#include "protocol/escrow_scripts.h"
#include "protocol/escrow_signer.h"
#include "protocol/production_order_keys.h"

namespace qiv {
namespace {

using Review = ProductionContractReview;

// Must stay ten to the power of kBitcoinDecimals, since bitcoinTextSats scales the whole part by
// this and pads the fraction by the digit count.
constexpr Amount kSatsPerBitcoin = 100000000;
// Ten digits bound the result: 9999999999.99999999 gives 999999999999999999 satoshis, which is
// below the signed 64-bit limit of about 9.22 * 10^18.
constexpr std::size_t kMaxWholeBitcoinDigits = 10;
constexpr std::size_t kBitcoinDecimals = 8;
constexpr std::size_t kOrderIdLength = 36;

// Failures raised through here carry one and the same text, so the message does not tell which
// step refused the request.
[[noreturn]] void mismatch() { throw FormatError(Review::kMismatch); }
void require(bool ok) {
    if (!ok) mismatch();
}

// A member that an exact key-set test has already shown to exist.
const json::Value& member(const json::Value& object, std::string_view key) {
    // A missing member ends in the ordinary mismatch instead of a null dereference. The returned
    // reference points into the object, so it is good only while that object lives and its members
    // are not added or removed.
    const json::Value* value = object.find(key);
    if (value == nullptr) mismatch();
    return *value;
}

bool isRole(std::string_view role) { return role == "buyer" || role == "seller" || role == "market"; }

// Uppercase digits are refused, because hashes and ids are compared as text and must have a single
// spelling.
bool isLowerHexUnit(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); }
bool isDigitUnit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Empty text passes, so callers that need at least one digit test for emptiness themselves.
bool isDigits(std::u16string_view text) {
    for (const char16_t c : text) {
        if (!isDigitUnit(c)) return false;
    }
    return true;
}

// Expects text that isDigits has accepted and whose length is already bounded; it checks neither
// digits nor overflow. "105" goes 1, 10, 105.
Amount digitsValue(std::u16string_view digits) {
    Amount value = 0;
    for (const char16_t c : digits) value = value * 10 + (c - u'0');
    return value;
}

// The lowercase UUID form "^[a-f0-9]{8}(?:-[a-f0-9]{4}){3}-[a-f0-9]{12}$".
bool isOrderId(const json::Value& value) {
    if (!value.isString()) return false;
    const std::u16string& text = value.asU16();
    // With the length fixed at 36, the four dash positions below split the text into groups of 8,
    // 4, 4, 4 and 12.
    if (text.size() != kOrderIdLength) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != u'-' : !isLowerHexUnit(text[i])) return false;
    }
    return true;
}

// The limit counts UTF-16 code units, not bytes or characters: a character outside the basic plane
// uses up two.
bool isSnapshotText(const json::Value& value) {
    return value.isString() && !value.asU16().empty() &&
           value.asU16().size() <= Review::kMaxSnapshotTextUnits;
}

// The satoshis of a bitcoin text "^(0|[1-9][0-9]{0,9})(\.[0-9]{1,8})?$": the
// whole part times 10^8 plus the fraction padded on the right to eight
// digits. nullopt when the text does not match.
std::optional<Amount> bitcoinTextSats(const json::Value& value) {
    if (!value.isString()) return std::nullopt;
    const std::u16string_view text = value.asU16();
    const std::size_t point = text.find(u'.');
    // Without a point, find gives npos and substr(0, npos) takes the whole text, so "12" and
    // "12.5" share this path.
    const std::u16string_view whole = text.substr(0, point);
    if (whole.empty() || whole.size() > kMaxWholeBitcoinDigits || !isDigits(whole)) return std::nullopt;
    // A lone "0" is allowed but "01" is not, which leaves each whole part one spelling.
    if (whole.size() > 1 && whole.front() == u'0') return std::nullopt;
    Amount sats = digitsValue(whole) * kSatsPerBitcoin;
    if (point != std::u16string_view::npos) {
        // For "1." this is the empty view, refused below. A second point, as in "1.2.3", lands in
        // the fraction and fails the digit test.
        const std::u16string_view fraction = text.substr(point + 1);
        if (fraction.empty() || fraction.size() > kBitcoinDecimals || !isDigits(fraction))
            return std::nullopt;
        Amount fractionSats = digitsValue(fraction);
        // One multiplication by ten for each missing decimal. For "1.05" the fraction reads as 5
        // with two digits, six rounds make it 5000000, and the total is 105000000.
        for (std::size_t i = fraction.size(); i < kBitcoinDecimals; ++i) fractionSats *= 10;
        sats += fractionSats;
    }
    return sats;
}

// Only the JSON literal false counts; null, 0 and the string "false" are refused. The kind test
// comes first because asBool throws std::logic_error on another kind.
bool isFalse(const json::Value& value) { return value.isBool() && !value.asBool(); }

}  // namespace

// Checks nothing itself: the caller must have validated the parts and computed the message hash
// from this very challenge.
ProductionContractReview::ProductionContractReview(std::shared_ptr<const json::Value> contract,
                                                   json::Value challenge, std::string publicKey,
                                                   ChallengeWindow window, std::string messageHash)
    : contract_(std::move(contract)),
      challenge_(std::move(challenge)),
      publicKey_(std::move(publicKey)),
      window_(window),
      messageHash_(std::move(messageHash)) {}

ProductionContractReview ProductionContractReview::parse(
    std::string_view request, std::string_view contractHash, std::string_view marketKey, std::int64_t now,
    std::string_view reviewerPublicKey, std::string_view role, std::string_view marketOrigin) {
    // 1. Size, before anything is read.
    require(utf16Units(request) <= kMaxRequestUnits);
    // 2. The build's own origin.
    require(order::isBareHttpsOrigin(marketOrigin));

    // 3. The request.
    json::Value top = json::parse(request);
    exact(top, {"schema", "contract", "challenge"});
    require(member(top, "schema").isString(kRequestSchema));
    json::Value& contract = *top.find("contract");
    json::Value& challenge = *top.find("challenge");

    // 4. The contract's members and fixed values.
    exact(contract, {"schema", "chainProfile", "origin", "revision", "preflight", "snapshot", "keys",
                     "sellerPriceSats", "buyerFeeReserveSats", "totalDepositSats", "feePolicy", "orderKeys",
                     "witnessScript", "scriptPubKey", "payoutScripts", "fundingEnabled", "contractHash"});
    require(member(contract, "schema").isString(kContractSchema));
    require(isFalse(member(contract, "fundingEnabled")));
    require(member(contract, "origin").isString(marketOrigin));
    const json::Value& revision = member(contract, "revision");
    require(revision.isInteger() && revision.asInteger() >= 1 && revision.asInteger() <= kMaxSafeInteger);

    // 5. The chain.
    require(order::sameDocument(member(contract, "chainProfile"), mainnetProfile()));

    // 6. The preflight.
    json::Value& preflight = *contract.find("preflight");
    exact(preflight, {"schema", "orderId", "snapshotHash", "accountBindingHash", "paymentMode",
                      "sellerPriceSats", "fundingEnabled", "signingEnabled", "preflightHash"});
    require(member(preflight, "schema").isString(kPreflightSchema));
    require(isFalse(member(preflight, "fundingEnabled")));
    require(isFalse(member(preflight, "signingEnabled")));
    const json::Value& paymentMode = member(preflight, "paymentMode");
    require(paymentMode.isString("direct") || paymentMode.isString("escrow_setup"));
    const json::Value& snapshotHash = member(preflight, "snapshotHash");
    const json::Value& preflightHash = member(preflight, "preflightHash");
    require(hex(snapshotHash));
    require(hex(member(preflight, "accountBindingHash")));
    require(hex(preflightHash));
    require(order::digestWithout(preflight, "preflightHash") == preflightHash.asString());

    // 7. The snapshot.
    const json::Value& snapshot = member(contract, "snapshot");
    exact(snapshot, {"orderId", "listingId", "sellerProfileId", "title", "description", "terms", "totalQiv",
                     "destinationCountry", "shipping", "delivery", "platformFeePolicy"});
    const json::Value& orderId = member(preflight, "orderId");
    require(isOrderId(orderId));
    require(member(snapshot, "orderId") == orderId);
    require(member(snapshot, "delivery").isString("shipping"));
    require(digest(snapshot) == snapshotHash.asString());

    // 8. The listing texts and the price in bitcoin.
    require(isSnapshotText(member(snapshot, "title")));
    require(isSnapshotText(member(snapshot, "description")));
    require(isSnapshotText(member(snapshot, "terms")));
    const std::optional<Amount> listedSats = bitcoinTextSats(member(snapshot, "totalQiv"));
    require(listedSats.has_value());

    // 9. The amounts.
    const json::Value& sellerPriceText = member(contract, "sellerPriceSats");
    const Amount sellerPrice = sats(sellerPriceText);
    const Amount feeReserve = sats(member(contract, "buyerFeeReserveSats"));
    const Amount totalDeposit = sats(member(contract, "totalDepositSats"));

    // 10. The seller price against the dust limit, the preflight and the listing.
    require(sellerPrice >= kMinSellerPriceSats);
    require(member(preflight, "sellerPriceSats") == sellerPriceText);
    require(sellerPrice == *listedSats);

    // 11. The buyer's fee reserve and the deposit.
    require(feeReserve >= kMinFeeReserveSats && feeReserve <= kMaxFeeReserveSats);
    require(totalDeposit == sellerPrice + feeReserve);

    // 12. The fee policy.
    require(order::sameDocument(member(contract, "feePolicy"), feePolicy()));

    // 13. The identity keys: exact roles, compressed points, pairwise different.
    const json::Value& keys = member(contract, "keys");
    checkIdentityKeys(keys);

    // 14. The reviewer's key at its role, and the market's key.
    require(isRole(role));
    require(member(keys, role).isString(reviewerPublicKey));
    require(member(keys, "market").isString(marketKey));

    // 15. The per-order keys (their own failures pass through).
    const json::Value orderKeys = ProductionOrderKeys::derive(contract);
    require(order::sameDocument(member(contract, "orderKeys"), orderKeys));

    // 16. The escrow's 2-of-3 witness script and its P2WSH output.
    const std::string witnessScript = witnessScriptHex(orderKeys);
    require(member(contract, "witnessScript").isString(witnessScript));
    require(member(contract, "scriptPubKey").isString(p2wshScriptHex(witnessScript)));

    // 17. The payout scripts of the identity keys.
    require(order::sameDocument(member(contract, "payoutScripts"), payoutScripts(keys)));

    // 18. The contract hash, as entered, as carried and as computed.
    require(isHashText(contractHash));
    require(member(contract, "contractHash").isString(contractHash));
    require(order::digestWithout(contract, "contractHash") == contractHash);

    // 19 and 20. The challenge and its window.
    const ChallengeWindow window =
        readChallenge(contract, challenge, now, reviewerPublicKey, role, marketOrigin);

    std::string messageHash = sha(kMessagePrefix + json::canonical(challenge));
    return ProductionContractReview(std::make_shared<const json::Value>(std::move(contract)),
                                    std::move(challenge), std::string(reviewerPublicKey), window,
                                    std::move(messageHash));
}

// Runs again only the steps that depend on the new challenge, the reviewer or the time. The caller
// supplies the size of the whole request in UTF-16 units, as only the challenge value arrives
// here. This review stays unchanged, and the new one shares its contract.
ProductionContractReview ProductionContractReview::forChallenge(std::size_t requestUnits,
                                                                json::Value challenge, std::int64_t now,
                                                                std::string_view reviewerPublicKey,
                                                                std::string_view role,
                                                                std::string_view marketOrigin) const {
    // 1. Size of the whole request.
    require(requestUnits <= kMaxRequestUnits);
    // 14. The reviewer's key at its role (the market key is the contract's).
    require(isRole(role));
    require(member(member(*contract_, "keys"), role).isString(reviewerPublicKey));
    // 19 and 20.
    const ChallengeWindow window =
        readChallenge(*contract_, challenge, now, reviewerPublicKey, role, marketOrigin);

    std::string messageHash = sha(kMessagePrefix + json::canonical(challenge));
    // Copies the shared pointer, not the contract, so the contract lives until the last review
    // using it is gone.
    return ProductionContractReview(contract_, std::move(challenge), std::string(reviewerPublicKey), window,
                                    std::move(messageHash));
}

ChallengeWindow ProductionContractReview::readChallenge(const json::Value& contract,
                                                        const json::Value& challenge, std::int64_t now,
                                                        std::string_view reviewerPublicKey,
                                                        std::string_view role,
                                                        std::string_view marketOrigin) {
    // 19. The challenge: exact members, then the values in this order.
    exact(challenge, {"schema", "purpose", "origin", "contractHash", "orderId", "revision", "role",
                      "publicKey", "nonce", "issuedAt", "expiresAt"});
    require(member(challenge, "schema").isString(kChallengeSchema));
    require(member(challenge, "purpose").isString(kChallengePurpose));
    require(member(challenge, "origin").isString(marketOrigin));
    // This and the next two tests compare with contract members whose form was settled when the
    // contract was accepted, so equality alone is enough here.
    require(member(challenge, "contractHash") == member(contract, "contractHash"));
    require(member(challenge, "orderId") == member(member(contract, "preflight"), "orderId"));
    require(member(challenge, "revision") == member(contract, "revision"));
    require(member(challenge, "role").isString(role));
    require(member(challenge, "publicKey").isString(reviewerPublicKey));
    // Tests the nonce and both times for form and span; whether the window is open at this moment
    // is a separate question, answered next.
    const ChallengeWindow window = readWindow(challenge, kMismatch);

    // 20. The time window.
    require(window.contains(now));
    return window;
}

// Hands over the state fixed when the review was made; the caller supplies only the key, the
// confirmation and the current time.
json::Value ProductionContractReview::sign(const SecretBytes& identityKey, bool confirmed,
                                           std::int64_t now) const {
    return signChallenge(identityKey, confirmed, now, publicKey_, window_, messageHash_, kProofSchema,
                         challenge_, kMismatch);
}

std::string ProductionContractReview::digest(const json::Value& value) { return order::digest(value); }
bool ProductionContractReview::hex(const json::Value& value) { return order::isHash(value); }
Amount ProductionContractReview::sats(const json::Value& value) { return order::sats(value); }
void ProductionContractReview::exact(const json::Value& object,
                                     std::initializer_list<std::string_view> keys) {
    order::exact(object, keys);
}
void ProductionContractReview::origin(const BuildSettings& settings) { order::origin(settings); }

// Built on the first call and kept for the rest of the program, so the returned reference stays
// valid. The height is given as std::int64_t to make it an Integer value.
const json::Value& ProductionContractReview::mainnetProfile() {
    static const json::Value profile(json::Object{
        {"network", "main"},
        {"genesis", "000000000019d6689c085ae165831e934ff763ae46a2a6c172b3f1b60a8ce26f"},
        {"checkpointHeight", std::int64_t{961640}},
        {"checkpointHash", "0000000000000050c1e5f69672f459293be14f46e5a494e7a8c8541396f18eeb"},
    });
    return profile;
}

// The contract's policy is compared with this document in step 12, so an edit here changes which
// contracts are accepted. The minimum output is a string, while platformFeeIncluded is a real
// boolean.
const json::Value& ProductionContractReview::feePolicy() {
    static const json::Value policy(json::Object{
        {"version", "buyer-reserve-review-v1"},
        {"payer", "buyer"},
        {"unusedReserve", "buyer"},
        {"minimumOutputSats", "546"},
        {"platformFeeIncluded", false},
        {"replacement", "not-authorized"},
    });
    return policy;
}

bool ProductionContractReview::isHashText(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The caller chooses the error text, so other kinds of challenge can share these rules. A value
// that is not an object is refused too, since find returns nullptr for it.
ChallengeWindow ProductionContractReview::readWindow(const json::Value& challenge, const char* failure) {
    const auto check = [failure](bool ok) {
        if (!ok) throw FormatError(failure);
    };
    const json::Value* nonce = challenge.find("nonce");
    const json::Value* issuedAt = challenge.find("issuedAt");
    const json::Value* expiresAt = challenge.find("expiresAt");
    check(nonce != nullptr && issuedAt != nullptr && expiresAt != nullptr);
    check(hex(*nonce));
    // Must precede asInteger, which throws std::logic_error for a Real or any other kind.
    check(issuedAt->isInteger() && expiresAt->isInteger());
    const ChallengeWindow window{issuedAt->asInteger(), expiresAt->asInteger()};
    check(window.issuedAt >= 0);
    check(window.expiresAt <= kMaxSafeInteger);
    // The span must be exact, so a window shorter than the lifetime is refused as well as a longer
    // one. With issuedAt at 1000, only 1000 + kChallengeLifetimeMs is accepted as expiresAt.
    check(Amount{window.expiresAt} - Amount{window.issuedAt} == kChallengeLifetimeMs);
    return window;
}

// The message hash is taken as given and not recomputed, so the caller must pass the one that
// belongs to this challenge. Any failed check throws with the caller's text and no proof is
// returned.
json::Value ProductionContractReview::signChallenge(const SecretBytes& identityKey, bool confirmed,
                                                    std::int64_t now, const std::string& publicKey,
                                                    const ChallengeWindow& window,
                                                    const std::string& messageHash, const char* proofSchema,
                                                    const json::Value& challenge, const char* failure) {
    const auto check = [failure](bool ok) {
        if (!ok) throw FormatError(failure);
    };
    check(confirmed);
    // The key has to be valid before a public key is derived from it on the next line.
    check(crypto::isValidPrivateKey(identityKey.secretView()));
    const Bytes ownKey = crypto::publicKeyOf(identityKey);
    // Refuses a valid key that belongs to someone other than the reviewer the challenge was
    // accepted for.
    check(hexEncode(ownKey) == publicKey);
    // Tested again although acceptance tested it, because time passes while the user reads and
    // confirms.
    check(window.contains(now));

    const std::optional<Bytes> hashBytes = hexDecode(messageHash);
    // The copy below trusts this size: a longer input would write past the fixed array, and a
    // shorter one would leave zero bytes in the hash.
    check(hashBytes.has_value() && hashBytes->size() == crypto::Hash32{}.size());
    crypto::Hash32 hash{};
    std::copy(hashBytes->begin(), hashBytes->end(), hash.begin());

    const Bytes signature = crypto::signEcdsa(identityKey, hash);
    // Checks the new signature against the reviewer's own public key before release, so one that
    // does not verify becomes an error and not a proof.
    check(crypto::verifyEcdsaStrict(ownKey, hash, signature));
    // Member takes its value by copy, so the proof owns its challenge and does not depend on the
    // review's lifetime.
    return json::Value(json::Object{
        {"schema", proofSchema},
        {"challenge", challenge},
        {"signature", base64Encode(signature)},
    });
}

}  // namespace qiv
