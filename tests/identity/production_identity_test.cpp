/*
 * Checks how an identity is generated, turned into a passphrase-protected JSON backup and read
 * back, and which problem each bad input is reported as. The fixture makes one identity and one
 * backup, and its tests derive changed copies from that text instead of altering the shared
 * objects. Refusal tests pass an action to problemOf, which turns the thrown IdentityFailure into
 * a value to compare. Changes visible in the text must be refused by checkRecovery and restore
 * alike; changes that need the derived key pass checkRecovery and fail in restore. The last two
 * tests need no backup and cover the screen text and the settings that generate accepts.
 */
#include "identity/production_identity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/crypto.h"
#include "protocol/encoding.h"
#include "protocol/errors.h"
#include "protocol/json.h"

namespace qiv {
namespace {

const BuildSettings kSettings{"seller", "https://qiv.example",
                              "037b9356239181e646d482b2d056cfe1c6eecbea2e4f8eda5d625a831956c7d3c6",
                              "1.0.0+1"};
// 28 bytes, inside the accepted 16 to 1024, so tests using it get past the passphrase rule and
// reach the check they are about.
const std::string kPassphrase = "correct horse battery staple";

// Taking the text by value gives takeString a copy of its own, so kPassphrase stays usable for
// later calls whatever happens to the argument.
SecretBytes secret(std::string text) { return SecretBytes::takeString(text); }

// Runs the action and returns the problem it was refused with. An exception of another type is not
// caught here and fails the test in the framework. If nothing is thrown, the recorded failure is
// what counts: the passphrase value returned then is just a filler, and a test that expects
// passphrase still fails.
IdentityProblem problemOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const IdentityFailure& failure) {
        // Each refusal that passes through here also has its what() text checked, so a change of
        // that wording fails many tests at once.
        EXPECT_EQ(failure.what(), std::string("Identity check: ") + identityProblemName(failure.problem()));
        return failure.problem();
    }
    ADD_FAILURE() << "no IdentityFailure";
    return IdentityProblem::passphrase;
}

// One identity and its backup for the whole suite: every backup costs a
// scrypt derivation.
class ProductionIdentityTest : public testing::Test {
protected:
    // The order matters: the backup is made from the identity. Both pointers are null until this
    // has run, so they may be used in test bodies but not in static initialisers.
    static void SetUpTestSuite() {
        identity_ = new ProductionIdentity(ProductionIdentity::generate(kSettings));
        backup_ = new std::string(identity_->backup(secret(kPassphrase)));
    }
    static void TearDownTestSuite() {
        delete identity_;
        delete backup_;
    }

    // The backup with one change applied to its decoded object.
    static std::string mutated(const std::function<void(json::Value&)>& change) {
        // Parsing makes a new object for each call, so a change never reaches the backup shared by
        // the suite.
        json::Value object = json::parse(*backup_);
        change(object);
        return json::compact(object);
    }

    static ProductionIdentity restored(const std::string& text) {
        return ProductionIdentity::restore(text, secret(kPassphrase), kSettings);
    }

    static inline ProductionIdentity* identity_ = nullptr;
    static inline std::string* backup_ = nullptr;
};

TEST_F(ProductionIdentityTest, BackupIsCompactWithMembersInOrder) {
    const json::Value object = json::parse(*backup_);
    // Writing the parsed backup again must give the same text, which rules out any spacing in it.
    EXPECT_EQ(json::compact(object), *backup_);
    std::vector<std::string> keys;
    for (const auto& member : object.asObject()) keys.push_back(json::utf8(member.key));
    EXPECT_EQ(keys, (std::vector<std::string>{"schema", "purpose", "chainProfile", "role", "origin",
                                              "publicKey", "kdf", "cipher", "nonce", "sealed"}));
    // The test that seals a key by hand repeats these scrypt numbers; both places must change
    // together.
    const std::string kdfPrefix = R"("kdf":{"name":"scrypt","n":32768,"r":8,"p":1,"salt":")";
    EXPECT_NE(backup_->find(kdfPrefix), std::string::npos);
    EXPECT_EQ(object.find("publicKey")->asString(), identity_->publicKey());
    EXPECT_EQ(object.find("role")->asString(), "seller");
    EXPECT_EQ(object.find("origin")->asString(), "https://qiv.example");
    // 48 bytes are the 32-byte private key followed by the 16-byte GCM tag.
    EXPECT_EQ(base64Decode(object.find("sealed")->asString())->size(), 48u);
    EXPECT_EQ(ProductionIdentity::inspect(*backup_, kSettings), object);
}

