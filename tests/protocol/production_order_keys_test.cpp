/*
 * Checks how per-order keys are derived from the identity keys in a contract, and the escrow
 * scripts built from such keys. Fixed seeds give the parties' private keys, contractFor puts the
 * public halves into a contract, and the tests compare what tweak, derive and signingKey make of
 * it. The central rule is that a private order key from signingKey belongs to the public one that
 * derive computes from the contract alone. The script tests use literal keys and expected hex, and
 * the last test lists key sets that checkIdentityKeys must refuse.
 */
#include "protocol/production_order_keys.h"

#include <gtest/gtest.h>

#include "protocol/crypto.h"
#include "protocol/encoding.h"
#include "protocol/errors.h"
#include "protocol/escrow_scripts.h"
#include "protocol/shared_order.h"

namespace qiv {
namespace {

// Uses the SHA-256 of the seed as a private key, so every run has the same keys and a failure can
// be repeated.
SecretBytes keyFromSeed(const std::string& seed) {
    const crypto::Hash32 h = crypto::sha256(toBytes(seed));
    return SecretBytes(h.data(), h.size());
}

std::string publicHex(const SecretBytes& key) { return hexEncode(crypto::publicKeyOf(key)); }

// Private identity keys of the three roles. They can be replaced one by one, but a contract made
// earlier keeps the old public keys and has to be built again.
struct Parties {
    SecretBytes buyer = keyFromSeed("order-keys-test-buyer");
    SecretBytes seller = keyFromSeed("order-keys-test-seller");
    SecretBytes market = keyFromSeed("qiv-test-market-key-v1");
};

// Holds what the tweak is computed from, along with schema and sellerPriceSats, which do not enter
// it. The tests on relevant and irrelevant fields depend on this mix.
json::Value contractFor(const Parties& p) {
    return json::Value(json::Object{
        {"schema", "qiv-production-contract-v1"},
        {"chainProfile", json::Value(json::Object{{"network", "bitcoin"},
                                                  {"genesisHash", std::string(64, '6')},
                                                  {"checkpointHeight", 840000},
                                                  {"checkpointHash", std::string(64, '0')}})},
        {"origin", "https://qiv.example"},
        {"revision", 1},
        {"preflight",
         json::Value(json::Object{{"orderId", "order-1"}, {"preflightHash", std::string(64, 'a')}})},
        {"keys", json::Value(json::Object{{"buyer", publicHex(p.buyer)},
                                          {"seller", publicHex(p.seller)},
                                          {"market", publicHex(p.market)}})},
        {"sellerPriceSats", "50000"},
    });
}

TEST(ProductionOrderKeys, SigningKeyMatchesDeriveForEveryRole) {
    const Parties p;
    const json::Value contract = contractFor(p);
    const json::Value derived = ProductionOrderKeys::derive(contract);
    ASSERT_EQ(derived.asObject().size(), 3u);
    EXPECT_EQ(derived.asObject()[0].key, u"buyer");
    EXPECT_EQ(derived.asObject()[1].key, u"seller");
    EXPECT_EQ(derived.asObject()[2].key, u"market");
    // Holds pointers to the keys in p, so no secret is copied and p has to outlive the array.
    const std::pair<const char*, const SecretBytes*> roles[] = {
        {"buyer", &p.buyer}, {"seller", &p.seller}, {"market", &p.market}};
    for (const auto& [role, key] : roles) {
        // The private and the public derivation must meet: adding the tweak to the private key and
        // adding the tweak's point to the public key give the same key pair. If they differed, a
        // party would sign with a key that the others do not expect.
        const SecretBytes orderKey = ProductionOrderKeys::signingKey(contract, role, *key);
        EXPECT_EQ(orderKey.size(), 32u);
        EXPECT_TRUE(derived.find(role)->isString(publicHex(orderKey))) << role;
        // The order key is the identity key plus the tweak, never the identity key itself.
        EXPECT_FALSE(contract.find("keys")->find(role)->isString(derived.find(role)->asString()));
    }
}

TEST(ProductionOrderKeys, TweakIsTheHashOfTheCanonicalTweakInput) {
    const Parties p;
    const json::Value contract = contractFor(p);
    // Spells out the hashed input independently of the code under test. Renaming, adding or
    // dropping a member, or changing the domain text, would give different order keys for the same
    // contract, and this comparison would notice.
    const json::Value input(json::Object{
        {"domain", "qiv-production-order-key-v3"},
        {"chainProfile", *contract.find("chainProfile")},
        {"origin", "https://qiv.example"},
        {"orderId", "order-1"},
        {"revision", 1},
        {"preflightHash", std::string(64, 'a')},
        {"keys", *contract.find("keys")},
        {"role", "seller"},
    });
    EXPECT_EQ(hexEncode(ProductionOrderKeys::tweak(contract, "seller")), order::digest(input));
    EXPECT_NE(ProductionOrderKeys::tweak(contract, "buyer"), ProductionOrderKeys::tweak(contract, "seller"));
    EXPECT_NE(ProductionOrderKeys::tweak(contract, "market"), ProductionOrderKeys::tweak(contract, "seller"));
    // The inner try checks the message and throws again so that the outer macro can check the
    // type. If nothing is thrown, the outer macro fails the test.
    EXPECT_THROW(
        {
            try {
                ProductionOrderKeys::tweak(contract, "mediator");
            } catch (const FormatError& e) {
                EXPECT_STREQ(e.what(), "Invalid order role.");
                throw;
            }
        },
        FormatError);
}

TEST(ProductionOrderKeys, OnlyTheTweakInputFieldsMatter) {
    const Parties p;
    const json::Value base = contractFor(p);
    const crypto::Hash32 reference = ProductionOrderKeys::tweak(base, "buyer");

    using Mutation = std::function<void(json::Value&)>;
    const std::vector<std::pair<const char*, Mutation>> changes = {
        {"chainProfile", [](json::Value& c) { c.find("chainProfile")->set("checkpointHeight", 840001); }},
        {"origin", [](json::Value& c) { c.set("origin", "https://other.example"); }},
        {"revision", [](json::Value& c) { c.set("revision", 2); }},
        {"orderId", [](json::Value& c) { c.find("preflight")->set("orderId", "order-2"); }},
        {"preflightHash",
         [](json::Value& c) { c.find("preflight")->set("preflightHash", std::string(64, 'b')); }},
        {"buyer key", [](json::Value& c) { c.find("keys")->set("buyer", publicHex(keyFromSeed("x"))); }},
        {"seller key", [](json::Value& c) { c.find("keys")->set("seller", publicHex(keyFromSeed("y"))); }},
        {"market key", [](json::Value& c) { c.find("keys")->set("market", publicHex(keyFromSeed("z"))); }},
    };
    // Each change is made to a fresh copy and measured on the buyer's tweak. The seller's and the
    // market's keys count as well, so one party's order key is bound to the identities of all
    // three.
    for (const auto& [name, change] : changes) {
        json::Value changed = base;
        change(changed);
        EXPECT_NE(ProductionOrderKeys::tweak(changed, "buyer"), reference) << name;
    }

    // Members outside the tweak input, and member order, change nothing.
    json::Value other = base;
    other.set("sellerPriceSats", "60000");
    other.set("snapshot", json::Value(json::Object{{"title", "Lamp"}}));
    EXPECT_EQ(ProductionOrderKeys::tweak(other, "buyer"), reference);
    json::Value reordered(json::Object{});
    const json::Object& members = base.asObject();
    for (auto it = members.rbegin(); it != members.rend(); ++it) {
        // Copied because base is const and its inner members are reversed too. One inner level is
        // enough, as the objects in this contract hold no further objects.
        json::Value value = it->value;
        if (value.isObject()) std::reverse(value.asObject().begin(), value.asObject().end());
        reordered.asObject().emplace_back(it->key, value);
    }
    EXPECT_EQ(ProductionOrderKeys::tweak(reordered, "buyer"), reference);
    EXPECT_EQ(ProductionOrderKeys::derive(reordered), ProductionOrderKeys::derive(base));
}

TEST(ProductionOrderKeys, SigningKeyRefusals) {
    const Parties p;
    const json::Value contract = contractFor(p);
    try {
        ProductionOrderKeys::signingKey(contract, "seller", p.buyer);
        // Needed because a call that returns normally would otherwise let the test pass.
        FAIL() << "another role's identity key was accepted";
    } catch (const FormatError& e) {
        EXPECT_STREQ(e.what(), "Wrong identity.");
    }
}

// A tweaked key below 2^248 has a leading zero byte and must still be
// written as 32 bytes.
TEST(ProductionOrderKeys, SmallOrderKeyKeepsThirtyTwoBytes) {
    Parties p;
    // About one key in 256 starts with a zero byte, so 5000 tries are ample. The seeds are fixed,
    // so the same attempt succeeds on every run.
    for (int attempt = 0; attempt < 5000; ++attempt) {
        p.seller = keyFromSeed("small-order-key-" + std::to_string(attempt));
        // Built anew on each round, because signingKey compares the identity key with the contract
        // and the tweak depends on it.
        const json::Value contract = contractFor(p);
        const SecretBytes orderKey = ProductionOrderKeys::signingKey(contract, "seller", p.seller);
        ASSERT_EQ(orderKey.size(), 32u);
        if (orderKey.secretData()[0] != 0) continue;
        EXPECT_TRUE(ProductionOrderKeys::derive(contract).find("seller")->isString(publicHex(orderKey)));
        return;
    }
    FAIL() << "no order key below 2^248 found";
}

TEST(EscrowScripts, WitnessAndPayoutScripts) {
    // Listed as buyer, seller, market but expected as market, seller, buyer. In the script 52 and
    // 53 are OP_2 and OP_3, 21 pushes 33 bytes and ae is OP_CHECKMULTISIG, so two of three
    // signatures are needed. The keys are mere patterns: the seller's is the one refused below as
    // not on the curve, so building a script does not check for that.
    const json::Value keys(json::Object{{"buyer", "03" + std::string(64, 'c')},
                                        {"seller", "02" + std::string(64, 'f')},
                                        {"market", "02" + std::string(64, 'a')}});
    // Sorted as hex text: 02aa…, 02ff…, 03cc….
    EXPECT_EQ(witnessScriptHex(keys),
              "5221"
              "02" +
                  std::string(64, 'a') +
                  "21"
                  "02" +
                  std::string(64, 'f') +
                  "21"
                  "03" +
                  std::string(64, 'c') + "53ae");
    // BIP 143's P2WPKH example key and its key hash.
    EXPECT_EQ(p2wpkhScriptHex("025476c2e83188368da1ff3e292e7acafcdb3566bb0ad253f62fc70f07aeee6357"),
              "00141d0f172a0ecb48aee1be1f2687d2963ae33f71a1");
    const std::string ws = witnessScriptHex(keys);
    EXPECT_EQ(p2wshScriptHex(ws).substr(0, 4), "0020");
    // A version byte, a push of 32 and the 32-byte hash make 34 bytes, or 68 hex digits, whatever
    // the length of the witness script.
    EXPECT_EQ(p2wshScriptHex(ws).size(), 68u);
}

TEST(EscrowScripts, IdentityKeyChecks) {
    const Parties p;
    // Copies the keys out, since the contract is a temporary that is gone after this line.
    const json::Value good = *contractFor(p).find("keys");
    EXPECT_NO_THROW(checkIdentityKeys(good));
    std::string upper = publicHex(p.buyer);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Each entry copies the good keys, changes one member and is evaluated on the spot, so the
    // list holds finished values.
    const std::vector<std::pair<const char*, json::Value>> bad = {
        {"upper case",
         [&] {
             json::Value k = good;
             k.set("buyer", upper);
             return k;
         }()},
        {"uncompressed",
         [&] {
             json::Value k = good;
             // The prefix 04 with two 32-byte coordinates is the uncompressed form, 130 hex digits
             // instead of 66.
             k.set("buyer", "04" + publicHex(p.buyer).substr(2) + std::string(64, '0'));
             return k;
         }()},
        {"not on the curve",
         [&] {
             json::Value k = good;
             // An x of 32 bytes ff is larger than the field prime, so no point has it although
             // length and prefix are right.
             k.set("buyer", "02" + std::string(64, 'f'));
             return k;
         }()},
        {"duplicate",
         [&] {
             json::Value k = good;
             // With one key in two roles, a single party could give both signatures that the
             // two-of-three script asks for.
             k.set("market", publicHex(p.buyer));
             return k;
         }()},
        {"missing",
         [&] {
             json::Value k = good;
             k.erase("market");
             return k;
         }()},
        {"extra",
         [&] {
             json::Value k = good;
             k.set("mediator", publicHex(p.buyer));
             return k;
         }()},
        {"number",
         [&] {
             json::Value k = good;
             k.set("seller", 2);
             return k;
         }()},
    };
    for (const auto& [name, keys] : bad) {
        // Only the exception type is checked here, not its message.
        EXPECT_THROW(checkIdentityKeys(keys), FormatError) << name;
    }
}

}  // namespace
}  // namespace qiv
