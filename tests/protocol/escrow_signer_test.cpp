/*
 * Tests how an escrow PSBT with one input under a 2-of-3 witness script is read, reviewed and
 * signed. Scenario holds a spend that passes, and tests alter it and then compare the refusal
 * message or expect acceptance. Base64 text goes through EscrowPsbt::parse, then review compares
 * it with funding, fee ceiling and script supplied separately, and sign adds a signature. After a
 * change to the spend, respend must run so that PSBT and funding follow, while malformed input is
 * made by editing the PSBT itself. Messages are compared in full, so the tests also fix which
 * check speaks first.
 */
#include "protocol/escrow_signer.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "protocol/crypto.h"
#include "protocol/encoding.h"
#include "protocol/errors.h"
#include "protocol/escrow_scripts.h"
#include "protocol/unified_digest.h"
#include "support/payout_simulator.h"
#include "support/vectors.h"

namespace qiv {
namespace {

using sim::EscrowKeys;
using sim::EscrowSpend;
using sim::RawMap;
using sim::RawPsbt;
using sim::unhex;

using sim::refusal;

Bytes repeat(std::size_t count, std::uint8_t byte) { return Bytes(count, byte); }

// Everything a parse + review depends on; each case changes one thing.
struct Scenario {
    // Declaration order matters: keys feed spend, and spend feeds psbt and funding, in the order
    // members are initialized. The standard spend takes in 53000 sats and pays out 2000 and 50000,
    // which leaves a fee of 1000, exactly maxFee.
    EscrowKeys keys = EscrowKeys::fromLabel("escrow-psbt-test");
    EscrowSpend spend = sim::standardSpend(keys);
    RawPsbt psbt = spend.psbt();
    std::optional<Bytes> bytes;       // replaces psbt.bytes()
    // When set, this wins over both bytes and psbt, so later changes to those no longer reach the
    // parser.
    std::optional<std::string> text;  // replaces the Base64 of the bytes
    FundingMap funding = spend.fundingMap();
    Amount maxFee = 1000;
    std::string witnessScript = keys.witnessScript;

    std::string base64() const { return text ? *text : base64Encode(bytes ? *bytes : psbt.bytes()); }
    // Rebuilds the PSBT after a change of `spend`.
    void respend() { psbt = spend.psbt(), funding = spend.fundingMap(); }
    // The standard input map holds the witness UTXO at [0], the sighash type at [1] and the
    // witness script at [2], and the cases below index it by position. Edits made through this
    // reference are lost if respend() runs afterwards, because it replaces psbt.
    RawMap& input() { return psbt.inputs[0]; }
    PsbtReview review() const { return EscrowPsbt::parse(base64()).review(funding, maxFee, witnessScript); }