TEST_F(ProductionIdentityTest, RestoresDespiteOrderAndSpacingAndEveryBackupDiffers) {
    // Members reversed at the top level and in "kdf", then indented.
    json::Value reversed(json::Object{});
    const json::Value original = json::parse(*backup_);
    // Each value is copied before "kdf" is reversed, because the original is still needed below to
    // compare nonce and salt.
    for (auto it = original.asObject().rbegin(); it != original.asObject().rend(); ++it) {
        json::Value value = it->value;
        if (json::utf8(it->key) == "kdf") std::reverse(value.asObject().begin(), value.asObject().end());
        reversed.asObject().push_back(json::Member(it->key, value));
    }
    // Restoring works on this text although the other members are authenticated, because the
    // authenticated data is their canonical JSON and not the text as it was stored.
    const std::string spaced = "\n  " + json::indented(reversed) + "\n";
    EXPECT_EQ(restored(spaced).publicKey(), identity_->publicKey());

    // Same identity and same passphrase, yet nonce and salt must be new: GCM loses its protection
    // when a nonce is used twice under one key.
    const std::string second = identity_->backup(secret(kPassphrase));
    EXPECT_NE(second, *backup_);
    const json::Value secondObject = json::parse(second);
    EXPECT_NE(secondObject.find("nonce")->asString(), original.find("nonce")->asString());
    EXPECT_NE(secondObject.find("kdf")->find("salt")->asString(),
              original.find("kdf")->find("salt")->asString());
    const ProductionIdentity again = restored(second);
    EXPECT_EQ(again.publicKey(), identity_->publicKey());
    EXPECT_EQ(again.privateKey(), identity_->privateKey());
    EXPECT_EQ(again.role(), "seller");
    EXPECT_EQ(again.origin(), "https://qiv.example");
}

struct TextCase {
    const char* name;
    std::function<std::string(const std::string& backup)> text;
    IdentityProblem problem;
};

// Edits the parsed object, so the result is still well-formed JSON and the refusal comes from the
// content. Edits to the spelling of a number go through replaced instead.
std::string withChange(const std::string& backup, const std::function<void(json::Value&)>& change) {
    json::Value object = json::parse(backup);
    change(object);
    return json::compact(object);
}

// Changes the first occurrence only. A missing search text throws, since the case would otherwise
// run on an unchanged backup; the exception arises outside problemOf and ends the test.
std::string replaced(const std::string& text, const std::string& from, const std::string& to) {
    std::string out = text;
    const auto at = out.find(from);
    if (at == std::string::npos) throw std::invalid_argument("test text lacks " + from);
    return out.replace(at, from.size(), to);
}

