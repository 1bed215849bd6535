// The cryptographic layer: hashes, scrypt, AES-256-GCM, random bytes and the
// secp256k1 operations the signer needs. Hashes, scrypt, AES and randomness
// come from OpenSSL 3; curve arithmetic and ECDSA from libsecp256k1.
//
// Conventions: keys and hashes are raw bytes here; hex and Base64 live in
// encoding.h. Every function that fails on bad input throws FormatError with
// the message given in its comment; programming errors (wrong buffer sizes)
// throw std::logic_error.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "protocol/bytes.h"

namespace qiv::crypto {

using Hash32 = std::array<std::uint8_t, 32>;
using Hash20 = std::array<std::uint8_t, 20>;

Hash32 sha256(ByteView data);
Hash20 ripemd160(ByteView data);
Hash20 hash160(ByteView data);  // RIPEMD-160(SHA-256(data))

// Incremental SHA-256, for digests assembled from many pieces.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    Sha256& update(ByteView data);
    // The digest of everything given since construction or the last finish();
    // the object then starts over with no data.
    Hash32 finish();

private:
    void* ctx_ = nullptr;
};

// scrypt (RFC 7914). maxmem is set high enough for N = 32768, r = 8 (at least
// 64 MiB). Throws std::runtime_error when OpenSSL refuses the parameters.
SecretBytes scrypt(ByteView passphrase, ByteView salt, std::uint64_t n, std::uint32_t r,
                   std::uint32_t p, std::size_t length);

// AES-256-GCM with a 12-byte nonce and a 16-byte tag appended to the
// ciphertext. open() returns nullopt when the tag does not verify (nothing of
// the plaintext is left behind).
Bytes aesGcmSeal(const SecretBytes& key, ByteView nonce, ByteView plaintext, ByteView aad);
std::optional<SecretBytes> aesGcmOpen(const SecretBytes& key, ByteView nonce,
                                      ByteView ciphertextAndTag, ByteView aad);

// Cryptographically secure random bytes (OpenSSL RAND_bytes); throws
// std::runtime_error if the generator fails.
Bytes randomBytes(std::size_t size);
SecretBytes randomSecret(std::size_t size);

// ---- secp256k1 ----

// The group order n, big-endian.
extern const Hash32 kCurveOrder;

// True when `key` is 32 bytes and a valid private key (1 <= k < n).
bool isValidPrivateKey(ByteView key);

// A new uniformly random private key.
SecretBytes generatePrivateKey();

// Compressed 33-byte public key of a private key. Throws FormatError
// "Invalid private key." if the key is not valid.
Bytes publicKeyOf(const SecretBytes& privateKey);

// Parses a SEC 1 public key (33 bytes 02/03 or 65 bytes 04; the hybrid forms
// 06/07 are refused) and returns its compressed form, or nullopt when it is
// not a point on the curve.
std::optional<Bytes> compressPublicKey(ByteView publicKey);
// True exactly for a 33-byte compressed encoding of a point on the curve.
bool isCompressedPublicKey(ByteView publicKey);

// P + t*G for a compressed public key P and a 32-byte big-endian tweak t.
// Throws FormatError "Invalid public key." when P is not on the curve and
// "Invalid order tweak. New review required." when t >= n, and
// "Invalid order key." when the sum is the point at infinity.
Bytes publicKeyTweakAdd(ByteView publicKey, ByteView tweak);

// (d + t) mod n for a private key d and a 32-byte big-endian tweak t (0 <= t < n).
// Returns nullopt when the sum is 0 mod n. Throws FormatError
// "Invalid order tweak. New review required." when t >= n and
// "Invalid private key." when d is not a valid private key.
std::optional<SecretBytes> privateKeyTweakAdd(const SecretBytes& privateKey, ByteView tweak);

// Compare two 32-byte big-endian numbers.
int compare256(ByteView a, ByteView b);

// ECDSA over a 32-byte message hash with RFC 6979 nonces, low S and low R:
// the first attempt uses no extra nonce data; while the DER encoding of r
// needs 33 bytes (r >= 2^255) it retries with extra data = the 32-byte
// big-endian counter 1, 2, 3, ... Returns the strict DER signature (no
// hash-type byte). The one signing routine of the program. Throws FormatError
// "Invalid private key." if the key is not valid.
Bytes signEcdsa(const SecretBytes& privateKey, const Hash32& messageHash);

// Strict verification of a DER signature (no hash-type byte): BIP 66 strict
// DER, length 8..72, each integer 1..33 bytes, 0 < r < n, 0 < s <= n/2, then
// ECDSA verification against a compressed or uncompressed public key.
bool verifyEcdsaStrict(ByteView publicKey, const Hash32& messageHash, ByteView derSignature);

// True when `der` is strictly encoded by the rules above (structure only).
bool isStrictDer(ByteView der);

}  // namespace qiv::crypto