    crypto::Hash32 digest() const {
        // Computed from spend and not from psbt, so signatures made here follow a changed spend
        // but ignore edits to the PSBT. Both lists have one element, for the single input at index
        // 0.
        return escrowDigest(spend.transaction(), 0, unhex(keys.witnessScript), {spend.fundingSats},
                            {unhex(keys.scriptPubKey)});
    }
    // DER + 21 by escrow key `i` over this spend.
    Bytes partialSignature(std::size_t i) const {
        Bytes signature = crypto::signEcdsa(keys.privateKeys[i], digest());
        signature.push_back(0x21);
        return signature;
    }
    Bytes partialSigKey(std::size_t i) const {
        Bytes key = {0x02};
        append(key, unhex(keys.publicKeys[i]));
        return key;
    }
};

// The same signature with s replaced by n - s (the high-S twin).
Bytes highS(const Bytes& signatureWithType) {
    const Bytes der(signatureWithType.begin(), signatureWithType.end() - 1);
    const std::size_t rLength = der[3];
    const Bytes r(der.begin() + 4, der.begin() + 4 + static_cast<std::ptrdiff_t>(rLength));
    // r starts at offset 4 and is followed by the 0x02 tag of s, so the length of s stands at 5 +
    // rLength. With an r of 32 bytes that is der[37].
    const std::size_t sLength = der[5 + rLength];
    // DER drops leading zero bytes, so s is padded on the left to line up with the 32-byte curve
    // order. This needs an s of at most 32 bytes, which a low s meets; with 33, the unsigned
    // subtraction would wrap.
    Bytes s(32 - sLength, 0x00);
    s.insert(s.end(), der.end() - static_cast<std::ptrdiff_t>(sLength), der.end());
    Bytes high(32);
    int borrow = 0;
    // Subtracts big-endian numbers from the last byte up. A digit below zero gets 256 added and
    // borrows one from the next byte: 0x41 - 0x50 is -15, stored as 241 with borrow 1.
    for (int i = 31; i >= 0; --i) {
        const int digit = crypto::kCurveOrder[i] - s[i] - borrow;
        borrow = digit < 0;
        high[i] = static_cast<std::uint8_t>(digit + 256 * borrow);
    }
    high.insert(high.begin(), 0x00);  // n - s has its top bit set
    // The 4 counts the tag and length bytes of r and s. With an r of 32 bytes, the content is 4 +
    // 32 + 33 = 69 bytes.
    Bytes out = {0x30, static_cast<std::uint8_t>(4 + r.size() + high.size()), 0x02,
                 static_cast<std::uint8_t>(r.size())};
    append(out, r);
    out.push_back(0x02);
    out.push_back(static_cast<std::uint8_t>(high.size()));
    append(out, high);
    out.push_back(0x21);
    return out;
}

// Magic, then `rest`.
Bytes psbtBytes(const Bytes& rest) {
    Bytes out = {0x70, 0x73, 0x62, 0x74, 0xff};
    append(out, rest);
    return out;
}

struct RefusalCase {
    const char* name;
    std::function<void(Scenario&)> change;
    const char* message;
};

// GoogleTest prints a failing parameter through this operator; without it the output would be a
// dump of raw bytes.
std::ostream& operator<<(std::ostream& out, const RefusalCase& c) { return out << c.name; }

class EscrowPsbtRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(EscrowPsbtRefusal, RaisesItsMessage) {
    Scenario scenario;
    GetParam().change(scenario);
    EXPECT_EQ(refusal([&] { scenario.review(); }), GetParam().message);
}

// The two size cases use lengths divisible by four, so only the size can be wrong. 140000 times A
// decodes to 105000 zero bytes, passes the limit and fails at the magic, so the limit is
// inclusive. The witness script cases count hex digits, two per byte: 70 is byte 35, the push
// length of the second key, and 208 is byte 104, the final opcode.
const RefusalCase kRefusals[] = {
    // ---- parse ----
    {"TextOverSizeLimit", [](Scenario& s) { s.text = std::string(140004, 'A'); },
     "PSBT exceeds pilot size limit"},
    {"TextAtSizeLimitIsRead", [](Scenario& s) { s.text = std::string(140000, 'A'); }, "Not a PSBT"},
    {"NonCanonicalBase64", [](Scenario& s) { s.text = s.psbt.base64() + "\n"; }, "Invalid Base64."},
    {"ShorterThanMagic",
     [](Scenario& s) {
         s.bytes = Bytes{0x70, 0x73, 0x62};
     },
     "Truncated PSBT"},
    {"NetworkTransaction", [](Scenario& s) { s.bytes = s.spend.unsignedTx(); }, "Not a PSBT"},
    {"EightByteLength",
     [](Scenario& s) {
         s.bytes = psbtBytes({0xff, 1, 0, 0, 0, 0, 0, 0, 0});
     },
     "Oversized PSBT length"},
    {"ThreeByteFormOfSmallLength",
     [](Scenario& s) {
         // 0xfd is followed by two little-endian bytes, here 252. That is the largest value the
         // one-byte form can hold, so the longer form is refused.
         s.bytes = psbtBytes({0xfd, 0xfc, 0x00});
     },
     "Noncanonical PSBT length"},
    {"FiveByteFormOfTwoByteLength",
     [](Scenario& s) {
         // 0xfe carries four bytes, here 65535, the largest value that still belongs in the 0xfd
         // form.
         s.bytes = psbtBytes({0xfe, 0xff, 0xff, 0x00, 0x00});
     },
     "Noncanonical PSBT length"},
    {"CutInsideLength",
     [](Scenario& s) {
         s.bytes = psbtBytes({0xfd, 0x00});
     },
     "Truncated PSBT"},
    {"KeyOver10000Bytes",
     [](Scenario& s) {
         s.psbt.outputs[0] = {{repeat(10001, 0xfc), {}}};
     },
     "Oversized PSBT map"},
    {"Map1001Entries",
     [](Scenario& s) {
         for (int i = 0; i < 1001; ++i) {
             // The index is spread over two bytes to keep the keys distinct, as a repeated key
             // would be refused for another reason. Entry 1000 gets the key fc 03 e8.
             s.psbt.outputs[0].push_back(
                 {{0xfc, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)}, {}});
         }
     },
     "Oversized PSBT map"},
    {"DuplicateKey", [](Scenario& s) { s.input().push_back(s.input()[0]); }, "Duplicate PSBT key"},
    {"DuplicateKeyInOutputMap",
     [](Scenario& s) {
         s.psbt.outputs[1] = {{{0xfc}, {1}}, {{0xfc}, {2}}};
     },
     "Duplicate PSBT key"},
    {"ValueOver100000Bytes",
     [](Scenario& s) {
         s.psbt.outputs[0] = {{{0xfc}, repeat(100001, 0)}};
     },
     "Oversized PSBT value"},
    {"GlobalVersionEntry",
     [](Scenario& s) {
         // 0xfb is the version field. Its value here is 0, the supported version, yet the presence
         // of the entry is enough for a refusal.
         s.psbt.global.push_back({{0xfb}, {0, 0, 0, 0}});
     },
     "Only PSBT v0 with an unsigned transaction is supported"},
    {"GlobalXpub",
     [](Scenario& s) {
         s.psbt.global.insert(s.psbt.global.begin(), {{0x01, 0x04}, {1}});
     },
     "Only PSBT v0 with an unsigned transaction is supported"},
    {"NoUnsignedTransaction",
     [](Scenario& s) {
         // The extra byte makes this a different key from a plain 0x00, so the map counts as
         // having no unsigned transaction.
         s.psbt.global[0].first = {0x00, 0x00};
     },
     "Only PSBT v0 with an unsigned transaction is supported"},
    {"TwoInputs",
     [](Scenario& s) {
         btc::Transaction tx = s.spend.transaction();
         tx.inputs.push_back(tx.inputs[0]);
         // Another output index keeps the second input from being a copy of the first, and the
         // added input map matches the new count, which leaves the number of inputs as the thing
         // to refuse.
         tx.inputs[1].prevIndex = 7;
         s.psbt.global[0].second = btc::encodeTransaction(tx, false);
         s.psbt.inputs.push_back(s.psbt.inputs[0]);
     },
     "Pilot supports one escrow input and up to two payout outputs"},
    {"NoOutputs",
     [](Scenario& s) {
         s.spend.outputs.clear();
         s.respend();
     },
     "Pilot supports one escrow input and up to two payout outputs"},
    {"ThreeOutputs",
     [](Scenario& s) {
         s.spend.outputs.push_back(s.spend.outputs[0]);
         s.respend();
     },
     "Pilot supports one escrow input and up to two payout outputs"},
    {"InputScriptNotEmpty",
     [](Scenario& s) {
         btc::Transaction tx = s.spend.transaction();
         tx.inputs[0].scriptSig = {0x51};
         s.psbt.global[0].second = btc::encodeTransaction(tx, false);
     },
     "Transaction must be unsigned"},
    {"ByteAfterLockTime", [](Scenario& s) { s.psbt.global[0].second.push_back(0x00); },
     "Transaction must be unsigned"},
    {"LockTimeMissing",
     [](Scenario& s) { s.psbt.global[0].second.resize(s.psbt.global[0].second.size() - 4); },
     "Transaction must be unsigned"},
    {"NonMinimalOutputCount",
     [](Scenario& s) {
         Bytes& tx = s.psbt.global[0].second;
         // Version 4, input count 1, previous txid 32, output index 4, empty script length 1 and
         // sequence 4 put the output count at offset 46.
         const std::size_t outputCountAt = 4 + 1 + 32 + 4 + 1 + 4;
         // The single byte 02 becomes fd 02 00. The count is still 2, so only its encoding differs
         // from the shortest one.
         tx[outputCountAt] = 0xfd;
         tx.insert(tx.begin() + outputCountAt + 1, {0x02, 0x00});
     },
     "Transaction must be unsigned"},
    {"TransactionCutShort", [](Scenario& s) { s.psbt.global[0].second.resize(20); }, "Truncated data."},
    {"OutputMapMissing",
     [](Scenario& s) {
         // Both output maps of the standard spend are empty, so the last byte is the terminator of
         // the second one, and removing it leaves that map without an end.
         s.bytes = s.psbt.bytes();
         s.bytes->pop_back();
     },
     "Truncated PSBT"},
    {"ByteAfterLastOutputMap",
     [](Scenario& s) {
         s.bytes = s.psbt.bytes();
         // The extra 0x00 looks like one more empty map, but the transaction has two outputs, so
         // nothing may follow the second output map.
         s.bytes->push_back(0x00);
     },
     "Trailing PSBT data"},
    // ---- review: the witness script ----
    {"WitnessScriptTooShort", [](Scenario& s) { s.witnessScript.resize(s.witnessScript.size() - 2); },
     "Only exact 2-of-3 native P2WSH is supported"},
    {"WitnessScriptNotHex", [](Scenario& s) { s.witnessScript[10] = 'G'; },
     "Only exact 2-of-3 native P2WSH is supported"},
    {"OneOfThree", [](Scenario& s) { s.witnessScript.replace(0, 2, "51"); },
     "Only exact 2-of-3 native P2WSH is supported"},
    {"NotCheckMultisig", [](Scenario& s) { s.witnessScript.replace(208, 2, "af"); },
     "Only exact 2-of-3 native P2WSH is supported"},
    {"SecondPushNot33", [](Scenario& s) { s.witnessScript.replace(70, 2, "20"); },
     "Compressed public keys required"},
    {"KeyNotOnCurve", [](Scenario& s) { s.witnessScript.replace(4, 64, std::string(64, 'f')); },
     "Invalid public key."},
    {"KeysDescending",
     [](Scenario& s) {
         const auto& k = s.keys.publicKeys;
         s.witnessScript = EscrowKeys::multisig({k[2], k[1], k[0]});
     },
     "Three distinct sorted keys required"},
    {"KeyRepeated",
     [](Scenario& s) {
         const auto& k = s.keys.publicKeys;
         // The keys never descend here, so this case passes only if the order check is strict.
         s.witnessScript = EscrowKeys::multisig({k[0], k[0], k[1]});
     },
     "Three distinct sorted keys required"},
    // ---- review: input map entries ----
    {"NonWitnessUtxo",
     [](Scenario& s) {
         s.input().push_back({{0x00}, {1}});
     },
     "Unsupported or finalized input"},
    {"RedeemScript",
     [](Scenario& s) {
         s.input().push_back({{0x04}, {1}});
     },
     "Unsupported or finalized input"},
    {"FinalScriptSig",
     [](Scenario& s) {
         s.input().push_back({{0x07}, {}});
     },
     "Unsupported or finalized input"},
    {"FinalScriptWitness",
     [](Scenario& s) {
         s.input().push_back({{0x08}, {0}});
     },
     "Unsupported or finalized input"},
    {"WitnessUtxoKeyWithData", [](Scenario& s) { s.input()[0].first.push_back(0x00); },
     "Malformed PSBT input key"},
    {"SighashKeyWithData", [](Scenario& s) { s.input()[1].first.push_back(0x00); },
     "Malformed PSBT input key"},
    {"WitnessScriptKeyWithData", [](Scenario& s) { s.input()[2].first.push_back(0x00); },
     "Malformed PSBT input key"},
    {"PartialSigOfFourthKey",
     [](Scenario& s) {
         const EscrowKeys other = EscrowKeys::fromLabel("outsider");
         // The value below is no signature at all. The signer is looked up before the signature is
         // examined, so the message is about the key.
         Bytes key = {0x02};
         append(key, unhex(other.publicKeys[0]));
         s.input().push_back({key, {0x00}});
     },
     "Unknown partial signer"},
    {"PartialSigKeyShort",
     [](Scenario& s) {
         Bytes key = s.partialSigKey(0);
         key.pop_back();
         s.input().push_back({key, s.partialSignature(0)});
     },
     "Unknown partial signer"},
    {"WitnessScriptAbsent", [](Scenario& s) { s.input().pop_back(); },
     "Witness script differs from saved escrow"},
    {"WitnessScriptOther",
     [](Scenario& s) { s.input()[2].second = unhex(EscrowKeys::fromLabel("other").witnessScript); },
     "Witness script differs from saved escrow"},
    {"SighashAll",
     [](Scenario& s) {
         // The value is a four-byte little-endian number, here 1 for plain SIGHASH_ALL. The case
         // after this one holds the right number 0x21 in a single byte and is refused too, so the
         // length counts as well.
         s.input()[1].second = {0x01, 0x00, 0x00, 0x00};
     },
     "Only ALL|UNIFIED signing is allowed"},
    {"SighashShort", [](Scenario& s) { s.input()[1].second = {0x21}; },
     "Only ALL|UNIFIED signing is allowed"},
    {"WitnessUtxoAbsent", [](Scenario& s) { s.input().erase(s.input().begin()); }, "Truncated PSBT"},
    {"WitnessUtxoSevenBytes", [](Scenario& s) { s.input()[0].second.resize(7); }, "Truncated PSBT"},
    {"WitnessUtxoScriptCut", [](Scenario& s) { s.input()[0].second.resize(20); }, "Truncated PSBT"},
    {"WitnessUtxoTrailingByte", [](Scenario& s) { s.input()[0].second.push_back(0x00); },
     "Witness UTXO is not this escrow"},
    {"WitnessUtxoOtherScript", [](Scenario& s) { s.input()[0].second.back() ^= 0x01; },
     "Witness UTXO is not this escrow"},
    // ---- review: funding ----
    {"OutpointNotFunded",
     [](Scenario& s) {
         s.funding = {{s.spend.fundingTxid + ":0", "53000"}};
     },
     "Funding amount/outpoint not independently verified"},
    {"FundingAmountDiffers", [](Scenario& s) { s.funding.begin()->second = "53001"; },
     "Funding amount/outpoint not independently verified"},
    {"FundingAmountWithLeadingZero", [](Scenario& s) { s.funding.begin()->second = "053000"; },
     "Funding amount/outpoint not independently verified"},
    {"FundingAmountZero",
     [](Scenario& s) {
         // PSBT and funding agree on zero after respend(), so the refusal is for the zero amount
         // itself and not for a mismatch.
         s.spend.fundingSats = 0;
         s.respend();
     },
     "Funding amount/outpoint not independently verified"},
    {"ExtraFundingEntry", [](Scenario& s) { s.funding.emplace(std::string(64, 'b') + ":0", "1"); },
     "Funding set differs from the transaction"},
    // ---- review: amounts ----
    {"FeeAboveCeiling", [](Scenario& s) { s.maxFee = 999; }, "Invalid outputs or excessive network fee"},
    {"NegativeCeiling", [](Scenario& s) { s.maxFee = -1; }, "Invalid outputs or excessive network fee"},
    {"OutputsAboveInput",
     [](Scenario& s) {
         // 2000 + 51001 is 53001, one sat more than the input, so the fee would be -1.
         s.spend.outputs[1].sats = 51001;
         s.respend();
     },
     "Invalid outputs or excessive network fee"},
    {"ZeroOutput",
     [](Scenario& s) {
         s.spend.outputs[0].sats = 0;
         s.respend();
     },
     "Invalid outputs or excessive network fee"},
    {"NegativeOutput",
     [](Scenario& s) {
         s.spend.outputs[0].sats = 0x8000000000000000ULL;
         s.respend();
     },
     "Invalid outputs or excessive network fee"},
    // ---- review: existing partial signatures ----
    {"SignatureOfPlainSighashAll",
     [](Scenario& s) {
         Bytes signature = s.partialSignature(0);
         signature.back() = 0x01;
         s.input().push_back({s.partialSigKey(0), signature});
     },
     "Invalid or unprotected existing signature"},
    {"SignatureEmpty",
     [](Scenario& s) {
         s.input().push_back({s.partialSigKey(0), {}});
     },
     "Invalid or unprotected existing signature"},
    {"SignatureOfOtherKey",
     [](Scenario& s) {
         // A valid signature by key 0 is filed under key 1, so it must be verified against the key
         // named in its own entry.
         s.input().push_back({s.partialSigKey(1), s.partialSignature(0)});
     },
     "Invalid or unprotected existing signature"},
    {"SignatureNotDer",
     [](Scenario& s) {
         // The last byte is the expected hash type, so the entry gets past that check and fails in
         // the DER reader, which has its own message. 30 00 is a sequence with neither r nor s.
         s.input().push_back({s.partialSigKey(0), {0x30, 0x00, 0x21}});
     },
     "Invalid DER signature."},
};

INSTANTIATE_TEST_SUITE_P(Each, EscrowPsbtRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EscrowPsbt, ReviewRecordsTheSpend) {
    const Scenario s;
    const PsbtReview record = s.review();
    // A single SHA-256 over the unsigned bytes, not the double hash of a transaction id. It is the
    // value sign() later expects.
    EXPECT_EQ(record.transactionHash, hexEncode(crypto::sha256(s.spend.unsignedTx())));
    EXPECT_EQ(json::compact(record.toJson()),
              R"({"transactionHash":")" + record.transactionHash + R"(","witnessScript":")" +
                  s.keys.witnessScript + R"(","keys":[")" + s.keys.publicKeys[0] + R"(",")" +
                  s.keys.publicKeys[1] + R"(",")" + s.keys.publicKeys[2] +
                  R"("],"inputSats":"53000","feeSats":"1000","outputs":[{"script":")" +
                  s.spend.outputs[0].script + R"(","sats":"2000"},{"script":")" + s.spend.outputs[1].script +
                  R"(","sats":"50000"}]})");
}