// Refusals found before any key derivation, in the order the checks run.
TEST_F(ProductionIdentityTest, RefusesBeforeDecrypting) {
    using P = IdentityProblem;
    // The oversized case pads with spaces to exactly 4097 characters, which is still valid JSON,
    // so the length alone is at fault; it needs a backup no longer than 4097, or the subtraction
    // wraps. The array case is valid JSON of the wrong shape and therefore counts as format, not
    // backup.
    const std::vector<TextCase> cases = {
        {"empty", [](const std::string&) { return std::string(); }, P::backup},
        {"white space only", [](const std::string&) { return std::string(" \n\t "); }, P::backup},
        {"not JSON", [](const std::string& b) { return b.substr(0, b.size() - 1); }, P::backup},
        {"over 4096 characters", [](const std::string& b) { return b + std::string(4097 - b.size(), ' '); },
         P::backup},
        {"an array", [](const std::string& b) { return "[" + b + "]"; }, P::format},
        {"other schema",
         [](const std::string& b) {
             return withChange(b, [](json::Value& o) { o.set("schema", "qiv-x-v1"); });
         },
         P::format},
        {"twin role",
         [](const std::string& b) { return withChange(b, [](json::Value& o) { o.set("role", "buyer"); }); },
         P::role},
        {"other origin",
         [](const std::string& b) {
             return withChange(b, [](json::Value& o) { o.set("origin", "https://other.example"); });
         },
         P::origin},
        {"an eleventh key",
         [](const std::string& b) { return withChange(b, [](json::Value& o) { o.set("note", "x"); }); },
         P::format},
        {"other purpose",
         [](const std::string& b) {
             return withChange(b, [](json::Value& o) { o.set("purpose", "other"); });
         },
         P::format},
        {"other chain profile",
         [](const std::string& b) {
             // find gives access to the nested object itself, so the edit lands in the backup's
             // own profile. Changed content is refused here, while a mere change of order is
             // accepted in the chain profile test below.
             return withChange(b, [](json::Value& o) { o.find("chainProfile")->set("network", "test"); });
         },
         P::format},
        {"upper-case public key",
         [](const std::string& b) {
             return withChange(b, [](json::Value& o) {
                 std::string key = o.find("publicKey")->asString();
                 // The cast to unsigned char is needed because toupper is undefined for negative
                 // char values. Digits stay as they are, so the case relies on the key holding at
                 // least one letter from a to f.
                 for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                 o.set("publicKey", key);
             });
         },
         P::format},
        {"public key off the curve",
         [](const std::string& b) {
             // Prefix and length are right for a compressed key, but the x coordinate is 2^256 -
             // 1, which is not below the field prime, so no curve point has it.
             return withChange(b, [](json::Value& o) { o.set("publicKey", "02" + std::string(64, 'f')); });
         },
         P::format},
        {"n 16384", [](const std::string& b) { return replaced(b, "\"n\":32768", "\"n\":16384"); },
         P::format},
        {"n as a real", [](const std::string& b) { return replaced(b, "\"n\":32768", "\"n\":32768.0"); },
         P::format},
        {"extra kdf key",
         [](const std::string& b) {
             return withChange(b, [](json::Value& o) { o.find("kdf")->set("maxmem", 1); });
         },
         P::format},
        {"other cipher",
         [](const std::string& b) {
             return withChange(b, [](json::Value& o) { o.set("cipher", "aes-128-gcm"); });
         },
         P::format},
        {"salt without padding",
         [](const std::string& b) {
             return withChange(b, [](json::Value& o) {
                 std::string salt = o.find("kdf")->find("salt")->asString();
                 // A 16-byte salt encodes to 24 characters ending in "=="; this leaves 23 with a
                 // single "=".
                 o.find("kdf")->set("salt", salt.substr(0, salt.size() - 1));
             });
         },
         P::format},
        {"nonce of 15 bytes",
         [](const std::string& b) {
             // 15 bytes encode to 20 characters without padding, which is valid base64, so the
             // refusal must come from the length: a nonce has 12 bytes.
             return withChange(b, [](json::Value& o) { o.set("nonce", base64Encode(Bytes(15, 7))); });
         },
         P::format},
        {"salt with non-zero pad bits",
         [](const std::string& b) {
             return withChange(b, [](json::Value& o) {
                 // 16 bytes: the last digit before "==" carries 2 data bits and 4 pad bits.
                 static const std::string alphabet =
                     "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
                 std::string salt = o.find("kdf")->find("salt")->asString();
                 // Index 21 is the last of the 22 digits. Its pad bits are zero in a proper
                 // encoding, so setting the lowest bit always changes it: Q (16) becomes R (17). A
                 // lenient decoder would still return the same 16 bytes, so this requires the one
                 // exact spelling.
                 salt[21] = alphabet[alphabet.find(salt[21]) | 1];
                 o.find("kdf")->set("salt", salt);
             });
         },
         P::format},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = c.text(*backup_);
        // Both entry points must name the same problem for the same text.
        EXPECT_EQ(problemOf([&] { ProductionIdentity::checkRecovery(text, secret(kPassphrase), kSettings); }),
                  c.problem);
        EXPECT_EQ(problemOf([&] { restored(text); }), c.problem);
    }
}

TEST_F(ProductionIdentityTest, ChainProfileIsComparedByDigest) {
    const std::string reordered = withChange(*backup_, [](json::Value& o) {
        auto& members = o.find("chainProfile")->asObject();
        std::reverse(members.begin(), members.end());
    });
    EXPECT_NO_THROW(ProductionIdentity::inspect(reordered, kSettings));
}

TEST_F(ProductionIdentityTest, PassphraseRuleCountsBytesAndComesFirst) {
    const auto check = [](const std::string& passphrase, const std::string& text) {
        ProductionIdentity::checkRecovery(text, secret(passphrase), kSettings);
    };
    // checkRecovery does not try to decrypt, so passphrases that do not belong to this backup can
    // be used to probe the length limits, both of which are inclusive.
    EXPECT_NO_THROW(check(std::string(16, 'a'), *backup_));
    EXPECT_NO_THROW(check(std::string(1024, 'a'), *backup_));
    std::string eightTwoByte;
    for (int i = 0; i < 8; ++i) eightTwoByte += "\xc3\xa9";  // é
    EXPECT_NO_THROW(check(eightTwoByte, *backup_));
    // An empty text alone would be reported as backup; getting passphrase shows that the
    // passphrase is checked first.
    EXPECT_EQ(problemOf([&] { check(std::string(15, 'a'), ""); }), IdentityProblem::passphrase);
    EXPECT_EQ(problemOf([&] { check(std::string(1025, 'a'), *backup_); }), IdentityProblem::passphrase);
    // The literal is split before the final "a" because a hex escape takes in every hex digit that
    // follows, and "\xa9a" would be read as one escape.
    EXPECT_EQ(problemOf([&] {
                  check(
                      "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"
                      "a",
                      *backup_);
              }),
              IdentityProblem::passphrase);  // 15 bytes in 8 characters
    EXPECT_EQ(problemOf([&] { ProductionIdentity::restore("", secret("short"), kSettings); }),
              IdentityProblem::passphrase);
    // The rule holds when a backup is made too, so none can be created with a passphrase that
    // restore would refuse.
    EXPECT_EQ(problemOf([&] { identity_->backup(secret(std::string(15, 'a'))); }),
              IdentityProblem::passphrase);
}

