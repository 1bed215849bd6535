// libFuzzer target for withdrawal review and receive addresses. A request
// names its own destination, request hash, fee (as the ceiling), identity key
// and role, so that mutations reach every check. Short inputs are also read
// as a receive address.
//
// Properties of every input text:
// - parse and destinationScript either succeed or throw a FormatError;
// - an accepted address gives 00 14 + 20 bytes or 00 20 + 32 bytes, and the
//   address is the lowercase bech32 encoding of that program;
// - an accepted request is stable (its compact text is accepted again) and
//   its rebuilt transaction is 82 or 94 bytes: one input spending the parent
//   output, one output of the spent amount less the fee to the destination's
//   script, and it is exactly the request's "unsignedHex";
// - with a test identity's key it signs only when confirmed, deterministically,
//   and the signature verifies strictly over the unified digest with the
//   P2PKH script code of the identity's key hash.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "order_fuzz.h"
#include "protocol/bech32.h"
#include "protocol/bitcoin_tx.h"
#include "protocol/crypto.h"
#include "protocol/encoding.h"
#include "protocol/production_withdrawal.h"
#include "protocol/unified_digest.h"

namespace {

using qiv::ProductionWithdrawalReview;
using qiv::fuzz::textAt;
using qiv::fuzz::violated;
namespace json = qiv::json;

constexpr std::size_t kLongestAddressInput = 100;

struct Arguments {
    std::string destination;
    std::string requestHash;
    std::string maxFee;
    std::string publicKey;
    std::string role = "seller";
};

Arguments argumentsOf(const json::Value& request) {
    Arguments arguments;
    arguments.destination = textAt(request, "destination");
    arguments.requestHash = textAt(request, "requestHash");
    arguments.maxFee = textAt(request, "feeSats");
    arguments.publicKey = textAt(request, "publicKey");
    if (const std::string role = textAt(request, "role"); !role.empty()) arguments.role = role;
    return arguments;
}

std::optional<ProductionWithdrawalReview> review(std::string_view text, const Arguments& a) {
    return qiv::fuzz::formatOnly([&] {
        return ProductionWithdrawalReview::parse(text, a.destination, a.requestHash, a.maxFee, a.publicKey,
                                                 a.role, qiv::fuzz::kOrigin);
    });
}

void checkAddress(std::string_view address) {
    std::string script;
    try {
        script = ProductionWithdrawalReview::destinationScript(address);
    } catch (const qiv::FormatError&) {
        return;
    } catch (...) {
        violated("only format errors");
    }
    const qiv::Bytes bytes = *qiv::hexDecode(script);
    const bool p2wpkh = bytes.size() == 22 && bytes[0] == 0x00 && bytes[1] == 0x14;
    const bool p2wsh = bytes.size() == 34 && bytes[0] == 0x00 && bytes[1] == 0x20;
    if (!p2wpkh && !p2wsh) violated("a version 0 script of 20 or 32 bytes");
    if (qiv::bech32::encodeMainnetV0(qiv::ByteView(bytes).subspan(2)) != address) {
        violated("the address encodes its program");
    }
}

void checkSigning(const ProductionWithdrawalReview& accepted) {
    const std::string publicKey = textAt(accepted.request(), "publicKey");
    const qiv::SecretBytes key = qiv::fuzz::testKeyOf(publicKey);
    if (key.empty()) return;
    const json::Value signed_ = qiv::fuzz::signsOnlyWhenConfirmed(
        [&](bool confirmed) { return accepted.sign(key, confirmed, true); });
    const qiv::crypto::Hash20 keyHash = qiv::crypto::hash160(*qiv::hexDecode(publicKey));
    qiv::Bytes scriptCode = {0x76, 0xa9, 0x14};
    scriptCode.insert(scriptCode.end(), keyHash.begin(), keyHash.end());
    scriptCode.insert(scriptCode.end(), {0x88, 0xac});
    const qiv::crypto::Hash32 digest = qiv::escrowDigest(accepted.transaction(), 0, scriptCode,
                                                         {static_cast<std::uint64_t>(accepted.sourceSats())},
                                                         {*qiv::hexDecode(accepted.sourceScript())});
    const auto der = qiv::base64Decode(textAt(signed_, "signature"));
    if (!der || !qiv::crypto::verifyEcdsaStrict(*qiv::hexDecode(publicKey), digest, *der)) {
        violated("the signature verifies over the unified digest");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (size <= kLongestAddressInput) checkAddress(text);

    const auto [request, arguments] = qiv::fuzz::namedRequest(text, argumentsOf);
    const std::optional<ProductionWithdrawalReview> accepted = review(text, arguments);
    if (!accepted) return 0;
    if (!request) violated("accepted text is JSON");
    if (!review(json::compact(*request), arguments)) violated("accepted request is stable");

    const qiv::btc::Transaction& tx = accepted->transaction();
    const qiv::Bytes bytes = qiv::btc::encodeTransaction(tx, false);
    const std::string destinationScript =
        ProductionWithdrawalReview::destinationScript(arguments.destination);
    if ((bytes.size() != 82 && bytes.size() != 94) || tx.inputs.size() != 1 || tx.outputs.size() != 1 ||
        qiv::hexEncode(tx.outputs[0].script) != destinationScript ||
        qiv::Amount(tx.outputs[0].amount) + std::stoi(arguments.maxFee) != accepted->sourceSats() ||
        qiv::hexEncode(bytes) != textAt(*request, "unsignedHex")) {
        violated("the withdrawal is the rebuilt transaction");
    }
    checkSigning(*accepted);
    return 0;
}