TEST(EscrowPsbt, AcceptsTheLimitsAndOptionalEntries) {
    // Counterparts of the refusal table, several of them exactly at a limit. The one-output case
    // drops the 50000 payout and lowers the funding to 3000, which keeps the fee at 1000; with the
    // funding unchanged the fee would be 51000.
    const std::vector<std::pair<const char*, std::function<void(Scenario&)>>> accepted = {
        {"fee exactly at the ceiling", [](Scenario& s) { s.maxFee = 1000; }},
        {"one output",
         [](Scenario& s) { s.spend.outputs.pop_back(), s.spend.fundingSats = 3000, s.respend(); }},
        {"no sighash entry", [](Scenario& s) { s.input().erase(s.input().begin() + 1); }},
        {"a BIP 32 derivation entry",
         [](Scenario& s) {
             s.input().push_back({{0x06, 0x02, 0x03}, {9, 9}});
         }},
        {"an existing signature",
         [](Scenario& s) {
             s.input().push_back({s.partialSigKey(2), s.partialSignature(2)});
         }},
        {"an existing high-S signature",
         [](Scenario& s) {
             s.input().push_back({s.partialSigKey(1), highS(s.partialSignature(1))});
         }},
        {"1000 entries in a map",
         [](Scenario& s) {
             for (int i = 0; i < 1000; ++i) {
                 s.psbt.outputs[1].push_back(
                     {{0xfc, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)}, {}});
             }
         }},
        {"a 10000-byte key",
         [](Scenario& s) {
             s.psbt.outputs[0] = {{repeat(10000, 0xfc), {}}};
         }},
        {"a 100000-byte value",
         [](Scenario& s) {
             // With the rest of the PSBT this stays below the 105000 bytes that 140000 Base64
             // characters can carry, so the text limit does not interfere.
             s.psbt.outputs[0] = {{{0xfc}, repeat(100000, 7)}};
         }},
    };
    for (const auto& [name, change] : accepted) {
        Scenario s;
        change(s);
        EXPECT_EQ(refusal([&] { s.review(); }), sim::kAccepted) << name;
    }
}

