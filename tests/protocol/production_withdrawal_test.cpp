#include "protocol/production_withdrawal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <tuple>

#include "protocol/bech32.h"
#include "protocol/crypto.h"
#include "protocol/encoding.h"
#include "protocol/errors.h"
#include "protocol/unified_digest.h"
#include "support/payout_simulator.h"
#include "support/vectors.h"

namespace qiv {
namespace {

using Review = ProductionWithdrawalReview;
constexpr const char* kMismatch = "Withdrawal review mismatch.";
constexpr const char* kKeySet = "Production contract review mismatch.";

using sim::refusal;

// One withdrawal: the plan, the request built from it and the user's inputs.
struct Withdrawal {
    sim::WithdrawalPlan plan;
    json::Value request;
    std::string text;
    std::string destination;
    std::string requestHash;
    std::string maxFee = "1000";
    std::string identityKey = sim::testParty("seller").publicKey;
    std::string buildRole = "seller";

    Withdrawal() {
        // The member defaults are applied before this body runs, so identityKey is already set.
        // The parent pays 50000 to that key at output 1, which is why vout is 1; the default fee
        // of 1000 then leaves 49000.
        plan.publicKey = identityKey;
        plan.parent = sim::parentPaying(identityKey, 50000, 1);
        plan.vout = 1;
        build();
    }
    // Builds the request from the plan; the user copies its address and hash.
    void build() {
        request = sim::withdrawalRequest(plan);
        update();
    }
    // After an edit of `request`, without resealing.
    void update() {
        text = sim::text(request);
        destination = request.find("destination")->asString();
        requestHash = request.find("requestHash")->asString();
    }
    // Seals the request anew so that an edited field, and not a stale hash, is what the parser
    // refuses.
    void reseal() {
        sim::sealWithdrawalRequest(request);
        update();
    }
    Review parse() const {
        return Review::parse(text, destination, requestHash, maxFee, identityKey, buildRole, sim::kOrigin);
    }
};

struct RefusalCase {
    const char* name;
    std::function<void(Withdrawal&)> change;
    const char* message;
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c) { return out << c.name; }

class WithdrawalRefusal : public ::testing::TestWithParam<RefusalCase> {};

// The unchanged withdrawal parses, so a refusal is due to the single change. The message tells a
// wrong key set from the other checks.
TEST_P(WithdrawalRefusal, IsRefused) {
    Withdrawal w;
    GetParam().change(w);
    EXPECT_EQ(refusal([&] { w.parse(); }), GetParam().message);
}

// Members given to parse() beside the text, such as maxFee or identityKey, are changed without a
// further step. A case that edits the plan and also maxFee may do so in either order, as build()
// leaves maxFee alone.
const RefusalCase kRefusals[] = {
    {"TextOver220000Units", [](Withdrawal& w) { w.text += std::string(220001 - w.text.size(), ' '); },
     kMismatch},
    {"ExtraKey", [](Withdrawal& w) { w.request.set("note", "x"), w.reseal(); }, kKeySet},
    {"MissingKey", [](Withdrawal& w) { w.request.erase("outputSats"), w.reseal(); }, kKeySet},
    {"Schema",
     [](Withdrawal& w) { sim::put(w.request, "schema", "qiv-production-withdrawal-request-v2"), w.reseal(); },
     kMismatch},
    {"ChainProfile",
     [](Withdrawal& w) { sim::put(w.request, "chainProfile.checkpointHeight", 1), w.reseal(); }, kMismatch},
    {"RoleOfTheOtherParty", [](Withdrawal& w) { sim::put(w.request, "role", "buyer"), w.reseal(); },
     kMismatch},
    {"BuildRoleMarket",
     [](Withdrawal& w) {
         // The request and the user agree on the market here, so agreement alone is not enough:
         // the market is no party to a withdrawal.
         w.buildRole = "market";
         sim::put(w.request, "role", "market"), w.reseal();
     },
     kMismatch},
    {"OtherPublicKey", [](Withdrawal& w) { w.identityKey = sim::testParty("buyer").publicKey; }, kMismatch},
    {"OtherOrigin",
     [](Withdrawal& w) { sim::put(w.request, "origin", "https://qiv.example.net"), w.reseal(); }, kMismatch},
    {"TypedAddressDiffers", [](Withdrawal& w) { w.destination = sim::kP2wshAddress; }, kMismatch},
    {"TypedAddressWithSpace", [](Withdrawal& w) { w.destination += " "; }, kMismatch},
    {"RequestHashUpperCase",
     [](Withdrawal& w) {
         // The same hash in capitals is refused, so it is taken as text and not brought to one
         // case first.
         for (char& c : w.requestHash) c = static_cast<char>(std::toupper(c));
     },
     kMismatch},
    {"RequestHashOfAnotherRequest", [](Withdrawal& w) { w.requestHash = std::string(64, 'a'); }, kMismatch},
    {"StaleRequestHash", [](Withdrawal& w) { sim::put(w.request, "feeSats", "999"), w.update(); }, kMismatch},
    {"CeilingAbove10000", [](Withdrawal& w) { w.maxFee = "10001"; }, kMismatch},
    {"CeilingZero", [](Withdrawal& w) { w.maxFee = "0"; }, kMismatch},
    {"CeilingLeadingZero", [](Withdrawal& w) { w.maxFee = "01000"; }, kMismatch},
    {"CeilingEmpty", [](Withdrawal& w) { w.maxFee = ""; }, kMismatch},
    {"FeeAboveCeiling",
     [](Withdrawal& w) {
         // The request is built in full for a fee of 500 and is consistent in itself; the ceiling
         // of 400 is what stops it.
         w.plan.feeSats = "500", w.build();
         w.maxFee = "400";
     },
     kMismatch},
    {"FeeAsNumber", [](Withdrawal& w) { sim::put(w.request, "feeSats", 1000), w.reseal(); }, kMismatch},
    {"ParentHexUpperCase",
     [](Withdrawal& w) {
         // Upper-case hex stands for the same bytes, but the request has to carry them in lower
         // case.
         std::string hex = w.request.find("parentHex")->asString();
         for (char& c : hex) c = static_cast<char>(std::toupper(c));
         sim::put(w.request, "parentHex", hex), w.reseal();
     },
     kMismatch},
    {"ParentNineBytes",
     [](Withdrawal& w) { sim::put(w.request, "parentHex", std::string(18, '0')), w.reseal(); }, kMismatch},
    {"ParentNotATransaction",
     [](Withdrawal& w) { sim::put(w.request, "parentHex", std::string(200, 'f')), w.reseal(); }, kMismatch},
    {"ParentWithTrailingByte",
     [](Withdrawal& w) {
         // The transaction is complete before the added byte, so the decoder must account for the
         // whole text and not stop at the end of the transaction.
         sim::put(w.request, "parentHex", w.request.find("parentHex")->asString() + "00"), w.reseal();
     },
     kMismatch},
    {"VoutEqualToOutputCount", [](Withdrawal& w) { w.plan.vout = 2, w.build(); }, kMismatch},
    {"VoutNegative", [](Withdrawal& w) { sim::put(w.request, "vout", -1), w.reseal(); }, kMismatch},
    {"VoutAsText", [](Withdrawal& w) { sim::put(w.request, "vout", "1"), w.reseal(); }, kMismatch},
    {"ParentSummaryExtraKey", [](Withdrawal& w) { sim::put(w.request, "parent.vout", 1), w.reseal(); },
     kKeySet},
    {"ParentTxidReversed",
     [](Withdrawal& w) {
         // A txid is shown in the reverse of the byte order used inside a transaction. The
         // reversed value has the right length and alphabet, so it takes a comparison with the
         // parent's own id to refuse it.
         const std::string txid = w.request.find("parent")->find("txid")->asString();
         Bytes wire = sim::unhex(txid);
         std::reverse(wire.begin(), wire.end());
         sim::put(w.request, "parent.txid", hexEncode(wire)), w.reseal();
     },
     kMismatch},
    {"SpentOutputOfAStranger", [](Withdrawal& w) { w.plan.vout = 0, w.build(); }, kMismatch},
    {"ParentScriptOfAStranger",
     [](Withdrawal& w) { sim::put(w.request, "parent.scriptPubKey", sim::kP2wpkhAddressScript), w.reseal(); },
     kMismatch},
    {"ValueSatsDiffers", [](Withdrawal& w) { sim::put(w.request, "parent.valueSats", "50001"), w.reseal(); },
     kMismatch},
    {"OutputSatsWithLeadingZero",
     [](Withdrawal& w) { sim::put(w.request, "outputSats", "049000"), w.reseal(); }, kMismatch},
    {"LeavesBelowDust",
     [](Withdrawal& w) {
         // 1546 - 1001 leaves 545, one below the smallest output accepted. The ceiling is raised
         // to 1001 as well, since otherwise the fee would be refused in its place.
         w.plan.parent = sim::parentPaying(w.identityKey, 1546, 1);
         w.plan.feeSats = "1001", w.build();
         w.maxFee = "1001";
     },
     kMismatch},
    {"DestinationIsMyIdentityAddress",
     [](Withdrawal& w) {
         // Address and script belong together and the request is consistent, yet a withdrawal to
         // the address of the spending key itself is refused.
         const crypto::Hash20 program = crypto::hash160(sim::unhex(w.identityKey));
         w.plan.destination = bech32::encodeMainnetV0(program);
         w.plan.destinationScript = "0014" + hexEncode(program);
         w.build();
     },
     kMismatch},
    {"DestinationBech32m",
     [](Withdrawal& w) {
         // This address uses the Bech32m checksum and a witness version above 0. build() copies it
         // as the typed address too, so the two agree and the kind of address is what is refused.
         w.plan.destination = "bc1p0xlxvlhemja6c4dqv22uapctqupfhlxm9h8z3k2e72q4k9hcz7vqzk5jj0";
         w.build();
     },
     kMismatch},
    {"UnsignedWithFinalSequence",
     [](Withdrawal& w) {
         std::string hex = w.request.find("unsignedHex")->asString();
         // Skips version (4 bytes), input count (1), previous txid (32), output index (4) and the
         // empty script's length (1). That is 42 bytes or 84 hex digits, after which the 8 digits
         // of the sequence are replaced.
         hex.replace(2 * (4 + 1 + 32 + 4 + 1), 8, "ffffffff");
         sim::put(w.request, "unsignedHex", hex), w.reseal();
     },
     kMismatch},
    {"UnsignedPayingOneMore",
     [](Withdrawal& w) {
         std::string hex = w.request.find("unsignedHex")->asString();
         // The amount follows the sequence (4 bytes) and the output count (1), so it starts at
         // byte 47, hex digit 94.
         const std::size_t amountAt = 2 * (4 + 1 + 32 + 4 + 1 + 4 + 1);
         // Amounts are little-endian, so the second digit is the lowest. 49000 is 0xbf68 and
         // begins with 68, which becomes 69, or 49001. With another amount the digit could be 9 or
         // f, and adding one would no longer give a hex digit.
         hex[amountAt + 1] = static_cast<char>(hex[amountAt + 1] + 1);
         sim::put(w.request, "unsignedHex", hex), w.reseal();
     },
     kMismatch},
};

INSTANTIATE_TEST_SUITE_P(Each, WithdrawalRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// The sizes follow from the layout without witness data: 4 + 1 + 41 + 1 + 8 + 1 + script + 4,
// which is 60 bytes plus the script. A script of 22 bytes gives 82, and one of 34 bytes gives 94.
TEST(ProductionWithdrawal, RebuildsTheTransactionForBothAddressKinds) {
    for (const auto& [address, script, size] :
         {std::tuple{sim::kP2wpkhAddress, sim::kP2wpkhAddressScript, 82u},
          std::tuple{sim::kP2wshAddress, sim::kP2wshAddressScript, 94u}}) {
        Withdrawal w;
        w.plan.destination = address;
        w.plan.destinationScript = script;
        w.build();
        const Review review = w.parse();
        const Bytes unsignedTx = btc::encodeTransaction(review.transaction(), false);
        EXPECT_EQ(unsignedTx.size(), size) << address;
        EXPECT_EQ(hexEncode(unsignedTx), w.request.find("unsignedHex")->asString());
        // Amount and script of the spent output are needed for the digest; the script is the
        // version 0 program of the identity key's hash.
        EXPECT_EQ(review.sourceSats(), 50000);
        EXPECT_EQ(review.sourceScript(), "0014" + hexEncode(crypto::hash160(sim::unhex(w.identityKey))));
    }
}

TEST(ProductionWithdrawal, ViewShowsTheWithdrawal) {
    const Withdrawal w;
    const json::Value& parent = *w.request.find("parent");
    EXPECT_EQ(json::indented(w.parse().view()), json::indented(json::Object{
                                                    {"network", "QIV Blake2b mainnet"},
                                                    {"role", "seller"},
                                                    {"sourceTxid", *parent.find("txid")},
                                                    {"sourceOutput", 1},
                                                    {"inputSats", "50000"},
                                                    {"destination", sim::kP2wpkhAddress},
                                                    {"receiveSats", "49000"},
                                                    {"feeSats", "1000"},
                                                    {"requestHash", w.requestHash},
                                                    {"liveConfirmationsVerifiedByPhone", false},
                                                }));
}

TEST(ProductionWithdrawal, AmountAndFeeBoundaries) {
    struct Case {
        std::uint64_t spent;
        std::string fee;
        std::string ceiling;
        bool accepted;
    };
    // The fee may equal the ceiling but not exceed it, and 10000 is accepted as the highest value
    // for both. A fee of 1 passes too, so there is no lower limit here like the 1000 of a payout.
    const Case cases[] = {
        {1546, "1000", "1000", true},   // leaves exactly 546
        {1546, "1001", "1001", false},  // leaves 545
        {50000, "10000", "10000", true}, {50000, "1000", "10000", true},
        {50000, "1", "1", true},         {50000, "1001", "1000", false},
    };
    for (const Case& c : cases) {
        Withdrawal w;
        w.plan.parent = sim::parentPaying(w.identityKey, c.spent, 1);
        w.plan.feeSats = c.fee;
        w.build();
        w.maxFee = c.ceiling;
        EXPECT_EQ(refusal([&] { w.parse(); }), c.accepted ? sim::kAccepted : kMismatch)
            << c.spent << " " << c.fee << " " << c.ceiling;
    }
}

// The parent's id is that of its serialisation without witness data: a
// payout broadcast in the witness layout is spent by its transaction id.
TEST(ProductionWithdrawal, ParentInEitherLayoutIsSpentByItsTransactionId) {
    Withdrawal legacy;
    Withdrawal witness;
    witness.plan.parent = sim::parentPaying(witness.identityKey, 50000, 1, true);
    witness.build();
    // Makes sure that the two parents really differ in their bytes; otherwise the equal ids below
    // would prove nothing.
    ASSERT_NE(witness.plan.parent, legacy.plan.parent);
    const Review fromLegacy = legacy.parse();
    const Review fromWitness = witness.parse();
    EXPECT_EQ(fromWitness.transaction().inputs[0].prevTxid, fromLegacy.transaction().inputs[0].prevTxid);
    // Decoding the parent and encoding it again without witness data gives the bytes whose hash is
    // the id.
    EXPECT_EQ(
        witness.request.find("parent")->find("txid")->asString(),
        sim::displayHash256(btc::encodeTransaction(btc::decodeTransaction(witness.plan.parent), false)));

    // Naming the witness-layout parent by the hash of its whole bytes (its
    // witness id) is refused.
    const std::string witnessId = sim::displayHash256(witness.plan.parent);
    sim::put(witness.request, "parent.txid", witnessId);
    // The transaction is built to spend the same wrong id, and the request is sealed again, so the
    // request agrees with itself and the id has to be checked against the parent.
    const Bytes tx = sim::withdrawalTransaction(witnessId, 1, 49000, sim::kP2wpkhAddressScript);
    sim::put(witness.request, "unsignedHex", hexEncode(tx));
    witness.reseal();
    EXPECT_EQ(refusal([&] { witness.parse(); }), kMismatch);
}

TEST(ProductionWithdrawal, SpendsAPayoutOutput) {
    const sim::PayoutSimulator payouts(sim::OrderSimulator(sim::kDefaultTime, sim::payoutListing()));
    const sim::PayoutPlan payout = payouts.plan(sim::Decision::release());
    Withdrawal w;
    // The unsigned transaction will do as a parent, because the signatures are witness data and do
    // not enter the id.
    w.plan.parent = payout.spend.unsignedTx();
    w.plan.vout = 1;  // buyer 2000, then seller 50000
    w.build();
    EXPECT_EQ(w.parse().sourceSats(), 50000);
}

TEST(ProductionWithdrawal, DestinationScriptFollowsTheAddressVectors) {
    int accepted = 0;
    for (const json::Value& c : test::vectorCases(test::loadVectors("bech32_segwit.json"))) {
        const json::Value* address = c.find("address");
        // Vectors without an address do not concern this function and are skipped.
        if (address == nullptr) continue;
        const bool expected = c.find("acceptedByProject")->asBool();
        std::string script;
        const std::string outcome = refusal([&] { script = Review::destinationScript(address->asString()); });
        EXPECT_EQ(outcome, expected ? sim::kAccepted : kMismatch) << address->asString();
        if (expected) {
            ++accepted;
            EXPECT_EQ(script, c.find("scriptPubKey")->asString());
            // An address of 42 characters carries a 20-byte hash, so its script has 2 + 20 = 22
            // bytes; the other accepted addresses carry 32 bytes and give 34.
            EXPECT_EQ(script.size() / 2, address->asString().size() == 42 ? 22u : 34u);
        }
    }
    // Fails if the file holds no accepted address, in which case the checks inside the branch
    // would never have run.
    EXPECT_GT(accepted, 0);
}

TEST(ProductionWithdrawal, DestinationScriptRefusals) {
    const std::string good = sim::kP2wshAddress;
    std::string lastChanged = good;
    // Picks p when the last character is q and q otherwise, so the character changes in either
    // case and the checksum no longer holds.
    lastChanged.back() = lastChanged.back() == 'q' ? 'p' : 'q';
    std::string upper = good;
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    std::string oneUpper = good;
    // Position 10 must hold a letter, as toupper would leave a digit unchanged and the address
    // would still be good.
    oneUpper[10] = static_cast<char>(std::toupper(oneUpper[10]));
    // 91 characters with a valid checksum, version 0.
    const std::string tooLong = bech32::encode("bc", std::vector<std::uint8_t>(82, 0));
    ASSERT_EQ(tooLong.size(), 91u);
    // Version 0 admits programs of 20 or 32 bytes, so 40 and 19 are refused although their
    // checksums are right.
    const std::string program40 = bech32::encodeMainnetV0(Bytes(40, 0x11));
    const std::string program19 = bech32::encodeMainnetV0(Bytes(19, 0x11));
    // An address wholly in capitals is refused here too, although Bech32 itself permits it. The
    // last two entries show that white space around an address is not trimmed.
    for (const std::string& address :
         {lastChanged, upper, oneUpper, tooLong, program40, program19, good.substr(0, 10), std::string("bc1"),
          std::string("tb1qw508d6qejxtdg4y5r3zarvary0c5xw7kxpjzsx"), " " + good, good + "\n"}) {
        EXPECT_EQ(refusal([&] { Review::destinationScript(address); }), kMismatch) << address;
    }
    // A program of 32 bytes passes, so the refusals above do not come from the way the test builds
    // its addresses.
    EXPECT_EQ(Review::destinationScript(bech32::encodeMainnetV0(Bytes(32, 0x42))),
              "0020" + hexEncode(Bytes(32, 0x42)));
}

TEST(ProductionWithdrawal, SignsDeterministicallyOverTheUnifiedDigest) {
    const Withdrawal w;
    const Review review = w.parse();
    const sim::Party& seller = sim::testParty("seller");
    const json::Value signed_ = review.sign(seller.privateKey, true, true);
    // Parsing and signing a second time gives the same text, so no fresh randomness enters the
    // signature.
    EXPECT_EQ(json::compact(signed_), json::compact(w.parse().sign(seller.privateKey, true, true)));
    EXPECT_EQ(signed_.find("schema")->asString(), "qiv-production-withdrawal-signed-v1");
    EXPECT_EQ(signed_.find("requestHash")->asString(), w.requestHash);
    EXPECT_EQ(signed_.find("publicKey")->asString(), w.identityKey);

    // The signature covers the digest with the P2PKH script code of the key hash.
    const crypto::Hash20 keyHash = crypto::hash160(sim::unhex(w.identityKey));
    // The script code is DUP HASH160, a push of 20 bytes, the key hash, EQUALVERIFY and CHECKSIG.
    // It goes into the digest in place of the output's own script, which is passed separately with
    // the amount.
    Bytes scriptCode = {0x76, 0xa9, 0x14};
    append(scriptCode, keyHash);
    scriptCode.insert(scriptCode.end(), {0x88, 0xac});
    Bytes p2wpkh = {0x00, 0x14};
    append(p2wpkh, keyHash);
    const btc::Transaction tx = btc::decodeTransaction(sim::unhex(w.request.find("unsignedHex")->asString()));
    const crypto::Hash32 digest = escrowDigest(tx, 0, scriptCode, {50000}, {p2wpkh});
    // This signature is verified as it stands, so unlike the entry in a payout's PSBT it carries
    // no sighash byte at the end.
    const Bytes der = *base64Decode(signed_.find("signature")->asString());
    EXPECT_TRUE(crypto::verifyEcdsaStrict(sim::unhex(w.identityKey), digest, der));
    // DER adds 6 bytes to r and s, and 6 + 32 + 32 = 70. An r with its top bit set would need a
    // 33rd byte.
    EXPECT_LE(der.size(), 70u);  // low R: r takes 32 bytes
}

TEST(ProductionWithdrawal, SignRefusals) {
    // The Withdrawal is a temporary that ends with this statement, so the review cannot depend on
    // it when signing.
    const Review review = Withdrawal().parse();
    const SecretBytes& seller = sim::testParty("seller").privateKey;
    // Clears one flag at a time and then uses a private key that does not match the identity key
    // of the request. The three attempts run on the same review, as sign() is const.
    EXPECT_EQ(refusal([&] { review.sign(seller, false, true); }), kMismatch);
    EXPECT_EQ(refusal([&] { review.sign(seller, true, false); }), kMismatch);
    EXPECT_EQ(refusal([&] { review.sign(sim::testParty("buyer").privateKey, true, true); }), kMismatch);
}

}  // namespace
}  // namespace qiv
