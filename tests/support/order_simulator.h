// The order simulator: plays the market and the other parties of an order
// and builds every public document of it, consistently and at a chosen time,
// so that protocol, transfer and screen tests can start from a valid
// document and change exactly what a test is about.
//
// Everything the simulator derives (hashes, per-order keys, scripts,
// receipts, terms, signatures) it computes itself from the primitives, not
// through the readers under test.
//
// Building blocks, in the order an order passes through them:
//   contract()                 the contract object, sealed
//   contractChallenge()        one party's contract challenge
//   contractRequest()          {"schema", "contract", "challenge"}
//   contractApproval()         that party's signed approval
//   documents()                all of the above for the three parties, the
//                              review receipt, the approval bundle, the
//                              funding terms, the funding challenges and the
//                              three funding consents (OrderDocuments)
//   fundingRequest()           {"schema", "bundle", "terms", "challenge"}
//
// Changing a field: edit any document with at()/put()/drop() (dotted paths
// such as "contract.snapshot.title"), then either reseal it (sealContract,
// sealContractRequest, resignApproval, sealFundingRequest) so that every
// hash and signature that covers the field is recomputed, or leave it as it
// is to test that a stale hash is refused.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/build_settings.h"
#include "protocol/bytes.h"
#include "protocol/json.h"

namespace qiv::sim {

// The three roles, in the order in which they are always walked.
inline constexpr std::array<const char*, 3> kRoles = {"buyer", "seller", "market"};

inline constexpr const char* kOrigin = "https://qiv.example";
// The development market key: the private key is the SHA-256 of
// "qiv-test-market-key-v1".
inline constexpr const char* kMarketKey =
    "037b9356239181e646d482b2d056cfe1c6eecbea2e4f8eda5d625a831956c7d3c6";
// 2026-01-01T00:00:00Z in milliseconds.
inline constexpr std::int64_t kDefaultTime = 1767225600000;
inline constexpr std::int64_t kChallengeLifetimeMs = 900000;

// A deterministic test identity.
struct Party {
    std::string role;
    SecretBytes privateKey;  // SHA-256 of "qiv-test-<name>-key-v1"
    std::string publicKey;   // 66 lowercase hex digits
};

// The deterministic test identity of "buyer", "seller" or "market" (the
// market's matches kMarketKey), or of "stranger", a key of no party.
const Party& testParty(std::string_view name);
// A party with the given private key.
Party makeParty(const std::string& role, const SecretBytes& privateKey);

// Build settings of a test build for `role` with kOrigin and kMarketKey.
BuildSettings testSettings(const std::string& role = "seller");

// ---- editing documents ----

// The member at a dotted path ("contract.preflight.orderId"); a segment of
// digits indexes an array. Throws std::out_of_range when a step is missing.
json::Value& at(json::Value& root, std::string_view path);
const json::Value& at(const json::Value& root, std::string_view path);
// Replaces the member at the path, or appends it to its parent object.
void put(json::Value& root, std::string_view path, json::Value value);
// Removes the member at the path (it must exist).
void drop(json::Value& root, std::string_view path);
// A copy with every object's members in reverse order, at every depth.
json::Value reversed(const json::Value& value);
// The compact text of a document, as a website would send it.
std::string text(const json::Value& document);
// SHA-256 of the canonical text, 64 lowercase hex digits.
std::string digestOf(const json::Value& value);
// The message of the FormatError a call throws, or nullopt when it returns.
// Any other exception passes.
std::optional<std::string> failureOf(const std::function<void()>& call);

// Parts of a contract that sealContract recomputes, combinable with |.
namespace seal {
inline constexpr unsigned snapshotHash = 1;   // preflight.snapshotHash
inline constexpr unsigned preflightHash = 2;  // preflight.preflightHash
inline constexpr unsigned scripts = 4;        // orderKeys, witnessScript, scriptPubKey, payoutScripts
inline constexpr unsigned contractHash = 8;   // contractHash
inline constexpr unsigned all = 15;
}  // namespace seal

// Recomputes the chosen derived members of a contract from the others, in
// the order snapshot hash, preflight hash, scripts, contract hash.
void sealContract(json::Value& contract, unsigned parts = seal::all);
// Seals the request's contract completely and copies its hash, order id and
// revision into the request's challenge.
void sealContractRequest(json::Value& request);

// Parts of a funding request that sealFundingRequest recomputes.
namespace fundingSeal {
inline constexpr unsigned receipt = 1;    // bundle.receipt from the contract hash, proofs and acceptedAt
inline constexpr unsigned terms = 2;      // terms from the contract and the receipt
inline constexpr unsigned challenge = 4;  // challenge.orderId, contractHash, fundingTermsHash
inline constexpr unsigned all = 7;
}  // namespace fundingSeal

// Recomputes the chosen parts of a funding request, in the order receipt,
// terms, challenge. Signatures are left alone (see resignApproval).
void sealFundingRequest(json::Value& request, unsigned parts = fundingSeal::all);

// The review receipt with its "receiptHash".
json::Value reviewReceipt(const std::string& contractHash, const json::Value& proofs,
                          const json::Value& acceptedAt);
// The funding terms of a contract with their "fundingTermsHash".
json::Value fundingTerms(const json::Value& contract, const std::string& receiptHash);

// The message hashes the parties sign (64 hex digits).
std::string contractMessageHash(const json::Value& challenge);
std::string fundingMessageHash(const json::Value& challenge);
// A Base64 DER signature (RFC 6979, low S, low R) of a 64-digit hash.
std::string signHash(const Party& signer, const std::string& messageHash);

// The listing and amounts of the simulated order.
struct Listing {
    std::string orderId = "3f2b8c1e-5d4a-4b6f-9e21-7a0c8d9e1f23";
    std::int64_t revision = 1;
    std::string title = "Hand-bound notebook";
    std::string description = "A5 notebook, 120 pages, linen cover.";
    std::string terms = "Ships within 3 days. No returns after delivery.";
    std::string totalQiv = "1.5";
    std::string sellerPriceSats = "150000000";
    std::string buyerFeeReserveSats = "20000";
    std::string paymentMode = "escrow_setup";
    std::string origin = kOrigin;  // the market web origin every document names
};

// Every document of one order up to funding, built consistently.
struct OrderDocuments {
    json::Value contract;            // the sealed contract
    json::Value contractChallenges;  // {"buyer", "seller", "market"}: each party's contract challenge
    json::Value contractProofs;      // {"buyer", "seller", "market"}: the contract approvals
    json::Value contractAcceptedAt;  // {"buyer", "seller", "market"}: integers
    json::Value receipt;             // the review receipt with "receiptHash"
    json::Value bundle;              // {"contract", "proofs", "acceptedAt", "receipt"}
    json::Value terms;               // the funding terms with "fundingTermsHash"
    json::Value fundingChallenges;   // {"buyer", "seller", "market"}
    json::Value fundingProofs;       // {"buyer", "seller", "market"}: the funding consents
    json::Value fundingAcceptedAt;   // {"buyer", "seller", "market"}: integers
};

class OrderSimulator {
public:
    // An order whose documents are all valid at `now`: the contract
    // challenges are issued one minute before it and accepted 50, 40 and 30
    // seconds before it (buyer, seller, market), the funding challenges are
    // issued 10 seconds before it and the consents accepted 9, 8 and 7
    // seconds before it.
    explicit OrderSimulator(std::int64_t now = kDefaultTime, Listing listing = {});