// Well-formed changes that only the key derivation or the authentication
// can notice.
TEST_F(ProductionIdentityTest, TamperedOrWronglyUnlockedBackupFailsToDecrypt) {
    const ProductionIdentity other = ProductionIdentity::generate(kSettings);
    // A new salt gives another key, a new nonce does not fit the sealed data, and the other public
    // key, itself a valid one, alters the authenticated data.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"swapped salt",
         mutated([](json::Value& o) { o.find("kdf")->set("salt", base64Encode(crypto::randomBytes(16))); })},
        {"swapped nonce",
         mutated([](json::Value& o) { o.set("nonce", base64Encode(crypto::randomBytes(12))); })},
        {"swapped public key", mutated([&](json::Value& o) { o.set("publicKey", other.publicKey()); })},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        // Acceptance here shows that a passing checkRecovery does not prove that the passphrase
        // opens the backup.
        EXPECT_NO_THROW(ProductionIdentity::checkRecovery(text, secret(kPassphrase), kSettings));
        EXPECT_EQ(problemOf([&] { restored(text); }), IdentityProblem::decrypt);
    }
    // The longer passphrase has 29 bytes and meets the length rule, so it fails by giving the
    // wrong key.
    EXPECT_EQ(problemOf([&] { ProductionIdentity::restore(*backup_, secret(kPassphrase + "!"), kSettings); }),
              IdentityProblem::decrypt);
}

// A backup whose sealed key authenticates correctly but does not belong to
// its "publicKey" member.
TEST_F(ProductionIdentityTest, SealedKeyMustMatchThePublicKey) {
    const ProductionIdentity other = ProductionIdentity::generate(kSettings);
    json::Value object = json::parse(*backup_);
    object.set("publicKey", other.publicKey());
    // The authenticated data covers the members without "sealed", so it has to be removed before
    // sealing and put back afterwards. The public key is replaced earlier so that it is
    // authenticated in its new form.
    object.erase("sealed");
    const Bytes salt = *base64Decode(object.find("kdf")->find("salt")->asString());
    const Bytes nonce = *base64Decode(object.find("nonce")->asString());
    const SecretBytes pass = secret(kPassphrase);
    const SecretBytes key = crypto::scrypt(pass.secretView(), salt, 32768, 8, 1, 32);
    const Bytes sealed = crypto::aesGcmSeal(key, nonce, identity_->privateKey().secretView(),
                                            toBytes(json::canonical(object)));
    object.set("sealed", base64Encode(sealed));
    // Authentication succeeds here, so the refusal has to come from comparing the opened key with
    // "publicKey". It is reported as decrypt, like a wrong passphrase.
    EXPECT_EQ(problemOf([&] { restored(json::compact(object)); }), IdentityProblem::decrypt);
}

TEST(IdentityFailureTest, ScreenTextIsSentenceAndName) {
    const IdentityFailure failure(IdentityProblem::verifyWrite);
    EXPECT_EQ(failure.screenText(),
              std::string(identityProblemSentence(IdentityProblem::verifyWrite)) + " [verifyWrite]");
    EXPECT_STREQ(
        identityProblemSentence(IdentityProblem::passphrase),
        "Enter the original backup passphrase (16\u20131024 UTF-8 bytes). Switching apps clears this "
        "field.");
}

// Each copy of the settings changes one field, so a refusal can be traced to it. Bad settings
// raise FormatError, not IdentityFailure, which is why problemOf is not used.
TEST(ProductionIdentityContextTest, GenerationRequiresRoleAndBareOrigin) {
    BuildSettings otherRole = kSettings;
    otherRole.role = "admin";
    EXPECT_THROW(ProductionIdentity::generate(otherRole), FormatError);
    BuildSettings pathOrigin = kSettings;
    pathOrigin.origin = "https://qiv.example/app";
    EXPECT_THROW(ProductionIdentity::generate(pathOrigin), FormatError);
    BuildSettings market = kSettings;
    market.role = "market";
    EXPECT_EQ(ProductionIdentity::generate(market).role(), "market");
}

}  // namespace
}  // namespace qiv
