// Withdrawal review and signature: moving money that a payout sent to the
// user's own identity key (the P2WPKH output 00 14 HASH160(identity key)) on
// to the user's own wallet.
//
// The website prepares a withdrawal request; the user types the receive
// address and a fee ceiling and copies the request hash independently. The
// reader rebuilds the one-input, one-output withdrawal transaction from these
// facts and the parent transaction that holds the spent output, and accepts
// the request only when the website's unsigned transaction is exactly that.
// The signature is made with the identity key over the unified escrow digest
// (hash type ALL|UNIFIED) with the P2PKH script code of the key hash. Nothing
// is broadcast.
//
// Failures (all FormatError): kMismatch for every check of parse, sign and
// destinationScript; ProductionContractReview::kMismatch for the exact key
// sets; the JSON reader's error for a text that is not JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/bitcoin_tx.h"
#include "protocol/bytes.h"
#include "protocol/json.h"
#include "protocol/shared_order.h"

namespace qiv {

class ProductionWithdrawalReview {
public:
    inline static constexpr const char* kMismatch = "Withdrawal review mismatch.";
    inline static constexpr std::size_t kMaxRequestUnits = 220000;
    inline static constexpr const char* kRequestSchema = "qiv-production-withdrawal-request-v1";
    inline static constexpr const char* kSignedSchema = "qiv-production-withdrawal-signed-v1";
    // A display label of the review view only.
    inline static constexpr const char* kNetworkLabel = "QIV Blake2b mainnet";

    inline static constexpr Amount kMaxFeeCeilingSats = 10000;
    inline static constexpr Amount kMinOutputSats = 546;
    inline static constexpr std::size_t kMinParentBytes = 10;
    inline static constexpr std::size_t kMaxParentBytes = 100000;
    inline static constexpr std::size_t kMaxParentInputs = 100;
    inline static constexpr std::size_t kMaxParentOutputs = 100;
    inline static constexpr std::uint32_t kVersion = 2;
    inline static constexpr std::uint32_t kSequence = 0xfffffffe;
    inline static constexpr std::uint32_t kLockTime = 0;

    // Reads and checks a withdrawal request.
    //   request: the request text exactly as given (at most 220000 UTF-16 units)
    //   destination: the receive address the user typed (lowercase bech32
    //     mainnet, segwit version 0)
    //   requestHash: the request hash the user copied independently
    //   maxFee: the fee ceiling the user typed, "^[1-9][0-9]{0,4}$", at most 10000
    //   identityPublicKey: the user's identity key (66 lowercase hex digits)
    //   buildRole: the build's role ("buyer" or "seller")
    //   marketOrigin: the build's market origin
    // The parent ("parentHex", either layout) is identified by its
    // transaction id, the double SHA-256 of its serialisation without witness
    // data, which is what the withdrawal's input must name.
    static ProductionWithdrawalReview parse(std::string_view request, std::string_view destination,
                                            std::string_view requestHash, std::string_view maxFee,
                                            std::string_view identityPublicKey, std::string_view buildRole,
                                            std::string_view marketOrigin);

    // The output script (lowercase hex) of a lowercase bech32 mainnet address
    // of segwit version 0: 0014 + 20 bytes or 0020 + 32 bytes.
    // FormatError(kMismatch) for any other text.
    static std::string destinationScript(std::string_view address);

    // {"schema", "requestHash", "publicKey", "signature"}: the Base64 DER
    // signature (without hash-type byte) over the unified digest of the
    // withdrawal, made with RFC 6979, low S and low R and verified before it
    // is returned. Requires the confirmation, the verified recovery and the
    // private key of the request's "publicKey".
    json::Value sign(const SecretBytes& identityKey, bool confirmed, bool recoveryVerified) const;

    // What the review shows the user: {"network", "role", "sourceTxid",
    // "sourceOutput", "inputSats", "destination", "receiveSats", "feeSats",
    // "requestHash", "liveConfirmationsVerifiedByPhone": false}.
    json::Value view() const;

    const json::Value& request() const { return request_; }
    // The rebuilt unsigned withdrawal transaction.
    const btc::Transaction& transaction() const { return transaction_; }
    Amount sourceSats() const { return sourceSats_; }
    // 0014 + HASH160 of the identity key, lowercase hex.
    const std::string& sourceScript() const { return sourceScript_; }

private:
    ProductionWithdrawalReview(json::Value request, btc::Transaction transaction, Amount sourceSats,
                               std::string sourceScript);

    json::Value request_;
    btc::Transaction transaction_;
    Amount sourceSats_ = 0;
    std::string sourceScript_;
};

}  // namespace qiv
