/*
 * Wraps OpenSSL and libsecp256k1 so that callers deal in byte views, owning buffers, exceptions
 * and nullopt. Sealing and opening share gcmContext(), which fixes the key, nonce and associated
 * data before any payload flows. Curve operations go through one lazily built context, and private
 * keys and tweaks are checked before they enter any arithmetic. Signature verification runs in
 * stages: strict DER parsing, range checks on r and s, public key parsing, then the curve
 * equation. The digest handles and the curve context, once built, are shared by the whole process
 * and never freed.
 */
#include "protocol/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <secp256k1.h>

#include <climits>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "protocol/errors.h"

namespace qiv::crypto {

const Hash32 kCurveOrder = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                            0xff, 0xff, 0xff, 0xff, 0xfe, 0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48,
                            0xa0, 0x3b, 0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41};

namespace {

// floor(n / 2): the largest s a low-S signature may have.
constexpr Hash32 kHalfCurveOrder = {0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                    0xff, 0xff, 0xff, 0xff, 0xff, 0x5d, 0x57, 0x6e, 0x73, 0x57, 0xa4,
                                    0x50, 0x1d, 0xdf, 0xe9, 0x2f, 0x46, 0x68, 0x1b, 0x20, 0xa0};

constexpr std::size_t kPrivateKeySize = 32;
constexpr std::size_t kCompressedKeySize = 33;
constexpr std::size_t kUncompressedKeySize = 65;
constexpr std::size_t kGcmNonceSize = 12;
constexpr std::size_t kGcmTagSize = 16;
constexpr std::size_t kAesKeySize = 32;
// Upper limit handed to OpenSSL, not an amount reserved. scrypt needs about 128 * N * r bytes, so
// N = 32768 and r = 8 take 128 * 32768 * 8 = 32 MiB plus a little, well within it.
constexpr std::uint64_t kScryptMaxMemory = 128ull * 1024 * 1024;

constexpr char kInvalidPrivateKey[] = "Invalid private key.";
constexpr char kInvalidPublicKey[] = "Invalid public key.";
constexpr char kInvalidTweak[] = "Invalid order tweak. New review required.";
constexpr char kInvalidOrderKey[] = "Invalid order key.";

// Strict DER limits for a signature without its hash-type byte.
constexpr std::size_t kMinDerSize = 8;
// Two header bytes plus two INTEGERs of tag, length and at most 33 value bytes: 2 + 2 * (2 + 33) =
// 72.
constexpr std::size_t kMaxDerSize = 72;
constexpr std::uint8_t kDerSequence = 0x30;
constexpr std::uint8_t kDerInteger = 0x02;
constexpr std::size_t kMaxDerIntegerSize = 33;

// A byte pointer that is never null, for APIs that refuse null with length 0.
const std::uint8_t* nonNull(ByteView bytes) {
    static const std::uint8_t empty = 0;
    return bytes.empty() ? &empty : bytes.data();
}

// OpenSSL's cipher and random calls take int lengths; a larger size throws here instead of being
// narrowed to a wrong or negative count.
int toInt(std::size_t size) {
    if (size > static_cast<std::size_t>(INT_MAX)) throw std::logic_error("buffer too large");
    return static_cast<int>(size);
}

void requireSize(ByteView bytes, std::size_t size, const char* what) {
    if (bytes.size() != size) throw std::logic_error(what);
}

// Callers keep the handle in a function-local static, so each digest is fetched once. If the fetch
// throws, that static stays uninitialised and the next call tries again.
const EVP_MD* fetchDigest(const char* name) {
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    if (md == nullptr) throw std::runtime_error(std::string("digest unavailable: ") + name);
    return md;  // kept for the life of the process
}

const EVP_MD* sha256Md() {
    static const EVP_MD* const md = fetchDigest("SHA256");
    return md;
}

const EVP_MD* ripemd160Md() {
    static const EVP_MD* const md = fetchDigest("RIPEMD160");
    return md;
}

// N must equal the output size of md. EVP_Digest is not told how large the buffer is, so the
// length check catches a digest shorter than N but cannot prevent a longer one from overrunning
// it.
template <std::size_t N>
std::array<std::uint8_t, N> digest(const EVP_MD* md, ByteView data) {
    std::array<std::uint8_t, N> out{};
    unsigned int length = 0;
    if (EVP_Digest(nonNull(data), data.size(), out.data(), &length, md, nullptr) != 1 || length != N) {
        throw std::runtime_error("digest failed");
    }
    return out;
}

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Prepares an AES-256-GCM context for encryption or decryption with the key,
// the 12-byte nonce and the associated data.
CipherContext gcmContext(bool encrypt, const SecretBytes& key, ByteView nonce, ByteView aad) {
    requireSize(key.secretView(), kAesKeySize, "AES-256-GCM key must be 32 bytes");
    requireSize(nonce, kGcmNonceSize, "AES-GCM nonce must be 12 bytes");
    CipherContext ctx(EVP_CIPHER_CTX_new());
    if (!ctx) throw std::runtime_error("AES-GCM context allocation failed");
    const int enc = encrypt ? 1 : 0;
    // The order matters: the cipher is chosen first without a key, then the nonce length is set,
    // and only then are key and nonce loaded, because the nonce is read with the length in force
    // at that moment.
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, toInt(kGcmNonceSize), nullptr) != 1 ||
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.secretData(), nonce.data(), enc) != 1) {
        throw std::runtime_error("AES-GCM initialisation failed");
    }
    int ignored = 0;
    // A null output pointer marks the input as associated data. GCM authenticates it ahead of the
    // message, so it has to be supplied before the first payload update.
    if (!aad.empty() && EVP_CipherUpdate(ctx.get(), nullptr, &ignored, aad.data(), toInt(aad.size())) != 1) {
        throw std::runtime_error("AES-GCM associated data failed");
    }
    return ctx;
}

