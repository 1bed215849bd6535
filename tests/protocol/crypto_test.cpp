/*
 * Tests hashing, scrypt, AES-256-GCM, secp256k1 key arithmetic and ECDSA, partly against vector
 * files and partly against properties worked out on the spot. A vector test loads a JSON file,
 * picks a set by its id and decodes the hex fields with the helpers at the top, which throw on
 * malformed hex or an unknown set. The ECDSA tests also call libsecp256k1 directly as a reference
 * for signEcdsa and cut r out of the DER bytes to look at its top bit. Refusals take different
 * forms, and the tests keep them apart: an empty optional, false, or an exception with a fixed
 * message.
 */
#include "protocol/crypto.h"

#include <gtest/gtest.h>
#include <secp256k1.h>

#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/encoding.h"
#include "protocol/errors.h"
#include "protocol/escrow_signer.h"
#include "protocol/json.h"
#include "support/vectors.h"

namespace qiv::crypto {
namespace {

// The secp256k1 base point G in compressed form, which is the public key of private key 1. Prefix
// 02 means that y is even, in line with the last byte b8 of the uncompressed form below.
constexpr char kGenerator[] = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
constexpr char kGeneratorUncompressed[] =
    "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
    "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";
// The point 2G, reached by adding tweak 1 to private key 1 or to the public key G.
constexpr char kTwiceGenerator[] = "02c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5";

Bytes unhex(std::string_view text) {
    auto bytes = hexDecode(text);
    if (!bytes) throw std::invalid_argument("bad hex in test data: " + std::string(text));
    return *bytes;
}

// takeBytes empties the vector it is given, so the decoded bytes go through a named local and no
// filled plain copy stays behind in it.
SecretBytes secretHex(std::string_view text) {
    Bytes bytes = unhex(text);
    return SecretBytes::takeBytes(bytes);
}

Hash32 hash32(std::string_view text) {
    const Bytes bytes = unhex(text);
    Hash32 out{};
    // Checked before the copy, because a longer input would run past the end of the 32-byte array
    // and a shorter one would leave zeros at its tail.
    if (bytes.size() != out.size()) throw std::invalid_argument("not 32 bytes: " + std::string(text));
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

// Precondition: the key is present and holds a string.
std::string str(const json::Value& object, std::string_view key) { return object.find(key)->asString(); }

// The cases of one set of a vector file.
const json::Array& setCases(const json::Value& vectors, std::string_view id) {
    // The result refers into vectors, so the loaded document has to outlive any loop over the
    // cases. The tests keep it in a local for that.
    for (const json::Value& set : vectors.find("sets")->asArray()) {
        if (set.find("id")->isString(id)) return set.find("cases")->asArray();
    }
    // Returning an empty list instead would let a mistyped id pass, since the caller's loop would
    // then check nothing.
    throw std::invalid_argument("no vector set " + std::string(id));
}

// Expands a case that stores a short message and a count: "ab" with repeat 3 becomes "ababab".
std::string repeated(const json::Value& c) {
    std::string text;
    for (std::int64_t i = 0; i < c.find("repeat")->asInteger(); ++i) text += str(c, "msgAscii");
    return text;
}

// Borrows the string's storage. A temporary argument, as in view(repeated(c)), is fine within one
// full expression, but the view must not be kept after it.
ByteView view(const std::string& text) {
    return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The 32-byte number n - 1 - k for small k.
Bytes orderMinus(int k) {
    // Takes k off the last byte without a borrow, so k must not exceed that byte. The order ends
    // in 0x41, so orderMinus(1) ends in 0x40 and is n - 1, the largest valid private key, and
    // orderMinus(2) is n - 2.
    Bytes value(kCurveOrder.begin(), kCurveOrder.end());
    value[31] = static_cast<std::uint8_t>(value[31] - k);
    return value;
}

// Runs the action and compares the text of the FormatError it throws. A normal return is recorded
// as a non-fatal failure, so the later checks still run. An exception of another type is not
// caught here and ends the test.
template <typename F>
void expectFormatError(F&& action, const std::string& message) {
    try {
        action();
        ADD_FAILURE() << "no FormatError, expected \"" << message << "\"";
    } catch (const FormatError& e) {
        EXPECT_EQ(e.what(), message);
    }
}

// ---- hashes ----

TEST(Hashes, Sha256AndRipemd160Vectors) {
    const json::Value vectors = test::loadVectors("hashes_sha256_ripemd160.json");
    for (const json::Value& c : setCases(vectors, "nist-cavp-sha256-shortmsg")) {
        const Bytes msg = unhex(str(c, "msg"));
        EXPECT_EQ(sha(msg), str(c, "md")) << "length " << msg.size();
        // The same digest assembled from two pieces, then again after finish() restarts.
        Sha256 incremental;
        // Rounds down, so odd lengths split unevenly: 5 bytes become 2 and 3, 1 byte becomes 0 and
        // 1. Empty pieces are therefore fed to update() as well.
        const std::size_t half = msg.size() / 2;
        incremental.update(ByteView(msg).first(half)).update(ByteView(msg).subspan(half));
        EXPECT_EQ(hexEncode(incremental.finish()), str(c, "md"));
        EXPECT_EQ(hexEncode(incremental.update(msg).finish()), str(c, "md"));
    }
    for (const json::Value& c : setCases(vectors, "fips180-2-sha256-examples")) {
        EXPECT_EQ(hexEncode(sha256(view(repeated(c)))), str(c, "md"));
        Sha256 incremental;
        const std::string piece = str(c, "msgAscii");
        // Feeds the message one piece at a time and must reach the digest that the one-shot call
        // gave for the joined text.
        for (std::int64_t i = 0; i < c.find("repeat")->asInteger(); ++i) incremental.update(view(piece));
        EXPECT_EQ(hexEncode(incremental.finish()), str(c, "md"));
    }
    for (const json::Value& c : setCases(vectors, "ripemd160-test-values")) {
        EXPECT_EQ(hexEncode(ripemd160(view(repeated(c)))), str(c, "md")) << str(c, "msgAscii");
    }
}

// BIP 173's example addresses are made for the generator point as public key:
// P2WPKH holds HASH160(key), P2WSH the SHA-256 of the script <key> OP_CHECKSIG.
TEST(Hashes, Hash160OfBip173ExampleKey) {
    // Private key 1 yields G itself. The fatal check on the next line makes sure of that before
    // the addresses are compared.
    const Bytes generator = publicKeyOf(secretHex(std::string(63, '0') + "1"));
    ASSERT_EQ(hexEncode(generator), kGenerator);
    // 0x21 pushes the 33 bytes of the compressed key and 0xac is OP_CHECKSIG, so the whole script
    // has 35 bytes.
    Bytes script{0x21};
    append(script, generator);
    script.push_back(0xac);
    const json::Value vectors = test::loadVectors("bech32_segwit.json");
    for (const json::Value& c : setCases(vectors, "bip173-examples")) {
        if (c.find("type")->isString("P2WPKH")) {
            // The script is witness version 00, then a push length and the hash: 0x14 for the 20
            // bytes of HASH160, 0x20 for the 32 bytes of SHA-256.
            EXPECT_EQ(str(c, "scriptPubKey"), "0014" + hexEncode(hash160(generator)));
        } else {
            EXPECT_EQ(str(c, "scriptPubKey"), "0020" + sha(script));
        }
    }
}

// ---- scrypt ----

TEST(Scrypt, Rfc7914Vectors) {
    const json::Value vectors = test::loadVectors("scrypt_rfc7914.json");
    for (const json::Value& c : setCases(vectors, "rfc7914-scrypt")) {
        const std::string password = str(c, "password");
        const std::string salt = str(c, "salt");
        const auto n = static_cast<std::uint64_t>(c.find("N")->asInteger());
        const auto r = static_cast<std::uint32_t>(c.find("r")->asInteger());
        const auto p = static_cast<std::uint32_t>(c.find("p")->asInteger());
        const auto length = static_cast<std::size_t>(c.find("dkLen")->asInteger());
        // scrypt's large table takes 128 * N * r bytes: N = 16384 with r = 8 needs 16 MiB and is
        // computed, while N = 2^20 with r = 8 needs 1 GiB and goes to the refusal branch.
        if (c.find("memoryBytes")->asInteger() > 128ll * 1024 * 1024) {
            // Vector 4 (N = 2^20) needs 1 GiB: above the memory cap, so it is
            // refused before any work instead of being computed.
            EXPECT_THROW(scrypt(view(password), view(salt), n, r, p, length), std::runtime_error);
            continue;
        }
        const SecretBytes key = scrypt(view(password), view(salt), n, r, p, length);
        EXPECT_EQ(hexEncode(key.secretView()), str(c, "output")) << "N = " << n;
    }
}

// ---- AES-256-GCM ----

TEST(AesGcm, WycheproofVectors) {
    const json::Value vectors = test::loadVectors("aes256gcm_wycheproof.json");
    int valid = 0;
    int refused = 0;
    for (const json::Value& c : setCases(vectors, "wycheproof-aes_gcm-256bit-key-96bit-iv-128bit-tag")) {
        SCOPED_TRACE("tcId " + std::to_string(c.find("tcId")->asInteger()));
        const SecretBytes key = secretHex(str(c, "key"));
        const Bytes nonce = unhex(str(c, "iv"));
        const Bytes aad = unhex(str(c, "aad"));
        const Bytes msg = unhex(str(c, "msg"));
        // The vectors list ciphertext and tag apart, but the functions under test use one buffer
        // with the 16-byte tag at the end.
        Bytes sealed = unhex(str(c, "ct"));
        append(sealed, unhex(str(c, "tag")));
        const auto opened = aesGcmOpen(key, nonce, sealed, aad);
        if (c.find("result")->isString("valid")) {
            ++valid;
            // GCM is deterministic once key, nonce and associated data are fixed, so sealing can
            // be compared byte for byte as well as opening.
            EXPECT_EQ(aesGcmSeal(key, nonce, msg, aad), sealed);
            ASSERT_TRUE(opened.has_value());
            EXPECT_EQ(hexEncode(opened->secretView()), str(c, "msg"));
        } else {
            ++refused;
            EXPECT_FALSE(opened.has_value());
        }
    }
    // Exact totals notice a shortened file or a changed result field, which the loop alone would
    // accept without complaint.
    EXPECT_EQ(valid, 39);
    EXPECT_EQ(refused, 27);
}

TEST(AesGcm, TamperedInputsAreRefused) {
    const SecretBytes key = randomSecret(32);
    const Bytes nonce = randomBytes(12);
    const Bytes aad = toBytes("associated data");
    const Bytes plaintext = toBytes("a 32-byte private key goes here");
    const Bytes sealed = aesGcmSeal(key, nonce, plaintext, aad);
    // GCM ciphertext is as long as its plaintext, so only the tag adds to the size: 31 bytes in,
    // 47 out.
    ASSERT_EQ(sealed.size(), plaintext.size() + 16);
    const auto opened = aesGcmOpen(key, nonce, sealed, aad);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(toString(opened->secretView()), toString(plaintext));

    // Holds its own copy of the four arguments of aesGcmOpen, so a mutation can spoil one of them
    // without affecting the next row.
    struct Inputs {
        SecretBytes key;
        Bytes nonce;
        Bytes sealed;
        Bytes aad;
    };
    // Each row changes one argument of a call that has just been shown to succeed. The associated
    // data has 15 bytes, so the added zero byte equals the padding GCM puts in its 16-byte block,
    // and only the authenticated length tells the two apart. Erasing the first sealed byte
    // shortens the ciphertext from 31 to 30 bytes and keeps the tag whole, whereas 15 bytes are
    // less than one tag.
    const std::vector<std::pair<const char*, std::function<void(Inputs&)>>> mutations = {
        {"ciphertext byte", [](Inputs& in) { in.sealed[0] ^= 0x01; }},
        {"tag byte", [](Inputs& in) { in.sealed.back() ^= 0x80; }},
        {"nonce byte", [](Inputs& in) { in.nonce[11] ^= 0x01; }},
        {"aad byte", [](Inputs& in) { in.aad[0] ^= 0x20; }},
        {"aad dropped", [](Inputs& in) { in.aad.clear(); }},
        {"aad extended", [](Inputs& in) { in.aad.push_back(0); }},
        {"ciphertext truncated", [](Inputs& in) { in.sealed.erase(in.sealed.begin()); }},
        {"shorter than a tag", [](Inputs& in) { in.sealed.resize(15); }},
        {"other key", [](Inputs& in) { in.key.secretData()[5] ^= 0x01; }},
    };
    for (const auto& [name, mutate] : mutations) {
        Inputs in{key, nonce, sealed, aad};
        mutate(in);
        EXPECT_FALSE(aesGcmOpen(in.key, in.nonce, in.sealed, in.aad).has_value()) << name;
    }
}

// ---- secp256k1 keys ----

TEST(Keys, PrivateKeyRange) {
    // Valid keys are the 32-byte numbers from 1 to n - 1. The table has both ends of that range,
    // the values 0 and n just outside it, the largest 256-bit number, and the wrong lengths 31 and
    // 33.
    const std::vector<std::pair<Bytes, bool>> table = {
        {Bytes(32, 0x00), false}, {unhex(std::string(63, '0') + "1"), true},
        {orderMinus(1), true},    {Bytes(kCurveOrder.begin(), kCurveOrder.end()), false},
        {Bytes(32, 0xff), false}, {Bytes(31, 0x01), false},
        {Bytes(33, 0x01), false},
    };
    for (const auto& [key, valid] : table) {
        EXPECT_EQ(isValidPrivateKey(key), valid) << hexEncode(key);
        if (!valid) {
            // Deriving and signing must apply the same range rule as isValidPrivateKey, each with
            // the same message.
            const SecretBytes secret(key);
            expectFormatError([&] { publicKeyOf(secret); }, "Invalid private key.");
            expectFormatError([&] { signEcdsa(secret, Hash32{}); }, "Invalid private key.");
        }
    }
    const SecretBytes generated = generatePrivateKey();
    EXPECT_TRUE(isValidPrivateKey(generated.secretView()));
    EXPECT_FALSE(generatePrivateKey() == generated);
}

TEST(Keys, PublicKeyEncodings) {
    const Bytes compressed = unhex(kGenerator);
    const Bytes uncompressed = unhex(kGeneratorUncompressed);
    EXPECT_TRUE(isCompressedPublicKey(compressed));
    EXPECT_FALSE(isCompressedPublicKey(uncompressed));
    // compressPublicKey returns an optional, and comparing it with plain bytes fails on an empty
    // result as well as on different bytes.
    EXPECT_EQ(compressPublicKey(compressed), compressed);
    EXPECT_EQ(compressPublicKey(uncompressed), compressed);

    Bytes hybrid = uncompressed;
    hybrid[0] = 0x06;  // y of G is even: a well-formed hybrid key, refused anyway
    Bytes notOnCurve = compressed;
    std::fill(notOnCurve.begin() + 1, notOnCurve.end(), 0xff);  // x >= p
    Bytes wrongPrefix = compressed;
    // 0x04 announces a 65-byte uncompressed key, so here prefix and length contradict each other.
    wrongPrefix[0] = 0x04;
    const std::vector<Bytes> refused = {hybrid, notOnCurve, wrongPrefix,
                                        Bytes(compressed.begin(), compressed.end() - 1), Bytes{}};
    for (const Bytes& key : refused) {
        EXPECT_FALSE(compressPublicKey(key).has_value()) << hexEncode(key);
        EXPECT_FALSE(isCompressedPublicKey(key)) << hexEncode(key);
    }
}

// Checks that (d + t)G equals dG + tG, so a tweak applied to a private key d and the same tweak
// applied to its public key stay a matching pair. With d = t = 1 both sides give 2G, and random
// pairs follow.
TEST(Keys, TweakedPrivateKeyMatchesTweakedPublicKey) {
    const SecretBytes one = secretHex(std::string(63, '0') + "1");
    const Bytes tweakOne = unhex(std::string(63, '0') + "1");
    EXPECT_EQ(hexEncode(publicKeyTweakAdd(unhex(kGenerator), tweakOne)), kTwiceGenerator);
    EXPECT_EQ(hexEncode(publicKeyOf(*privateKeyTweakAdd(one, tweakOne))), kTwiceGenerator);
    // A zero tweak keeps the key.
    EXPECT_EQ(publicKeyTweakAdd(unhex(kGenerator), Bytes(32, 0)), unhex(kGenerator));
    EXPECT_TRUE(*privateKeyTweakAdd(one, Bytes(32, 0)) == one);

    for (int i = 0; i < 8; ++i) {
        const SecretBytes key = generatePrivateKey();
        const Bytes tweak = randomBytes(32);
        // A tweak of n or more is refused, not reduced modulo n, so such a round is skipped. For a
        // random 32-byte value the chance is about 1 in 2^128.
        if (compare256(tweak, kCurveOrder) >= 0) continue;
        const auto tweaked = privateKeyTweakAdd(key, tweak);
        ASSERT_TRUE(tweaked.has_value());
        EXPECT_EQ(publicKeyOf(*tweaked), publicKeyTweakAdd(publicKeyOf(key), tweak));
    }
}

TEST(Keys, TweakEdgeCases) {
    const SecretBytes one = secretHex(std::string(63, '0') + "1");
    const Bytes generator = unhex(kGenerator);
    // 1 + (n - 1) = 0 mod n: no private key, and the point at infinity.
    EXPECT_FALSE(privateKeyTweakAdd(one, orderMinus(1)).has_value());
    expectFormatError([&] { publicKeyTweakAdd(generator, orderMinus(1)); }, "Invalid order key.");

    // An out-of-range tweak throws from both functions, unlike the zero sum above, where the
    // private form returns an empty optional. Callers have to deal with both outcomes.
    for (const Bytes& tweak : {Bytes(kCurveOrder.begin(), kCurveOrder.end()), Bytes(32, 0xff)}) {
        expectFormatError([&] { privateKeyTweakAdd(one, tweak); },
                          "Invalid order tweak. New review required.");
        expectFormatError([&] { publicKeyTweakAdd(generator, tweak); },
                          "Invalid order tweak. New review required.");
    }
    Bytes notOnCurve = generator;
    std::fill(notOnCurve.begin() + 1, notOnCurve.end(), 0xff);
    // The tweak n - 2 is in range, so the refusal can only come from the key. The uncompressed G
    // is a real point, but publicKeyTweakAdd takes compressed keys only.
    for (const Bytes& key : {notOnCurve, unhex(kGeneratorUncompressed)}) {
        expectFormatError([&] { publicKeyTweakAdd(key, orderMinus(2)); }, "Invalid public key.");
    }
    expectFormatError([&] { privateKeyTweakAdd(SecretBytes(32), orderMinus(2)); }, "Invalid private key.");
}

TEST(Keys, Compare256) {
    const Bytes small(32, 0x01);
    Bytes large = small;
    large[0] = 0x02;
    EXPECT_LT(compare256(small, large), 0);
    EXPECT_GT(compare256(large, small), 0);
    EXPECT_EQ(compare256(small, small), 0);
    // The two numbers differ only in their last byte, 0x41 against 0x40, so the comparison has to
    // reach the end.
    EXPECT_GT(compare256(kCurveOrder, orderMinus(1)), 0);
    // An operand that is not 32 bytes long throws instead of yielding an order.
    EXPECT_THROW(compare256(Bytes(31, 0), small), std::logic_error);
}

// ---- ECDSA ----

// One signing attempt straight through libsecp256k1: RFC 6979 with the given
// retry counter as 32-byte big-endian extra data (none for counter 0).
struct RawSignature {
    Bytes der;
    // True when r >= 2^255. DER integers are signed, so such an r needs a 0x00 byte in front and
    // takes 33 bytes.
    bool highR;
};
RawSignature rawSign(const SecretBytes& key, const Hash32& hash, std::uint8_t counter) {
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    // Counter 2 becomes 31 zero bytes followed by 02. Counter 0 must pass a null pointer and not
    // 32 zero bytes, because those would still enter the nonce derivation and give another
    // signature.
    Hash32 extra{};
    extra[31] = counter;
    secp256k1_ecdsa_signature signature;
    EXPECT_EQ(secp256k1_ecdsa_sign(ctx, &signature, hash.data(), key.secretData(),
                                   secp256k1_nonce_function_rfc6979, counter == 0 ? nullptr : extra.data()),
              1);
    std::array<std::uint8_t, 64> compact{};
    secp256k1_ecdsa_signature_serialize_compact(ctx, compact.data(), &signature);
    // Six bytes of tags and lengths plus two integers of up to 33 bytes make 72, the most that can
    // be needed. The serializer then writes the real size into length.
    Bytes der(72);
    std::size_t length = der.size();
    secp256k1_ecdsa_signature_serialize_der(ctx, der.data(), &length, &signature);
    der.resize(length);
    secp256k1_context_destroy(ctx);
    // The compact form starts with r as 32 big-endian bytes, so its first byte shows whether r
    // reaches 2^255.
    return {der, compact[0] >= 0x80};
}

// The r INTEGER of a DER signature, sign byte included.
Bytes derR(const Bytes& der) { return Bytes(der.begin() + 4, der.begin() + 4 + der[3]); }

TEST(Ecdsa, SigningIsDeterministicAndVerifiesStrictly) {
    const SecretBytes key = generatePrivateKey();
    const Bytes publicKey = publicKeyOf(key);
    const Hash32 message = sha256(toBytes("message"));
    const Bytes signature = signEcdsa(key, message);
    EXPECT_EQ(signEcdsa(key, message), signature);
    EXPECT_TRUE(isStrictDer(signature));
    EXPECT_TRUE(verifyEcdsaStrict(publicKey, message, signature));
    // The verifier also takes uncompressed public keys. Private key 1 is used because its
    // uncompressed public key is the constant at the top.
    EXPECT_TRUE(verifyEcdsaStrict(unhex(kGeneratorUncompressed), message,
                                  signEcdsa(secretHex(std::string(63, '0') + "1"), message)));

    const Hash32 other = sha256(toBytes("other message"));
    EXPECT_NE(signEcdsa(key, other), signature);
    // Another message, another key and an arbitrary 33-byte key must all return false, not throw.
    EXPECT_FALSE(verifyEcdsaStrict(publicKey, other, signature));
    EXPECT_FALSE(verifyEcdsaStrict(publicKeyOf(generatePrivateKey()), message, signature));
    EXPECT_FALSE(verifyEcdsaStrict(Bytes(33, 0x02), message, signature));
}

// Wycheproof's padded INTEGERs are all too long for the size rule; these
// stay within 72 bytes, so only the leading-zero rule can refuse them.
TEST(Ecdsa, SuperfluousLeadingZerosAreRefused) {
    const SecretBytes key = generatePrivateKey();
    const Hash32 message = sha256(toBytes("message"));
    const Bytes signature = signEcdsa(key, message);
    ASSERT_LT(signature.size(), 72u);
    const std::size_t rStart = 4;
    // The layout is 30, total length, 02, length of r, then r from offset 4. The tag and length of
    // s come next, so with a 32-byte r the content of s starts at 4 + 32 + 2 = 38.
    const std::size_t sStart = rStart + signature[3] + 2;
    for (const std::size_t integer : {rStart, sStart}) {
        Bytes padded = signature;
        padded.insert(padded.begin() + static_cast<std::ptrdiff_t>(integer), 0x00);
        // The added byte is counted in both the sequence length and the integer's own length,
        // which sits just before its content. Without this the signature would fail on
        // inconsistent lengths and the leading-zero rule would go untested.
        padded[1] += 1;
        padded[integer - 1] += 1;
        EXPECT_FALSE(isStrictDer(padded)) << hexEncode(padded);
        EXPECT_FALSE(verifyEcdsaStrict(publicKeyOf(key), message, padded));
    }
}

// About half of all first attempts have r >= 2^255. Such a message must be
// signed with the first retry counter whose r is low, and only then.
TEST(Ecdsa, LowRGrindingUsesCounterExtraData) {
    // A fixed key and numbered messages give the same retry counts on every run, so the final
    // check for 0, 1 and 2 retries does not depend on luck.
    const SecretBytes key(sha256(toBytes("low-r grinding key")));
    std::set<int> attemptsSeen;
    for (int i = 0; i < 64; ++i) {
        const Hash32 message = sha256(toBytes("message " + std::to_string(i)));
        const Bytes signature = signEcdsa(key, message);
        // If counters 0 and 1 give a high r and counter 2 a low one, the search stops at 2, and
        // signEcdsa must return that very attempt.
        std::uint8_t counter = 0;
        RawSignature attempt = rawSign(key, message, counter);
        while (attempt.highR) attempt = rawSign(key, message, ++counter);
        attemptsSeen.insert(counter);
        EXPECT_EQ(signature, attempt.der) << "message " << i << ", counter " << int(counter);
        // A low r needs no sign byte, so 32 bytes is the limit. It can be shorter, as DER drops
        // leading zero bytes.
        EXPECT_LE(derR(signature).size(), 32u);
        EXPECT_LT(derR(signature)[0], 0x80);
    }
    // The loop met first-try signatures and ones that needed one and two retries.
    EXPECT_TRUE(attemptsSeen.count(0) && attemptsSeen.count(1) && attemptsSeen.count(2));
}

// The published signatures are the plain RFC 6979 ones (low S). Where their
// r is below 2^255 ours is identical; otherwise ours is a later, low-R
// attempt, and both must verify.
TEST(Ecdsa, Rfc6979Vectors) {
    const json::Value vectors = test::loadVectors("rfc6979_secp256k1_sha256.json");
    int reproduced = 0;
    int ground = 0;
    for (const char* set : {"bitcoinjs-lib-ecdsa-valid", "corebitcoin-rfc6979"}) {
        for (const json::Value& c : setCases(vectors, set)) {
            SCOPED_TRACE(std::string(set) + " " + std::to_string(c.find("id")->asInteger()));
            const SecretBytes key = secretHex(str(c, "privateKey"));
            const Bytes publicKey = unhex(str(c, "pubKey"));
            const Hash32 message = hash32(str(c, "msgHash"));
            const Bytes published = unhex(str(c, "der"));
            EXPECT_EQ(publicKeyOf(key), publicKey);
            EXPECT_TRUE(verifyEcdsaStrict(publicKey, message, published));
            const Bytes ours = signEcdsa(key, message);
            // The first byte stands for the top bits of r only because the field is written at its
            // full 32 bytes.
            if (unhex(str(c, "r"))[0] < 0x80) {
                ++reproduced;
                EXPECT_EQ(hexEncode(ours), str(c, "der"));
            } else {
                ++ground;
                // The published signature is valid too, but its high r means that signEcdsa must
                // have moved on to a later nonce.
                EXPECT_NE(ours, published);
                EXPECT_LT(derR(ours)[0], 0x80);
                EXPECT_TRUE(verifyEcdsaStrict(publicKey, message, ours));
            }
        }
    }
    // Both branches must have been taken, or one half of the rule would go unchecked.
    EXPECT_GT(reproduced, 0);
    EXPECT_GT(ground, 0);
    // This set gives the first RFC 6979 nonce k0 only: r = x(k0 G) when that is low.
    for (const json::Value& c : setCases(vectors, "bitcoinjs-lib-rfc6979-nonces")) {
        // publicKeyOf multiplies G by its argument, so passing the nonce as if it were a private
        // key yields the point k0 G. The 32 bytes after the prefix are its x coordinate.
        const Bytes noncePoint = publicKeyOf(secretHex(str(c, "k0")));
        const Bytes nonceR(noncePoint.begin() + 1, noncePoint.end());
        // With a high r the signer goes on to another nonce, so k0 no longer predicts the result.
        if (nonceR[0] >= 0x80) continue;
        const Bytes ours = signEcdsa(secretHex(str(c, "privateKey")), hash32(str(c, "msgHash")));
        Bytes r = derR(ours);
        // Restores the zero bytes that DER leaves out, so that a 31-byte r gets one 0x00 back
        // before it is compared with the fixed-width x.
        r.insert(r.begin(), 32 - r.size(), 0x00);
        EXPECT_EQ(hexEncode(r), hexEncode(nonceR)) << "id " << c.find("id")->asInteger();
    }
}

// Every Wycheproof case gets exactly the strict verdict; the structural rules
// alone decide isStrictDer.
TEST(Ecdsa, StrictVerificationVerdicts) {
    // Reasons that concern the values of r and s or the signature equation, not the DER layout. A
    // case refused for one of them must still pass isStrictDer: a high S fails verifyEcdsaStrict,
    // yet its encoding is well formed. Any other reason must fail both checks, and a null reason
    // passes isStrictDer.
    const std::set<std::string> nonStructural = {"r not in 1..n-1", "s is zero", "s >= n", "s > n/2 (high S)",
                                                 "ECDSA verification fails"};
    const json::Value vectors = test::loadVectors("ecdsa_secp256k1_sha256.json");
    int cases = 0;
    int valid = 0;
    for (const json::Value& c : test::vectorCases(vectors)) {
        ++cases;
        SCOPED_TRACE("tcId " + std::to_string(c.find("tcId")->asInteger()) + " " + str(c, "comment"));
        const auto signature = base64Decode(str(c, "sigB64"));
        ASSERT_TRUE(signature.has_value());
        // The file gives each signature in base64 and in hex, so this also checks the base64
        // decoder on every case.
        ASSERT_EQ(hexEncode(*signature), str(c, "sig"));
        const bool strict = c.find("strict")->isString("valid");
        valid += strict ? 1 : 0;
        EXPECT_EQ(verifyEcdsaStrict(unhex(str(c, "pubKey")), hash32(str(c, "msgHash")), *signature), strict);
        const json::Value* reason = c.find("strictReason");
        EXPECT_EQ(isStrictDer(*signature), reason->isNull() || nonStructural.count(reason->asString()) == 1);
    }
    // The fixed count notices a file that has lost or gained cases.
    EXPECT_EQ(cases, 939);
    EXPECT_GT(valid, 0);
}

}  // namespace
}  // namespace qiv::crypto