TEST(EscrowPsbt, FiveByteLengthOf65536IsRead) {
    Scenario s;
    s.psbt.outputs[0] = {{{0xfc}, repeat(65536, 1)}};
    const Bytes bytes = s.psbt.bytes();
    const Bytes form = {0xfe, 0x00, 0x00, 0x01, 0x00};
    // Makes sure the fixture really wrote the five-byte form, since reading it would otherwise go
    // untested.
    ASSERT_NE(std::search(bytes.begin(), bytes.end(), form.begin(), form.end()), bytes.end());
    const EscrowPsbt psbt = EscrowPsbt::parse(base64Encode(bytes));
    EXPECT_EQ(psbt.outputMaps()[0].find("fc")->size(), 65536u);
}

TEST(EscrowPsbt, SerializeReproducesTheTextInReadOrder) {
    Scenario s;
    // Key types now run 05, 06, 01, 02, so a writer that sorted its entries would produce a
    // different text. The list is built in full before the assignment, which lets it read from the
    // map it replaces.
    s.input() = {
        s.input()[2], {{0x06, 0x01}, {1}}, s.input()[0], {s.partialSigKey(0), s.partialSignature(0)}};
    s.psbt.outputs[1] = {{{0xfc, 0x02}, {2}}, {{0xfc, 0x01}, {1}}};
    const std::string text = s.psbt.base64();
    const EscrowPsbt psbt = EscrowPsbt::parse(text);
    EXPECT_EQ(psbt.serialize(), text);
    EXPECT_EQ(psbt.inputMaps()[0].entries()[0].first, "05");
}