// The one secp256k1 context of the process, created on first use and
// randomised against side channels. Never destroyed: workers may still sign
// while static objects are torn down.
const secp256k1_context* curve() {
    // The static initialiser runs once even when threads race here, so randomisation is finished
    // before anyone else sees the pointer. randomSecret() must not call curve() itself, or
    // initialisation would re-enter.
    static const secp256k1_context* const context = [] {
        secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
        if (ctx == nullptr) throw std::runtime_error("secp256k1 context creation failed");
        const SecretBytes seed = randomSecret(32);
        if (secp256k1_context_randomize(ctx, seed.secretData()) != 1) {
            secp256k1_context_destroy(ctx);
            throw std::runtime_error("secp256k1 context randomisation failed");
        }
        return ctx;
    }();
    return context;
}

// Parses a compressed (02/03) or uncompressed (04) SEC 1 key. The hybrid
// forms 06/07, which libsecp256k1 also accepts, are refused.
std::optional<secp256k1_pubkey> parsePublicKey(ByteView key) {
    // The size is tested before key[0] is read, so an empty view is refused without touching
    // memory.
    const bool compressed = key.size() == kCompressedKeySize && (key[0] == 0x02 || key[0] == 0x03);
    const bool uncompressed = key.size() == kUncompressedKeySize && key[0] == 0x04;
    if (!compressed && !uncompressed) return std::nullopt;
    secp256k1_pubkey point;
    if (secp256k1_ec_pubkey_parse(curve(), &point, key.data(), key.size()) != 1) return std::nullopt;
    return point;
}

Bytes serializeCompressed(const secp256k1_pubkey& point) {
    Bytes out(kCompressedKeySize);
    // In and out parameter: the buffer capacity going in, the number of bytes written coming out,
    // 33 for the compressed form.
    std::size_t length = out.size();
    secp256k1_ec_pubkey_serialize(curve(), out.data(), &length, &point, SECP256K1_EC_COMPRESSED);
    return out;
}

void requirePrivateKey(const SecretBytes& privateKey) {
    if (!isValidPrivateKey(privateKey.secretView())) throw FormatError(kInvalidPrivateKey);
}

// A tweak of zero passes; only values of n or more are refused. A wrong length is a caller's
// mistake and throws std::logic_error instead of FormatError.
void requireTweakBelowOrder(ByteView tweak) {
    requireSize(tweak, 32, "tweak must be 32 bytes");
    if (compare256(tweak, kCurveOrder) >= 0) throw FormatError(kInvalidTweak);
}

// The two INTEGERs of a strictly encoded DER signature (value bytes, sign
// byte included).
struct DerIntegers {
    ByteView r;
    ByteView s;
};

// Reads one INTEGER at `pos` by the strict rules; advances `pos` past it.
std::optional<ByteView> readStrictInteger(ByteView der, std::size_t& pos) {
    // The subtraction cannot wrap, since pos starts at 2 in an input of at least 8 bytes and only
    // advances past values proven to fit.
    if (der.size() - pos < 2) return std::nullopt;  // tag and length byte
    if (der[pos] != kDerInteger) return std::nullopt;
    const std::size_t length = der[pos + 1];
    if (length < 1 || length > kMaxDerIntegerSize) return std::nullopt;  // also refuses long form
    if (der.size() - pos - 2 < length) return std::nullopt;
    const ByteView value = der.subspan(pos + 2, length);
    if (value[0] >= 0x80) return std::nullopt;                                   // negative
    // A leading zero is allowed only where it keeps the number positive: 00 80 is accepted, while
    // 00 7f must be written as 7f.
    if (length > 1 && value[0] == 0x00 && value[1] < 0x80) return std::nullopt;  // superfluous zero
    pos += 2 + length;
    return value;
}

