#include "protocol/unified_digest.h"

#include <gtest/gtest.h>

#include "protocol/encoding.h"

namespace qiv {
namespace {

Bytes unhex(std::string_view text) { return *hexDecode(text); }

// BIP 143's native P2WPKH example transaction: two inputs, two outputs.
const char* kTx =
    "0100000002fff7f7881a8099afa6940d42d1e7f6362bec38171ea3edf433541db4e4ad969f0000000000eeffffffef51e1b8"
    "04cc89d182d279655c3aa89e815b1b309fe287d9b2b55d57b90ec68a0100000000ffffffff02202cb206000000001976a914"
    "8280b37df378db99f66f85c95a783a76ac7a6d5988ac9093510d000000001976a9143bde42dbee7e4dbe6a21b2d50ce2f016"
    "7faa815988ac11000000";

struct Inputs {
    btc::Transaction tx = btc::decodeTransaction(unhex(kTx));
    std::vector<std::uint64_t> amounts = {625000000, 600000000};
    std::vector<Bytes> scripts = {
        unhex("2103c9f4836b9a4f77fc0d81f7bcb01b7f1b35916864b9476c241ce9fc198bd25432ac"),
        unhex("00141d0f172a0ecb48aee1be1f2687d2963ae33f71a1")};
};

const Bytes kP2pkhCode = unhex("76a9141d0f172a0ecb48aee1be1f2687d2963ae33f71a188ac");
const Bytes kWitnessScript = unhex(
    "5221"
    "02" +
    std::string(64, '1') +
    "21"
    "03" +
    std::string(64, '2') +
    "21"
    "02" +
    std::string(64, '3') + "53ae");

// Expected digests were computed with an independent implementation of the
// layout (a short script over hashlib), not with this code.
TEST(UnifiedDigest, MatchesIndependentComputation) {
    const Inputs in;
    struct Case {
        std::uint32_t index;
        Bytes scriptCode;
        std::size_t messageSize;
        const char* digest;
    };
    Bytes code253(253);
    for (std::size_t i = 0; i < code253.size(); ++i) code253[i] = static_cast<std::uint8_t>(i);
    const Case cases[] = {
        {1, kP2pkhCode, 266, "e941bb8ba832a9d3f203cbb7b1c532a40ba4d0f95f80205df31da35a22405d25"},
        {0, kWitnessScript, 346, "f16b8f99f28a4650932a95d0815790ba20262d8097d6985f8d050027febc065b"},
        {0, code253, 496, "bb8eb74490ee124a342853c8eb04ac92a9e89909340e613f72cade860f1db8a5"},
    };
    for (const Case& c : cases) {
        const Bytes message = escrowDigestMessage(in.tx, c.index, c.scriptCode, in.amounts, in.scripts);
        EXPECT_EQ(message.size(), c.messageSize);
        EXPECT_EQ(hexEncode(escrowDigest(in.tx, c.index, c.scriptCode, in.amounts, in.scripts)), c.digest);
    }
    // A 253-byte script code takes the three-byte CompactSize FD FD 00.
    const Bytes message = escrowDigestMessage(in.tx, 0, code253, in.amounts, in.scripts);
    EXPECT_EQ(Bytes(message.begin() + 240, message.begin() + 243), (Bytes{0xfd, 0xfd, 0x00}));
}

TEST(UnifiedDigest, FrameFields) {
    const Inputs in;
    const Bytes message = escrowDigestMessage(in.tx, 1, kP2pkhCode, in.amounts, in.scripts);
    const std::string tag = "UnifiedSighash";
    const crypto::Hash32 t = crypto::sha256(toBytes(tag));
    EXPECT_EQ(Bytes(message.begin(), message.begin() + 32), Bytes(t.begin(), t.end()));
    EXPECT_EQ(Bytes(message.begin() + 32, message.begin() + 64), Bytes(t.begin(), t.end()));
    EXPECT_EQ(message[64], 0x00);
    EXPECT_EQ(message[65], 0x21);
    EXPECT_EQ(Bytes(message.begin() + 66, message.begin() + 70), (Bytes{1, 0, 0, 0}));
    EXPECT_EQ(Bytes(message.begin() + 70, message.begin() + 74), (Bytes{0x11, 0, 0, 0}));
    EXPECT_EQ(message[74], 0x00);
    EXPECT_EQ(message[235], 0x01);
    EXPECT_EQ(Bytes(message.begin() + 236, message.begin() + 240), (Bytes{1, 0, 0, 0}));
    // Amounts are 8 bytes little-endian, also small ones.
    Inputs small;
    small.amounts = {546};
    small.tx.inputs.resize(1);
    small.scripts.resize(1);
    Bytes expected = {0x22, 0x02, 0, 0, 0, 0, 0, 0};
    const crypto::Hash32 h = crypto::sha256(expected);
    const Bytes m = escrowDigestMessage(small.tx, 0, kP2pkhCode, small.amounts, small.scripts);
    EXPECT_EQ(Bytes(m.begin() + 107, m.begin() + 139), Bytes(h.begin(), h.end()));
}

TEST(UnifiedDigest, EveryInputFieldChangesTheDigest) {
    const Inputs base;
    using Mutation = std::function<void(Inputs&)>;
    const std::vector<std::pair<const char*, Mutation>> mutations = {
        {"version", [](Inputs& in) { in.tx.version = 2; }},
        {"lock time", [](Inputs& in) { in.tx.lockTime += 1; }},
        {"prevout txid", [](Inputs& in) { in.tx.inputs[0].prevTxid[5] ^= 1; }},
        {"prevout index", [](Inputs& in) { in.tx.inputs[1].prevIndex = 7; }},
        {"sequence", [](Inputs& in) { in.tx.inputs[0].sequence = 0xfffffffd; }},
        {"first amount", [](Inputs& in) { in.amounts[0] += 1; }},
        {"second amount", [](Inputs& in) { in.amounts[1] -= 1; }},
        {"prevout script", [](Inputs& in) { in.scripts[0].back() ^= 1; }},
        {"output amount", [](Inputs& in) { in.tx.outputs[1].amount += 1; }},
        {"output script", [](Inputs& in) { in.tx.outputs[0].script[3] ^= 1; }},
    };
    for (std::uint32_t index : {0u, 1u}) {
        const auto reference = escrowDigest(base.tx, index, kP2pkhCode, base.amounts, base.scripts);
        EXPECT_EQ(reference, escrowDigest(base.tx, index, kP2pkhCode, base.amounts, base.scripts));
        for (const auto& [name, mutate] : mutations) {
            Inputs changed = base;
            mutate(changed);
            EXPECT_NE(escrowDigest(changed.tx, index, kP2pkhCode, changed.amounts, changed.scripts),
                      reference)
                << name << " at input " << index;
        }
    }
    // Indexes 0 and 1 differ only in the input index field.
    const Bytes m0 = escrowDigestMessage(base.tx, 0, kP2pkhCode, base.amounts, base.scripts);
    const Bytes m1 = escrowDigestMessage(base.tx, 1, kP2pkhCode, base.amounts, base.scripts);
    ASSERT_EQ(m0.size(), m1.size());
    for (std::size_t i = 0; i < m0.size(); ++i) {
        if (i < 236 || i >= 240) {
            EXPECT_EQ(m0[i], m1[i]) << i;
        }
    }
    EXPECT_NE(m0, m1);
}

}  // namespace
}  // namespace qiv