// expectedHash is computed once, after s is built. Tests may still edit the PSBT maps, because the
// hash covers only the unsigned transaction, but a changed spend would need a new hash.
class EscrowPsbtSign : public ::testing::Test {
protected:
    Scenario s;
    std::string expectedHash = hexEncode(crypto::sha256(s.spend.unsignedTx()));

    std::string sign(const std::string& text, std::size_t key) {
        EscrowPsbt psbt = EscrowPsbt::parse(text);
        return psbt.sign(expectedHash, s.funding, s.maxFee, s.keys.privateKeys[key], s.witnessScript);
    }
};

TEST_F(EscrowPsbtSign, AddsAVerifiableLowRSignature) {
    const EscrowPsbt signed_ = EscrowPsbt::parse(sign(s.psbt.base64(), 1));
    const Bytes& signature =
        *signed_.inputMaps()[0].find(psbtKey(kPsbtInPartialSig, unhex(s.keys.publicKeys[1])));
    EXPECT_EQ(signature.back(), 0x21);
    // Six bytes of DER framing, 32 for r, 32 for s and one for the hash type make 71. An r with
    // its top bit set would need a leading zero byte and could reach 72.
    EXPECT_LE(signature.size(), 71u);  // r of 32 bytes, s at most 32 bytes, DER, hash type
    const Bytes der(signature.begin(), signature.end() - 1);
    EXPECT_TRUE(crypto::verifyEcdsaStrict(unhex(s.keys.publicKeys[1]), s.digest(), der));
    // The added signature passes a second review.
    EXPECT_EQ(refusal([&] { signed_.review(s.funding, s.maxFee, s.witnessScript); }), sim::kAccepted);
}