// BIP 66 strict DER without the hash-type byte, with each INTEGER 1..33 bytes.
std::optional<DerIntegers> parseStrictDer(ByteView der) {
    if (der.size() < kMinDerSize || der.size() > kMaxDerSize) return std::nullopt;
    if (der[0] != kDerSequence) return std::nullopt;
    // A 70-byte signature must carry 68 here. With at most 72 bytes in total the value never
    // exceeds 70, so long-form length markers, which start at 0x80, cannot match.
    if (der[1] != der.size() - 2) return std::nullopt;  // short form, no truncation, no trailing bytes
    std::size_t pos = 2;
    const auto r = readStrictInteger(der, pos);
    if (!r) return std::nullopt;
    const auto s = readStrictInteger(der, pos);
    if (!s) return std::nullopt;
    if (pos != der.size()) return std::nullopt;
    return DerIntegers{*r, *s};
}

// A non-negative big-endian INTEGER value as 32 bytes, or nullopt when it
// does not fit (it is then at least 2^256, beyond every range we accept).
std::optional<Hash32> toScalar(ByteView value) {
    while (!value.empty() && value[0] == 0x00) value = value.subspan(1);
    if (value.size() > 32) return std::nullopt;
    Hash32 out{};
    // Right-aligns the number: the single byte 05 lands in out[31] with zeros before it. A value
    // of zero has been stripped to nothing, copies no bytes and leaves all 32 zero.
    std::memcpy(out.data() + (32 - value.size()), value.data(), value.size());
    return out;
}

bool isZero(const Hash32& value) {
    for (const std::uint8_t b : value) {
        if (b != 0) return false;
    }
    return true;
}

}  // namespace

Hash32 sha256(ByteView data) { return digest<32>(sha256Md(), data); }

Hash20 ripemd160(ByteView data) { return digest<20>(ripemd160Md(), data); }

// The temporary SHA-256 array lives until the end of the full expression, so the view passed to
// ripemd160() stays valid during the call.
Hash20 hash160(ByteView data) { return ripemd160(sha256(data)); }

Sha256::Sha256() {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr || EVP_DigestInit_ex(ctx, sha256Md(), nullptr) != 1) {
        // The destructor does not run when a constructor throws, so the context is freed here.
        // Freeing null is harmless, which covers a failed allocation too.
        EVP_MD_CTX_free(ctx);
        throw std::runtime_error("SHA-256 initialisation failed");
    }
    ctx_ = ctx;
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

Sha256& Sha256::update(ByteView data) {
    if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), nonNull(data), data.size()) != 1) {
        throw std::runtime_error("SHA-256 update failed");
    }
    return *this;
}

Hash32 Sha256::finish() {
    auto* ctx = static_cast<EVP_MD_CTX*>(ctx_);
    Hash32 out{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx, out.data(), &length) != 1 || length != out.size() ||
        EVP_DigestInit_ex(ctx, sha256Md(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 finish failed");
    }
    return out;
}

SecretBytes scrypt(ByteView passphrase, ByteView salt, std::uint64_t n, std::uint32_t r, std::uint32_t p,
                   std::size_t length) {
    SecretBytes key(length);
    if (EVP_PBE_scrypt(reinterpret_cast<const char*>(nonNull(passphrase)), passphrase.size(), nonNull(salt),
                       salt.size(), n, r, p, kScryptMaxMemory, key.secretData(), key.size()) != 1) {
        throw std::runtime_error("scrypt refused its parameters");
    }
    return key;
}

// The caller must never use the same nonce twice with one key, since GCM loses its protection
// then; nothing here can detect it. The result is the ciphertext followed by the tag: 10 plaintext
// bytes give 26, with the tag at offset 10.
Bytes aesGcmSeal(const SecretBytes& key, ByteView nonce, ByteView plaintext, ByteView aad) {
    const CipherContext ctx = gcmContext(true, key, nonce, aad);
    Bytes out(plaintext.size() + kGcmTagSize);
    int written = 0;
    if (!plaintext.empty() &&
        EVP_EncryptUpdate(ctx.get(), out.data(), &written, plaintext.data(), toInt(plaintext.size())) != 1) {
        throw std::runtime_error("AES-GCM encryption failed");
    }
    int finalWritten = 0;
    // The tag exists only after finalisation, so it is fetched last. GCM adds no padding, hence
    // the check that exactly as many bytes were written as the plaintext holds.
    if (EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &finalWritten) != 1 ||
        static_cast<std::size_t>(written + finalWritten) != plaintext.size() ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, toInt(kGcmTagSize),
                            out.data() + plaintext.size()) != 1) {
        throw std::runtime_error("AES-GCM encryption failed");
    }
    return out;
}