    std::int64_t now() const { return now_; }
    const Listing& listing() const { return listing_; }

    // The identities of the three parties: the test identities unless
    // replaced, for example by the identity of a session under test.
    const Party& party(std::string_view role) const;
    void setParty(const std::string& role, const SecretBytes& privateKey);

    std::int64_t contractIssuedAt() const { return now_ - 60000; }
    std::int64_t contractAcceptedAt(std::string_view role) const;
    std::int64_t fundingIssuedAt() const { return now_ - 10000; }
    std::int64_t fundingAcceptedAt(std::string_view role) const;

    // ---- contract ----

    json::Value snapshot() const;
    // The sealed contract of the listing.
    json::Value contract() const;
    // The contract with the listing's snapshot padded (in "shipping.notes")
    // so that the contract request of `role` is exactly `units` UTF-16 code
    // units long. Throws std::invalid_argument when the request is longer
    // without any padding.
    json::Value contractOfRequestLength(std::size_t units, std::string_view role = "seller") const;
    // A party's contract challenge for the contract, issued at `issuedAt`
    // (default contractIssuedAt()) and valid for 15 minutes.
    json::Value contractChallenge(const json::Value& contract, std::string_view role) const;
    json::Value contractChallenge(const json::Value& contract, std::string_view role,
                                  std::int64_t issuedAt) const;
    static json::Value contractRequest(const json::Value& contract, const json::Value& challenge);
    // The request of the listing's contract for `role`.
    json::Value contractRequest(std::string_view role) const;
    // A party's approval {"schema", "challenge", "signature"} of a challenge.
    json::Value contractApproval(const json::Value& challenge, std::string_view role) const;

    // ---- funding ----

    OrderDocuments documents() const;
    OrderDocuments documents(const json::Value& contract) const;
    // A party's funding challenge for the terms, issued at `issuedAt`.
    json::Value fundingChallenge(const json::Value& terms, std::string_view role,
                                 std::int64_t issuedAt) const;
    static json::Value fundingRequest(const OrderDocuments& documents, std::string_view role);
    json::Value fundingRequest(std::string_view role) const;
    // A party's funding consent {"schema", "challenge", "signature"}.
    json::Value fundingConsent(const json::Value& challenge, std::string_view role) const;

    // Re-signs the contract approval of `role` inside a funding request from
    // its (edited) challenge.
    void resignApproval(json::Value& fundingRequest, std::string_view role) const;

private:
    std::int64_t now_;
    Listing listing_;
    std::array<Party, 3> parties_;
};

}  // namespace qiv::sim