TEST_F(EscrowPsbtSign, IsDeterministicAndReplacesInPlace) {
    const std::string once = sign(s.psbt.base64(), 0);
    EXPECT_EQ(sign(s.psbt.base64(), 0), once);
    EXPECT_EQ(sign(once, 0), once);

    // A stale signature of the same key is replaced where it stands.
    Scenario stale;
    // The high-S form passes review but differs from what the signer produces, so the replacement
    // is visible in the value as well as in the position.
    stale.input().insert(stale.input().begin() + 1, {s.partialSigKey(0), highS(s.partialSignature(0))});
    const EscrowPsbt resigned = EscrowPsbt::parse(sign(stale.psbt.base64(), 0));
    const auto& entries = resigned.inputMaps()[0].entries();
    // Three standard entries and one signature; five would mean that the new signature was
    // appended.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[1].first, psbtKey(kPsbtInPartialSig, unhex(s.keys.publicKeys[0])));
    EXPECT_EQ(entries[1].second, s.partialSignature(0));
}

TEST_F(EscrowPsbtSign, WithoutSighashEntryAppendsItBeforeTheSignature) {
    s.input().erase(s.input().begin() + 1);
    const EscrowPsbt signed_ = EscrowPsbt::parse(sign(s.psbt.base64(), 2));
    const auto& entries = signed_.inputMaps()[0].entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].first, "01");
    EXPECT_EQ(entries[1].first, "05");
    EXPECT_EQ(entries[2].first, "03");
    EXPECT_EQ(entries[2].second, (Bytes{0x21, 0x00, 0x00, 0x00}));
    EXPECT_EQ(entries[3].first, psbtKey(kPsbtInPartialSig, unhex(s.keys.publicKeys[2])));
}