// An input shorter than a tag, a failed decryption and a tag mismatch all give nullopt, while a
// wrong key or nonce size throws. Exactly 16 bytes is valid input: the tag then covers only the
// associated data, and success returns an empty buffer, not nullopt.
std::optional<SecretBytes> aesGcmOpen(const SecretBytes& key, ByteView nonce, ByteView ciphertextAndTag,
                                      ByteView aad) {
    if (ciphertextAndTag.size() < kGcmTagSize) return std::nullopt;
    const std::size_t size = ciphertextAndTag.size() - kGcmTagSize;
    const ByteView ciphertext = ciphertextAndTag.first(size);
    // Copied because the control call below takes a non-const pointer.
    Bytes tag(ciphertextAndTag.begin() + static_cast<std::ptrdiff_t>(size), ciphertextAndTag.end());

    const CipherContext ctx = gcmContext(false, key, nonce, aad);
    SecretBytes plaintext(size);  // wiped on every return below that drops it
    int written = 0;
    if (size != 0 &&
        EVP_DecryptUpdate(ctx.get(), plaintext.secretData(), &written, ciphertext.data(), toInt(size)) != 1) {
        return std::nullopt;
    }
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, toInt(kGcmTagSize), tag.data()) != 1) {
        throw std::runtime_error("AES-GCM tag setting failed");
    }
    int finalWritten = 0;
    // The update has already written plaintext that is not yet authenticated. This call compares
    // the tags, so the buffer must not be handed out before it succeeds.
    if (EVP_DecryptFinal_ex(ctx.get(), plaintext.secretData() + written, &finalWritten) != 1)
        return std::nullopt;
    if (static_cast<std::size_t>(written + finalWritten) != size) return std::nullopt;
    return plaintext;
}

Bytes randomBytes(std::size_t size) {
    Bytes out(size);
    if (size != 0 && RAND_bytes(out.data(), toInt(size)) != 1)
        throw std::runtime_error("random generator failed");
    return out;
}

SecretBytes randomSecret(std::size_t size) {
    SecretBytes out(size);
    if (size != 0 && RAND_bytes(out.secretData(), toInt(size)) != 1) {
        throw std::runtime_error("random generator failed");
    }
    return out;
}

bool isValidPrivateKey(ByteView key) {
    // The library reads 32 bytes without knowing the length, so the size test has to come first.
    return key.size() == kPrivateKeySize && secp256k1_ec_seckey_verify(curve(), key.data()) == 1;
}

SecretBytes generatePrivateKey() {
    // Draws again instead of reducing modulo n, which keeps the keys uniform. Since n lies just
    // below 2^256, a second round is needed with a chance of only about 2^-128. A rejected draw is
    // wiped when it goes out of scope.
    for (;;) {
        SecretBytes key = randomSecret(kPrivateKeySize);
        if (isValidPrivateKey(key.secretView())) return key;
    }
}

Bytes publicKeyOf(const SecretBytes& privateKey) {
    requirePrivateKey(privateKey);
    secp256k1_pubkey point;
    if (secp256k1_ec_pubkey_create(curve(), &point, privateKey.secretData()) != 1) {
        throw FormatError(kInvalidPrivateKey);
    }
    return serializeCompressed(point);
}

std::optional<Bytes> compressPublicKey(ByteView publicKey) {
    const auto point = parsePublicKey(publicKey);
    if (!point) return std::nullopt;
    return serializeCompressed(*point);
}

bool isCompressedPublicKey(ByteView publicKey) {
    return publicKey.size() == kCompressedKeySize && parsePublicKey(publicKey).has_value();
}

// Matches privateKeyTweakAdd(): the public key of (d + t) mod n equals this function's result for
// the public key of d and the same t.
Bytes publicKeyTweakAdd(ByteView publicKey, ByteView tweak) {
    if (!isCompressedPublicKey(publicKey)) throw FormatError(kInvalidPublicKey);
    requireTweakBelowOrder(tweak);
    // The check above has already parsed these bytes, so the optional holds a value here.
    secp256k1_pubkey point = *parsePublicKey(publicKey);
    // With a valid point and a tweak below n, the addition fails only when the sum is the point at
    // infinity.
    if (secp256k1_ec_pubkey_tweak_add(curve(), &point, tweak.data()) != 1)
        throw FormatError(kInvalidOrderKey);
    return serializeCompressed(point);
}