TEST_F(EscrowPsbtSign, RefusesAChangedTransactionAndAnOutsider) {
    EscrowPsbt psbt = EscrowPsbt::parse(s.psbt.base64());
    EXPECT_EQ(refusal([&] {
                  psbt.sign(std::string(64, '0'), s.funding, s.maxFee, s.keys.privateKeys[0],
                            s.witnessScript);
              }),
              "The transaction changed after review");
    const EscrowKeys outsider = EscrowKeys::fromLabel("outsider");
    EXPECT_EQ(refusal([&] {
                  psbt.sign(expectedHash, s.funding, s.maxFee, outsider.privateKeys[0], s.witnessScript);
              }),
              "This key is not an escrow participant");
    // A review failure stops signing before anything is added.
    EXPECT_EQ(
        refusal([&] { psbt.sign(expectedHash, s.funding, 999, s.keys.privateKeys[0], s.witnessScript); }),
        "Invalid outputs or excessive network fee");
    // The same object went through all three refusals, so none of them may leave a partial change
    // behind.
    EXPECT_EQ(psbt.serialize(), s.psbt.base64());
}

// Walks the signed bytes by hand, without the signer's reader.
TEST_F(EscrowPsbtSign, SignedBytesHaveTheExpectedLayout) {
    const Bytes out = *base64Decode(sign(s.psbt.base64(), 0));
    const Bytes tx = s.spend.unsignedTx();
    const Bytes utxo = s.spend.witnessUtxo();
    const Bytes script = unhex(s.keys.witnessScript);
    // Signing is deterministic, so a signature made separately here has to match the one in the
    // output byte for byte.
    const Bytes signature = s.partialSignature(0);

    // An entry is key length, key, value length and value, so 01 00 is a one-byte key of type
    // 0x00. One byte is enough for a length below 253, which the 113 bytes of the transaction
    // meet.
    Bytes expected = {0x70, 0x73, 0x62, 0x74, 0xff, 0x01, 0x00, static_cast<std::uint8_t>(tx.size())};
    append(expected, tx);
    expected.push_back(0x00);  // end of the global map
    expected.insert(expected.end(), {0x01, 0x01, static_cast<std::uint8_t>(utxo.size())});
    append(expected, utxo);
    expected.insert(expected.end(), {0x01, 0x03, 0x04, 0x21, 0x00, 0x00, 0x00});
    expected.insert(expected.end(), {0x01, 0x05, 0x69});  // 105-byte witness script
    append(expected, script);
    expected.insert(expected.end(), {0x22, 0x02});  // 34-byte key: type, public key
    append(expected, unhex(s.keys.publicKeys[0]));
    expected.push_back(static_cast<std::uint8_t>(signature.size()));
    append(expected, signature);
    expected.insert(expected.end(), {0x00, 0x00, 0x00});  // input map end, two empty outputs
    EXPECT_EQ(hexEncode(out), hexEncode(expected));
    // Version 4, input count 1, one input of 32 + 4 + 1 + 4 = 41, output count 1, two outputs of 8
    // + 1 + 22 = 31 each, and lock time 4 add up to 113.
    EXPECT_EQ(tx.size(), 4 + 1 + 41 + 1 + 2 * 31 + 4u);
    EXPECT_EQ(utxo.size(), 8 + 1 + 34u);
}

TEST(EscrowPsbtVectors, Bip174InvalidPsbtsAreRefusedAndReadOnesRoundTrip) {
    const Scenario s;
    for (const json::Value& c : test::vectorCases(test::loadVectors("psbt_bip174.json"))) {
        const json::Value* base64 = c.find("base64");
        if (base64 == nullptr || !c.find("category")) continue;
        const std::string text = base64->asString();
        const std::string category = c.find("category")->asString();
        std::optional<EscrowPsbt> psbt;
        try {
            // A refusal is allowed here for every category, valid vectors included, because the
            // parser accepts only a narrow kind of PSBT.
            psbt = EscrowPsbt::parse(text);
        } catch (const std::exception&) {
        }
        if (psbt) {
            EXPECT_EQ(psbt->serialize(), text) << c.find("description")->asString();
        }
        if (category == "invalid") {
            // Either stage may be the one that refuses, as a broken vector can be well formed
            // enough to parse and then has to be stopped by review.
            EXPECT_THROW(EscrowPsbt::parse(text).review(s.funding, s.maxFee, s.witnessScript), std::exception)
                << c.find("description")->asString();
        }
    }
}

}  // namespace
}  // namespace qiv