std::optional<SecretBytes> privateKeyTweakAdd(const SecretBytes& privateKey, ByteView tweak) {
    requireTweakBelowOrder(tweak);
    requirePrivateKey(privateKey);
    // With a valid key and a tweak below n, the only failure left is a sum of 0.
    SecretBytes sum(privateKey);
    if (secp256k1_ec_seckey_tweak_add(curve(), sum.secretData(), tweak.data()) != 1) return std::nullopt;
    return sum;
}

int compare256(ByteView a, ByteView b) {
    requireSize(a, 32, "compare256 needs 32-byte numbers");
    requireSize(b, 32, "compare256 needs 32-byte numbers");
    // For big-endian numbers of equal length, byte order is numeric order. memcmp promises only a
    // sign, so the next line reduces the result to -1, 0 or 1.
    const int order = std::memcmp(a.data(), b.data(), 32);
    return (order > 0) - (order < 0);
}

Bytes signEcdsa(const SecretBytes& privateKey, const Hash32& messageHash) {
    requirePrivateKey(privateKey);
    secp256k1_ecdsa_signature signature;
    // RFC 6979 extra data: the 32-byte big-endian retry counter.
    Hash32 extra{};
    for (std::uint64_t counter = 0;; ++counter) {
        // Writes the counter into the last 8 bytes, lowest byte at index 31: counter 1 sets
        // extra[31] to 1, and counter 256 sets extra[30] to 1 and extra[31] to 0.
        for (int i = 0; i < 8; ++i) extra[31 - i] = static_cast<std::uint8_t>(counter >> (8 * i));
        // Nonces are derived from the key, the hash and the extra data, so the same inputs repeat
        // the same signature. Without a changed counter a retry would produce the same r for ever.
        if (secp256k1_ecdsa_sign(curve(), &signature, messageHash.data(), privateKey.secretData(),
                                 secp256k1_nonce_function_rfc6979,
                                 counter == 0 ? nullptr : extra.data()) != 1) {
            throw FormatError(kInvalidPrivateKey);
        }
        std::array<std::uint8_t, 64> compact{};
        // The compact form is r then s, 32 big-endian bytes each, so compact[0] is the top byte of
        // r. About half of all attempts pass the test below, giving two rounds on average.
        secp256k1_ecdsa_signature_serialize_compact(curve(), compact.data(), &signature);
        if (compact[0] < 0x80) break;  // r < 2^255: its DER INTEGER needs no 33rd byte
    }
    Bytes der(kMaxDerSize);
    std::size_t length = der.size();
    if (secp256k1_ecdsa_signature_serialize_der(curve(), der.data(), &length, &signature) != 1) {
        throw std::logic_error("DER serialisation failed");
    }
    der.resize(length);
    return der;
}

// Checks the encoding only. The bytes 30 06 02 01 00 02 01 00 pass although r and s are zero, and
// verifyEcdsaStrict() refuses them by range.
bool isStrictDer(ByteView der) { return parseStrictDer(der).has_value(); }

bool verifyEcdsaStrict(ByteView publicKey, const Hash32& messageHash, ByteView derSignature) {
    const auto integers = parseStrictDer(derSignature);
    if (!integers) return false;
    const auto r = toScalar(integers->r);
    if (!r || isZero(*r) || compare256(*r, kCurveOrder) >= 0) return false;
    const auto s = toScalar(integers->s);
    // For any valid s, n - s verifies as well. Accepting only the lower half leaves one form of
    // each signature.
    if (!s || isZero(*s) || compare256(*s, kHalfCurveOrder) > 0) return false;
    const auto point = parsePublicKey(publicKey);
    if (!point) return false;

    // Rebuilds the signature from the checked scalars in the fixed 64-byte layout, so the
    // library's own DER parser takes no part in the decision.
    std::array<std::uint8_t, 64> compact{};
    std::memcpy(compact.data(), r->data(), 32);
    std::memcpy(compact.data() + 32, s->data(), 32);
    secp256k1_ecdsa_signature signature;
    if (secp256k1_ecdsa_signature_parse_compact(curve(), &signature, compact.data()) != 1) return false;
    return secp256k1_ecdsa_verify(curve(), &signature, messageHash.data(), &*point) == 1;
}

}  // namespace qiv::crypto
